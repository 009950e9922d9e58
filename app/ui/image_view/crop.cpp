// The manual crop frame: a rectangle of fixed aspect in canvas pixels over the
// shown photo, moved and resized by dragging, confirmed by Return, Enter, a
// double click or two quick clicks inside it, cancelled by Escape.
#include "app/ui/image_view/image_view.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

// The start frame spans 80% of the displayed photo's width, with its height capped at 95% of the
// displayed height; a top or bottom drag never takes the height below 30 canvas pixels.
constexpr double FRAME_WIDTH_SHARE = 0.8;
constexpr double FRAME_HEIGHT_CAP = 0.95;
constexpr double MIN_FRAME_HEIGHT = 30.0;
// Two clicks inside the frame confirm when closer in time and space than these.
constexpr double CLICK_CONFIRM_SECONDS = 0.4;
// A squared distance: the two clicks must lie less than 5 pixels apart.
constexpr int CLICK_CONFIRM_DIST2 = 25;

// Inclusive on all four sides, so a point on the frame's border counts as inside.
bool contains_with_edges(const QRectF& r, const QPointF& p) {
  return p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom();
}

}  // namespace

// Each entry into the mode rebuilds the frame at its start size and takes focus so keyPressEvent
// receives keys; leaving clears the handle so a drag in progress stops. The application filter
// follows the mode either way.
void ImageView::set_crop_mode(bool on, double aspect) {
  _crop_mode = on;
  _crop_aspect = aspect;
  if (on) {
    _init_crop_rect();
    setCursor(Qt::ArrowCursor);
    setFocus();
  } else {
    _crop_handle.clear();
  }
  _update_crop_filter();
  update();
}

// The flag keeps the filter from being installed twice or removed when absent; without an
// application instance nothing changes.
void ImageView::_update_crop_filter() {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  if (_crop_mode && !_crop_filter_installed) {
    app->installEventFilter(this);
    _crop_filter_installed = true;
  } else if (!_crop_mode && _crop_filter_installed) {
    app->removeEventFilter(this);
    _crop_filter_installed = false;
  }
}

// Return and Enter are consumed even when no crop is sent, so they never reach other handlers in
// crop mode. Escape leaves the mode before crop_cancelled is emitted.
bool ImageView::_crop_key(int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    // Over the sheet preview the frame would cut sheet pixels, not the photo's.
    if (_crop_rect && !_sheet_preview_shown()) _emit_crop();
    return true;
  }
  if (key == Qt::Key_Escape) {
    set_crop_mode(false);
    emit crop_cancelled();
    return true;
  }
  return false;
}

// Installed on the application, this sees key presses aimed at any widget, so the crop keys work
// even when the canvas lacks focus; returning true stops the event there.
bool ImageView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && _crop_mode) {
    auto* key_event = static_cast<QKeyEvent*>(event);
    if (_crop_key(key_event->key())) {
      key_event->accept();
      return true;
    }
  }
  return QLabel::eventFilter(watched, event);
}

// Crop keys that reach the canvas directly are handled the same way; every other key goes to
// QLabel.
void ImageView::keyPressEvent(QKeyEvent* event) {
  if (_crop_mode && _crop_key(event->key())) {
    event->accept();
    return;
  }
  QLabel::keyPressEvent(event);
}

void ImageView::_init_crop_rect() {
  const auto [bw, bh] = _base_size();
  // A size without a positive aspect has no usable frame.
  if (bw <= 0 || bh <= 0 || !(_crop_aspect > 0.0)) {
    _crop_rect.reset();
    return;
  }
  // Example: a 400 x 500 display at aspect 0.75 gives 320 x 426.7, under the cap of 475, placed 40
  // and 36.7 pixels in from the display's left and top. At 600 x 300 the height of 640 exceeds
  // 285, so the frame becomes 213.75 x 285.
  const QRectF d = _exact_display_rect();
  double fw = FRAME_WIDTH_SHARE * d.width();
  double fh = fw / _crop_aspect;
  if (fh > FRAME_HEIGHT_CAP * d.height()) {
    fh = FRAME_HEIGHT_CAP * d.height();
    fw = fh * _crop_aspect;
  }
  _crop_rect = QRectF(d.left() + (d.width() - fw) / 2.0, d.top() + (d.height() - fh) / 2.0, fw, fh);
}

