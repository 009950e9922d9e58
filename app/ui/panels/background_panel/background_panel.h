// The cutout panel: cuts the person out of the active photo in a worker
// thread, puts a plain colour, the graded colour or a picture of the user's
// behind them, corrects the cutout's alpha with soft add and erase brushes
// (re-blending only the changed rectangle while a stroke goes on) and
// refines hair-like regions the user marks.
//
// The panel keeps the engine's latest result as its raw cutout and never
// edits it; the slot's cutout is rebuilt from it by every full
// re-composition (_reapply), with the slot's colour-fix layer and cutout
// mask applied. The panel remembers the slot its cutout was made for and the
// slot's cutout it last wrote there: when another slot is shown, or something
// else has replaced or dropped that cutout since (a one-click result, a crop,
// a straightening, a size change), the panel's cutout no longer belongs to
// the slot shown. The panel then forgets it (the slots keep what they hold)
// as soon as the window has it apply its enabled rule (sync_enabled, on every
// refresh), and any action that would write it back forgets it instead. Sources:
//   background_panel.cpp   construction, enabling, reset_cutout
//   cutout.cpp             the worker road and the background choice
//   compose.cpp            re-composition and the custom picture
//   brush.cpp              brush buttons, add/erase strokes, re-blend
//   mark.cpp               mark brush and marked-region refinement
//   mask_brush.h/.cpp      the soft round brush and the rectangle re-blend
//   custom_background.h/.cpp  reading, turning and fitting the user's picture
#pragma once

#include "app/core/one_click.h"
#include "app/core/photo_state.h"
#include "app/ui/panels/cutout_thread.h"

#include <QComboBox>
#include <QLabel>
#include <QPointF>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QString>
#include <QTimer>
#include <QToolButton>
#include <QVector>
#include <QWidget>

#include <opencv2/core.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace tessaly {

// The cutout panel's worker.
class CutoutWorker : public CutoutThread {
  Q_OBJECT

 public:
  using CutoutThread::CutoutThread;
};

class BackgroundPanel : public QWidget {
  Q_OBJECT

 public:
  // Style sheets of an unchecked and of the checked brush button.
  static const QString BTN_BASE_STYLE;
  static const QString BRUSH_CHECKED_STYLE;
  // Long side of the image a cutout is made from.
  static constexpr int CUTOUT_MAX_SIDE = 1024;
  // Delay of the re-blend after the latest brush piece.
  static constexpr int MASK_FLUSH_MS = 40;
  // The brush log's file name inside the program's private temp folder.
  static const QString BRUSH_LOG_NAME;

  explicit BackgroundPanel(ImageState& state, QWidget* parent = nullptr);
  ~BackgroundPanel() override;

  ImageState& state;

  // ---- Controls of the panel itself.
  QPushButton* btn_cutout = nullptr;
  QToolButton* btn_add_brush = nullptr;
  QToolButton* btn_erase_brush = nullptr;
  QToolButton* btn_mark_add_brush = nullptr;
  QToolButton* btn_mark_erase_brush = nullptr;
  QSlider* brush_size_slider = nullptr;
  QLabel* brush_size_label = nullptr;
  QPushButton* btn_process_mark = nullptr;
  QPushButton* btn_reset_mask = nullptr;

  // ---- The background controls, built here and placed by the main window
  // (which then owns the box).
  QWidget* bg_style_box = nullptr;
  QComboBox* color_combo = nullptr;
  QPushButton* btn_apply_color = nullptr;
  QPushButton* btn_custom = nullptr;
  QPushButton* btn_bg_zoom_in = nullptr;
  QPushButton* btn_bg_zoom_out = nullptr;
  QPushButton* btn_bg_rotate_left = nullptr;
  QPushButton* btn_bg_rotate_right = nullptr;

  // The cutout function (the engine's by default; tests put quick ones in).
  void set_cutout_function(CutoutFn fn) { _cutout_fn = std::move(fn); }

  // ---- Panel state (read by tests).
  const cv::Mat& raw_cutout() const { return _cutout; }
  const cv::Mat& custom_bg() const { return _custom_bg; }
  double custom_scale() const { return _custom_scale; }
  double custom_angle() const { return _custom_angle; }
  const std::optional<QString>& gradient_name() const { return _gradient_name; }
  const cv::Mat& bg_full() const { return _bg_full; }
  CutoutWorker* worker() const { return _worker; }
  QTimer* mask_flush_timer() const { return _mask_flush_timer; }
  // The dirty box (x0, y0, x1 exclusive, y1 exclusive), or none.
  struct DirtyBox {
    int x0, y0, x1, y1;
  };
  const std::optional<DirtyBox>& dirty_box() const { return _dirty_box; }

