// The polish chain: the last stage of the cutout, which cleans the alpha
// channel (backdrop residue blobs, specks and islands, the gap between the
// legs, the shape of solid edges) and, for large images, smooths the soft
// band with a grey-guided filter. Colours are never changed.
#include "app/core/background/internal.h"

#include "app/utils/numeric.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tessaly {

namespace {

cv::Mat alpha_of(const cv::Mat& bgra) {
  cv::Mat a8;
  cv::extractChannel(bgra, a8, 3);
  return a8;
}

// a8 / 255 as the 32-bit quotient (convertTo would scale in double).
cv::Mat alpha_f32(const cv::Mat& a8) {
  cv::Mat a(a8.size(), CV_32F);
  for (int y = 0; y < a8.rows; ++y) {
    const std::uint8_t* s = a8.ptr<std::uint8_t>(y);
    float* d = a.ptr<float>(y);
    for (int x = 0; x < a8.cols; ++x) d[x] = static_cast<float>(s[x]) / 255.0f;
  }
  return a;
}

cv::Mat with_alpha(const cv::Mat& bgra, const cv::Mat& a8) {
  cv::Mat out = bgra.clone();
  cv::insertChannel(a8, out, 3);
  return out;
}

// The one-pixel ring (8-neighbourhood) around a 0/255 mask.
cv::Mat ring_of(const cv::Mat& mask) {
  cv::Mat d;
  cv::dilate(mask, d, cv::Mat::ones(3, 3, CV_8U));
  return d & ~mask;
}

// aa := 0 on `cleared`, then the ring around it takes min(aa, blur of aa);
// back to 8 bits by truncation.
cv::Mat clear_and_feather(const cv::Mat& a8, const cv::Mat& cleared, double sigma) {
  cv::Mat aa;
  a8.convertTo(aa, CV_32F);
  aa.setTo(0.0f, cleared);
  cv::Mat feather;
  cv::GaussianBlur(aa, feather, cv::Size(0, 0), sigma);
  const cv::Mat edge = ring_of(cleared);
  cv::Mat lower = cv::min(aa, feather);
  lower.copyTo(aa, edge);
  return to_u8_trunc(aa);
}

cv::Mat hsv_cold(const cv::Mat& img) {
  cv::Mat hsv;
  cv::cvtColor(img, hsv, cv::COLOR_BGR2HSV);
  cv::Mat cold;
  cv::inRange(hsv, cv::Scalar(80, 42, 90), cv::Scalar(135, 255, 255), cold);
  return cold;
}

// The soft mask as CV_32F at the image's size (bilinear when it differs).
cv::Mat soft_at_size(const cv::Mat& soft, int h, int w) {
  cv::Mat r = soft;
  if (soft.rows != h || soft.cols != w) cv::resize(soft, r, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
  if (r.type() != CV_32F) r.convertTo(r, CV_32F);
  return r;
}

// Median of 8-bit values counted in a histogram (mean of the two middle
// values for an even count).
double median_of_hist(const std::array<long long, 256>& hist, long long n) {
  auto value_at = [&](long long rank) {
    long long seen = 0;
    for (int v = 0; v < 256; ++v) {
      seen += hist[v];
      if (seen > rank) return v;
    }
    return 255;
  };
  return 0.5 * (value_at((n - 1) / 2) + value_at(n / 2));
}

}  // namespace

// ---------------------------------------------------------------- chain

cv::Mat _polish_cutout(const cv::Mat& img, const cv::Mat& bgra, const cv::Mat& soft, const FaceBox& face_box,
                       const cv::Mat& hair_region) {
  // Every step reads the cutout at the picture's coordinates.
  if (bgra.size() != img.size()) throw std::invalid_argument("抠图结果与原图尺寸不一致");
  if (soft.empty()) return bgra;
  cv::Mat out = _clean_bg_residue_blobs(img, bgra, soft, face_box);
  out = _despeckle_alpha(img, out, face_box);
  out = _carve_leg_gap(img, out, soft, face_box);
  out = _reshape_solid_edges(img, out, face_box, hair_region);
  const int long_side = std::max(img.rows, img.cols);
  if (long_side < GF_MIN_EDGE || long_side > GF_MAX_EDGE) return out;
  const cv::Mat smoothed = _smooth_alpha_blocks(img, alpha_f32(alpha_of(out)));
  return with_alpha(out, to_u8_trunc(cv::min(cv::max(smoothed, 0.0f), 1.0f) * 255.0f));
}

cv::Mat _smooth_alpha_blocks(const cv::Mat& img, const cv::Mat& alpha) {
  const int h = alpha.rows, w = alpha.cols;
  const int radius = static_cast<int>(std::clamp<long long>(round_half_even(std::max(h, w) / 256.0), 3, 8));
  cv::Mat guide;
  cv::cvtColor(img, guide, cv::COLOR_BGR2GRAY);
  const cv::Mat q = _guided_filter(guide, alpha, radius, 0.0002);

  cv::Mat out = alpha.clone();
  q.copyTo(out, (alpha > 0.02f) & (alpha < 0.98f));

  // Island guard: smoothing must not split one opaque piece into several.
  const float thr = 128.0f / 255.0f;
  cv::Mat labels, stats, centroids;
  const cv::Mat before = alpha > thr;
  const int n_before = cv::connectedComponentsWithStats(before, labels, stats, centroids, 8) - 1;
  if (n_before > 1) return out;
  const cv::Mat after = out > thr;
  const int n_after = cv::connectedComponentsWithStats(after, labels, stats, centroids, 8);
  if (n_after - 1 <= 1) return out;
  const int main_id = largest_label(stats, n_after);
  const float cap = 127.0f / 255.0f;
  for (int y = 0; y < h; ++y) {
    const int* l = labels.ptr<int>(y);
    float* o = out.ptr<float>(y);
    for (int x = 0; x < w; ++x)
      if (l[x] > 0 && l[x] != main_id) o[x] = std::min(o[x], cap);
  }
  return out;
}

cv::Mat _guided_filter(const cv::Mat& guide, const cv::Mat& src, int radius, double eps) {
  cv::Mat I, p;
  guide.convertTo(I, CV_32F);
  I /= 255.0f;
  src.convertTo(p, CV_32F);
  const cv::Size k(2 * radius + 1, 2 * radius + 1);
  auto box = [&](const cv::Mat& x) {
    cv::Mat s;
    cv::boxFilter(x, s, -1, k, cv::Point(-1, -1), false, cv::BORDER_REFLECT);
    return s;
  };
  const cv::Mat n = box(cv::Mat::ones(I.size(), CV_32F));
  const cv::Mat mean_i = box(I) / n;
  const cv::Mat mean_p = box(p) / n;
  const cv::Mat corr_ii = box(I.mul(I)) / n;
  const cv::Mat corr_ip = box(I.mul(p)) / n;
  const cv::Mat cov_ip = corr_ip - mean_i.mul(mean_p);
  const cv::Mat var_i = corr_ii - mean_i.mul(mean_i);
  const cv::Mat a = cov_ip / (var_i + static_cast<float>(eps));
  const cv::Mat b = mean_p - a.mul(mean_i);
  const cv::Mat mean_a = box(a) / n;
  const cv::Mat mean_b = box(b) / n;
  cv::Mat q = mean_a.mul(I) + mean_b;
  return cv::min(cv::max(q, 0.0f), 1.0f);
}

// ---------------------------------------------------------------- residue blobs

namespace {

// Residue blobs: pieces of backdrop colour between the eye line and the
// shoulders that the cutout kept opaque although the segmenter saw backdrop
// there (typically the backdrop seen between hair strands or under an arm).
constexpr float SURE_BACKDROP = 0.01f;          // soft mask below this: sure backdrop, samples the backdrop colour
constexpr int MIN_BACKDROP_SAMPLES = 64;        // fewer sure pixels: the top rows sample the backdrop instead
constexpr int BACKDROP_LAB_DISTANCE = 26;       // nearer than this in Lab: the backdrop's colour
constexpr int MIN_BLOB_AREA = 50;               // smaller pieces are left to the despeckling
constexpr int MIN_BLOB_IN_ZONE = 40;            // pixels of the piece between the eye line and the shoulders
constexpr double BLOB_MAX_SOFT = 0.62;          // mean soft mask under this: the segmenter leans to backdrop...
constexpr double BLOB_MIN_ALPHA = 0.55;         // ...mean alpha over this: yet the cutout kept it mostly opaque...
constexpr double BLOB_MAX_PERSON_SHARE = 0.35;  // ...and under this share of it is sure person (soft > 0.5)
constexpr double BLOB_FEATHER_SIGMA = 0.6;      // blur that softens the rim of a cleared blob

// Rows [first, last) between the eye line and the shoulder line, or none
// when the shoulders are not below the eye line.
std::optional<cv::Range> residue_rows(const cv::Rect& face, int h) {
  const int eye_y = std::min(h, eye_line(face));
  const int shoulder_y = shoulder_line(face, h);
  if (shoulder_y <= eye_y) return std::nullopt;
  return cv::Range(std::clamp(eye_y, 0, h), std::clamp(shoulder_y, 0, h));
}

// Lab colour of the backdrop: the per-channel median of the sure-backdrop
// pixels, else of the top twentieth of the rows (at least two).
cv::Vec3b backdrop_lab(const cv::Mat& img, const cv::Mat& soft) {
  const int h = img.rows, w = img.cols;
  const cv::Mat sure_bg = soft < SURE_BACKDROP;
  std::array<std::array<long long, 256>, 3> hist{};
  long long n_samples = 0;
  auto count_rows = [&](int y0, int y1, const cv::Mat& pick) {
    for (int y = y0; y < y1; ++y) {
      const std::uint8_t* m = pick.empty() ? nullptr : pick.ptr<std::uint8_t>(y);
      const cv::Vec3b* p = img.ptr<cv::Vec3b>(y);
      for (int x = 0; x < w; ++x) {
        if (m && !m[x]) continue;
        for (int c = 0; c < 3; ++c) ++hist[c][p[x][c]];
        ++n_samples;
      }
    }
  };
  if (cv::countNonZero(sure_bg) >= MIN_BACKDROP_SAMPLES)
    count_rows(0, h, sure_bg);
  else
    count_rows(0, std::min(h, std::max(2, h / 20)), cv::Mat());
  cv::Mat bg_px(1, 1, CV_8UC3);
  for (int c = 0; c < 3; ++c) bg_px.at<cv::Vec3b>(0)[c] = trunc_u8(median_of_hist(hist[c], n_samples));
  cv::Mat bg_lab8;
  cv::cvtColor(bg_px, bg_lab8, cv::COLOR_BGR2Lab);
  return bg_lab8.at<cv::Vec3b>(0);
}

// 0/255 mask of the pixels that look like the backdrop: cold and bright, or
// near its Lab colour.
cv::Mat backdrop_like(const cv::Mat& img, const cv::Vec3b& bg_lab) {
  cv::Mat lab;
  cv::cvtColor(img, lab, cv::COLOR_BGR2Lab);
  // Lab channels are whole numbers: the distance test is exact on squared integers.
  cv::Mat bg_like = hsv_cold(img);
  cv::parallel_for_(cv::Range(0, img.rows), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      const cv::Vec3b* p = lab.ptr<cv::Vec3b>(y);
      std::uint8_t* m = bg_like.ptr<std::uint8_t>(y);
      for (int x = 0; x < img.cols; ++x) {
        int s = 0;
        for (int c = 0; c < 3; ++c) {
          const int d = p[x][c] - bg_lab[c];
          s += d * d;
        }
        if (s < BACKDROP_LAB_DISTANCE * BACKDROP_LAB_DISTANCE) m[x] = 255;
      }
    }
  });
  return bg_like;
}

