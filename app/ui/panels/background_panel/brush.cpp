// The cutout panel's brush buttons, add and erase strokes, the delayed
// re-blend of the changed rectangle and the colour-fix layer.
#include "app/ui/panels/background_panel/background_panel.h"
#include "app/ui/panels/background_panel/mask_brush.h"

#include "app/platform/secure_files.h"

#include <QDir>

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace tessaly {

namespace {

// These four strings are the ops that brush_toggled emits and that add_mask_stroke checks;
// mark.cpp compares against the literal "mark-add", so that spelling has to stay the same in both
// files.
const QString OP_ADD = QStringLiteral("add");
const QString OP_ERASE = QStringLiteral("erase");
const QString OP_MARK_ADD = QStringLiteral("mark-add");
const QString OP_MARK_ERASE = QStringLiteral("mark-erase");

// Colour counts as off only when every numeric setting is zero and every flag is false;
// _can_incremental relies on this because the incremental patch applies no colour adjustment.
bool colour_settings_off(const ColorParams& c) {
  return c.brightness == 0 && c.contrast == 0 && c.saturation == 0 && c.sharpen == 0 && !c.white_balance &&
         !c.skin_correct && !c.auto_color && !c.auto_brightness;
}

// Retouch counts as off only with all three strengths at zero and no blemish mask.
bool retouch_settings_off(const BeautifyParams& b) {
  return b.white == 0 && b.soften == 0 && b.dark_circles == 0 && b.blemish_mask.empty();
}

}  // namespace

// ---- Brush buttons.

std::vector<QToolButton*> BackgroundPanel::brush_buttons() const {
  // Every loop over the brushes walks them in this order, so _on_brush_size_changed reports the
  // first checked button it meets.
  return {btn_add_brush, btn_erase_brush, btn_mark_add_brush, btn_mark_erase_brush};
}

// Any button other than the first three, including a null pointer, is treated as the mark-erase
// brush.
QString BackgroundPanel::brush_op(const QToolButton* button) const {
  if (button == btn_add_brush) return OP_ADD;
  if (button == btn_erase_brush) return OP_ERASE;
  if (button == btn_mark_add_brush) return OP_MARK_ADD;
  return OP_MARK_ERASE;
}

// The other brushes are unchecked before this button's state is announced, so the last signal sent
// carries the active op and the slider's current size.
void BackgroundPanel::brush_toggled(QToolButton* button, const QString& op, bool checked) {
  if (checked) {
    _uncheck_other_brushes(button);
    button->setStyleSheet(BRUSH_CHECKED_STYLE);
    emit mask_brush_toggled(true, op, brush_size_slider->value());
  } else {
    button->setStyleSheet(BTN_BASE_STYLE);
    emit mask_brush_toggled(false, op, brush_size_slider->value());
  }
}

void BackgroundPanel::_on_add_brush_toggled(bool checked) {
  brush_toggled(btn_add_brush, OP_ADD, checked);
}
void BackgroundPanel::_on_erase_brush_toggled(bool checked) {
  brush_toggled(btn_erase_brush, OP_ERASE, checked);
}
void BackgroundPanel::_on_mark_add_brush_toggled(bool checked) {
  brush_toggled(btn_mark_add_brush, OP_MARK_ADD, checked);
}
void BackgroundPanel::_on_mark_erase_brush_toggled(bool checked) {
  brush_toggled(btn_mark_erase_brush, OP_MARK_ERASE, checked);
}

void BackgroundPanel::_uncheck_other_brushes(QToolButton* keep) {
  for (QToolButton* b : brush_buttons())
    if (b != keep && b->isChecked()) b->setChecked(false);
}

void BackgroundPanel::cancel_mask_brush() {
  for (QToolButton* b : brush_buttons())
    if (b->isChecked()) b->setChecked(false);
}

// The label follows every change, but the size is only re-announced while a brush is checked;
// re-emitting the toggle signal with true is how the new size reaches its listener.
void BackgroundPanel::_on_brush_size_changed(int value) {
  brush_size_label->setText(QString::number(value));
  for (QToolButton* b : brush_buttons()) {
    if (b->isChecked()) {
      emit mask_brush_toggled(true, brush_op(b), value);
      return;
    }
  }
}

// ---- Strokes.

void BackgroundPanel::add_mask_stroke(const QVector<QPointF>& points, const QString& op, std::optional<double> radius) {
  // A cutout left from another slot or photo is dropped first, so a stroke can never paint onto
  // it.
  drop_stale_cutout();
  if (_cutout.empty()) return;
  const int r = brush_radius(radius, brush_size_slider->value());
  // Mark strokes paint their own mask and return here, leaving the alpha mask, the fix layer, the
  // dirty box and the log untouched.
  if (op == OP_MARK_ADD || op == OP_MARK_ERASE) {
    _add_mark_stroke(points, r, op);
    return;
  }
  Slot& s = state.active();
  const cv::Size size = _cutout.size();
  // The mask is made from the raw cutout's alpha; one of another size (which
  // no road here produces) is started again rather than painted past its edge.
  if (s.cutout_mask.empty() || s.cutout_mask.size() != size || s.cutout_mask.type() != CV_8UC1)
    cv::extractChannel(_cutout, s.cutout_mask, 3);
  cv::Mat& mask = s.cutout_mask;

  // No footprint, or one covering no pixels, ends the stroke without writing a log line.
  const std::optional<BrushFootprint> fp = brush_footprint(points, r, size);
  if (!fp || fp->total == 0) return;
  const MaskBrushResult res = apply_mask_brush(mask, *fp, op == OP_ADD);
  // A footprint that changed no pixel still gets logged below, but it leaves the buttons, the fix
  // layer and the timer alone.
  if (res.hit > 0) {
    btn_reset_mask->setEnabled(true);
    _sync_fix_layer(op, res.rows, res.cols);
    // The changed box's x, y, width and height become half-open corners; for example, x 10, y 20,
    // width 5, height 3 gives x0 10, y0 20, x1 15, y1 23.
    const DirtyBox box{res.changed_box.x, res.changed_box.y, res.changed_box.x + res.changed_box.width,
                       res.changed_box.y + res.changed_box.height};
    if (!_dirty_box) {
      _dirty_box = box;
    } else {
      // The pending box grows to the union of both boxes; for example, (0,0,10,10) joined with
      // (5,5,20,8) gives (0,0,20,10).
      _dirty_box = DirtyBox{std::min(_dirty_box->x0, box.x0), std::min(_dirty_box->y0, box.y0),
                            std::max(_dirty_box->x1, box.x1), std::max(_dirty_box->y1, box.y1)};
    }
    // Calling start on a running QTimer restarts it, so the pending box keeps growing while hits
    // keep arriving.
    _mask_flush_timer->start();
  }
  write_brush_log(op, r, fp->total, res.hit);
}

void BackgroundPanel::write_brush_log(const QString& op, int radius, int total, int hit) const {
  // The log is a convenience: any failure to write it is ignored.
  const QString dir = platform::user_temp_dir();
  // Without a temp directory no log line is written.
  if (dir.isEmpty()) return;
  platform::append_text_line(QDir(dir).filePath(BRUSH_LOG_NAME), brush_log_line(op, radius, total, hit));
}

void BackgroundPanel::_sync_fix_layer(const QString& op, const std::vector<int>& yy, const std::vector<int>& xx) {
  // n, the smaller of the two lengths, keeps the loops within both coordinate lists even if they
  // differ in length.
  if (op.isEmpty() || yy.empty() || xx.empty() || _cutout.empty()) return;
  const size_t n = std::min(yy.size(), xx.size());
  const cv::Size size = _cutout.size();
  Slot& s = state.active();
  const bool layer_fits = s.cutout_fix_bgr.type() == CV_8UC4 && s.cutout_fix_bgr.size() == size;
  // An add stroke copies the base photo's colour at full coverage, so restored pixels show their
  // original colours; the layer is only created, zero-filled, once a 3-channel base of the
  // cutout's size exists.
  if (op == OP_ADD) {
    const cv::Mat base = _base();
    if (base.empty() || base.size() != size || base.type() != CV_8UC3) return;
    if (!layer_fits) s.cutout_fix_bgr = cv::Mat::zeros(size, CV_8UC4);
    for (size_t i = 0; i < n; ++i) {
      const cv::Vec3b c = base.at<cv::Vec3b>(yy[i], xx[i]);
      s.cutout_fix_bgr.at<cv::Vec4b>(yy[i], xx[i]) = cv::Vec4b(c[0], c[1], c[2], 255);
    }
  } else {
    // An erase stroke only clears coverage and leaves the colour behind; with no fitting layer
    // there is nothing to clear.
    if (!layer_fits) return;
    for (size_t i = 0; i < n; ++i) s.cutout_fix_bgr.at<cv::Vec4b>(yy[i], xx[i])[3] = 0;
  }
}

// ---- The re-blend.

void BackgroundPanel::_mask_flush() {
  drop_stale_cutout();
  // When the incremental patch is refused, the pending box is dropped and the whole image is
  // recomposed.
  if (!_flush_incremental()) {
    _dirty_box.reset();
    _reapply();
  }
}

bool BackgroundPanel::_can_incremental() const {
  // A patch is only possible with a pending box, the slot's layers in place, a background of the
  // cutout's size and no colour or retouch step that the patch would skip.
  if (_cutout.empty() || !_dirty_box) return false;
  const Slot& s = state.active();
  if (s.cutout.empty() || s.cutout_mask.empty()) return false;
  if (_bg_full.empty() || _bg_full.size() != _cutout.size()) return false;
  return colour_settings_off(s.color) && retouch_settings_off(s.beautify);
}

bool BackgroundPanel::_flush_incremental() {
  if (!_can_incremental()) return false;
  // The box is taken before the type checks; on a refusal _mask_flush falls back to a full
  // recompose anyway.
  const DirtyBox box = *_dirty_box;
  _dirty_box.reset();
  Slot& s = state.active();
  const cv::Size size = _cutout.size();
  // The slot's cutout and mask are written in place only while they still
  // match the raw cutout's grid; otherwise the caller recomposes in full.
  if (s.cutout.type() != CV_8UC4 || s.cutout.size() != size || s.cutout_mask.type() != CV_8UC1 ||
      s.cutout_mask.size() != size || _bg_full.type() != CV_8UC3)
    return false;
  const int x0 = std::clamp(box.x0, 0, size.width), x1 = std::clamp(box.x1, 0, size.width);
  const int y0 = std::clamp(box.y0, 0, size.height), y1 = std::clamp(box.y1, 0, size.height);
  // A box that is empty after clamping, for example one lying wholly outside the image, falls back
  // to a full recompose.
  if (x0 >= x1 || y0 >= y1) return false;

  // Never write into the raw cutout through the slot's cutout.
  if (s.cutout.u == _cutout.u || s.cutout.datastart == _cutout.datastart) {
    s.cutout = s.cutout.clone();
    _slot_cutout = s.cutout;
  }
  const cv::Rect roi(x0, y0, x1 - x0, y1 - y0);
  cv::Mat cut = s.cutout(roi);
  const cv::Mat alpha = s.cutout_mask(roi);
  const int to_alpha[] = {0, 3};
  // Channel 0 of the mask ROI is copied into channel 3 of the cutout ROI.
  cv::mixChannels(&alpha, 1, &cut, 1, to_alpha, 1);
  if (s.cutout_fix_bgr.type() == CV_8UC4 && s.cutout_fix_bgr.size() == size)
    overlay_fix_colours(cut, s.cutout_fix_bgr(roi));
  const cv::Mat patch = blend_patch(cut, _bg_full(roi));
  emit mask_region_updated(patch, x0, y0);
  return true;
}

void BackgroundPanel::finish_mask_stroke() {
  drop_stale_cutout();
  _dirty_box.reset();
  _mask_flush_timer->stop();
  _reapply();
}

void BackgroundPanel::_reset_mask() {
  // When the cutout was stale and has been dropped, nothing is reset.
  if (drop_stale_cutout()) return;  // the slot's layers are not this panel's any more
  Slot& s = state.active();
  const bool had_mask = !s.cutout_mask.empty();
  const bool had_mark = !s.cutout_mark_mask.empty();
  const bool had_fix = !s.cutout_fix_bgr.empty();
  s.cutout_mask.release();
  if (had_mark) {
    s.cutout_mark_mask.release();
    emit mark_mask_changed(cv::Mat());
  }
  s.cutout_fix_bgr.release();
  // The flags are read before the layers are released; if there was nothing to clear, the buttons
  // stay as they are and no recompose happens.
  if (!had_mask && !had_mark && !had_fix) return;
  btn_reset_mask->clearFocus();
  btn_reset_mask->setEnabled(false);
  btn_process_mark->setEnabled(false);
  _reapply();
}

}  // namespace tessaly
