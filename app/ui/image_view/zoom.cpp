// Wheel zoom about the cursor, widget-to-photo mapping and the conversion of
// the mask brush's screen radius into photo pixels.
#include "app/ui/image_view/image_view.h"

#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

// Below this change the zoom already stands at a limit.
constexpr double ZOOM_EPS = 1e-6;

}  // namespace

void ImageView::wheelEvent(QWheelEvent* event) {
  if (!_qimage) return;
  const int delta = event->angleDelta().y();
  if (delta == 0) return;
  // One factor per event, whatever the size of the delta.
  const double factor = delta > 0 ? ZOOM_STEP : 1.0 / ZOOM_STEP;
  const double new_zoom = std::max(MIN_ZOOM, std::min(MAX_ZOOM, _zoom * factor));
  if (std::abs(new_zoom - _zoom) < ZOOM_EPS) return;

  const QPointF m = event->position();
  const QRectF r = _exact_display_rect();
  const double rx = r.width() != 0.0 ? (m.x() - r.left()) / r.width() : 0.5;
  const double ry = r.height() != 0.0 ? (m.y() - r.top()) / r.height() : 0.5;

  _zoom = new_zoom;
  const auto [bw, bh] = _base_size();
  const double left0 = (width() - bw * _zoom) / 2.0;
  const double top0 = (height() - bh * _zoom) / 2.0;
  // The photo point under the cursor stays under it.
  _offset = QPointF(m.x() - (left0 + rx * bw * _zoom), m.y() - (top0 + ry * bh * _zoom));
  update();
}

std::optional<QPointF> ImageView::_widget_to_image_xy(const QPointF& pos) const {
  if (!_qimage) return std::nullopt;
  const QRectF r = _exact_display_rect();
  if (r.width() <= 0.0 || r.height() <= 0.0) return std::nullopt;
  const double nx = std::clamp((pos.x() - r.left()) / r.width(), 0.0, 1.0);
  const double ny = std::clamp((pos.y() - r.top()) / r.height(), 0.0, 1.0);
  return QPointF(nx * _qimage->width(), ny * _qimage->height());
}

double ImageView::_current_img_radius() const {
  if (!_qimage) return static_cast<double>(_mask_radius);
  const double dw = _base_size().first * _zoom;
  return _mask_radius * static_cast<double>(_qimage->width()) / std::max(dw, 1e-6);
}

}  // namespace tessaly
