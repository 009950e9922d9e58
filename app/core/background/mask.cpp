// Cutout engine: the person mask from the segmenter and the recovery of hair
// that the mask left out above the head.
#include "app/core/background/internal.h"

#include "app/core/face/face.h"
#include "app/core/face/segmentation.h"
#include "app/utils/numeric.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace tessaly {

std::pair<cv::Mat, cv::Mat> _selfie_seg_foreground(const cv::Mat& img, SelfieSegmentation* model) {
  try {
    if (model == nullptr || img.type() != CV_8UC3 || img.empty()) return {};
    cv::Mat rgb;
    cv::cvtColor(img, rgb, cv::COLOR_BGR2RGB);
    const cv::Mat prob = model->process(rgb);
    if (prob.empty() || prob.channels() != 1 || prob.size() != img.size()) return {};

    cv::Mat fg;
    cv::compare(prob, 0.5, fg, cv::CMP_GT);  // 0.5 itself is backdrop
    const double ratio = cv::mean(fg)[0] / 255.0;
    if (ratio < 0.05 || ratio > 0.97) return {};

    cv::Mat soft;
    if (prob.type() == CV_32F)
      soft = prob.clone();
    else
      prob.convertTo(soft, CV_32F);
    return {fg, soft};
  } catch (...) {
    warn_fallback("person segmentation", "GrabCut finds the person");
    return {};
  }
}

std::pair<cv::Mat, cv::Mat> _selfie_seg_foreground(const cv::Mat& img) {
  try {
    return _selfie_seg_foreground(img, get_selfie_segmentation());
  } catch (...) {
    warn_fallback("loading the person segmenter", "GrabCut finds the person");
    return {};
  }
}

namespace {

struct LabStats {
  std::array<double, 3> mean{};
  std::array<double, 3> std{};
};

// Per-channel mean and population deviation of the Lab pixels where pick(y, x).
template <typename Pick>
LabStats lab_stats(const cv::Mat& lab, int y0, int y1, Pick pick, long long count) {
  LabStats s;
  for (int pass = 0; pass < 2; ++pass) {
    std::array<double, 3> acc{};
    for (int y = y0; y < y1; ++y) {
      const cv::Vec3b* p = lab.ptr<cv::Vec3b>(y);
      for (int x = 0; x < lab.cols; ++x) {
        if (!pick(y, x)) continue;
        for (int c = 0; c < 3; ++c) {
          const double d = pass == 0 ? p[x][c] : p[x][c] - s.mean[c];
          acc[c] += pass == 0 ? d : d * d;
        }
      }
    }
    for (int c = 0; c < 3; ++c) {
      if (pass == 0)
        s.mean[c] = acc[c] / static_cast<double>(count);
      else
        s.std[c] = std::sqrt(acc[c] / static_cast<double>(count));
    }
  }
  return s;
}

double lab_distance(const cv::Vec3b& lab, const std::array<double, 3>& c) {
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double d = static_cast<double>(static_cast<float>(lab[k])) - c[k];
    sum += d * d;
  }
  return std::sqrt(sum);
}

