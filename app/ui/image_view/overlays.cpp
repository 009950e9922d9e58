// The time stamp and text overlay layers: painted over the photo from the
// canvas's own copy of the text panel's settings, anchored by the bottom-right
// corner of their text box, and moved by dragging.
#include "app/ui/image_view/image_view.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

// A floor on the font's pixel size: with a 300 x 200 display and a scale of 0.02 the size would be
// 4 px, so 10 px is used.
constexpr int MIN_FONT_PX = 10;
// A press this far outside a layer's box still grabs it.
constexpr double GRAB_MARGIN = 6.0;

double clamp01(double v) {
  return std::clamp(v, 0.0, 1.0);
}

// Whole numbers as given (no range check); clamped only when drawn.
Rgb truncated(const Rgb& c) {
  return Rgb{std::trunc(c.r), std::trunc(c.g), std::trunc(c.b)};
}

// Each part is clamped to 0..255 and truncated, so 300 becomes 255, -4 becomes 0 and 12.9 becomes
// 12.
QColor drawn_colour(const Rgb& c, int alpha) {
  auto part = [](double v) { return static_cast<int>(std::clamp(v, 0.0, 255.0)); };
  return QColor(part(c.r), part(c.g), part(c.b), alpha);
}

QFont layer_font(const QString& family, int dw, int dh, double scale) {
  QFont font(family);
  // The size follows the shorter side of the display rectangle: 800 x 600 at scale 0.04 gives 24
  // px, so the text keeps its size relative to the photo at any zoom.
  const double px = std::trunc(static_cast<double>(std::min(dw, dh)) * scale);
  font.setPixelSize(std::max(MIN_FONT_PX, static_cast<int>(px)));
  return font;
}

// The text box whose bottom-right corner is the anchor, from the font metrics.
QRectF text_box(const QFont& font, const QString& text, bool vertical, double right, double bottom) {
  const QFontMetrics metrics(font);
  double w = 0.0;
  double h = 0.0;
  // Vertical text is one code point per line; the width is the font's widest glyph, and the height
  // is one line per code point (three characters at height 16 give 48).
  if (vertical) {
    w = metrics.maxWidth();
    h = static_cast<double>(metrics.height()) * static_cast<double>(text.toUcs4().size());
  } else {
    w = metrics.horizontalAdvance(text);
    h = metrics.height();
  }
  // The box grows left and up from the anchor, so nx = 1 puts the text's right edge on the photo's
  // right edge.
  return QRectF(right - w, bottom - h, w, h);
}

}  // namespace

// ---- Settings.

void ImageView::set_time_watermark(const QString& text, double nx, double ny, double scale, Rgb color) {
  // An empty text is stored as null, so isEmpty() alone switches the layer; position, scale and
  // colour are still taken and kept.
  _time_wm_text = text.isEmpty() ? QString() : text;
  _time_wm_nx = clamp01(nx);
  _time_wm_ny = clamp01(ny);
  // On a 600 px short side, 0.005 gives 3 px (raised to the 10 px floor) and 0.15 gives 90 px.
  _time_wm_scale = std::clamp(scale, 0.005, 0.15);
  _time_wm_color = truncated(color);
  update();
}

void ImageView::set_time_watermark_suppressed(bool suppressed) {
  _time_wm_suppressed = suppressed;
  update();
}

void ImageView::set_text_overlay(const std::optional<TextOverlayStyle>& style) {
  // Switching off clears only the text; the other settings keep the last style's values.
  if (!style || style->text.isEmpty()) {
    _ov_text = QString();
    update();
    return;
  }
  _ov_text = style->text;
  _ov_nx = clamp01(style->nx);
  _ov_ny = clamp01(style->ny);
  _ov_family = style->family.isEmpty() ? DEFAULT_OVERLAY_FAMILY : style->family;
  _ov_scale = std::clamp(style->scale, 0.01, 0.3);
  _ov_italic = style->italic;
  _ov_bold = style->bold;
  _ov_color = truncated(style->color);
  _ov_stroke = style->stroke;
  _ov_stroke_color = truncated(style->stroke_color);
  // Truncated before clamping: 0.7 becomes 0 and then 1, and 25.9 becomes 20.
  _ov_stroke_width = static_cast<int>(std::clamp(std::trunc(style->stroke_width), 1.0, 20.0));
  _ov_vertical = style->vertical;
  update();
}