 signals:
  void changed();
  void status(const QString& text);
  void cutout_done();
  void mask_brush_toggled(bool on, const QString& op, int size);
  // The slot's mark mask, or an empty image for none.
  void mark_mask_changed(const cv::Mat& mask);
  // A re-blended BGR patch and its left column and top row in the photo.
  void mask_region_updated(const cv::Mat& patch, int x0, int y0);

 public slots:
  // Drops the panel's cutout and the active slot's cutout layers (the main
  // window calls it whenever the photo itself changes).
  void reset_cutout();
  // The enabled rule applied to the active slot as it stands: a cutout of
  // the panel that the slot shown no longer holds (another slot, or a slot
  // whose cutout another road replaced or dropped) is forgotten, with its
  // brushes switched off; the slots are left as they are. The main window
  // calls it on every refresh.
  void sync_enabled();
  // One piece of a brush stroke from the canvas: points in the cutout's
  // pixels, the operation ("add", "erase", "mark-add", "mark-erase") and the
  // radius in the same pixels (none: the size slider's value).
  void add_mask_stroke(const QVector<QPointF>& points, const QString& op, std::optional<double> radius = std::nullopt);
  // The end of a stroke (and the window's answer to a refused patch).
  void finish_mask_stroke();
  // A right click on the canvas while a brush is on.
  void cancel_mask_brush();

 public:
  // ---- Internal steps, public for tests.

  // The cutout source image: the slot's crop region, else its spec-sized
  // crop, else its photo, limited to CUTOUT_MAX_SIDE; empty without a photo.
  cv::Mat _base();
  void _start_cutout();
  void _on_cutout_done(const cv::Mat& bgra);
  void _on_cutout_failed(const QString& msg);
  void _apply_bg();
  void _choose_custom();
  // The second half of _choose_custom: the picture of that file.
  void _load_custom_bg(const QString& path);

  void _reapply();
  cv::Mat _render_custom_bg() const;
  static cv::Mat _rotate_any(const cv::Mat& bg, double angle);
  void _update_enabled();
  void _on_bg_zoom_in();
  void _on_bg_zoom_out();
  void _on_bg_rotate_left();
  void _on_bg_rotate_right();

  void _on_add_brush_toggled(bool checked);
  void _on_erase_brush_toggled(bool checked);
  void _on_mark_add_brush_toggled(bool checked);
  void _on_mark_erase_brush_toggled(bool checked);
  void _uncheck_other_brushes(QToolButton* keep);
  void _on_brush_size_changed(int value);
  void _mask_flush();
  bool _can_incremental() const;
  bool _flush_incremental();
  void _sync_fix_layer(const QString& op, const std::vector<int>& yy, const std::vector<int>& xx);
  void _reset_mask();

  void _add_mark_stroke(const QVector<QPointF>& points, int radius, const QString& op = QStringLiteral("mark-add"));
  void _process_marked_region();

 private:
  // A running cutout: the slot it was made for, the generation of the
  // panel's photo at the time (reset_cutout advances it) and the picture it
  // is cut from (held, so its address stays its own).
  struct Request {
    int slot = 0;
    std::uint64_t generation = 0;
    cv::Mat source;
  };

  void build_brush_box();
  void build_bg_style_box();
  QToolButton* make_brush_button(const QString& text, const QString& tip);
  void brush_toggled(QToolButton* button, const QString& op, bool checked);
  std::vector<QToolButton*> brush_buttons() const;
  QString brush_op(const QToolButton* button) const;
  BGR plain_background_color() const;
  void write_brush_log(const QString& op, int radius, int total, int hit) const;
  // The panel's side of reset_cutout: its cutout, backgrounds, brushes and
  // their buttons; the slot is left alone.
  void clear_panel_cutout();
  // Forgets the panel's cutout when the active slot no longer holds the
  // cutout the panel last wrote there (or found there when its own cutout
  // arrived); true when it did.
  bool drop_stale_cutout();
  // Why a result of that request no longer fits the slot shown, or none
  // when it does.
  std::optional<QString> stale_reason(const Request& request) const;

  cv::Mat _cutout;
  // The slot the panel's cutout was made for.
  int _cutout_slot = -1;
  // The slot's cutout as this panel last wrote it; holding it keeps its
  // address from being taken by another image.
  cv::Mat _slot_cutout;
  cv::Mat _custom_bg;
  double _custom_scale = 1.0;
  double _custom_angle = 0.0;
  std::optional<QString> _gradient_name;
  QPointer<CutoutWorker> _worker;
  QTimer* _mask_flush_timer = nullptr;
  std::optional<DirtyBox> _dirty_box;
  cv::Mat _bg_full;
  QPointer<QWidget> _bg_style_box_guard;

  std::uint64_t _generation = 0;
  std::optional<Request> _request;
  CutoutFn _cutout_fn = default_cutout_function();

  // _base() of the last source image, kept while that image is the source.
  cv::Mat _base_source;
  cv::Mat _base_cached;
};

}  // namespace tessaly
