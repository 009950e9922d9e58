// The retouch panel: skin softening, whitening and under-eye lightening
// strengths, and the blemish brush whose strokes mark spots for inpainting.
#pragma once

#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>

class QPushButton;
class QTimer;

namespace tessaly {

class ImageState;
class LabeledSlider;

// Edits the active slot's BeautifyParams in place the moment a control
// changes or a blemish stroke arrives, and asks for the re-render (changed)
// EDIT_REFRESH_DELAY_MS after the latest change. The blemish mask lives only
// in the slot: an 8-bit mask of the base image's size, 255 on the spots to
// repair. The panel never talks to the canvas itself: the window passes
// inpaint_toggled on to it and its finished strokes back to
// add_inpaint_stroke.
class BeautifyPanel : public QWidget {
  Q_OBJECT

 public:
  explicit BeautifyPanel(ImageState& state, QWidget* parent = nullptr);

  static const QString DISABLED_TIP;      // "请先完成裁切，再美化照片"
  static const QString INPAINT_ON_STYLE;  // the green look of the ticked brush button
  static constexpr int MIN_BRUSH = 2;     // brush size range, pixels of the photo
  static constexpr int MAX_BRUSH = 40;
  static constexpr int DEFAULT_BRUSH = 8;

  LabeledSlider* s_soften = nullptr;
  LabeledSlider* s_white = nullptr;
  LabeledSlider* s_dark = nullptr;
  LabeledSlider* s_brush = nullptr;
  QPushButton* btn_inpaint = nullptr;
  QPushButton* btn_clear = nullptr;

 public slots:
  // Enables the whole panel (true exactly while the active slot has a
  // spec-sized crop) and sets its tool tip. Writes and emits nothing.
  void sync_enabled(bool enabled);
  // Loads the sliders from the active slot with their signals blocked; then,
  // when the slot has no blemish mask, switches a ticked brush off (which is
  // reported through inpaint_toggled). Writes nothing, emits no changed.
  void sync_from_state();
  // One finished blemish stroke: points in pixels of the shown photo, which
  // has the base image's size. Each point marks a filled disc of radius
  // max(MIN_BRUSH, brush size), centred at the point truncated to whole
  // pixels; the discs of a stroke are not joined. Works whatever the
  // panel's enabled state; an empty stroke or an empty slot changes nothing.
  void add_inpaint_stroke(const QList<QPointF>& points);
  // Switches a ticked blemish brush off (reported through inpaint_toggled);
  // the window calls it when the canvas takes another brush.
  void cancel_inpaint();

 signals:
  void changed();
  // The blemish brush on or off, with the brush size.
  void inpaint_toggled(bool on, int radius);

 private:
  // Writes the three strengths and the brush size into the active slot and
  // restarts the timer.
  void _apply();
  void _on_inpaint_toggled(bool on);
  void _on_brush_changed();
  void _clear_inpaint();
  void _reset();

  ImageState& state;
  QTimer* _debounce = nullptr;
};

}  // namespace tessaly