// Corners are tested before sides, so a point near two edges picks the corner; each test uses a
// band of half-width _handle_size around the edge. The returned names are the ones _move_crop
// reads, and empty means no handle.
QString ImageView::_hit_handle(const QPointF& pos) const {
  if (!_crop_rect) return QString();
  const double hs = _handle_size;
  const double x = pos.x();
  const double y = pos.y();
  const double l = _crop_rect->left();
  const double t = _crop_rect->top();
  const double r = _crop_rect->right();
  const double b = _crop_rect->bottom();
  auto near = [hs](double a, double c) { return std::abs(a - c) <= hs; };
  if (near(x, l) && near(y, t)) return QStringLiteral("tl");
  if (near(x, r) && near(y, t)) return QStringLiteral("tr");
  if (near(x, l) && near(y, b)) return QStringLiteral("bl");
  if (near(x, r) && near(y, b)) return QStringLiteral("br");
  if (near(y, t) && l <= x && x <= r) return QStringLiteral("t");
  if (near(y, b) && l <= x && x <= r) return QStringLiteral("b");
  if (near(x, l) && t <= y && y <= b) return QStringLiteral("l");
  if (near(x, r) && t <= y && y <= b) return QStringLiteral("r");
  return QString();
}

// A press off the handles and outside the frame leaves _crop_handle as it was, so nothing is
// dragged.
void ImageView::_crop_press(const QPointF& pos) {
  _dragged_since_click = false;
  const QString handle = _hit_handle(pos);
  if (!handle.isEmpty()) {
    _crop_handle = handle;
    _last_pos = _rounded(pos);
    setCursor(Qt::CrossCursor);
  } else if (contains_with_edges(*_crop_rect, pos)) {
    _crop_handle = QStringLiteral("move");
    _last_pos = _rounded(pos);
    setCursor(Qt::ClosedHandCursor);
  }
}

void ImageView::_crop_release(const QPointF& pos) {
  _crop_handle.clear();
  setCursor(Qt::ArrowCursor);
  // Only a release inside the frame, with no drag since the press, counts as a click.
  if (!_crop_rect || _dragged_since_click || !contains_with_edges(*_crop_rect, pos)) return;
  const double now = _clock();
  const QPoint rp = _rounded(pos);
  const int dx = rp.x() - _last_click_pos.x();
  const int dy = rp.y() - _last_click_pos.y();
  // Example: clicks at (100, 100) and (103, 103) 0.3 s apart give 9 + 9 = 18 < 25 and confirm; at
  // (104, 103) the sum is 25, so the second click only starts a new pair.
  if (now - _last_click_time < CLICK_CONFIRM_SECONDS && dx * dx + dy * dy < CLICK_CONFIRM_DIST2) {
    _emit_crop();
    // Reset so the confirming click cannot pair with a following one.
    _last_click_time = 0.0;
  } else {
    _last_click_pos = rp;
    _last_click_time = now;
  }
}

void ImageView::_move_crop(const QPointF& pos) {
  QRectF r = *_crop_rect;
  const double dx = pos.x() - _last_pos.x();
  const double dy = pos.y() - _last_pos.y();
  const QString& h = _crop_handle;
  if (h == QLatin1String("move")) r.translate(dx, dy);

  const bool top_handle = h == QLatin1String("tl") || h == QLatin1String("t") || h == QLatin1String("tr");
  const bool bottom_handle = h == QLatin1String("bl") || h == QLatin1String("b") || h == QLatin1String("br");
  // Dragging the top down by dy shrinks the height by dy; the edge stays put when the result would
  // fall under 30, e.g. a 100-high frame dragged down 75 keeps its top.
  if (top_handle && r.height() - dy >= MIN_FRAME_HEIGHT) r.setTop(r.top() + dy);
  if (bottom_handle && r.height() + dy >= MIN_FRAME_HEIGHT) r.setBottom(r.bottom() + dy);
  // Corner handles keep the opposite side fixed, while t and b keep the frame's centre x.
  if (top_handle || bottom_handle) {
    // The height drives; the width follows at the frame's aspect.
    const double target_w = r.height() * _crop_aspect;
    if (h == QLatin1String("tl") || h == QLatin1String("bl")) {
      r.setLeft(r.right() - target_w);
    } else if (h == QLatin1String("tr") || h == QLatin1String("br")) {
      r.setRight(r.left() + target_w);
    } else {
      const double cx = r.center().x();
      r.setLeft(cx - target_w / 2.0);
      r.setRight(cx + target_w / 2.0);
    }
  }
  // The side handles "l" and "r" leave the frame as it is: with the height
  // driving, a side drag would be set straight back by the aspect lock.

  const QRectF d = _exact_display_rect();
  // The frame is moved, never resized, back onto the photo; since the right edge is checked after
  // the left, a frame wider than the photo ends flush with its right edge, and likewise the bottom
  // wins over the top.
  if (r.left() < d.left()) r.moveLeft(d.left());
  if (r.top() < d.top()) r.moveTop(d.top());
  if (r.right() > d.right()) r.moveRight(d.right());
  if (r.bottom() > d.bottom()) r.moveBottom(d.bottom());
  _crop_rect = r;
}