void ImageView::set_text_overlay_suppressed(bool suppressed) {
  _ov_suppressed = suppressed;
  update();
}

// Suppression leaves the text in place, so lifting it shows the same layer again.
bool ImageView::_time_watermark_visible() const {
  return !_time_wm_text.isEmpty() && !_time_wm_suppressed;
}

bool ImageView::_text_overlay_visible() const {
  return !_ov_text.isEmpty() && !_ov_suppressed;
}

// ---- Fonts and boxes.

QFont ImageView::_time_watermark_font(int dw, int dh) const {
  return layer_font(TIME_STAMP_FAMILY, dw, dh, _time_wm_scale);
}

QFont ImageView::_text_overlay_font(int dw, int dh) const {
  QFont font = layer_font(_ov_family.isEmpty() ? DEFAULT_OVERLAY_FAMILY : _ov_family, dw, dh, _ov_scale);
  font.setItalic(_ov_italic);
  font.setBold(_ov_bold);
  return font;
}

// This box ignores suppression; the callers test visibility.
std::optional<QRectF> ImageView::_time_watermark_rect(double x, double y, int dw, int dh) const {
  if (_time_wm_text.isEmpty()) return std::nullopt;
  return text_box(_time_watermark_font(dw, dh), _time_wm_text, false, x + _time_wm_nx * dw, y + _time_wm_ny * dh);
}

std::optional<QRectF> ImageView::_text_overlay_rect(double x, double y, int dw, int dh) const {
  if (_ov_text.isEmpty()) return std::nullopt;
  return text_box(_text_overlay_font(dw, dh), _ov_text, _ov_vertical, x + _ov_nx * dw, y + _ov_ny * dh);
}

// ---- Drawing.

void ImageView::_draw_time_watermark(QPainter& painter, double x, double y, int dw, int dh) {
  painter.setFont(_time_watermark_font(dw, dh));
  const std::optional<QRectF> box = _time_watermark_rect(x, y, dw, dh);
  if (!box) return;
  // Only the part of the box inside the display rectangle is drawn into; a box wholly outside it
  // draws nothing.
  const QRectF shown = box->intersected(QRectF(x, y, dw, dh));
  if (shown.width() <= 0.0 || shown.height() <= 0.0) return;
  const int flags = Qt::AlignLeft | Qt::AlignVCenter;
  // A black shadow one pixel down and right is drawn first, so the coloured text lies over it.
  painter.setPen(QPen(QColor(0, 0, 0, 200), 2));
  painter.drawText(shown.translated(1.0, 1.0), flags, _time_wm_text);
  painter.setPen(drawn_colour(_time_wm_color, 235));
  painter.drawText(shown, flags, _time_wm_text);
}

