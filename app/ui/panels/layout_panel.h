// The print sheet panel: lays copies of the finished photo, with the time
// stamp and the free text the text panel last sent, out on photo paper,
// previews the sheet, prints it and saves the single finished photo into the
// dated archive folder.
#pragma once

#include "app/constants.h"
#include "app/ui/printing/printing.h"
#include "app/utils/cvimage.h"

#include <opencv2/core.hpp>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;
class QTimer;

namespace tessaly {

class ImageState;

// Least time between two archive saves of the same finished photo, in seconds.
constexpr double ARCHIVE_SAVE_INTERVAL_S = 60.0;
// Pause after the last text overlay change before a shown sheet is composed
// again, so that typing in the text box stays fluent.
constexpr int OVERLAY_RECOMPOSE_DELAY_MS = 300;

// Outcome of one archive save.
struct ArchiveSave {
  enum class Status { Empty, Skipped, Failed, Saved };
  Status status = Status::Empty;
  QString path;  // the file written, for Saved only
};

// The message boxes the panel opens; replaceable so tests run without them.
struct PanelNotices {
  std::function<void(QWidget* parent, const QString& title, const QString& text)> information;
  std::function<void(QWidget* parent, const QString& title, const QString& text)> warning;
};
PanelNotices system_panel_notices();

class LayoutPanel : public QWidget {
  Q_OBJECT

 public:
  using Clock = std::function<QDateTime()>;

  explicit LayoutPanel(ImageState& state, QWidget* parent = nullptr);

  // Seams for tests: the local clock of the archive save, the printing
  // system and the message boxes.
  void set_clock(Clock clock) { clock_ = std::move(clock); }
  void set_print_hooks(PrintHooks hooks) { print_hooks_ = std::move(hooks); }
  void set_notices(PanelNotices notices) { notices_ = std::move(notices); }

  // The sheet built from `photo` (an image of the active slot) with the
  // overlays and the current controls. Changes no field.
  cv::Mat _build_composed(const cv::Mat& photo) const;
  // The sheet of copies of an already finished photo.
  cv::Mat _layout_sheet(const cv::Mat& finished) const;
  // `photo` with the time stamp, then the text overlay drawn on it.
  cv::Mat _draw_overlays(const cv::Mat& photo) const;
  // The archive save of the active slot's finished photo.
  ArchiveSave _auto_save();
  // The archive save of an already finished photo (overlays drawn) of the
  // active slot. Within ARCHIVE_SAVE_INTERVAL_S of the last successful save
  // it is skipped when it is the photo saved then: same slot, same pixels.
  ArchiveSave _archive_photo(const cv::Mat& finished);

  const PaperSpec& selected_paper() const;
  // The last composed sheet; empty before the first composition.
  const cv::Mat& composed() const { return _composed; }
  double last_saved_at() const { return _last_saved_at; }
  const std::optional<TextOverlayStyle>& overlay_style() const { return _ov_style; }
  const QString& wm_text() const { return _wm_text; }
  double wm_nx() const { return _wm_nx; }
  double wm_ny() const { return _wm_ny; }
  double wm_scale() const { return _wm_scale; }
  Rgb wm_color() const { return _wm_color; }
  // Whether a text overlay change is waiting to recompose the sheet.
  bool recompose_pending() const;

  ImageState& state;

  QComboBox* paper_combo = nullptr;
  QSpinBox* spin_count = nullptr;
  QSpinBox* spin_gap = nullptr;
  QCheckBox* chk_lines = nullptr;
  QCheckBox* chk_hcenter = nullptr;
  QCheckBox* chk_vcenter = nullptr;
  QPushButton* btn_compose = nullptr;
  QPushButton* btn_save = nullptr;
  QPushButton* btn_print = nullptr;

 signals:
  void status(const QString& text);
  void preview(const cv::Mat& sheet);

 public slots:
  // The text panel's time stamp settings; a null or empty text means no stamp.
  void set_time_watermark(const QString& text, double nx = TIME_STAMP_DEFAULTS.nx, double ny = TIME_STAMP_DEFAULTS.ny,
                          double scale = TIME_STAMP_DEFAULTS.scale, tessaly::Rgb color = TIME_STAMP_DEFAULTS.color);
  // The text panel's overlay style; an empty "text" means no overlay.
  void set_text_overlay(const tessaly::TextOverlayStyle& style);
  void _compose();
  void _save();
  void _print();
  void _on_lines_toggled(bool on);
  void _recompose_if_has();

 private:
  void _build_controls();

  Clock clock_ = [] { return QDateTime::currentDateTime(); };
  PrintHooks print_hooks_ = system_print_hooks();
  PanelNotices notices_ = system_panel_notices();
  QTimer* overlay_recompose_timer_ = nullptr;

  cv::Mat _composed;
  double _last_saved_at = 0.0;    // seconds since the epoch; 0.0: no save yet
  int _last_saved_slot = -1;      // the slot of the photo saved last
  QByteArray _last_saved_digest;  // digest of its size, type and pixels
  QString _wm_text;               // null: no stamp
  double _wm_nx = TIME_STAMP_DEFAULTS.nx;
  double _wm_ny = TIME_STAMP_DEFAULTS.ny;
  double _wm_scale = TIME_STAMP_DEFAULTS.scale;
  Rgb _wm_color = TIME_STAMP_DEFAULTS.color;
  std::optional<TextOverlayStyle> _ov_style;
};

}  // namespace tessaly
