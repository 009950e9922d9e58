/*
 * Turns each preset into one button that takes the active photo through straightening, cropping, a
 * background cutout and composition on a plain colour. _on_preset runs the crop on the
 * user-interface thread and commits it to the active slot at once, then starts an AutoCutoutWorker
 * on the crop region. While that worker runs, a Pending record holds the preset and the slot and
 * region it was started from. When _on_cutout_done arrives, _stale_reason compares that record
 * with the slot shown, and the result is composed and committed only if they still match.
 */
#include "app/ui/panels/auto_panel.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QtDebug>

namespace tessaly {

namespace {

constexpr int GRID_SPACING = 6;
constexpr int GRID_ROWS = 3;

}  // namespace

std::optional<PhotoSpec> _find_spec(const QString& name) {
  return find_photo_spec(name);
}

AutoPanel::AutoPanel(ImageState& state_ref, QWidget* parent) : QWidget(parent), state(state_ref) {
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral("自动（一键出片）"));
  auto* group_layout = new QVBoxLayout(group);
  auto* grid = new QGridLayout();
  grid->setSpacing(GRID_SPACING);
  group_layout->addLayout(grid);
  const std::vector<AutoPreset>& presets = AUTO_PRESETS();
  for (int row = 0; row < static_cast<int>(presets.size()); ++row) {
    const QString label = presets[row].label;
    auto* btn = new QPushButton(label);
    // Buttons fill the grid column by column, GRID_ROWS to a column: index 4 goes to row 4 % 3 =
    // 1, column 4 / 3 = 1.
    grid->addWidget(btn, row % GRID_ROWS, row / GRID_ROWS);
    // The label is captured by value and looked up again on each click, so the button holds no
    // pointer into the preset table.
    connect(btn, &QPushButton::clicked, this, [this, label] { _on_preset(label); });
    btns.push_back(btn);
  }
  layout->addWidget(group);
  layout->addStretch(1);
}

AutoPanel::~AutoPanel() {
  CutoutThread::abandon(_worker, this);
}

void AutoPanel::_disable_buttons(bool disabled) {
  for (QPushButton* b : btns) b->setEnabled(!disabled);
}

void AutoPanel::_on_preset(const QString& label) {
  const AutoPreset* preset = find_auto_preset(label);
  if (preset == nullptr) return;
  // A preset needs an imported or captured photo in the active slot.
  if (state.original().empty()) {
    emit status(QStringLiteral("请先在【采集】导入或拍摄照片"));
    return;
  }
  // Either an unanswered request or a worker thread that is still running blocks a new preset, so
  // only one cutout is in flight at a time.
  if (_pending || (_worker && _worker->isRunning())) {
    emit status(QStringLiteral("正在处理上一张，请稍候…"));
    return;
  }
  const std::optional<PhotoSpec> spec = _find_spec(preset->spec_name);
  if (!spec) {
    emit status(QStringLiteral("未找到规格：") + preset->spec_name);
    return;
  }
  emit status(QStringLiteral("【") + label + QStringLiteral("】开始：倾斜校正…"));

  // Straighten and crop into locals; the slot changes only when all went well.
  OneClickCrop crop;
  // Only OneClickCropError is caught here and shown in a dialog. Any other exception leaves this
  // method with nothing committed.
  try {
    crop = one_click_crop(state.active(), *spec, state.face.angle, _crop_rect_fn);
  } catch (const OneClickCropError& e) {
    _show_crop_error(e);
    return;
  }
  // The crop is committed before the cutout starts, and refresh shows it right away.
  commit_one_click_crop(state.active(), crop, *spec, preset->bg_name);
  emit refresh();

  // The copied crop_region shares the slot's pixel buffer and keeps it alive. Its address
  // therefore cannot be reused by another image, which lets _stale_reason detect a replaced crop
  // by address.
  _pending = Pending{label, preset->bg_name, state.active_index, crop.crop_region};
  _disable_buttons(true);
  emit status(QStringLiteral("【") + label + QStringLiteral("】抠图中…"));

  auto* worker = new AutoCutoutWorker(crop.crop_region, _cutout_fn);
  // _worker is a QPointer, so it turns null once the worker deletes itself, and the isRunning
  // check above then passes.
  _worker = worker;
  connect(worker, &CutoutThread::done, this, &AutoPanel::_on_cutout_done);
  connect(worker, &CutoutThread::failed, this, &AutoPanel::_on_cutout_failed);
  worker->launch();
}

void AutoPanel::_show_crop_error(const OneClickCropError& e) {
  const QString trace = QStringLiteral("step: ") + QString::fromStdString(e.step());
  qWarning().noquote() << "one-click crop failed:" << QString::fromStdString(e.kind()) << e.what() << trace;
  QMessageBox::critical(this, QStringLiteral("自动裁切失败"),
                        QString::fromStdString(e.kind()) + QStringLiteral(": ") + QString::fromUtf8(e.what()) +
                            QStringLiteral("\n\n") + trace);
}

std::optional<QString> AutoPanel::_stale_reason(const Pending& p) const {
  const QString head = QStringLiteral("【") + p.label + QStringLiteral("】");
  // The slot is shown to the user one-based: slot 0 appears as photo 1.
  if (state.active_index != p.slot)
    return head + QStringLiteral("已切换到其他照片，照片 %1 的抠图结果已丢弃，请重新出片").arg(p.slot + 1);
  // The photo or its crop changed meanwhile: the slot no longer holds the
  // very crop region the cutout was made from.
  const cv::Mat& region = state.active().crop_region;
  // A new crop or a new photo gives the slot a new buffer, and then datastart differs. An equal
  // address with a different size also counts as changed.
  if (region.empty() || region.datastart != p.crop_region.datastart || region.size() != p.crop_region.size())
    return head + QStringLiteral("照片已更改，本次抠图结果已丢弃，请重新出片");
  return std::nullopt;
}

void AutoPanel::_on_cutout_done(const cv::Mat& bgra) {
  // The buttons come back on before any check, so even a stale or unexpected result frees the
  // panel.
  _disable_buttons(false);
  if (!_pending) return;
  // The record is copied and cleared first, so every early return below leaves no request pending.
  const Pending p = *_pending;
  _pending.reset();
  if (const std::optional<QString> stale = _stale_reason(p)) {
    emit status(*stale);
    return;
  }

  OneClickFinish finish;
  try {
    // Any failure in compose only reports status; the slot keeps the committed crop.
    finish = one_click_compose(bgra, p.bg_name);
  } catch (const std::exception& e) {
    emit status(QStringLiteral("抠图失败: ") + QString::fromUtf8(e.what()));
    return;
  }
  commit_one_click_finish(state.active(), finish);
  emit cutout_done();
  emit refresh();
  emit status(QStringLiteral("【") + p.label + QStringLiteral("】完成：已抠图换") + p.bg_name +
              QStringLiteral("背景，美白 +3\n如需排版打印，请到【排版打印】面板生成"));
}

void AutoPanel::_on_cutout_failed(const QString& msg) {
  // As in _on_cutout_done, failure clears the request and re-enables the buttons, so the next
  // preset can start.
  _disable_buttons(false);
  _pending.reset();
  emit status(QStringLiteral("抠图失败: ") + msg);
}

}  // namespace tessaly
