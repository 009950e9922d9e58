// The photo canvas: shows the picture the main window hands it (zoomed,
// panned and turned for display only), draws the mark layer, the time stamp,
// the text overlay, the brush ring and the crop frame over it, and turns the
// user's pointer and key gestures into signals. It holds no reference to the
// photo state.
//
// Every point, fraction and anchor it sends refers to the unturned display
// rectangle: the fit size of the photo times the zoom, centred in the widget
// and shifted by the pan offset.
#pragma once

#include "app/utils/cvimage.h"

#include <opencv2/core.hpp>

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QVector>

#include <functional>
#include <optional>
#include <utility>

class QPainter;
class QPushButton;
class QSpinBox;
class QWidget;

namespace tessaly {

class ImageView : public QLabel {
  Q_OBJECT

 public:
  // A monotonic clock in seconds; times the two-click confirm of the crop frame.
  using Clock = std::function<double()>;

  static constexpr double MIN_ZOOM = 0.1;
  static constexpr double MAX_ZOOM = 10.0;
  static constexpr double ZOOM_STEP = 1.15;

  explicit ImageView(QWidget* parent = nullptr);

  // Shows `img` (BGR, BGRA or grey; empty clears) turned by `display_angle`
  // degrees counter-clockwise for display only. Zoom and pan stay only for a
  // picture of the previous size while `keep_view` or a brush mode is on.
  // Throws std::invalid_argument (from bgr_to_rgba_qimage) before changing anything
  // when the channel count cannot be shown.
  void show_image(const cv::Mat& img, bool keep_view = false, double display_angle = 0.0);

  // Writes a BGR patch into the shown photo at column x0, row y0 and repaints
  // that part of the screen. False when refused or when the scaled copy on
  // screen no longer matches the display size (the photo then holds the patch).
  bool update_region_from_bgr(const cv::Mat& region_bgr, int x0, int y0);

  // Replaces the clock of the crop frame's two-click confirm.
  void set_clock(Clock clock);

 public slots:
  void set_crop_mode(bool on, double aspect = 0.75);
  void set_inpaint_mode(bool on, int radius = 8);
  void set_mask_brush_mode(bool on, const QString& op = QStringLiteral("add"), int radius = 20);
  void set_mark_overlay(const cv::Mat& mask);
  // A null or empty text switches the time stamp off (the other values are kept).
  void set_time_watermark(const QString& text, double nx = TIME_STAMP_DEFAULTS.nx, double ny = TIME_STAMP_DEFAULTS.ny,
                          double scale = TIME_STAMP_DEFAULTS.scale, tessaly::Rgb color = TIME_STAMP_DEFAULTS.color);
  void set_time_watermark_suppressed(bool suppressed);
  // No style, or a style with an empty text, switches the text overlay off.
  void set_text_overlay(const std::optional<tessaly::TextOverlayStyle>& style);
  void set_text_overlay_suppressed(bool suppressed);

 signals:
  void crop_confirmed(double nx, double ny, double nw, double nh);
  void crop_cancelled();
  void inpaint_stroke(const QVector<QPointF>& points);
  void mask_stroke(const QVector<QPointF>& points, const QString& op, double radius);
  void mask_stroke_finished();
  void mask_brush_cancel_requested();
  void rotate_requested(double angle_delta);
  void mirror_requested();
  void time_watermark_moved(double nx, double ny);
  void text_overlay_moved(double nx, double ny);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class ImageViewProbe;  // the widget tests read the view state

  // The display rectangle with truncated size (painting, overlays).
  struct DisplayRect {
    double x = 0.0;
    double y = 0.0;
    int dw = 0;
    int dh = 0;
  };
  // The display rectangle with the unrounded size (mapping, wheel, crop frame).
  QRectF _exact_display_rect() const;
  // Empty optional when no photo is shown or the fit size has a side <= 0.
  std::optional<DisplayRect> _display_rect() const;

  // ---- Display (image_view.cpp).
  std::pair<int, int> _base_size() const;
  void _paint_photo(const DisplayRect& r);
  void _paint_mark_layer(const DisplayRect& r);
  void _paint_brush_ring(const DisplayRect& r);
  bool _sheet_preview_shown() const;

  // ---- Scaled photo cache (cache.cpp).
  // The size of the whole photo scaled into dw x dh with its aspect kept.
  QSize _scaled_photo_size(int dw, int dh) const;
  // The part of the scaled photo that the widget shows (in scaled-photo
  // pixels), the display rotation included; empty when none of it is seen.
  QRect _visible_scaled_area(const DisplayRect& r, QSize scaled) const;
  // The cached piece of the photo at display size dw x dh, rebuilt when it
  // does not cover `needed`; it covers `_scaled_cache_area`.
  const QPixmap& _get_scaled_pixmap(int dw, int dh, const QRect& needed);
  void _drop_scaled_cache();

  // ---- Zoom and mapping (zoom.cpp).
  std::optional<QPointF> _widget_to_image_xy(const QPointF& pos) const;
  double _current_img_radius() const;

  // ---- Rotate and mirror tool bar (toolbar.cpp).
  void _build_rotate_bar();
  void _rotate_by(double delta);
  void _mirror();
  void _position_rotate_bar();

