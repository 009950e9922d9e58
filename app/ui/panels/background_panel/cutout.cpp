// The cutout road of the cutout panel and its choice of background.
#include "app/ui/panels/background_panel/background_panel.h"
#include "app/ui/panels/background_panel/custom_background.h"

#include "app/constants.h"
#include "app/core/crop.h"

#include <QFileDialog>

namespace tessaly {

namespace {

bool is_gradient_name(const QString& name) {
  for (const NamedGradient& g : GRADIENT_BACKGROUNDS())
    if (g.name == name) return true;
  return false;
}

// The picture the cutout is made from: the crop region, else the spec-sized
// crop, else the original.
const cv::Mat& cutout_source(const Slot& s) {
  return !s.crop_region.empty() ? s.crop_region : !s.cropped.empty() ? s.cropped : s.original;
}

bool same_image(const cv::Mat& a, const cv::Mat& b) {
  return a.datastart == b.datastart && a.size() == b.size() && a.type() == b.type();
}

}  // namespace

cv::Mat BackgroundPanel::_base() {
  const cv::Mat& source = cutout_source(state.active());
  if (source.empty()) return cv::Mat();
  // The brushes ask for the base on every piece: reuse the reduction while
  // the slot still holds the very same image (the cache keeps it alive, so
  // its address cannot be taken by another image meanwhile).
  if (!same_image(source, _base_source)) {
    _base_source = source;
    _base_cached = limit_long_side(source, CUTOUT_MAX_SIDE);
  }
  return _base_cached;
}

void BackgroundPanel::_start_cutout() {
  const cv::Mat input = _base();
  if (input.empty()) {
    emit status(QStringLiteral("请先导入照片"));
    return;
  }
  btn_cutout->clearFocus();
  btn_cutout->setEnabled(false);
  emit status(QStringLiteral("正在算法抠图，请稍候…"));

  _request = Request{state.active_index, _generation, cutout_source(state.active())};
  auto* worker = new CutoutWorker(input, _cutout_fn);
  _worker = worker;
  connect(worker, &CutoutThread::done, this, &BackgroundPanel::_on_cutout_done);
  connect(worker, &CutoutThread::failed, this, &BackgroundPanel::_on_cutout_failed);
  worker->launch();
}

std::optional<QString> BackgroundPanel::stale_reason(const Request& request) const {
  if (request.slot != state.active_index)
    return QStringLiteral("已切换到其他照片，照片 %1 的抠图结果已丢弃，请重新抠图").arg(request.slot + 1);
  // A photo that has gone meanwhile, or a picture the slot no longer holds
  // (a straightening, a new crop or another photo size).
  if (request.generation != _generation || !same_image(request.source, cutout_source(state.active())))
    return QStringLiteral("照片已更改，本次抠图结果已丢弃，请重新抠图");
  return std::nullopt;
}

void BackgroundPanel::_on_cutout_done(const cv::Mat& bgra) {
  const std::optional<Request> request = _request;
  _request.reset();
  const std::optional<QString> stale = request ? stale_reason(*request) : std::nullopt;
  if (!request || stale) {
    btn_cutout->setEnabled(true);
    if (stale) emit status(*stale);
    return;
  }
  Slot& s = state.active();
  _cutout = bgra;
  _cutout_slot = state.active_index;
  _slot_cutout = s.cutout;  // the slot as it stands now; the composition below replaces it
  emit cutout_done();
  s.cutout_mask.release();
  s.cutout_mark_mask.release();
  s.cutout_fix_bgr.release();
  emit mark_mask_changed(cv::Mat());
  btn_process_mark->setEnabled(false);
  btn_reset_mask->setEnabled(false);
  btn_cutout->setEnabled(true);
  emit status(QStringLiteral("算法抠图完成，请选择背景"));
  _update_enabled();
  _apply_bg();
}

void BackgroundPanel::_on_cutout_failed(const QString& msg) {
  _request.reset();
  btn_cutout->setEnabled(true);
  emit status(QStringLiteral("抠图失败: ") + msg);
}

void BackgroundPanel::_apply_bg() {
  drop_stale_cutout();
  if (_cutout.empty()) {
    emit status(QStringLiteral("请先执行抠图"));
    return;
  }
  const QString name = color_combo->currentText();
  _custom_bg.release();
  _gradient_name = is_gradient_name(name) ? std::optional<QString>(name) : std::nullopt;
  _reapply();
}

void BackgroundPanel::_choose_custom() {
  drop_stale_cutout();
  if (_cutout.empty()) {
    emit status(QStringLiteral("请先执行抠图"));
    return;
  }
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("选择背景图"), QString(),
                                                    QStringLiteral("图片 (*.png *.jpg *.jpeg *.bmp)"));
  if (path.isEmpty()) return;
  _load_custom_bg(path);
}

void BackgroundPanel::_load_custom_bg(const QString& path) {
  drop_stale_cutout();
  if (_cutout.empty()) {
    emit status(QStringLiteral("请先执行抠图"));
    return;
  }
  const cv::Mat picture = read_background_picture(path);
  if (picture.empty()) {
    emit status(QStringLiteral("背景图读取失败"));
    return;
  }
  _custom_bg = picture;
  _custom_scale = 1.0;
  _custom_angle = 0.0;
  _gradient_name.reset();
  _reapply();
}

}  // namespace tessaly
