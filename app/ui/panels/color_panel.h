// The colour panel: brightness, contrast, saturation and sharpening strengths
// and four automatic corrections of the active photo.
#pragma once

#include <QString>
#include <QWidget>

class QCheckBox;
class QTimer;

namespace tessaly {

class ImageState;
class LabeledSlider;

// Edits the active slot's ColorParams in place the moment a control changes
// and asks for the re-render (changed) EDIT_REFRESH_DELAY_MS after the latest
// change. It keeps no copy of the values: they live in the controls and in
// the slot. It computes no pixels.
class ColorPanel : public QWidget {
  Q_OBJECT

 public:
  explicit ColorPanel(ImageState& state, QWidget* parent = nullptr);

  static const QString DISABLED_TIP;  // "请先完成裁切，再调整色彩"

  LabeledSlider* s_bright = nullptr;
  LabeledSlider* s_contrast = nullptr;
  LabeledSlider* s_sat = nullptr;
  LabeledSlider* s_sharp = nullptr;
  QCheckBox* chk_wb = nullptr;
  QCheckBox* chk_bright = nullptr;
  QCheckBox* chk_skin = nullptr;
  QCheckBox* chk_auto = nullptr;

 public slots:
  // Enables the whole panel (true exactly while the active slot has a
  // spec-sized crop) and sets its tool tip. Writes and emits nothing.
  void sync_enabled(bool enabled);
  // Loads the controls from the active slot with each control's signals
  // blocked: writes nothing back, starts no timer, emits nothing.
  void sync_from_state();

 signals:
  void changed();

 private:
  // Writes all eight controls into the active slot and restarts the timer.
  void _apply();
  void _reset();

  ImageState& state;
  QTimer* _debounce = nullptr;
};

}  // namespace tessaly