// 0/255 mask of the residue blobs among the backdrop-like pieces, within
// `rows`: pieces the segmenter calls backdrop that the cutout kept opaque.
// Empty when there are none.
cv::Mat residue_blobs(const cv::Mat& bg_like, const cv::Mat& soft, const cv::Mat& alpha, const cv::Range& rows) {
  const int w = bg_like.cols;
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(bg_like, labels, stats, centroids, 8);
  // Per-label statistics of the part inside the rows.
  std::vector<long long> cnt(n, 0), n_fg(n, 0);
  std::vector<double> soft_sum(n, 0.0), alpha_sum(n, 0.0);
  for (int y = rows.start; y < rows.end; ++y) {
    const int* l = labels.ptr<int>(y);
    const float* s = soft.ptr<float>(y);
    const float* a = alpha.ptr<float>(y);
    for (int x = 0; x < w; ++x) {
      const int i = l[x];
      if (i == 0) continue;
      ++cnt[i];
      soft_sum[i] += s[x];
      alpha_sum[i] += a[x];
      if (s[x] > 0.5f) ++n_fg[i];
    }
  }
  std::vector<std::uint8_t> clear(n, 0);
  bool any = false;
  for (int i = 1; i < n; ++i) {
    if (stats.at<int>(i, cv::CC_STAT_AREA) < MIN_BLOB_AREA || cnt[i] < MIN_BLOB_IN_ZONE) continue;
    const double c = static_cast<double>(cnt[i]);
    if (soft_sum[i] / c < BLOB_MAX_SOFT && alpha_sum[i] / c > BLOB_MIN_ALPHA &&
        static_cast<double>(n_fg[i]) / c < BLOB_MAX_PERSON_SHARE)
      clear[i] = 1, any = true;
  }
  if (!any) return cv::Mat();

  cv::Mat blobs = cv::Mat::zeros(bg_like.size(), CV_8U);
  for (int y = rows.start; y < rows.end; ++y) {
    const int* l = labels.ptr<int>(y);
    std::uint8_t* c = blobs.ptr<std::uint8_t>(y);
    for (int x = 0; x < w; ++x)
      if (clear[l[x]]) c[x] = 255;
  }
  return blobs;
}

}  // namespace

