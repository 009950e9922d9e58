#include "app/ui/panels/crop_panel.h"

#include "app/constants.h"
#include "app/core/crop.h"
#include "app/core/photo_state.h"

#include <opencv2/core.hpp>

#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <QVariant>
#include <QtDebug>

#include <exception>
#include <optional>

namespace tessaly {

const QString CropPanel::MANUAL_OFF_TEXT = QStringLiteral("手动裁切");
const QString CropPanel::MANUAL_ON_TEXT = QStringLiteral("双击/回车确认，ESC取消");

namespace {

// The size stored with a combo entry (PhotoSpec has no default value, so it
// is read from the variant's storage rather than through qvariant_cast).
std::optional<PhotoSpec> spec_at(const QComboBox* combo, int index) {
  const QVariant data = combo->itemData(index);
  if (data.metaType() != QMetaType::fromType<PhotoSpec>()) return std::nullopt;
  return *static_cast<const PhotoSpec*>(data.constData());
}

bool has_blemish_strokes(const Slot& slot) {
  const cv::Mat& mask = slot.beautify.blemish_mask;
  return !mask.empty() && mask.channels() == 1 && cv::countNonZero(mask) > 0;
}

bool has_background(const Slot& slot) {
  return !slot.background_applied.empty() || slot.background_color.has_value() || !slot.background_image.empty();
}

// "A", "A与B", "A、B与C": the kinds of work named in a status text.
QString joined(const QStringList& parts) {
  if (parts.size() < 2) return parts.join(QString());
  return parts.mid(0, parts.size() - 1).join(QStringLiteral("、")) + QStringLiteral("与") + parts.last();
}

// The work of the slot that a manual crop drops (the crop it replaces aside),
// in the order of the road.
QStringList work_dropped_by_manual_crop(const Slot& slot) {
  QStringList parts;
  if (!slot.cutout.empty()) parts << QStringLiteral("抠图");
  if (has_background(slot)) parts << QStringLiteral("背景");
  if (has_blemish_strokes(slot)) parts << QStringLiteral("污点修复");
  return parts;
}

// The work of the slot that a size change drops: the crop as well.
QStringList work_dropped_by_size_change(const Slot& slot) {
  QStringList parts = work_dropped_by_manual_crop(slot);
  if (!slot.cropped.empty() || !slot.crop_region.empty()) parts.prepend(QStringLiteral("裁切"));
  return parts;
}

}  // namespace

CropPanel::CropPanel(ImageState& state, QWidget* parent) : QWidget(parent), state(state) {
  auto* layout = new QVBoxLayout(this);

  auto* group = new QGroupBox(QStringLiteral("证件照规格"), this);
  auto* group_layout = new QVBoxLayout(group);
  spec_combo = new QComboBox(group);
  group_layout->addWidget(spec_combo);
  layout->addWidget(group);

  btn_straighten = new QPushButton(QStringLiteral("自动倾斜校正"), this);
  btn_straighten->setToolTip(QStringLiteral("按人脸角度自动旋转校正当前预览图（原图不动）"));
  btn_auto = new QPushButton(QStringLiteral("自动裁切"), this);
  btn_auto->setToolTip(QStringLiteral("基于人脸对齐"));
  btn_manual = new QPushButton(MANUAL_OFF_TEXT, this);
  btn_manual->setCheckable(true);
  btn_export_id = new QPushButton(QStringLiteral("导出优待证JPEG"), this);
  btn_export_id->setToolTip(QStringLiteral("白底 / 20k-50k 专用 JPEG"));
  for (QPushButton* b : {btn_straighten, btn_auto, btn_manual, btn_export_id}) layout->addWidget(b);
  layout->addStretch(1);

  for (const PhotoSpec& spec : PHOTO_SPECS()) spec_combo->addItem(spec.label(), QVariant::fromValue(spec));
  // Connected after filling, so filling runs no size change.
  connect(spec_combo, &QComboBox::currentIndexChanged, this, &CropPanel::_on_spec_changed);
  connect(btn_straighten, &QPushButton::clicked, this, &CropPanel::_straighten);
  connect(btn_auto, &QPushButton::clicked, this, &CropPanel::_crop);
  connect(btn_manual, &QPushButton::clicked, this, &CropPanel::_toggle_manual);
  connect(btn_export_id, &QPushButton::clicked, this, &CropPanel::export_id);
  _update_size_label();
}

void CropPanel::sync_from_state() {
  const PhotoSpec& current = state.spec();
  for (int i = 0; i < spec_combo->count(); ++i) {
    if (spec_at(spec_combo, i) != current) continue;
    if (i != spec_combo->currentIndex()) {
      const bool was_blocked = spec_combo->blockSignals(true);
      spec_combo->setCurrentIndex(i);
      spec_combo->blockSignals(was_blocked);
    }
    break;
  }
  _update_size_label();
}

void CropPanel::_on_spec_changed() {
  const std::optional<PhotoSpec> spec = spec_at(spec_combo, spec_combo->currentIndex());
  const QStringList dropped = work_dropped_by_size_change(state.active());
  if (spec) state.spec() = *spec;
  state.reset_geometry();
  _update_size_label();
  emit changed();
  if (!dropped.isEmpty())
    emit status(QStringLiteral("已更换为 %1，%2已清除，请重新处理").arg(state.spec().name(), joined(dropped)));
}

void CropPanel::_update_size_label() {
  const std::optional<PhotoSpec> spec = spec_at(spec_combo, spec_combo->currentIndex());
  btn_export_id->setEnabled(spec && spec->fixed_px().has_value());
}

bool CropPanel::_has_photo_for(const QString& action) {
  if (state.active().has_image()) return true;
  emit status(QStringLiteral("请先导入或拍摄照片，再") + action);
  return false;
}

void CropPanel::_crop() {
  if (!_has_photo_for(QStringLiteral("自动裁切"))) return;
  try {
    state.do_crop();
  } catch (const std::exception& e) {
    // The crop computes everything before it changes the slot, so the slot
    // stays as it was; the refresh below shows it unchanged.
    qWarning() << "automatic crop failed:" << e.what();
  }
  emit changed();
}

void CropPanel::_straighten() {
  if (!_has_photo_for(QStringLiteral("自动倾斜校正"))) return;
  if (state.straighten()) emit changed();
}

bool CropPanel::_apply_pending_rotation() {
  Slot& slot = state.active();
  if (slot.rotate_angle == 0.0 || !slot.has_image()) return false;
  const cv::Mat source = slot.crop_source();
  if (source.empty()) return false;
  const cv::Mat turned = slot.apply_rotation_once(source);
  if (turned.empty()) return false;
  slot.cropped = turned;
  slot.crop_region.release();
  return true;
}

void CropPanel::_toggle_manual() {
  const bool on = btn_manual->isChecked();
  if (on && !_has_photo_for(QStringLiteral("手动裁切"))) {
    // Nothing to frame: the mode is not entered.
    btn_manual->setChecked(false);
    return;
  }
  if (on) {
    btn_manual->setText(MANUAL_ON_TEXT);
    // The frame is drawn on the upright picture: the rotation is applied now.
    if (_apply_pending_rotation()) emit changed();
  } else {
    btn_manual->setText(MANUAL_OFF_TEXT);
  }
  emit manual_toggled(on);
}

void CropPanel::_leave_manual_mode() {
  btn_manual->setChecked(false);
  btn_manual->setText(MANUAL_OFF_TEXT);
  emit manual_toggled(false);
}

void CropPanel::cancel_manual() {
  if (!btn_manual->isChecked()) return;
  _leave_manual_mode();
}

void CropPanel::apply_manual_crop(double nx, double ny, double nw, double nh) {
  Slot& slot = state.active();
  if (!slot.has_image()) return;
  const cv::Mat source = slot.crop_source();
  if (source.empty()) return;
  const cv::Mat picture = slot.crop_source_turned(source);
  if (picture.empty()) return;
  cv::Mat region;
  cv::Mat sized;
  try {
    const cv::Rect2d rect = manual_crop_rect(picture, cv::Rect2d(nx, ny, nw, nh));
    region = crop_region(picture, rect);
    // An unreduced region is a window onto its source: keep it apart.
    if (region.u != nullptr && region.u == picture.u) region = region.clone();
    sized = resize_to_spec(region, slot.spec);
  } catch (const std::exception& e) {
    // Nothing of the slot has changed yet; the mode stays on, so the user can
    // cancel it or pick another size.
    qWarning() << "manual crop failed:" << e.what();
    return;
  }
  const QStringList dropped = work_dropped_by_manual_crop(slot);
  slot.rotate_angle = 0.0;  // applied to the picture just cut
  slot.crop_region = region;
  slot.cropped = sized;
  slot.background_applied.release();
  slot.cutout.release();
  slot.background_color.reset();
  slot.background_image.release();
  slot.beautify.blemish_mask.release();
  _leave_manual_mode();
  emit changed();
  if (!dropped.isEmpty()) emit status(QStringLiteral("已手动裁切，%1已清除，请重新处理").arg(joined(dropped)));
}

}  // namespace tessaly
