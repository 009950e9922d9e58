// The blemish brush and the mask brushes: the canvas gathers each stroke's
// pointer positions as photo pixels and sends them on (the blemish stroke
// whole at the release, the mask stroke in batches of six); and the green
// mark layer made from the cutout panel's mark mask.
#include "app/ui/image_view/image_view.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <utility>

namespace tessaly {

namespace {

constexpr int MIN_INPAINT_RADIUS = 2;
constexpr int MIN_MASK_RADIUS = 4;
constexpr int MASK_BATCH_POINTS = 6;
// A marked pixel of the mark layer: green at alpha 90, bytes B, G, R, A.
const cv::Scalar MARK_BGRA(0, 255, 0, 90);

}  // namespace

void ImageView::set_inpaint_mode(bool on, int radius) {
  if (!on) _drop_inpaint_stroke();
  _inpaint_mode = on;
  _inpaint_radius = std::max(MIN_INPAINT_RADIUS, radius);
  if (on) {
    _drop_mask_stroke();
    _mask_mode = false;
  }
  setMouseTracking(on);
  setCursor(on ? Qt::CrossCursor : Qt::ArrowCursor);
  update();
}

void ImageView::set_mask_brush_mode(bool on, const QString& op, int radius) {
  if (!on) _drop_mask_stroke();
  _mask_mode = on;
  _mask_op = op;
  _mask_radius = std::max(MIN_MASK_RADIUS, radius);
  if (on) {
    _drop_inpaint_stroke();
    _inpaint_mode = false;
  }
  setMouseTracking(on);
  setCursor(on ? Qt::CrossCursor : Qt::ArrowCursor);
  update();
}

// A blemish stroke cut off (its mode going off, a new picture) is dropped
// unsent.
void ImageView::_drop_inpaint_stroke() {
  _inpaint_drawing = false;
  _inpaint_points.clear();
}

// A mask stroke cut off (its mode going off, a new picture) is closed, so the
// cutout panel finishes its pending work and a later mode paints nothing
// without a press.
void ImageView::_drop_mask_stroke() {
  const bool was_drawing = _mask_drawing;
  _mask_drawing = false;
  _mask_points.clear();
  if (was_drawing) emit mask_stroke_finished();
}

void ImageView::_start_inpaint_stroke(const QPointF& pos) {
  _inpaint_drawing = true;
  _inpaint_points.clear();
  if (const auto p = _widget_to_image_xy(pos)) _inpaint_points.append(*p);
}

void ImageView::_start_mask_stroke(const QPointF& pos) {
  _mask_drawing = true;
  _mask_points.clear();
  if (const auto p = _widget_to_image_xy(pos)) _mask_points.append(*p);
}

void ImageView::_inpaint_move(const QPointF& pos) {
  if (_inpaint_drawing) {
    if (const auto p = _widget_to_image_xy(pos)) _inpaint_points.append(*p);
  }
  update();  // the ring follows the pointer
}

void ImageView::_mask_move(const QPointF& pos) {
  if (_mask_drawing) {
    if (const auto p = _widget_to_image_xy(pos)) _mask_points.append(*p);
  }
  if (_mask_points.size() >= MASK_BATCH_POINTS) {
    const QVector<QPointF> batch = std::exchange(_mask_points, QVector<QPointF>());
    emit mask_stroke(batch, _mask_op, _current_img_radius());
  }
  update();
}

void ImageView::_end_inpaint_stroke() {
  _inpaint_drawing = false;
  if (_inpaint_points.isEmpty()) return;
  const QVector<QPointF> stroke = std::exchange(_inpaint_points, QVector<QPointF>());
  emit inpaint_stroke(stroke);
}

void ImageView::_end_mask_stroke() {
  _mask_drawing = false;
  if (!_mask_points.isEmpty()) {
    const QVector<QPointF> batch = std::exchange(_mask_points, QVector<QPointF>());
    emit mask_stroke(batch, _mask_op, _current_img_radius());
  }
  emit mask_stroke_finished();
}

void ImageView::set_mark_overlay(const cv::Mat& mask) {
  _mark_overlay.reset();
  if (!mask.empty() && mask.rows > 0 && mask.cols > 0) {
    cv::Mat marked;
    if (mask.channels() == 1) {
      cv::compare(mask, 0, marked, cv::CMP_GT);
    }
    if (!marked.empty() && cv::countNonZero(marked) > 0) {
      // Bytes B, G, R, A read as Format_ARGB32 on the little-endian machines
      // Qt runs on; the layer is painted straight into the image's rows.
      QImage image(mask.cols, mask.rows, QImage::Format_ARGB32);
      if (!image.isNull()) {
        cv::Mat layer(image.height(), image.width(), CV_8UC4, image.bits(), static_cast<size_t>(image.bytesPerLine()));
        layer.setTo(cv::Scalar::all(0));
        layer.setTo(MARK_BGRA, marked);
        _mark_overlay = std::move(image);
      }
    }
  }
  update();
}

}  // namespace tessaly