cv::Mat _clean_bg_residue_blobs(const cv::Mat& img, const cv::Mat& bgra, const cv::Mat& soft_in,
                                const FaceBox& face_box) {
  const int h = img.rows, w = img.cols;
  const std::optional<cv::Range> rows = residue_rows(working_face_box(face_box, h, w), h);
  if (!rows) return bgra;
  const cv::Mat soft = soft_at_size(soft_in, h, w);
  const cv::Mat a8 = alpha_of(bgra);
  const cv::Mat blobs = residue_blobs(backdrop_like(img, backdrop_lab(img, soft)), soft, alpha_f32(a8), *rows);
  if (blobs.empty()) return bgra;
  return with_alpha(bgra, clear_and_feather(a8, blobs, BLOB_FEATHER_SIGMA));
}

// ---------------------------------------------------------------- despeckling

namespace {

// The alpha with the opaque shape below row `top` closed and opened: changed
// pixels take the smoothed shape, their ring below `top` the mean of the
// alpha and its blur; back to 8 bits by truncation.
cv::Mat smooth_opaque_shape(cv::Mat a8, int top, int k_close, int k_open) {
  const cv::Mat fg = a8 > 127;  // 0/255 here; the shape is what counts
  cv::Mat sm;
  cv::morphologyEx(fg, sm, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k_close, k_close)));
  cv::morphologyEx(sm, sm, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k_open, k_open)));

  cv::Mat changed;
  cv::compare(sm, fg, changed, cv::CMP_NE);
  changed.rowRange(0, top).setTo(0);

  if (cv::countNonZero(changed) == 0) return a8;
  // sm is 0/255: 255 where the closing filled, 0 where the opening removed.
  // a8 is this step's own copy and takes the new values in place.
  sm.copyTo(a8, changed);
  cv::Mat aa;
  a8.convertTo(aa, CV_32F);
  cv::Mat edge = ring_of(changed);
  edge.rowRange(0, top).setTo(0);
  cv::Mat feather;
  cv::GaussianBlur(aa, feather, cv::Size(0, 0), 0.7);
  cv::Mat avg = (aa + feather) * 0.5f;
  avg.copyTo(aa, edge);
  return to_u8_trunc(aa);
}

