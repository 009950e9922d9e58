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
#include <optional>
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

// Hair is looked for beside and above the head on a bright backdrop only,
// where dark strands stand out and the segmenter tends to drop them.
constexpr double HAIR_SAMPLE_BAND = 0.06;          // top band of the mask that samples the hair, of the image height
constexpr long long MIN_HAIR_SAMPLES = 100;        // fewer hair pixels: the hair colour is not known
constexpr float SURE_BACKDROP = 0.01f;             // soft mask below this: the segmenter is sure of the backdrop
constexpr long long MIN_BACKDROP_SAMPLES = 64;     // fewer backdrop pixels: the backdrop colour is not known
constexpr double MIN_BACKDROP_BRIGHTNESS = 140.0;  // mean HSV value; on a darker backdrop dark hair does not stand out
constexpr double HEAD_BOTTOM_RANK = 0.95;          // rank of the person row that bounds the person's height
constexpr double SEARCH_SIDE_REACH = 0.45;         // search box beside the mask, of the mask's width
constexpr double SEARCH_ABOVE = 0.1;               // search box above the mask's top, of the person's height
constexpr double SEARCH_BELOW = 0.45;              // search box below the mask's top, of the person's height
constexpr double HAIRLIKE_MARGIN = 25.0;           // this much darker than the backdrop (HSV value): may be hair
constexpr double DARK_MARGIN = 80.0;               // this much darker, and at most DARK_MAX, near the person: hair
constexpr double DARK_MAX = 130.0;
// A hair-like pixel is hair within this Lab distance of the hair colour, or
// within HAIR_SPREAD of its middle channel deviation when that is wider.
constexpr double MIN_HAIR_DISTANCE = 60.0;
constexpr double HAIR_SPREAD = 4.0;
constexpr long long MIN_PIECE_AREA = 80;    // smaller candidate pieces are noise...
constexpr double MIN_PIECE_SHARE = 0.0002;  // ...and so are pieces under this share of a large image
constexpr float RECOVERED_SOFT = 0.996f;    // recovered hair is sure person for the trimap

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

// Lab colour of the hair: the person pixels in the top band of the mask
// starting at row `top`; none when they are too few.
std::optional<LabStats> sample_hair_colour(const cv::Mat& lab, const cv::Mat& fg, int top) {
  const int H = fg.rows;
  const int y_hi = static_cast<int>(std::min<long long>(H, top + trunc_int(H * HAIR_SAMPLE_BAND) + 1));
  long long n = 0;
  for (int y = top; y < y_hi; ++y) n += cv::countNonZero(fg.row(y));
  if (n < MIN_HAIR_SAMPLES) return std::nullopt;
  return lab_stats(
      lab, top, y_hi, [&](int y, int x) { return fg.at<uchar>(y, x) != 0; }, n);
}

struct Backdrop {
  double brightness;               // mean HSV value
  std::array<double, 3> lab_mean;  // mean Lab colour
};

// The backdrop where the segmenter is sure there is no person; none when it
// is too small or too dark for dark hair to stand out.
std::optional<Backdrop> sample_bright_backdrop(const cv::Mat& lab, const cv::Mat& hsv, const cv::Mat& soft) {
  auto in_bg = [&](int y, int x) { return soft.at<float>(y, x) < SURE_BACKDROP; };
  long long n = 0;
  double v_sum = 0.0;
  for (int y = 0; y < soft.rows; ++y)
    for (int x = 0; x < soft.cols; ++x)
      if (in_bg(y, x)) {
        ++n;
        v_sum += hsv.at<cv::Vec3b>(y, x)[2];
      }
  if (n < MIN_BACKDROP_SAMPLES) return std::nullopt;
  const double brightness = v_sum / static_cast<double>(n);
  if (brightness < MIN_BACKDROP_BRIGHTNESS) return std::nullopt;
  return Backdrop{brightness, lab_stats(lab, 0, soft.rows, in_bg, n).mean};
}

// The box searched for hair, clipped to the image: beside the mask by
// SEARCH_SIDE_REACH of its width, from SEARCH_ABOVE of the person's height
// above the mask's top down to SEARCH_BELOW below it, or to the face box's
// bottom when that is lower.
cv::Rect hair_search_box(const PersonLines& person, const cv::Mat& img, const FaceBoxFn& face_box) {
  const int H = img.rows, W = img.cols;
  const int top0 = person.rows.front();
  const int n = static_cast<int>(person.rows.size());
  const int bot_ref = person.rows[std::min<long long>(trunc_int(n * HEAD_BOTTOM_RANK), n - 1)];
  const int head_h = std::max(1, bot_ref - top0);
  const std::vector<int>& cols = person.cols;
  const int m = static_cast<int>(cols.size());
  const int c_l = cols[std::min<long long>(trunc_int(m * 0.01), m - 1)];
  const int c_r = cols[std::max<long long>(0, trunc_int(m * 0.99) - 1)];
  const int mw = std::max(1, c_r - c_l);
  const int ext = trunc_to_int(SEARCH_SIDE_REACH * mw);
  const int x0 = std::max(0, c_l - ext);
  const int x1 = std::min(W, c_r + ext);
  const int row_from = static_cast<int>(std::max<long long>(0, top0 - trunc_int(head_h * SEARCH_ABOVE)));
  long long row_to = std::min<long long>(H, top0 + trunc_int(head_h * SEARCH_BELOW));
  try {
    if (face_box) {
      if (const auto box = face_box(img))
        row_to = std::max(row_to, std::min<long long>(H, static_cast<long long>(box->y) + box->height));
    }
  } catch (...) {
    warn_fallback("face detection", "the hair search keeps its own bottom");
  }
  return cv::Rect(x0, row_from, std::max(0, x1 - x0), std::max(0, static_cast<int>(row_to) - row_from)) &
         cv::Rect(0, 0, W, H);
}

