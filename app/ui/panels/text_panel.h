// The text panel: the time stamp and the free text drawn over the photo.
//
// The panel paints nothing and keeps nothing in the photo state: it holds the
// settings of both overlays and sends them whole through its two signals, to
// the canvas (draggable layers) and to the sheet panel (drawn into the sheet
// and the archived photo). The canvas reports the end of a drag back through
// set_time_watermark_pos and set_text_overlay_pos.
#pragma once

#include "app/utils/cvimage.h"

#include <opencv2/core.hpp>

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace tessaly {

class ImageState;

struct NamedRgb {
  QString name;
  Rgb rgb;
};

// The six colours of the panel's colour combos, in combo order.
const std::vector<NamedRgb>& TEXT_COLORS();

struct FontChoice {
  QString display_name;
  QString family;
};

// The brush-script font shipped in the program's font folder (assets/fonts).
inline const QString BRUSH_SCRIPT_FAMILY = QStringLiteral("AR PL KaitiM GB");
inline const QString BRUSH_SCRIPT_DISPLAY_NAME = QStringLiteral("文鼎楷体（自带）");

// The fonts offered for the free text: the shipped brush script first, then
// the Windows families (mapped to installed substitutes elsewhere).
const std::vector<FontChoice>& TEXT_FONT_FAMILIES();

// Longest free text, in characters.
constexpr int MAX_OVERLAY_CHARS = 40;

class TextPanel : public QWidget {
  Q_OBJECT

 public:
  using Clock = std::function<QDateTime()>;

  explicit TextPanel(ImageState& state, QWidget* parent = nullptr);

  // The local clock the stamp text is read from (tests fix it).
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  // The icon export draws the stamp, then the text, into its image; both give
  // `img` itself back when there is nothing to draw.
  cv::Mat apply_time_stamp(const cv::Mat& img) const;
  cv::Mat apply_text_overlay(const cv::Mat& img) const;

  // "2026年3月5日 09:05" for the clock's current local time.
  QString _gen_wm_text() const;
  double _current_wm_scale() const;
  Rgb _current_wm_color() const;
  // A new style from the text, the anchor and the controls.
  TextOverlayStyle _current_ov_style() const;

  ImageState& state;

  // Time stamp controls.
  QCheckBox* chk_time_watermark = nullptr;
  QComboBox* cmb_wm_size = nullptr;
  QComboBox* cmb_wm_color = nullptr;
  // Free text controls.
  QCheckBox* chk_add_text = nullptr;
  QComboBox* cmb_ov_family = nullptr;
  QLineEdit* edit_add_text = nullptr;
  QComboBox* cmb_ov_color = nullptr;
  QComboBox* cmb_ov_size = nullptr;
  QToolButton* btn_ov_orient = nullptr;
  QToolButton* btn_ov_italic = nullptr;
  QToolButton* btn_ov_bold = nullptr;
  QCheckBox* chk_ov_stroke = nullptr;
  QComboBox* cmb_ov_stroke_color = nullptr;
  QComboBox* cmb_ov_stroke_width = nullptr;

 signals:
  // text is a null QString while the stamp is off.
  void time_watermark_changed(const QString& text, double nx, double ny, double scale, tessaly::Rgb color);
  // Always the whole style; a null "text" means no text overlay.
  void text_overlay_changed(const tessaly::TextOverlayStyle& style);

 public slots:
  // Anchor of the stamp after a drag on the canvas, clamped to 0..1.
  void set_time_watermark_pos(double nx, double ny);
  // Anchor of the text after a drag on the canvas, clamped to 0..1.
  void set_text_overlay_pos(double nx, double ny);

 private slots:
  void _on_time_watermark_toggled(bool on);
  void _on_wm_style_changed();
  void _on_add_text_toggled(bool on);
  void _on_add_text_edited(const QString& text);
  void _on_ov_style_changed();
  void _on_ov_orient_toggled(bool vertical);

 private:
  void _build_time_stamp_rows(QVBoxLayout* root);
  void _build_text_rows(QVBoxLayout* root);
  void _emit_wm();
  void _emit_ov();

  Clock clock_ = [] { return QDateTime::currentDateTime(); };

  QString _wm_text;  // null while the stamp is off
  double _wm_nx = TIME_STAMP_DEFAULTS.nx;
  double _wm_ny = TIME_STAMP_DEFAULTS.ny;
  double _wm_scale = TIME_STAMP_DEFAULTS.scale;
  Rgb _wm_color = TIME_STAMP_DEFAULTS.color;

  QString _ov_text;  // trimmed; null while the text is off or blank
  double _ov_nx = TEXT_OVERLAY_DEFAULTS.nx;
  double _ov_ny = TEXT_OVERLAY_DEFAULTS.ny;
};

}  // namespace tessaly