// Clears the opaque islands (alpha > 127) under 32 pixels other than the
// main piece, from row `top` down, in place.
void drop_small_islands(cv::Mat& u, int top) {
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(u > 127, labels, stats, centroids, 8);
  if (n <= 2) return;
  const int main_id = largest_label(stats, n);
  std::vector<std::uint8_t> drop(n, 0);
  for (int i = 1; i < n; ++i) drop[i] = i != main_id && stats.at<int>(i, cv::CC_STAT_AREA) < 32;
  for (int y = top; y < u.rows; ++y) {
    const int* l = labels.ptr<int>(y);
    std::uint8_t* p = u.ptr<std::uint8_t>(y);
    for (int x = 0; x < u.cols; ++x)
      if (drop[l[x]]) p[x] = 0;
  }
}

}  // namespace

cv::Mat _despeckle_alpha(const cv::Mat& img, const cv::Mat& bgra, const FaceBox& face_box) {
  const int h = img.rows, w = img.cols;
  const cv::Rect f = working_face_box(face_box, h, w);
  const int eye_y = std::min(eye_line(f), h);
  if (eye_y >= h) return bgra;
  // A face reaching above the picture: the zone starts at the top row.
  const int top = std::max(0, eye_y);

  const double step = std::max(h, w) / 256.0;
  const int k_close = _odd_kernel(static_cast<double>(round_half_even(std::clamp(step, 4.0, 11.0))), 3);
  const int k_open = _odd_kernel(static_cast<double>(round_half_even(std::clamp(0.6 * step, 3.0, 7.0))), 3);
  cv::Mat u = smooth_opaque_shape(alpha_of(bgra), top, k_close, k_open);
  drop_small_islands(u, top);
  return with_alpha(bgra, u);
}

// ---------------------------------------------------------------- leg gap