// Sends the frame as fractions of the displayed photo: e.g. display left 50 and width 400 with
// frame left 90 and width 320 give nx 0.1 and nw 0.8. A zero display side yields 0 on that axis.
void ImageView::_emit_crop() {
  if (!_crop_rect || !_qimage) return;
  const QRectF d = _exact_display_rect();
  const double dw = d.width();
  const double dh = d.height();
  double nx = dw != 0.0 ? (_crop_rect->left() - d.left()) / dw : 0.0;
  double ny = dh != 0.0 ? (_crop_rect->top() - d.top()) / dh : 0.0;
  double nw = dw != 0.0 ? _crop_rect->width() / dw : 0.0;
  double nh = dh != 0.0 ? _crop_rect->height() / dh : 0.0;
  nx = std::max(0.0, std::min(1.0, nx));
  ny = std::max(0.0, std::min(1.0, ny));
  // Width and height are clamped so that nx + nw and ny + nh never exceed 1.
  nw = std::max(0.0, std::min(1.0 - nx, nw));
  nh = std::max(0.0, std::min(1.0 - ny, nh));
  emit crop_confirmed(nx, ny, nw, nh);
  // Leaving the mode also removes the application filter.
  set_crop_mode(false);
}

// Corners in the order tl, tr, bl, br, then the edge midpoints t, b, l, r, each truncated to whole
// pixels.
QVector<QPoint> ImageView::_handle_points(const QRectF& r) const {
  const int l = static_cast<int>(r.left());
  const int t = static_cast<int>(r.top());
  const int rr = static_cast<int>(r.right());
  const int b = static_cast<int>(r.bottom());
  const int cx = static_cast<int>(r.center().x());
  const int cy = static_cast<int>(r.center().y());
  return {QPoint(l, t),  QPoint(rr, t), QPoint(l, b),  QPoint(rr, b),
          QPoint(cx, t), QPoint(cx, b), QPoint(l, cy), QPoint(rr, cy)};
}

void ImageView::_draw_crop_overlay(QPainter& painter) {
  const QRectF& r = *_crop_rect;
  const int cw = width();
  const int ch = height();
  const int t = static_cast<int>(r.top());
  const int b = static_cast<int>(r.bottom());
  const int l = static_cast<int>(r.left());
  const int rr = static_cast<int>(r.right());
  const int h = static_cast<int>(r.height());

  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0, 0, 0, 110));
  // Four bands shade everything outside the frame: top and bottom span the full width, left and
  // right only the frame's rows, so no area is darkened twice.
  painter.drawRect(QRect(0, 0, cw, t));
  painter.drawRect(QRect(0, b, cw, ch - b));
  painter.drawRect(QRect(0, t, l, h));
  painter.drawRect(QRect(rr, t, cw - rr, h));

  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(QStringLiteral("#3da9fc")), 2));
  painter.drawRect(r);

  QPen guide(QColor(255, 220, 80, 200), 1, Qt::DashLine);
  painter.setPen(guide);
  // The guides sit at 4% and 35% of the frame height and 16.5% in from each side, so they scale
  // with the frame.
  const double top_line = r.top() + 0.04 * r.height();
  const double eye_line = r.top() + 0.35 * r.height();
  painter.drawLine(QPointF(r.left(), top_line), QPointF(r.right(), top_line));
  painter.drawLine(QPointF(r.left(), eye_line), QPointF(r.right(), eye_line));
  const double left_guide = r.left() + 0.165 * r.width();
  const double right_guide = r.right() - 0.165 * r.width();
  painter.drawLine(QPointF(left_guide, r.top()), QPointF(left_guide, r.bottom()));
  painter.drawLine(QPointF(right_guide, r.top()), QPointF(right_guide, r.bottom()));

  painter.setPen(QPen(QColor(255, 255, 255, 90), 1, Qt::DotLine));
  const double mid = r.top() + r.height() / 2.0;
  painter.drawLine(QPointF(r.left(), mid), QPointF(r.right(), mid));

  painter.setPen(QPen(QColor(QStringLiteral("#3da9fc")), 1));
  painter.setBrush(QColor(255, 255, 255));
  // Each handle is a white square of side _handle_size centred on its point.
  const int half = _handle_size / 2;
  for (const QPoint& p : _handle_points(r))
    painter.drawRect(QRect(p.x() - half, p.y() - half, _handle_size, _handle_size));
}

}  // namespace tessaly
