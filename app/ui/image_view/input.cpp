// Mouse input: each press, move and release goes to exactly one gesture, in a
// fixed order (brushes, crop frame, text overlay, time stamp, pan); and the
// pan itself. The base class's handlers are never called.
#include "app/ui/image_view/image_view.h"

#include <QMouseEvent>

#include <cmath>

namespace tessaly {

QPoint ImageView::_rounded(const QPointF& p) {
  return QPoint(static_cast<int>(std::nearbyint(p.x())), static_cast<int>(std::nearbyint(p.y())));
}

void ImageView::mousePressEvent(QMouseEvent* event) {
  if (!_qimage) return;
  const QPointF pos = event->position();
  if (event->button() == Qt::RightButton && _mask_mode) {
    emit mask_brush_cancel_requested();
    event->accept();
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  // On the sheet preview a brush point or a crop fraction would be a position
  // on the sheet, which the panels would take for one on the photo.
  const bool on_sheet = _sheet_preview_shown();
  if (_inpaint_mode) {
    if (!on_sheet) _start_inpaint_stroke(pos);
    return;
  }
  if (_mask_mode) {
    if (!on_sheet) _start_mask_stroke(pos);
    return;
  }
  if (_crop_mode && _crop_rect) {
    if (!on_sheet) _crop_press(pos);
    return;
  }
  if (_grab_overlay(pos)) return;
  _start_pan(pos);
}

void ImageView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF pos = event->position();
  if (_inpaint_mode) {
    _inpaint_move(pos);
    return;
  }
  if (_mask_mode) {
    _mask_move(pos);
    return;
  }
  if (_crop_mode && !_crop_handle.isEmpty()) {
    if (_crop_rect) _move_crop(pos);
    _last_pos = _rounded(pos);
    _dragged_since_click = true;
    update();
    return;
  }
  if (_ov_dragging || _time_wm_dragging) {
    _drag_overlay(pos);
    return;
  }
  if (_dragging && _qimage) _pan_step(pos);
}

void ImageView::mouseReleaseEvent(QMouseEvent* event) {
  const QPointF pos = event->position();
  if (_inpaint_mode && _inpaint_drawing) {
    _end_inpaint_stroke();
    return;
  }
  if (_mask_mode && _mask_drawing) {
    _end_mask_stroke();
    return;
  }
  if (_crop_mode && !_crop_handle.isEmpty()) {
    _crop_release(pos);
    return;
  }
  if (_ov_dragging || _time_wm_dragging) {
    _end_overlay_drag();
    return;
  }
  if (_dragging) {
    _dragging = false;
    setCursor(Qt::ArrowCursor);
  }
}

void ImageView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!_crop_mode || !_crop_rect || _sheet_preview_shown()) return;
  const QPointF pos = event->position();
  const QRectF& r = *_crop_rect;
  if (pos.x() >= r.left() && pos.x() <= r.right() && pos.y() >= r.top() && pos.y() <= r.bottom()) _emit_crop();
}

// ---- Pan.

void ImageView::_start_pan(const QPointF& pos) {
  _dragging = true;
  _last_pos = _rounded(pos);
  setCursor(Qt::ClosedHandCursor);
}

void ImageView::_pan_step(const QPointF& pos) {
  const QPoint p = _rounded(pos);
  const QPoint delta = p - _last_pos;
  _offset += QPointF(delta);
  _last_pos = p;
  _clamp_offset();
  update();
}

// The pan is not bounded: the photo may be pushed out of view.
void ImageView::_clamp_offset() {}

}  // namespace tessaly