namespace {

// Linear interpolation of the valid (row, value) points at every row, ends held.
std::vector<float> interp_rows(const std::vector<double>& vals, int h) {
  std::vector<int> rows;
  for (int y = 0; y < h; ++y)
    if (!std::isnan(vals[y])) rows.push_back(y);
  std::vector<float> out(h);
  size_t j = 0;
  for (int y = 0; y < h; ++y) {
    double v;
    if (y <= rows.front()) {
      v = vals[rows.front()];
    } else if (y >= rows.back()) {
      v = vals[rows.back()];
    } else {
      while (rows[j + 1] < y) ++j;
      const int y0 = rows[j], y1 = rows[j + 1];
      const double t = static_cast<double>(y - y0) / (y1 - y0);
      v = vals[y0] + (vals[y1] - vals[y0]) * t;
    }
    out[y] = static_cast<float>(v);
  }
  return out;
}

std::vector<float> blur_rows(std::vector<float> curve, double sigma_y) {
  cv::Mat col(static_cast<int>(curve.size()), 1, CV_32F, curve.data());
  cv::Mat out;
  cv::GaussianBlur(col, out, cv::Size(1, 0), 0, sigma_y);
  return std::vector<float>(out.begin<float>(), out.end<float>());
}

double fraction_above(const cv::Mat& alpha, const cv::Rect& r, float thr) {
  if (r.width <= 0 || r.height <= 0) return 0.0;
  return static_cast<double>(cv::countNonZero(alpha(r) > thr)) / (static_cast<double>(r.width) * r.height);
}

// The leg gap: backdrop seen between the legs that the cutout filled. It is
// looked for below the waist, near the face's centre line, as tall narrow
// strips of doubtful but opaque pixels with opaque legs on both sides.
constexpr int MIN_ROWS_BELOW_WAIST = 50;  // fewer: no legs in the picture
constexpr double FACE_CENTRE_MIN = 0.2;   // the face's centre must lie in this part of the width...
constexpr double FACE_CENTRE_MAX = 0.8;   // ...else the person is not standing square to the camera
constexpr float DOUBT_SOFT = 0.82f;       // soft mask under this, yet alpha over DOUBT_ALPHA: a doubtful pixel
constexpr float DOUBT_ALPHA = 0.55f;
constexpr double STRIP_SEARCH_REACH = 0.2;  // strips are searched this far beside the face's centre, of the width
constexpr int MIN_STRIP_AREA = 300;         // smaller pieces are noise
constexpr double MIN_STRIP_HEIGHT = 0.1;    // a gap runs down the legs: taller than this share of the height...
constexpr double MAX_STRIP_WIDTH = 0.15;    // ...narrower than this share of the width...
constexpr double MAX_STRIP_OFFSET = 0.1;    // ...and centred this near the face's centre line, of the width
constexpr double FLANK_REACH = 0.1;         // the legs are looked for this far beside a strip, of the width
constexpr float FLANK_OPAQUE = 0.8f;        // alpha over this counts as leg
constexpr double MIN_FLANK_SHARE = 0.35;    // mean opaque share of the two flanks that makes them legs
constexpr double MAX_GAP_WIDTH = 0.16;      // wider gaps are not between legs, of the width
constexpr int MIN_GAP_WIDTH = 4;            // narrower gaps (in pixels, exclusive) are seams, not gaps
constexpr float LEG_SOFT = 0.88f;           // soft mask and alpha over these: sure leg, bounding the gap
constexpr float LEG_ALPHA = 0.75f;
constexpr double PERSON_ROW_SOFT = 0.9;    // a gap row whose mean soft mask reaches this is person after all
constexpr double GAP_FEATHER_SIGMA = 0.9;  // blur that softens the rim of the carved gap

// Strips (bounding boxes) that may be the gap between the legs, below row
// y_start near the face's centre column cx.
std::vector<cv::Rect> gap_strips(const cv::Mat& soft, const cv::Mat& alpha, int cx, int y_start) {
  const int h = soft.rows, w = soft.cols;
  const cv::Mat doubtful = (soft < DOUBT_SOFT) & (alpha > DOUBT_ALPHA);
  const int zx0 = std::max(0, trunc_to_int(cx - STRIP_SEARCH_REACH * w));
  const int zx1 = std::min(w, trunc_to_int(cx + STRIP_SEARCH_REACH * w));
  cv::Mat seed = cv::Mat::zeros(h, w, CV_8U);
  if (zx1 > zx0) {
    const cv::Rect zone(zx0, y_start, zx1 - zx0, h - y_start);
    doubtful(zone).copyTo(seed(zone));
  }
  const int k_vert = _odd_kernel(static_cast<double>(round_half_even(h / 55.0)), 9);
  cv::Mat s;
  cv::morphologyEx(seed, s, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, k_vert)));
  cv::morphologyEx(s, s, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 5)));
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(s, labels, stats, centroids, 8);

  const int pad = trunc_to_int(FLANK_REACH * w);
  std::vector<cv::Rect> strips;
  for (int i = 1; i < n; ++i) {
    const int x = stats.at<int>(i, cv::CC_STAT_LEFT), y = stats.at<int>(i, cv::CC_STAT_TOP);
    const int bw = stats.at<int>(i, cv::CC_STAT_WIDTH), bh = stats.at<int>(i, cv::CC_STAT_HEIGHT);
    if (stats.at<int>(i, cv::CC_STAT_AREA) < MIN_STRIP_AREA || bh <= MIN_STRIP_HEIGHT * h ||
        bw >= MAX_STRIP_WIDTH * w || std::abs(x + bw / 2.0 - cx) >= MAX_STRIP_OFFSET * w)
      continue;
    const int lx0 = std::max(0, x - pad);
    const int x2 = std::min(w, x + bw + pad);
    const int rx1 = std::min(w, x2 + pad);
    const double flank = (fraction_above(alpha, cv::Rect(lx0, y, x - lx0, bh), FLANK_OPAQUE) +
                          fraction_above(alpha, cv::Rect(x2, y, rx1 - x2, bh), FLANK_OPAQUE)) /
                         2.0;
    if (flank > MIN_FLANK_SHARE) strips.emplace_back(x, y, bw, bh);
  }
  return strips;
}