// Hair candidates inside `zone` (1, CV_8U of the zone's size; empty when there
// are none) among the pixels the segmenter called backdrop: dark pixels near
// the person, and pixels darker than the backdrop whose colour lies closer to
// the hair's than to the backdrop's.
cv::Mat hair_candidates(const cv::Mat& lab, const cv::Mat& hsv, const cv::Mat& soft, const cv::Mat& fg,
                        const cv::Rect& zone, int near_kernel, const LabStats& hair, const Backdrop& backdrop) {
  // Person mask grown by the ellipse, computed on the zone plus the kernel reach.
  const int reach = near_kernel / 2 + 1;
  const cv::Rect grown = cv::Rect(zone.x - reach, zone.y - reach, zone.width + 2 * reach, zone.height + 2 * reach) &
                         cv::Rect(0, 0, fg.cols, fg.rows);
  cv::Mat near;
  cv::dilate(fg(grown).clone(), near, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(near_kernel, near_kernel)));

  const float v_hairlike = static_cast<float>(backdrop.brightness - HAIRLIKE_MARGIN);
  const float v_dark = static_cast<float>(std::min(DARK_MAX, backdrop.brightness - DARK_MARGIN));
  std::array<double, 3> sd = hair.std;
  std::sort(sd.begin(), sd.end());
  const double thr = std::max(MIN_HAIR_DISTANCE, HAIR_SPREAD * sd[1]);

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
        take = d_hair < lab_distance(lp[x], backdrop.lab_mean) && d_hair < thr;
      }
      if (take) {
        any = true;
        c[x - zone.x] = 1;
      }
    }
  }
  return any ? cand : cv::Mat();
}

// (fg, soft) with the candidate pieces of at least the minimum area added as
// sure person; none when no piece is large enough. `soft` is the CV_32F
// version of `soft_in` (the same Mat when that was CV_32F already).
std::optional<std::pair<cv::Mat, cv::Mat>> add_hair_pieces(const cv::Mat& cand, const cv::Rect& zone, const cv::Mat& fg,
                                                           const cv::Mat& soft, const cv::Mat& soft_in) {
  cv::Mat labels, stats, centroids;
  const int n_labels = cv::connectedComponentsWithStats(cand, labels, stats, centroids, 8, CV_32S);
  const long long min_area =
      std::max<long long>(MIN_PIECE_AREA, trunc_int(static_cast<double>(fg.rows) * fg.cols * MIN_PIECE_SHARE));
  std::vector<char> keep_label(n_labels, 0);
  bool keep_any = false;
  for (int i = 1; i < n_labels; ++i)
    if (stats.at<int>(i, cv::CC_STAT_AREA) >= min_area) {
      keep_any = true;
      keep_label[i] = 1;
    }
  if (!keep_any) return std::nullopt;

  cv::Mat fg_out = fg.clone();
  cv::Mat soft_out = soft.type() == soft_in.type() ? soft.clone() : soft;
  for (int y = 0; y < zone.height; ++y) {
    const int* l = labels.ptr<int>(y);
    uchar* f = fg_out.ptr<uchar>(y + zone.y);
    float* s = soft_out.ptr<float>(y + zone.y);
    for (int x = 0; x < zone.width; ++x) {
      if (!keep_label[l[x]]) continue;
      f[x + zone.x] = 255;
      s[x + zone.x] = std::max(s[x + zone.x], RECOVERED_SOFT);
    }
  }
  return std::pair{fg_out, soft_out};
}

std::pair<cv::Mat, cv::Mat> recover_hair(const cv::Mat& img, const cv::Mat& fg, const cv::Mat& soft_in, int near_kernel,
                                         const FaceBoxFn& face_box) {
  const std::pair<cv::Mat, cv::Mat> unchanged{fg, soft_in};
  if (img.type() != CV_8UC3 || fg.type() != CV_8UC1 || soft_in.channels() != 1 || fg.size() != img.size() ||
      soft_in.size() != img.size() || near_kernel <= 0)
    return unchanged;
  cv::Mat soft = soft_in;
  if (soft.type() != CV_32F) soft_in.convertTo(soft, CV_32F);

  const PersonLines person = person_lines(fg);
  if (person.rows.size() < 4) return unchanged;
  cv::Mat lab, hsv;
  cv::cvtColor(img, lab, cv::COLOR_BGR2Lab);
  cv::cvtColor(img, hsv, cv::COLOR_BGR2HSV);
  const std::optional<LabStats> hair = sample_hair_colour(lab, fg, person.rows.front());
  if (!hair) return unchanged;
  const std::optional<Backdrop> backdrop = sample_bright_backdrop(lab, hsv, soft);
  if (!backdrop) return unchanged;

  const cv::Rect zone = hair_search_box(person, img, face_box);
  if (zone.empty()) return unchanged;
  const cv::Mat cand = hair_candidates(lab, hsv, soft, fg, zone, near_kernel, *hair, *backdrop);
  if (cand.empty()) return unchanged;
  return add_hair_pieces(cand, zone, fg, soft, soft_in).value_or(unchanged);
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
