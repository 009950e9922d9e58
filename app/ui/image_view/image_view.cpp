// The canvas widget itself: construction, showing a picture, the fit-to-window
// geometry, resizing and the paint layers.
#include "app/ui/image_view/image_view.h"

#include "app/platform/fonts.h"

#include <QCursor>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QResizeEvent>
#include <QSizePolicy>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tessaly {

namespace {

const QString PLACEHOLDER_TEXT = QStringLiteral("请导入或拍摄照片");
const QString CANVAS_STYLE =
    QStringLiteral("background:#2b2b2b; border:1px solid #444; border-radius:6px; color:#ffffff;");
// The height kept free around the photo at zoom 1 (half above, half below).
constexpr int FIT_MARGIN_H = 20;
// Below this magnitude in degrees the photo is drawn unturned.
constexpr double ANGLE_EPS = 1e-6;
constexpr double RING_PEN_WIDTH = 1.5;

double steady_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

ImageView::ImageView(QWidget* parent) : QLabel(parent), _clock(steady_seconds) {
  setAlignment(Qt::AlignCenter);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMinimumSize(320, 320);
  setFocusPolicy(Qt::StrongFocus);
  setStyleSheet(CANVAS_STYLE);
  setText(PLACEHOLDER_TEXT);
  // The overlay fonts name Windows families; map them to the installed ones.
  platform::install_font_substitutes();
  _build_rotate_bar();
}

void ImageView::set_clock(Clock clock) {
  _clock = clock ? std::move(clock) : Clock(steady_seconds);
}

// ---- Showing a picture.

void ImageView::show_image(const cv::Mat& img, bool keep_view, double display_angle) {
  if (img.empty()) {
    _qimage.reset();
    _display_angle = 0.0;
    setText(PLACEHOLDER_TEXT);
    update();
    return;
  }
  QImage qimg = bgr_to_rgba_qimage(img);  // throws before anything here has changed
  const QSize old_size = _qimage ? _qimage->size() : QSize(0, 0);
  _qimage = std::move(qimg);
  const bool same_size = old_size == _qimage->size();
  _display_angle = display_angle;
  _photo_has_alpha = img.channels() == 4;
  _drop_scaled_cache();
  const bool keep = same_size && (keep_view || _inpaint_mode || _mask_mode);
  if (!keep) {
    _zoom = 1.0;
    _offset = QPointF(0.0, 0.0);
  }
  setText(QString());
  if (_crop_mode) _init_crop_rect();
  _rotate_bar->show();
  _position_rotate_bar();
  update();
  // A stroke's points are pixels of the picture it began on: one of another
  // size, or the sheet preview, ends it. Last, as closing a mask stroke has
  // the cutout panel recompose and show the photo again.
  if (!same_size || _sheet_preview_shown()) {
    _drop_inpaint_stroke();
    _drop_mask_stroke();
  }
}

// ---- Geometry.

std::pair<int, int> ImageView::_base_size() const {
  if (!_qimage) return {0, 0};
  const int pw = _qimage->width();
  const int ph = _qimage->height();
  const int cw = width();
  const int ch = height();
  if (pw == 0 || ph == 0 || cw == 0 || ch == 0) return {pw, ph};
  const int avail_h = std::max(ch - FIT_MARGIN_H, 1);
  const double scale = std::min(static_cast<double>(cw) / pw, static_cast<double>(avail_h) / ph);
  return {static_cast<int>(pw * scale), static_cast<int>(ph * scale)};
}

std::optional<ImageView::DisplayRect> ImageView::_display_rect() const {
  if (!_qimage) return std::nullopt;
  const auto [bw, bh] = _base_size();
  if (bw <= 0 || bh <= 0) return std::nullopt;
  DisplayRect r;
  r.dw = std::max(1, static_cast<int>(bw * _zoom));
  r.dh = std::max(1, static_cast<int>(bh * _zoom));
  r.x = (width() - r.dw) / 2.0 + _offset.x();
  r.y = (height() - r.dh) / 2.0 + _offset.y();
  return r;
}

QRectF ImageView::_exact_display_rect() const {
  const auto [bw, bh] = _base_size();
  const double dw = bw * _zoom;
  const double dh = bh * _zoom;
  return QRectF((width() - dw) / 2.0 + _offset.x(), (height() - dh) / 2.0 + _offset.y(), dw, dh);
}

// ---- Qt events.

void ImageView::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  if (_crop_mode) _init_crop_rect();
  _position_rotate_bar();
  update();
}