// The left and right edge of the gap at every row (smoothed), from the
// nearest sure-leg pixels on either side of a strip's middle column.
struct GapEdges {
  std::vector<float> left;
  std::vector<float> right;
};

// The gap's edges around `strip` from row y_start on; none when too few rows
// show a gap of a plausible width.
std::optional<GapEdges> trace_gap_edges(const cv::Mat& leg, const cv::Rect& strip, int y_start) {
  const int h = leg.rows, w = leg.cols;
  const int max_gap = trunc_to_int(MAX_GAP_WIDTH * w);
  const int min_valid = std::max(20, trunc_to_int(0.02 * h));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const int mid = strip.x + strip.width / 2;
  std::vector<double> les(h, nan), res(h, nan);
  int n_valid = 0;
  for (int y = y_start; y < h; ++y) {
    const std::uint8_t* hi = leg.ptr<std::uint8_t>(y);
    int le = -1, re = -1;
    for (int x = std::min(mid, w) - 1; x >= 0; --x)
      if (hi[x]) {
        le = x;
        break;
      }
    for (int x = std::max(mid, 0); x < w; ++x)
      if (hi[x]) {
        re = x;
        break;
      }
    if (le >= 0 && re >= 0 && re - le > MIN_GAP_WIDTH && re - le < max_gap) {
      les[y] = le;
      res[y] = re;
      ++n_valid;
    }
  }
  if (n_valid < min_valid) return std::nullopt;
  const double sigma_y = std::max(2.0, h / 400.0);
  return GapEdges{blur_rows(interp_rows(les, h), sigma_y), blur_rows(interp_rows(res, h), sigma_y)};
}

// Marks in `carved` (0/255) the rows of the gap between the edges from row
// y_start on where the segmenter does not call the gap person; returns the
// first marked row, or -1.
int carve_gap_rows(const GapEdges& edges, const cv::Mat& soft, int y_start, cv::Mat& carved) {
  const int h = soft.rows, w = soft.cols;
  const int max_gap = trunc_to_int(MAX_GAP_WIDTH * w);
  int first_y = -1;
  for (int y = y_start; y < h; ++y) {
    const long long le = round_half_even(edges.left[y]), re = round_half_even(edges.right[y]);
    if (!(re - le > MIN_GAP_WIDTH && re - le < max_gap)) continue;
    const int c0 = static_cast<int>(std::max<long long>(0, le + 1));
    const int c1 = static_cast<int>(std::min<long long>(w, re));  // exclusive
    if (c1 <= c0) continue;
    const float* sr = soft.ptr<float>(y);
    double sum = 0.0;
    for (int x = c0; x < c1; ++x) sum += sr[x];
    const float mean = static_cast<float>(sum / (c1 - c0));  // a 32-bit mean, compared as a double
    if (static_cast<double>(mean) >= PERSON_ROW_SOFT) continue;
    carved.row(y).colRange(c0, c1).setTo(255);
    if (first_y < 0) first_y = y;
  }
  return first_y;
}

