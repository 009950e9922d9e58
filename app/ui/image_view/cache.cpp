// The cache of the scaled photo: only the part of the photo at display size
// that the widget shows, with a margin for small pans, so that a zoom step
// scales a widget's worth of pixels whatever the zoom.
#include "app/ui/image_view/image_view.h"

#include "app/ui/image_view/scaled_piece.h"

#include <QTransform>

#include <cmath>

namespace tessaly {

namespace {

// Below this magnitude in degrees the photo is drawn unturned.
constexpr double ANGLE_EPS = 1e-6;
// Smooth drawing at a fractional position reads a pixel beyond each edge.
constexpr int DRAW_FILTER_MARGIN = 2;
// Scaled pixels kept beyond the seen part on every side, so that a pan of up
// to this many screen pixels draws from the cache.
constexpr int PAN_MARGIN = 128;

}  // namespace

QSize ImageView::_scaled_photo_size(int dw, int dh) const {
  if (!_qimage) return QSize();
  return _qimage->size().scaled(dw, dh, Qt::KeepAspectRatio);
}

QRect ImageView::_visible_scaled_area(const DisplayRect& r, QSize scaled) const {
  QTransform to_widget;
  if (std::abs(_display_angle) > ANGLE_EPS) {
    to_widget.translate(r.x + r.dw / 2.0, r.y + r.dh / 2.0);
    to_widget.rotate(-_display_angle);
    to_widget.translate(-r.dw / 2.0, -r.dh / 2.0);
  } else {
    to_widget.translate(r.x, r.y);
  }
  // The bounding box of the widget's corners in the scaled photo.
  const QRectF seen = to_widget.inverted().mapRect(QRectF(rect()));
  const QRect grown =
      seen.toAlignedRect().adjusted(-DRAW_FILTER_MARGIN, -DRAW_FILTER_MARGIN, DRAW_FILTER_MARGIN, DRAW_FILTER_MARGIN);
  return grown.intersected(QRect(QPoint(0, 0), scaled));
}

const QPixmap& ImageView::_get_scaled_pixmap(int dw, int dh, const QRect& needed) {
  if (_scaled_cache && _scaled_cache_size == std::make_pair(dw, dh) && _scaled_cache_area.contains(needed))
    return *_scaled_cache;
  const QSize scaled = _scaled_photo_size(dw, dh);
  const QRect area =
      needed.adjusted(-PAN_MARGIN, -PAN_MARGIN, PAN_MARGIN, PAN_MARGIN).intersected(QRect(QPoint(0, 0), scaled));
  ScaledPieceOptions options;
  options.has_alpha = _photo_has_alpha;
  // The pixels always come from the full-size image, so a patch written into
  // it shows in every later piece.
  _scaled_cache = QPixmap::fromImage(scale_photo_piece(*_qimage, scaled, area, options));
  _scaled_cache_size = {dw, dh};
  _scaled_cache_area = area;
  return *_scaled_cache;
}

void ImageView::_drop_scaled_cache() {
  _scaled_cache.reset();
  _scaled_cache_size = {0, 0};
  _scaled_cache_area = QRect();
}

}  // namespace tessaly