std::pair<cv::Mat, cv::Mat> recover_hair(const cv::Mat& img, const cv::Mat& fg, const cv::Mat& soft_in, int near_kernel,
                                         const FaceBoxFn& face_box) {
  const std::pair<cv::Mat, cv::Mat> unchanged{fg, soft_in};
  if (img.type() != CV_8UC3 || fg.type() != CV_8UC1 || soft_in.channels() != 1 || fg.size() != img.size() ||
      soft_in.size() != img.size() || near_kernel <= 0)
    return unchanged;
  cv::Mat soft = soft_in;
  if (soft.type() != CV_32F) soft_in.convertTo(soft, CV_32F);
  const int H = fg.rows, W = fg.cols;

  // Rows and columns that hold person pixels.
  std::vector<int> rows;
  std::vector<char> col_has(W, 0);
  for (int y = 0; y < H; ++y) {
    const uchar* p = fg.ptr<uchar>(y);
    bool any = false;
    for (int x = 0; x < W; ++x)
      if (p[x]) {
        any = true;
        col_has[x] = 1;
      }
    if (any) rows.push_back(y);
  }
  if (rows.size() < 4) return unchanged;

  // Hair colour from the top band of the mask.
  cv::Mat lab, hsv;
  cv::cvtColor(img, lab, cv::COLOR_BGR2Lab);
  cv::cvtColor(img, hsv, cv::COLOR_BGR2HSV);
  const int top0 = rows.front();
  const int y_hi = static_cast<int>(std::min<long long>(H, top0 + trunc_int(H * 0.06) + 1));
  auto in_fg = [&](int y, int x) { return fg.at<uchar>(y, x) != 0; };
  long long n_hair = 0;
  for (int y = top0; y < y_hi; ++y) n_hair += cv::countNonZero(fg.row(y));
  if (n_hair < 100) return unchanged;
  const LabStats hair = lab_stats(lab, top0, y_hi, in_fg, n_hair);

  // Backdrop where the model is sure there is no person.
  auto in_bg = [&](int y, int x) { return soft.at<float>(y, x) < 0.01f; };
  long long n_bg = 0;
  double v_sum = 0.0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (in_bg(y, x)) {
        ++n_bg;
        v_sum += hsv.at<cv::Vec3b>(y, x)[2];
      }
  if (n_bg < 64) return unchanged;
  const double bg_v = v_sum / static_cast<double>(n_bg);
  if (bg_v < 140.0) return unchanged;
  const std::array<double, 3> bg_center = lab_stats(lab, 0, H, in_bg, n_bg).mean;

  // Search box around and above the top of the head.
  const int n = static_cast<int>(rows.size());
  const int bot_ref = rows[std::min<long long>(trunc_int(n * 0.95), n - 1)];
  const int head_h = std::max(1, bot_ref - top0);
  std::vector<int> cols;
  for (int x = 0; x < W; ++x)
    if (col_has[x]) cols.push_back(x);
  const int m = static_cast<int>(cols.size());
  const int c_l = cols[std::min<long long>(trunc_int(m * 0.01), m - 1)];
  const int c_r = cols[std::max<long long>(0, trunc_int(m * 0.99) - 1)];
  const int mw = std::max(1, c_r - c_l);
  const int ext = static_cast<int>(trunc_int(0.45 * mw));
  const int x0 = std::max(0, c_l - ext);
  const int x1 = std::min(W, c_r + ext);
  const int row_from = static_cast<int>(std::max<long long>(0, top0 - trunc_int(head_h * 0.1)));
  long long row_to = std::min<long long>(H, top0 + trunc_int(head_h * 0.45));
  try {
    if (face_box) {
      if (const auto box = face_box(img))
        row_to = std::max(row_to, std::min<long long>(H, static_cast<long long>(box->y) + box->height));
    }
  } catch (...) {
    warn_fallback("face detection", "the hair search keeps its own bottom");
  }
  const cv::Rect zone = cv::Rect(x0, row_from, std::max(0, x1 - x0), std::max(0, static_cast<int>(row_to) - row_from)) &
                        cv::Rect(0, 0, W, H);
  if (zone.empty()) return unchanged;

  // Person mask grown by the ellipse, computed on the zone plus the kernel reach.
  const int reach = near_kernel / 2 + 1;
  const cv::Rect grown =
      cv::Rect(zone.x - reach, zone.y - reach, zone.width + 2 * reach, zone.height + 2 * reach) & cv::Rect(0, 0, W, H);
  cv::Mat near;
  cv::dilate(fg(grown).clone(), near, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(near_kernel, near_kernel)));

  const float v_hairlike = static_cast<float>(bg_v - 25.0);
  const float v_dark = static_cast<float>(std::min(130.0, bg_v - 80.0));
  std::array<double, 3> sd = hair.std;
  std::sort(sd.begin(), sd.end());
  const double thr = std::max(60.0, 4.0 * sd[1]);

  cv::Mat cand = cv::Mat::zeros(zone.size(), CV_8U);
  bool any = false;
  for (int y = zone.y; y < zone.br().y; ++y) {
    const float* s = soft.ptr<float>(y);
    const cv::Vec3b* lp = lab.ptr<cv::Vec3b>(y);
    const cv::Vec3b* hp = hsv.ptr<cv::Vec3b>(y);
    const uchar* np = near.ptr<uchar>(y - grown.y);
    uchar* c = cand.ptr<uchar>(y - zone.y);
    for (int x = zone.x; x < zone.br().x; ++x) {
      if (!(s[x] < 0.5f)) continue;
      const float v = hp[x][2];
      bool take = v < v_dark && np[x - grown.x] > 0;
      if (!take && v < v_hairlike) {
        const double d_hair = lab_distance(lp[x], hair.mean);
        take = d_hair < lab_distance(lp[x], bg_center) && d_hair < thr;
      }
      if (take) {
        any = true;
        c[x - zone.x] = 1;
      }
    }
  }
  if (!any) return unchanged;

  cv::Mat labels, stats, centroids;
  const int n_labels = cv::connectedComponentsWithStats(cand, labels, stats, centroids, 8, CV_32S);
  const long long min_area = std::max<long long>(80, trunc_int(static_cast<double>(H) * W * 0.0002));
  std::vector<char> keep_label(n_labels, 0);
  bool keep_any = false;
  for (int i = 1; i < n_labels; ++i)
    if (stats.at<int>(i, cv::CC_STAT_AREA) >= min_area) {
      keep_any = true;
      keep_label[i] = 1;
    }
  if (!keep_any) return unchanged;

  cv::Mat fg_out = fg.clone();
  cv::Mat soft_out = soft.type() == soft_in.type() ? soft.clone() : soft;
  for (int y = 0; y < zone.height; ++y) {
    const int* l = labels.ptr<int>(y);
    uchar* f = fg_out.ptr<uchar>(y + zone.y);
    float* s = soft_out.ptr<float>(y + zone.y);
    for (int x = 0; x < zone.width; ++x) {
      if (!keep_label[l[x]]) continue;
      f[x + zone.x] = 255;
      s[x + zone.x] = std::max(s[x + zone.x], 0.996f);
    }
  }
  return {fg_out, soft_out};
}

}  // namespace

std::pair<cv::Mat, cv::Mat> _recover_hair_buns(const cv::Mat& img, const cv::Mat& fg, const cv::Mat& soft,
                                               int near_kernel, const FaceBoxFn& face_box) {
  try {
    return recover_hair(img, fg, soft, near_kernel, face_box);
  } catch (...) {
    warn_fallback("hair recovery", "the person mask stays as the segmenter gave it");
    return {fg, soft};
  }
}

std::pair<cv::Mat, cv::Mat> _recover_hair_buns(const cv::Mat& img, const cv::Mat& fg, const cv::Mat& soft,
                                               int near_kernel) {
  return _recover_hair_buns(img, fg, soft, near_kernel, FaceBoxFn(detect_face_box));
}

}  // namespace tessaly