void ImageView::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  const std::optional<DisplayRect> r = _display_rect();
  if (!r) return;
  _paint_photo(*r);
  // The mark layer lies over the photo it was drawn on: over the sheet
  // preview it is hidden, like the time stamp and the text.
  if (_mark_overlay && !_sheet_preview_shown()) _paint_mark_layer(*r);
  if (_time_watermark_visible()) {
    QPainter painter(this);
    _draw_time_watermark(painter, r->x, r->y, r->dw, r->dh);
  }
  if (_text_overlay_visible()) {
    QPainter painter(this);
    _draw_text_overlay(painter, r->x, r->y, r->dw, r->dh);
  }
  if (_inpaint_mode || _mask_mode) _paint_brush_ring(*r);
  if (_crop_mode && _crop_rect) {
    QPainter painter(this);
    _draw_crop_overlay(painter);
  }
}

void ImageView::_paint_photo(const DisplayRect& r) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  const bool turned = std::abs(_display_angle) > ANGLE_EPS;
  if (turned) {
    // The black backdrop is the bounding box of the turned photo.
    const double a = qDegreesToRadians(_display_angle);
    const double c = std::abs(std::cos(a));
    const double s = std::abs(std::sin(a));
    const double rw = r.dw * c + r.dh * s;
    const double rh = r.dw * s + r.dh * c;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0));
    painter.drawRect(QRectF((width() - rw) / 2.0 + _offset.x(), (height() - rh) / 2.0 + _offset.y(), rw, rh));
  }
  const QRect needed = _visible_scaled_area(r, _scaled_photo_size(r.dw, r.dh));
  if (needed.isEmpty()) return;
  const QPixmap& piece = _get_scaled_pixmap(r.dw, r.dh, needed);
  const QPoint at = _scaled_cache_area.topLeft();  // the piece's place in the scaled photo
  if (!turned) {
    painter.drawPixmap(QPointF(r.x + at.x(), r.y + at.y()), piece);
    return;
  }
  painter.translate(r.x + r.dw / 2.0, r.y + r.dh / 2.0);
  painter.rotate(-_display_angle);  // positive angles turn counter-clockwise on screen
  painter.drawPixmap(QPointF(-r.dw / 2.0 + at.x(), -r.dh / 2.0 + at.y()), piece);
}

void ImageView::_paint_mark_layer(const DisplayRect& r) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(QRectF(r.x, r.y, r.dw, r.dh), *_mark_overlay);
}

void ImageView::_paint_brush_ring(const DisplayRect& r) {
  QPainter painter(this);
  const QPointF centre = mapFromGlobal(QCursor::pos());
  painter.setBrush(Qt::NoBrush);
  if (_inpaint_mode) {
    QPen pen(QColor(60, 200, 120, 200));
    pen.setWidthF(RING_PEN_WIDTH);
    painter.setPen(pen);
    const double radius = static_cast<double>(_inpaint_radius) * r.dw / _qimage->width();
    painter.drawEllipse(centre, radius, radius);
  }
  if (_mask_mode) {
    QColor colour(220, 50, 50, 200);  // "erase" and any operation not named below
    if (_mask_op == QLatin1String("add"))
      colour = QColor(40, 200, 80, 200);
    else if (_mask_op == QLatin1String("mark-add"))
      colour = QColor(20, 220, 120, 230);
    else if (_mask_op == QLatin1String("mark-erase"))
      colour = QColor(255, 170, 40, 230);
    QPen pen(colour);
    pen.setWidthF(RING_PEN_WIDTH);
    painter.setPen(pen);
    const double radius = static_cast<double>(_mask_radius);
    painter.drawEllipse(centre, radius, radius);
  }
}

bool ImageView::_sheet_preview_shown() const {
  return _time_wm_suppressed && _ov_suppressed;
}

}  // namespace tessaly