// Adds to `carved` the tip of the gap: cool, saturated, bright pixels of the
// cutout just above its topmost carved row (not above the waist).
void add_gap_tip(const cv::Mat& img, const cv::Mat& a8, cv::Mat& carved, int first_y, int waist) {
  const int h = img.rows, w = img.cols;
  const int span_end = std::min(h, first_y + std::max(8, trunc_to_int(0.03 * h)));
  cv::Mat col_any;
  cv::reduce(carved.rowRange(first_y, span_end), col_any, 0, cv::REDUCE_MAX);
  const cv::Rect cols = cv::boundingRect(col_any);
  const int c0 = std::max(0, cols.x - 2);
  const int c1 = std::min(w, cols.x + cols.width - 1 + 3);
  const int top = std::max(waist, first_y - std::max(6, trunc_to_int(0.04 * h)));
  if (top < first_y && c1 > c0) {
    const cv::Rect tip_r(c0, std::max(0, top), c1 - c0, first_y - std::max(0, top));
    const cv::Mat tip = hsv_cold(img(tip_r)) & (a8(tip_r) > 0);
    cv::Mat carved_tip = carved(tip_r);
    carved_tip |= tip;
  }
}

}  // namespace

cv::Mat _carve_leg_gap(const cv::Mat& img, const cv::Mat& bgra, const cv::Mat& soft_in, const FaceBox& face_box) {
  if (soft_in.empty()) return bgra;
  const int h = img.rows, w = img.cols;
  const cv::Rect f = working_face_box(face_box, h, w);
  const int waist = waist_line(f, h);
  const int cx = trunc_to_int(f.x + f.width / 2.0);
  if (waist >= h - MIN_ROWS_BELOW_WAIST || !(cx > FACE_CENTRE_MIN * w && cx < FACE_CENTRE_MAX * w)) return bgra;
  const int y_start = std::max(0, waist);  // a face far above the picture: search from the top row

  const cv::Mat soft = soft_at_size(soft_in, h, w);
  const cv::Mat a8 = alpha_of(bgra);
  const cv::Mat alpha = alpha_f32(a8);
  const std::vector<cv::Rect> strips = gap_strips(soft, alpha, cx, y_start);
  if (strips.empty()) return bgra;

  const cv::Mat leg = (soft > LEG_SOFT) & (alpha > LEG_ALPHA);
  cv::Mat carved = cv::Mat::zeros(h, w, CV_8U);
  int first_y = -1;
  for (const cv::Rect& strip : strips) {
    const std::optional<GapEdges> edges = trace_gap_edges(leg, strip, y_start);
    if (!edges) continue;
    const int top = carve_gap_rows(*edges, soft, y_start, carved);
    if (top >= 0 && (first_y < 0 || top < first_y)) first_y = top;
  }
  if (first_y < 0) return bgra;
  add_gap_tip(img, a8, carved, first_y, waist);
  return with_alpha(bgra, clear_and_feather(a8, carved, GAP_FEATHER_SIGMA));
}

// ---------------------------------------------------------------- solid edges

namespace {

// 0/255 mask of the pixels whose 8-bit alpha passes `keep` as the 32-bit
// quotient a8 / 255 (the value alpha_f32 gives), without the float plane.
template <typename Keep>
cv::Mat alpha_where(const cv::Mat& a8, Keep keep) {
  cv::Mat lut(1, 256, CV_8U);
  for (int v = 0; v < 256; ++v) lut.at<std::uint8_t>(v) = keep(static_cast<float>(v) / 255.0f) ? 255 : 0;
  cv::Mat m;
  cv::LUT(a8, lut, m);
  return m;
}

// The HSV conversion of a whole picture is done this many rows at a time.
constexpr int HSV_BAND_ROWS = 256;

// 0/255 mask of the dark visible pixels: HSV value under 110 and saturation
// under 140 where `visible` is set.
cv::Mat dark_pixels(const cv::Mat& img, const cv::Mat& visible) {
  cv::Mat dark(img.size(), CV_8U);
  for (int y0 = 0; y0 < img.rows; y0 += HSV_BAND_ROWS) {
    const cv::Range rows(y0, std::min(img.rows, y0 + HSV_BAND_ROWS));
    cv::Mat hsv;
    cv::cvtColor(img.rowRange(rows), hsv, cv::COLOR_BGR2HSV);
    cv::Mat band = dark.rowRange(rows);
    cv::inRange(hsv, cv::Scalar(0, 0, 0), cv::Scalar(255, 139, 109), band);
    band &= visible.rowRange(rows);
  }
  return dark;
}

// The edge pixels the reshaping spares: the hair zone plus the dark visible
// regions (of at least 40 pixels) touching it, grown by a k x k square.
cv::Mat hair_protection(const cv::Mat& img, const cv::Mat& visible, const cv::Mat& hair_region, int k) {
  const int h = img.rows, w = img.cols;
  cv::Mat hr = hair_region.empty() ? cv::Mat::zeros(h, w, CV_8U) : hair_region;
  if (hr.rows != h || hr.cols != w) cv::resize(hr, hr, cv::Size(w, h), 0, 0, cv::INTER_NEAREST);
  const cv::Mat hr_bin = hr > 0;
  cv::Mat protect = hr_bin.clone();
  const cv::Mat dark = dark_pixels(img, visible);
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(dark, labels, stats, centroids, 8);
  if (n > 1) {
    cv::Mat seed;
    cv::dilate(hr_bin, seed, cv::Mat::ones(5, 5, CV_8U));
    std::vector<std::uint8_t> keep(n, 0);
    for (int y = 0; y < h; ++y) {
      const int* l = labels.ptr<int>(y);
      const std::uint8_t* s = seed.ptr<std::uint8_t>(y);
      for (int x = 0; x < w; ++x)
        if (s[x] && l[x] > 0 && stats.at<int>(l[x], cv::CC_STAT_AREA) >= 40) keep[l[x]] = 1;
    }
    for (int y = 0; y < h; ++y) {
      const int* l = labels.ptr<int>(y);
      std::uint8_t* p = protect.ptr<std::uint8_t>(y);
      for (int x = 0; x < w; ++x)
        if (keep[l[x]]) p[x] = 255;
    }
  }
  cv::dilate(protect, protect, cv::Mat::ones(k, k, CV_8U));
  return protect;
}

// Signed distance to the half-opaque outline (positive inside), blurred.
cv::Mat blurred_signed_distance(const cv::Mat& a8) {
  const cv::Mat m = alpha_where(a8, [](float a) { return a >= 0.5f; });
  cv::Mat sd, d_out;
  cv::distanceTransform(m, sd, cv::DIST_L2, 5);
  cv::distanceTransform(~m, d_out, cv::DIST_L2, 5);
  cv::subtract(sd, d_out, sd);  // the inner distance becomes the signed one in place
  cv::GaussianBlur(sd, sd, cv::Size(0, 0), RESHAPE_SD_SIGMA);
  return sd;
}

}  // namespace

