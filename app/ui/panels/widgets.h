// Small widgets shared by the editing panels: the labelled slider row of the
// colour and retouch panels, and the pause those panels leave between the
// latest edit and their request for a re-render.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QSlider;

namespace tessaly {

// The colour and retouch panels write every edit into the photo state at once
// but ask for the re-render only this long after the latest edit of a burst.
inline constexpr int EDIT_REFRESH_DELAY_MS = 50;

// One row: a fixed-width name, a horizontal slider of whole numbers and the
// current value as a number. It holds no value of its own (the slider does)
// and knows nothing of the photo state.
//
// Blocking the row's own signals suppresses valueChanged but still lets the
// number beside the slider follow set_value(): the panels rely on this when
// they load their controls from the photo state.
class LabeledSlider : public QWidget {
  Q_OBJECT

 public:
  static constexpr int NAME_WIDTH = 48;
  static constexpr int VALUE_WIDTH = 36;

  // Callers pass minimum <= value <= maximum. Construction emits nothing.
  explicit LabeledSlider(const QString& label, int minimum = 0, int maximum = 100, int value = 0,
                         QWidget* parent = nullptr);

  int value() const;
  // Clamped into the range; emits valueChanged only when the value changes.
  void set_value(int v);
  // set_value(0): a range that starts above 0 goes to its minimum.
  void reset();

 signals:
  void valueChanged(int value);

 private:
  void _on_change(int v);

  QLabel* _name = nullptr;
  QSlider* _slider = nullptr;
  QLabel* _value = nullptr;
};

// The slider at a stored value (rounded to the nearest whole number) without
// emitting valueChanged; the number beside it follows.
void load_slider(LabeledSlider* slider, double v);

}  // namespace tessaly
