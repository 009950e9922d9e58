#include "app/ui/panels/layout_panel.h"

#include "app/core/photo_state.h"
#include "app/core/sheet.h"
#include "app/platform/platform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tessaly {

namespace {

const QString NO_PHOTO = QStringLiteral("请先完成照片处理");
const QString CANCELLED_PREFIX = QStringLiteral("已取消");

double clamp(double v, double lo, double hi) {
  return std::max(lo, std::min(hi, v));
}

Rgb whole_rgb(Rgb c) {
  return {std::trunc(c.r), std::trunc(c.g), std::trunc(c.b)};
}

// A folder as the user reads it, with a trailing separator; "~" stands for
// the home folder.
QString shown_folder(const QString& folder) {
  const QString home = QDir::homePath();
  QString shown = QDir::cleanPath(folder);
  if (shown.startsWith(home + QLatin1Char('/'))) shown = QStringLiteral("~") + shown.mid(home.size());
  return QDir::toNativeSeparators(shown + QLatin1Char('/'));
}

// A digest of a picture's size, type and pixels: equal digests mean the same
// finished photo.
QByteArray picture_digest(const cv::Mat& img) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  const int header[] = {img.rows, img.cols, img.type()};
  hash.addData(QByteArrayView(reinterpret_cast<const char*>(header), sizeof(header)));
  const size_t row_bytes = img.cols * img.elemSize();
  for (int y = 0; y < img.rows; ++y)
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(img.ptr(y)), static_cast<qsizetype>(row_bytes)));
  return hash.result();
}

// Why a photo size without millimetres is not laid out: its pixels alone give
// no printed size, and a size made up from them would print a wrong photo.
QString no_print_size_text(const PhotoSpec& spec) {
  return spec.label() + QStringLiteral(" 没有毫米尺寸，无法按实际大小排版打印，请选择带毫米尺寸的规格");
}

}  // namespace

PanelNotices system_panel_notices() {
  PanelNotices n;
  n.information = [](QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
  };
  n.warning = [](QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
  };
  return n;
}

LayoutPanel::LayoutPanel(ImageState& state_in, QWidget* parent) : QWidget(parent), state(state_in) {
  overlay_recompose_timer_ = new QTimer(this);
  overlay_recompose_timer_->setSingleShot(true);
  overlay_recompose_timer_->setInterval(OVERLAY_RECOMPOSE_DELAY_MS);
  connect(overlay_recompose_timer_, &QTimer::timeout, this, &LayoutPanel::_recompose_if_has);
  _build_controls();
}

void LayoutPanel::_build_controls() {
  auto* root = new QVBoxLayout(this);

  paper_combo = new QComboBox(this);
  int default_row = 0;
  for (int i = 0; i < static_cast<int>(PAPER_SPECS().size()); ++i) {
    const PaperSpec& p = PAPER_SPECS()[static_cast<size_t>(i)];
    paper_combo->addItem(p.label(), i);  // data: the row of PAPER_SPECS
    if (default_row == 0 && p.name() == DEFAULT_PAPER().name()) default_row = i;
  }
  paper_combo->setCurrentIndex(default_row);
  root->addWidget(paper_combo);

  auto* numbers = new QHBoxLayout();
  spin_count = new QSpinBox(this);
  spin_count->setPrefix(QStringLiteral("张数 "));
  spin_count->setRange(0, 100);
  spin_count->setValue(0);
  spin_count->setToolTip(QStringLiteral("0 = 铺满相纸"));
  spin_gap = new QSpinBox(this);
  spin_gap->setPrefix(QStringLiteral("间距 "));
  spin_gap->setSuffix(QStringLiteral(" mm"));
  spin_gap->setRange(0, 20);
  spin_gap->setValue(4);
  spin_gap->setToolTip(QStringLiteral("行/列间距（毫米）"));
  numbers->addWidget(spin_count);
  numbers->addWidget(spin_gap);
  root->addLayout(numbers);

  auto* lines = new QHBoxLayout();
  chk_lines = new QCheckBox(QStringLiteral("打印切割线"), this);
  chk_lines->setChecked(true);
  state.draw_crop_lines = true;
  chk_lines->setToolTip(QStringLiteral("排版相纸上每张照片画切割边线，便于打印后裁剪"));
  connect(chk_lines, &QCheckBox::toggled, this, &LayoutPanel::_on_lines_toggled);
  lines->addWidget(chk_lines);
  root->addLayout(lines);

  auto* centring = new QHBoxLayout();
  chk_hcenter = new QCheckBox(QStringLiteral("水平居中"), this);
  chk_hcenter->setChecked(true);
  connect(chk_hcenter, &QCheckBox::toggled, this, &LayoutPanel::_recompose_if_has);
  chk_vcenter = new QCheckBox(QStringLiteral("垂直居中"), this);
  chk_vcenter->setChecked(true);
  connect(chk_vcenter, &QCheckBox::toggled, this, &LayoutPanel::_recompose_if_has);
  centring->addWidget(chk_hcenter);
  centring->addWidget(chk_vcenter);
  root->addLayout(centring);

  btn_compose = new QPushButton(QStringLiteral("生成排版"), this);
  connect(btn_compose, &QPushButton::clicked, this, &LayoutPanel::_compose);
  root->addWidget(btn_compose);
  // "保存图片 D:\证件照片存档\" on Windows; elsewhere the archive folder there
  // is, written "~/…" inside the home folder so that it fits the button.
  btn_save = new QPushButton(QStringLiteral("保存图片 ") + shown_folder(platform::archive_root()), this);
  connect(btn_save, &QPushButton::clicked, this, &LayoutPanel::_save);
  root->addWidget(btn_save);
  btn_print = new QPushButton(QStringLiteral("打印…"), this);
  connect(btn_print, &QPushButton::clicked, this, &LayoutPanel::_print);
  root->addWidget(btn_print);
  root->addStretch(1);
}