cv::Mat _reshape_solid_edges(const cv::Mat& img, const cv::Mat& bgra, const FaceBox& face_box,
                             const cv::Mat& hair_region) {
  const int h = img.rows, w = img.cols;
  if (std::min(h, w) < 40) return bgra;
  const cv::Mat a8 = alpha_of(bgra);
  const cv::Mat band = alpha_where(a8, [](float a) { return a > 0.01f && a < 0.99f; });
  if (cv::countNonZero(band) == 0) return bgra;

  // The weight of the synthetic edge: rising below the chin over `ramp` rows,
  // on the pixels near the band that the hair protection spares.
  const cv::Rect f = working_face_box(face_box, h, w);
  const int chin_y = std::min(h, chin_line(f));
  const int ramp = std::max(2, trunc_to_int(0.15 * f.height));
  std::vector<float> row_weight(h);
  for (int y = 0; y < h; ++y)
    row_weight[y] = std::clamp(static_cast<float>(y - chin_y) / static_cast<float>(ramp), 0.0f, 1.0f);

  const int k = _odd_kernel(static_cast<double>(round_half_even(9 * _edge_scale(h, w))), 5);
  const cv::Mat visible = alpha_where(a8, [](float a) { return a > 0.01f; });
  cv::Mat reshaped;
  cv::dilate(band, reshaped, cv::Mat::ones(9, 9, CV_8U));
  reshaped &= ~hair_protection(img, visible, hair_region, k);
  float max_w = 0.0f;
  for (int y = 0; y < h; ++y)
    if (row_weight[y] > max_w && cv::countNonZero(reshaped.row(y)) > 0) max_w = row_weight[y];
  if (max_w <= 0.001) return bgra;

  // Synthetic edge from the signed distance to the half-opaque outline.
  const cv::Mat sd = blurred_signed_distance(a8);
  const float ramp_half = static_cast<float>(RESHAPE_RAMP_HALF);

  cv::Mat u = a8.clone();
  for (int y = 0; y < h; ++y) {
    const float wy = row_weight[y];
    if (wy == 0.0f) continue;  // untouched pixels keep their 8-bit alpha exactly
    const std::uint8_t* rr = reshaped.ptr<std::uint8_t>(y);
    const float* sr = sd.ptr<float>(y);
    std::uint8_t* ur = u.ptr<std::uint8_t>(y);
    for (int x = 0; x < w; ++x) {
      if (!rr[x]) continue;
      const float ax = static_cast<float>(ur[x]) / 255.0f;
      const float t = std::clamp(sr[x] / ramp_half + 0.5f, 0.0f, 1.0f);
      const float shape = t * t * (3.0f - 2.0f * t);
      const float v = std::clamp(ax * (1.0f - wy) + shape * wy, 0.0f, 1.0f);
      ur[x] = trunc_u8(v * 255.0f);
    }
  }
  return with_alpha(bgra, u);
}

}  // namespace tessaly
