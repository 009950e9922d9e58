// The crop panel: the document photo size of the active slot, automatic
// straightening and cropping, the manual crop with the canvas's frame, and
// the request for the document JPEG export.
#pragma once

#include <QString>
#include <QWidget>

class QComboBox;
class QPushButton;

namespace tessaly {

class ImageState;

// Every result goes into the active slot of the photo state; the window
// re-renders when the panel emits changed and shows its status texts (the
// work a size change or a manual crop dropped, a button pressed without a
// photo). The manual crop mode is held by btn_manual's checked state alone.
// The panel never calls the canvas: the window passes manual_toggled on to it
// and its crop_confirmed and crop_cancelled back to apply_manual_crop and
// cancel_manual.
class CropPanel : public QWidget {
  Q_OBJECT

 public:
  explicit CropPanel(ImageState& state, QWidget* parent = nullptr);

  static const QString MANUAL_OFF_TEXT;  // "手动裁切"
  static const QString MANUAL_ON_TEXT;   // "双击/回车确认，ESC取消"

  QComboBox* spec_combo = nullptr;  // one entry per photo size: text its label, data the PhotoSpec
  QPushButton* btn_straighten = nullptr;
  QPushButton* btn_auto = nullptr;
  QPushButton* btn_manual = nullptr;  // checkable: checked = manual crop mode
  QPushButton* btn_export_id = nullptr;

 public slots:
  // Shows the active slot's size in the combo (signals blocked: nothing is
  // reset, changed is not emitted) and updates the export button.
  void sync_from_state();
  // Leaves the manual crop mode without cropping (the canvas's Escape).
  void cancel_manual();
  // The confirmed frame as fractions of the shown photo's width (nx, nw) and
  // height (ny, nh): cuts it from the crop source turned by any pending
  // rotation, stores the crop region and the spec-sized crop, drops the
  // applied background, the cutout and both backgrounds, leaves the mode
  // and emits manual_toggled(false) then changed.
  void apply_manual_crop(double nx, double ny, double nw, double nh);

 signals:
  void changed();
  void status(const QString& text);
  void export_id();
  void manual_toggled(bool on);

 private:
  void _on_spec_changed();
  // btn_export_id is enabled exactly while the combo's size has fixed pixels.
  void _update_size_label();
  void _crop();
  void _straighten();
  void _toggle_manual();
  // The pending rotation applied once to the crop source, stored as the
  // slot's spec-sized crop (not resized); true when the slot changed.
  bool _apply_pending_rotation();
  void _leave_manual_mode();
  // False, with a status text naming the action, when the active slot has no photo.
  bool _has_photo_for(const QString& action);

  ImageState& state;
};

}  // namespace tessaly