const PaperSpec& LayoutPanel::selected_paper() const {
  const int row = paper_combo->currentData().toInt();
  if (row < 0 || row >= static_cast<int>(PAPER_SPECS().size())) return PAPER_SPECS().front();
  return PAPER_SPECS()[static_cast<size_t>(row)];
}

bool LayoutPanel::recompose_pending() const {
  return overlay_recompose_timer_->isActive();
}

// ---- Overlay settings from the text panel.

void LayoutPanel::set_time_watermark(const QString& text, double nx, double ny, double scale, Rgb color) {
  _wm_text = text.isEmpty() ? QString() : text;
  _wm_nx = clamp(nx, 0.0, 1.0);
  _wm_ny = clamp(ny, 0.0, 1.0);
  _wm_scale = clamp(scale, 0.005, 0.15);
  _wm_color = whole_rgb(color);
  _recompose_if_has();
}

void LayoutPanel::set_text_overlay(const TextOverlayStyle& style) {
  if (style.text.isEmpty())
    _ov_style.reset();
  else
    _ov_style = style;
  // Each keystroke in the text box sends a style: the sheet follows after a
  // short pause instead of once per character.
  if (!_composed.empty()) overlay_recompose_timer_->start();
}

// ---- Composition.

cv::Mat LayoutPanel::_draw_overlays(const cv::Mat& photo) const {
  cv::Mat out = photo;
  if (!_wm_text.isEmpty()) out = draw_time_stamp(out, _wm_text, _wm_nx, _wm_ny, _wm_scale, _wm_color);
  if (_ov_style) out = draw_text_overlay(out, *_ov_style);
  return out;
}

cv::Mat LayoutPanel::_build_composed(const cv::Mat& photo) const {
  return _layout_sheet(_draw_overlays(photo));
}

cv::Mat LayoutPanel::_layout_sheet(const cv::Mat& finished) const {
  const int copies = spin_count->value();
  SheetOptions options;
  options.gap_mm = static_cast<double>(spin_gap->value());
  options.count = copies == 0 ? std::nullopt : std::optional<int>(copies);
  options.draw_border = state.draw_crop_lines;
  options.h_center = chk_hcenter->isChecked();
  options.v_center = chk_vcenter->isChecked();
  return layout_photos(finished, state.spec(), selected_paper(), options);
}

void LayoutPanel::_compose() {
  overlay_recompose_timer_->stop();
  cv::Mat photo;
  try {
    photo = state.composite_layers();
  } catch (const std::exception& e) {
    // A render that fails composes nothing; the earlier sheet stays.
    qWarning() << "sheet photo failed:" << e.what();
    emit status(QStringLiteral("排版失败: ") + QString::fromUtf8(e.what()));
    return;
  }
  if (photo.empty()) {
    emit status(NO_PHOTO);
    return;
  }
  if (state.cropped().empty() && state.background_applied().empty())
    emit status(QStringLiteral("建议先裁切到证件照规格再排版"));

  const PhotoSpec& spec = state.spec();
  if (!has_print_size(spec)) {
    emit status(no_print_size_text(spec));
    return;
  }
  const PaperSpec& chosen = selected_paper();
  const PaperSpec turned = match_paper_direction(spec, chosen);
  if (turned.width_mm() != chosen.width_mm())
    emit status(QStringLiteral("照片为横向，排版与打印已自动按横向处理（") + turned.label() + QStringLiteral("）"));

  const double gap = spin_gap->value();
  if (compute_grid(spec, turned, gap, gap / 2.0).empty()) {
    emit status(QStringLiteral("照片大于相纸，请选择更大的相纸规格"));
    return;
  }
  try {
    _composed = _build_composed(photo);
  } catch (const std::exception& e) {
    // The layout refuses sizes it cannot place; the earlier sheet stays.
    qWarning() << "sheet layout failed:" << e.what();
    emit status(QStringLiteral("排版失败: ") + QString::fromUtf8(e.what()));
    return;
  }
  emit preview(_composed);
  emit status(QStringLiteral("排版已生成（预览）"));
}