  // ---- Crop frame (crop.cpp).
  void _update_crop_filter();
  void _init_crop_rect();
  QString _hit_handle(const QPointF& pos) const;
  void _crop_press(const QPointF& pos);
  void _crop_release(const QPointF& pos);
  void _move_crop(const QPointF& pos);
  void _emit_crop();
  bool _crop_key(int key);
  QVector<QPoint> _handle_points(const QRectF& r) const;
  void _draw_crop_overlay(QPainter& painter);

  // ---- Pointer input (input.cpp).
  // The nearest whole pixel, halves to even.
  static QPoint _rounded(const QPointF& p);
  void _start_pan(const QPointF& pos);
  void _pan_step(const QPointF& pos);
  void _clamp_offset();

  // ---- Brushes (brush.cpp).
  void _start_inpaint_stroke(const QPointF& pos);
  void _start_mask_stroke(const QPointF& pos);
  void _inpaint_move(const QPointF& pos);
  void _mask_move(const QPointF& pos);
  void _end_inpaint_stroke();
  void _end_mask_stroke();
  void _drop_inpaint_stroke();
  void _drop_mask_stroke();

  // ---- Time stamp and text overlay (overlays.cpp).
  QFont _time_watermark_font(int dw, int dh) const;
  QFont _text_overlay_font(int dw, int dh) const;
  std::optional<QRectF> _time_watermark_rect(double x, double y, int dw, int dh) const;
  std::optional<QRectF> _text_overlay_rect(double x, double y, int dw, int dh) const;
  void _draw_time_watermark(QPainter& painter, double x, double y, int dw, int dh);
  void _draw_text_overlay(QPainter& painter, double x, double y, int dw, int dh);
  bool _time_watermark_visible() const;
  bool _text_overlay_visible() const;
  bool _grab_overlay(const QPointF& pos);
  void _drag_overlay(const QPointF& pos);
  void _end_overlay_drag();

  // Fields, in the order the constructor sets them.
  // The shown photo, Format_RGBA8888; the screen is drawn from pieces of it
  // scaled to display size (the cache below).
  std::optional<QImage> _qimage;
  double _zoom = 1.0;
  QPointF _offset{0.0, 0.0};
  bool _dragging = false;
  QPoint _last_pos{0, 0};
  // Only the part of the scaled photo around what the widget shows, so its
  // size follows the widget's, not the zoom.
  std::optional<QPixmap> _scaled_cache;
  std::pair<int, int> _scaled_cache_size{0, 0};
  QRect _scaled_cache_area;  // in pixels of the whole scaled photo
  bool _photo_has_alpha = false;
  double _display_angle = 0.0;

  bool _crop_mode = false;
  std::optional<QRectF> _crop_rect;
  double _crop_aspect = 0.75;
  QString _crop_handle;
  int _handle_size = 8;

  bool _inpaint_mode = false;
  int _inpaint_radius = 8;
  bool _inpaint_drawing = false;
  QVector<QPointF> _inpaint_points;
  bool _mask_mode = false;
  QString _mask_op = QStringLiteral("add");
  int _mask_radius = 20;
  bool _mask_drawing = false;
  QVector<QPointF> _mask_points;

  QString _time_wm_text;  // null or empty: no time stamp
  double _time_wm_nx = TIME_STAMP_DEFAULTS.nx;
  double _time_wm_ny = TIME_STAMP_DEFAULTS.ny;
  double _time_wm_scale = TIME_STAMP_DEFAULTS.scale;
  Rgb _time_wm_color = TIME_STAMP_DEFAULTS.color;  // whole numbers, clamped when drawn
  bool _time_wm_dragging = false;
  bool _time_wm_suppressed = false;

  QString _ov_text;  // null or empty: no text overlay
  double _ov_nx = TEXT_OVERLAY_DEFAULTS.nx;
  double _ov_ny = TEXT_OVERLAY_DEFAULTS.ny;
  QString _ov_family = TEXT_OVERLAY_DEFAULTS.family;
  double _ov_scale = TEXT_OVERLAY_DEFAULTS.scale;
  bool _ov_italic = TEXT_OVERLAY_DEFAULTS.italic;
  bool _ov_bold = TEXT_OVERLAY_DEFAULTS.bold;
  Rgb _ov_color = TEXT_OVERLAY_DEFAULTS.color;
  bool _ov_stroke = TEXT_OVERLAY_DEFAULTS.stroke;
  Rgb _ov_stroke_color = TEXT_OVERLAY_DEFAULTS.stroke_color;
  int _ov_stroke_width = static_cast<int>(TEXT_OVERLAY_DEFAULTS.stroke_width);  // whole pixels, 1..20
  bool _ov_vertical = TEXT_OVERLAY_DEFAULTS.vertical;
  bool _ov_dragging = false;
  bool _ov_suppressed = false;

  std::optional<QImage> _mark_overlay;  // Format_ARGB32
  bool _crop_filter_installed = false;
  QPoint _last_click_pos{0, 0};
  double _last_click_time = 0.0;
  bool _dragged_since_click = false;

  QWidget* _rotate_bar = nullptr;
  QSpinBox* _angle_spin = nullptr;
  QPushButton* _btn_rot_l = nullptr;
  QPushButton* _btn_rot_r = nullptr;
  QPushButton* _btn_mirror = nullptr;

  Clock _clock;
};

}  // namespace tessaly