void ImageView::_draw_text_overlay(QPainter& painter, double x, double y, int dw, int dh) {
  const QFont font = _text_overlay_font(dw, dh);
  painter.setFont(font);
  const std::optional<QRectF> box = _text_overlay_rect(x, y, dw, dh);
  if (!box) return;
  // Nothing is drawn when the box misses the display rectangle entirely.
  if (box->right() < x || box->left() >= x + dw || box->bottom() < y || box->top() >= y + dh) return;

  const QFontMetrics metrics(font);
  QPainterPath path;
  if (_ov_vertical) {
    const double line_h = metrics.height();
    const QList<uint> chars = _ov_text.toUcs4();
    for (qsizetype i = 0; i < chars.size(); ++i) {
      const char32_t cp = chars[i];
      // Each baseline sits one line below the previous one, less the descent: with a line height
      // of 20 and a descent of 4 the first is top + 16 and the second top + 36.
      path.addText(QPointF(box->left(), box->top() + static_cast<double>(i + 1) * line_h - metrics.descent()), font,
                   QString::fromUcs4(&cp, 1));
    }
  } else {
    // The baseline is raised by the descent so that descenders end at the box's bottom.
    path.addText(QPointF(box->left(), box->bottom() - metrics.descent()), font, _ov_text);
  }

  // The clip keeps glyphs off the area around the photo; it stays set on the painter after this
  // returns.
  painter.setClipRect(QRectF(x, y, dw, dh));
  // The outline is drawn first with no brush, so the fill drawn next covers its inner half and
  // only the outer half shows.
  if (_ov_stroke) {
    QPen outline(drawn_colour(_ov_stroke_color, 210));
    outline.setWidth(std::max(1, _ov_stroke_width));
    outline.setStyle(Qt::SolidLine);
    outline.setCapStyle(Qt::RoundCap);
    outline.setJoinStyle(Qt::RoundJoin);
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
  }
  const QColor fill = drawn_colour(_ov_color, 235);
  painter.setPen(QPen(fill, 1));
  painter.setBrush(fill);
  painter.drawPath(path);
}

// ---- Dragging.

bool ImageView::_grab_overlay(const QPointF& pos) {
  const std::optional<DisplayRect> r = _display_rect();
  if (!r) return false;
  auto grown_contains = [&pos](const std::optional<QRectF>& box) {
    if (!box) return false;
    const QRectF g = box->adjusted(-GRAB_MARGIN, -GRAB_MARGIN, GRAB_MARGIN, GRAB_MARGIN);
    return pos.x() >= g.left() && pos.x() <= g.right() && pos.y() >= g.top() && pos.y() <= g.bottom();
  };
  // The text overlay is tested first, so it wins where the two boxes overlap; a box from x 100 to
  // 160 is still grabbed by a press at x 94.
  if (_text_overlay_visible() && grown_contains(_text_overlay_rect(r->x, r->y, r->dw, r->dh))) {
    _ov_dragging = true;
  } else if (_time_watermark_visible() && grown_contains(_time_watermark_rect(r->x, r->y, r->dw, r->dh))) {
    _time_wm_dragging = true;
  } else {
    return false;
  }
  _last_pos = _rounded(pos);
  setCursor(Qt::SizeAllCursor);
  return true;
}

void ImageView::_drag_overlay(const QPointF& pos) {
  // Over the sheet preview the pointer is on the sheet, not the photo: the
  // layer stays where the drag left it on the photo.
  if (_sheet_preview_shown()) return;
  const std::optional<DisplayRect> r = _display_rect();
  if (!r) return;
  // The anchor, the box's bottom-right corner, goes under the pointer as a fraction of the display
  // rectangle: with x = 50 and dw = 400, a pointer at 250 gives 0.5.
  const double nx = r->dw > 0 ? clamp01((pos.x() - r->x) / r->dw) : 0.0;
  const double ny = r->dh > 0 ? clamp01((pos.y() - r->y) / r->dh) : 0.0;
  if (_ov_dragging) {
    _ov_nx = nx;
    _ov_ny = ny;
  } else {
    _time_wm_nx = nx;
    _time_wm_ny = ny;
  }
  update();
}

// The new anchor is sent only on release, once per drag; until then only this view's copy changes.
void ImageView::_end_overlay_drag() {
  setCursor(Qt::ArrowCursor);
  if (_ov_dragging) {
    _ov_dragging = false;
    emit text_overlay_moved(_ov_nx, _ov_ny);
  } else if (_time_wm_dragging) {
    _time_wm_dragging = false;
    emit time_watermark_moved(_time_wm_nx, _time_wm_ny);
  }
}

}  // namespace tessaly
