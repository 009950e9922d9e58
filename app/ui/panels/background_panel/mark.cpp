// The cutout panel's mark brush and the refinement of the marked region.
#include "app/ui/panels/background_panel/background_panel.h"
#include "app/ui/panels/background_panel/mask_brush.h"

#include "app/core/background/background.h"

#include <QtDebug>

#include <opencv2/core.hpp>

namespace tessaly {

namespace {

// Whether the engine actually refined something: a new alpha or new colours.
bool refinement_changed(const MarkedRefinement& r, const cv::Mat& input_alpha) {
  // New colours count as a refinement even when the alpha came back unchanged.
  if (!r.color_fix.empty()) return true;
  // A size or type mismatch counts as a change; it also keeps cv::norm from being called on
  // mismatched images.
  if (r.alpha.size() != input_alpha.size() || r.alpha.type() != input_alpha.type()) return true;
  return cv::norm(r.alpha, input_alpha, cv::NORM_INF) > 0;
}

}  // namespace

void BackgroundPanel::_add_mark_stroke(const QVector<QPointF>& points, int radius, const QString& op) {
  drop_stale_cutout();
  if (_cutout.empty()) return;
  const cv::Size size = _cutout.size();
  Slot& s = state.active();
  cv::Mat mark = s.cutout_mark_mask;
  // A missing or mismatched mark mask starts again as all zeros at the cutout's size.
  if (mark.empty() || mark.size() != size || mark.type() != CV_8UC1) mark = cv::Mat::zeros(size, CV_8UC1);

  const std::optional<BrushFootprint> fp = brush_footprint(points, std::max(1, radius), size);
  if (!fp || fp->total == 0) return;
  apply_mark_brush(mark, *fp, op == QStringLiteral("mark-add"));
  s.cutout_mark_mask = mark;
  emit mark_mask_changed(mark);
  // Process is enabled only while some pixel is marked; reset also stays enabled while an edited
  // alpha mask exists.
  const bool marked = cv::countNonZero(mark) > 0;
  btn_process_mark->setEnabled(marked);
  btn_reset_mask->setEnabled(marked || !s.cutout_mask.empty());
}

void BackgroundPanel::_process_marked_region() {
  drop_stale_cutout();
  if (_cutout.empty()) return;
  Slot& s = state.active();
  const cv::Mat mark = s.cutout_mark_mask;
  if (mark.empty() || cv::countNonZero(mark) == 0) {
    emit status(QStringLiteral("请先用标定笔涂抹需要处理的区域"));
    return;
  }
  const cv::Mat base = _base();
  if (base.empty()) return;
  emit status(QStringLiteral("正在处理标定区域…"));

  const cv::Size size = _cutout.size();
  cv::Mat input = _cutout;
  // A fitting edited mask replaces the alpha in a clone, so the raw cutout is never written to.
  if (s.cutout_mask.type() == CV_8UC1 && s.cutout_mask.size() == size) {
    input = _cutout.clone();
    cv::insertChannel(s.cutout_mask, input, 3);
  }
  cv::Mat input_alpha;
  cv::extractChannel(input, input_alpha, 3);

  // A refinement that cannot refine keeps the user's mark for another try.
  std::optional<MarkedRefinement> refined;
  // If the sizes don't match, refinement is never attempted, so this ends in the same failure
  // status with the mark kept.
  if (base.size() == size && mark.size() == size && mark.type() == CV_8UC1) {
    try {
      refined = refine_marked_region(input, mark, base);
    } catch (const std::exception& e) {
      qWarning("marked-region refinement failed: %s", e.what());
    }
  }
  if (!refined || !refinement_changed(*refined, input_alpha)) {
    emit status(QStringLiteral("标定区域处理失败"));
    return;
  }

  // The alpha is adopted even when only the colours changed.
  s.cutout_mask = refined->alpha;
  const cv::Mat& colours = refined->color_fix;
  if (!colours.empty() && colours.size() == base.size() && colours.type() == CV_8UC3) {
    cv::Mat diff;
    cv::absdiff(colours, base, diff);
    cv::Mat changed;
    // Summing the absolute channel differences marks every pixel where any channel differs from
    // the base.
    cv::transform(diff, changed, cv::Matx13f(1, 1, 1));
    changed = changed > 0;
    if (cv::countNonZero(changed) > 0) {
      if (s.cutout_fix_bgr.type() != CV_8UC4 || s.cutout_fix_bgr.size() != refined->alpha.size())
        s.cutout_fix_bgr = cv::Mat::zeros(refined->alpha.size(), CV_8UC4);
      for (int y = 0; y < changed.rows; ++y) {
        const std::uint8_t* m = changed.ptr<std::uint8_t>(y);
        const cv::Vec3b* c = colours.ptr<cv::Vec3b>(y);
        cv::Vec4b* f = s.cutout_fix_bgr.ptr<cv::Vec4b>(y);
        for (int x = 0; x < changed.cols; ++x)
          if (m[x]) f[x] = cv::Vec4b(c[x][0], c[x][1], c[x][2], 255);
      }
    }
  }
  // The mark is only consumed after a successful refinement.
  s.cutout_mark_mask.release();
  emit mark_mask_changed(cv::Mat());
  btn_process_mark->setEnabled(false);
  emit status(QStringLiteral("标定区域处理完成"));
  _reapply();
}

}  // namespace tessaly
