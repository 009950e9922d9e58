// Patching a rectangle of the shown photo during a mask-brush stroke: the
// pixels go into the full-size image and the cached piece of the scaled photo
// in place, and only that part of the screen is repainted.
#include "app/ui/image_view/image_view.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

constexpr double ANGLE_EPS = 1e-6;
// The repainted screen rectangle is grown by this on every side.
constexpr int PATCH_REPAINT_MARGIN = 2;

}  // namespace

bool ImageView::update_region_from_bgr(const cv::Mat& region_bgr, int x0, int y0) {
  if (!_qimage) return false;
  if (region_bgr.empty() || region_bgr.depth() != CV_8U || region_bgr.channels() < 3) return false;
  if (std::abs(_display_angle) > ANGLE_EPS) return false;
  if (x0 < 0 || y0 < 0) return false;
  const int x1 = std::min(x0 + region_bgr.cols, _qimage->width());
  const int y1 = std::min(y0 + region_bgr.rows, _qimage->height());
  if (x0 >= x1 || y0 >= y1) return false;
  const int sw = x1 - x0;
  const int sh = y1 - y0;

  const int channels = region_bgr.channels();
  for (int row = 0; row < sh; ++row) {
    const uchar* src = region_bgr.ptr<uchar>(row);
    uchar* dst = _qimage->scanLine(y0 + row) + 4 * x0;
    for (int col = 0; col < sw; ++col, src += channels, dst += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = 255;
    }
  }

  const auto [bw, bh] = _base_size();
  const int dw = std::max(1, static_cast<int>(bw * _zoom));
  const int dh = std::max(1, static_cast<int>(bh * _zoom));
  if (!_scaled_cache || _scaled_cache_size != std::make_pair(dw, dh)) return false;

  const double zx = static_cast<double>(dw) / _qimage->width();
  const double zy = static_cast<double>(dh) / _qimage->height();
  {
    // The cache holds only a piece of the scaled photo; the part of the patch
    // outside it is drawn when a pan brings it into a new piece.
    const QPoint at = _scaled_cache_area.topLeft();
    QPainter painter(&*_scaled_cache);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(QRectF(x0 * zx - at.x(), y0 * zy - at.y(), sw * zx, sh * zy), *_qimage, QRectF(x0, y0, sw, sh));
  }
  const QRectF screen((width() - dw) / 2.0 + _offset.x() + x0 * zx, (height() - dh) / 2.0 + _offset.y() + y0 * zy,
                      sw * zx, sh * zy);
  update(screen.toRect().adjusted(-PATCH_REPAINT_MARGIN, -PATCH_REPAINT_MARGIN, PATCH_REPAINT_MARGIN,
                                  PATCH_REPAINT_MARGIN));
  return true;
}

}  // namespace tessaly