void LayoutPanel::_on_lines_toggled(bool on) {
  state.draw_crop_lines = on;
  _recompose_if_has();
}

void LayoutPanel::_recompose_if_has() {
  if (!_composed.empty()) _compose();
}

// ---- Archive save.

ArchiveSave LayoutPanel::_auto_save() {
  cv::Mat finished;
  try {
    const cv::Mat photo = state.composite_layers(cv::Mat(), /*bake_rotation=*/true);
    if (photo.empty()) return {ArchiveSave::Status::Empty, {}};
    finished = _draw_overlays(photo);
  } catch (const std::exception& e) {
    // A photo that cannot be rendered is a failed save: nothing is written.
    qWarning() << "archive photo cannot be rendered:" << e.what();
    return {ArchiveSave::Status::Failed, {}};
  }
  return _archive_photo(finished);
}

ArchiveSave LayoutPanel::_archive_photo(const cv::Mat& finished) {
  // One reading of the clock gives the 60-second check, the day folder and
  // the file name.
  const QDateTime now = clock_();
  const double now_s = static_cast<double>(now.toMSecsSinceEpoch()) / 1000.0;
  // The interval keeps one photo from being saved twice (a print, then the
  // save button); any other photo is saved at once.
  const int slot = state.active_index;
  const QByteArray digest = picture_digest(finished);
  const bool same_photo = slot == _last_saved_slot && digest == _last_saved_digest;
  if (same_photo && _last_saved_at != 0.0 && now_s - _last_saved_at < ARCHIVE_SAVE_INTERVAL_S)
    return {ArchiveSave::Status::Skipped, {}};

  // An earlier photo of the same minute is kept: the new one takes a counter.
  const QString path = archive_file_path(now, QStringLiteral("jpg"));
  if (path.isEmpty()) return {ArchiveSave::Status::Failed, {}};
  if (!imwrite_unicode(path, ensure_bgr(finished))) {
    qWarning() << "archive photo cannot be written:" << path;
    return {ArchiveSave::Status::Failed, {}};
  }
  _last_saved_at = now_s;
  _last_saved_slot = slot;
  _last_saved_digest = digest;
  return {ArchiveSave::Status::Saved, QDir::toNativeSeparators(path)};
}

void LayoutPanel::_save() {
  const ArchiveSave result = _auto_save();
  switch (result.status) {
    case ArchiveSave::Status::Empty:
      emit status(NO_PHOTO);
      break;
    case ArchiveSave::Status::Failed:
      emit status(QStringLiteral("保存失败"));
      break;
    case ArchiveSave::Status::Skipped:
      emit status(QStringLiteral("1 分钟内已保存过，本次跳过"));
      break;
    case ArchiveSave::Status::Saved:
      emit status(QStringLiteral("已保存: ") + result.path);
      break;
  }
}

// ---- Printing.

void LayoutPanel::_print() {
  cv::Mat photo;
  cv::Mat finished;
  cv::Mat sheet;
  try {
    photo = state.composite_layers(cv::Mat(), /*bake_rotation=*/true);
    if (!photo.empty()) {
      // The photo is finished once: the sheet is laid out from it and, after
      // a print, the very same photo is archived.
      finished = _draw_overlays(photo);
      sheet = _layout_sheet(finished);
    }
  } catch (const std::exception& e) {
    // The photo cannot be rendered or laid out: nothing goes to the printer.
    qWarning() << "print sheet failed:" << e.what();
    const QString message = QStringLiteral("打印出错：") + QString::fromUtf8(e.what());
    emit status(message);
    notices_.warning(this, QStringLiteral("打印"), message);
    return;
  }
  if (photo.empty()) {
    notices_.information(this, QStringLiteral("提示"), QStringLiteral("请先完成照片处理再打印。"));
    return;
  }
  // Its sheet would be blank paper.
  if (!has_print_size(state.spec())) {
    const QString message = no_print_size_text(state.spec());
    emit status(message);
    notices_.warning(this, QStringLiteral("打印"), message);
    return;
  }

  const PrintResult printed = print_image(sheet, selected_paper(), this, print_hooks_);
  if (!printed.ok) {
    emit status(printed.message);
    if (!printed.message.startsWith(CANCELLED_PREFIX)) notices_.warning(this, QStringLiteral("打印"), printed.message);
    return;
  }

  const ArchiveSave saved = _archive_photo(finished);
  QString text = printed.message;
  switch (saved.status) {
    case ArchiveSave::Status::Saved:
      text += QStringLiteral("，已自动保存: ") + saved.path;
      break;
    case ArchiveSave::Status::Skipped:
      text += QStringLiteral("（1 分钟内已保存过，自动保存跳过）");
      break;
    case ArchiveSave::Status::Failed:
      text += QStringLiteral("，照片自动保存失败");
      break;
    case ArchiveSave::Status::Empty:
      break;
  }
  emit status(text);
}

}  // namespace tessaly
