// Refinement of a region the user marked on a cutout: a foreground likeness
// map from samples around and inside the mark, closed-form matting of the
// mark's box when it can be had, else a direct fill from the map; the
// semi-transparent edge is recoloured in both cases.
#include "app/core/background/internal.h"

#include "app/core/background/sample_stats.h"
#include "app/core/matting/matting.h"
#include "app/utils/numeric.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tessaly {

namespace {

constexpr int MIN_SAMPLES = 16;   // backdrop or person samples needed for any estimate
constexpr float HOLE_MAP = 0.3f;  // opaque marked pixels below this likeness are backdrop

// Pulls one channel of an n x 1 CV_32FC3 sample set into floats for the median and percentile
// helpers.
std::vector<float> channel_of(const cv::Mat& pix, int ch) {
  std::vector<float> v(static_cast<size_t>(pix.rows));
  for (int i = 0; i < pix.rows; ++i) v[static_cast<size_t>(i)] = pix.at<cv::Vec3f>(i)[ch];
  return v;
}

// BGR float rows (n × 1, CV_32FC3) of the base at the mask's pixels.
cv::Mat pixels_at(const cv::Mat& base_bgr, const cv::Mat& mask) {
  // The 8-bit values widen to float unchanged, and the final Mat copies the vector, so the result
  // outlives it.
  std::vector<cv::Vec3f> v;
  for (int y = 0; y < mask.rows; ++y) {
    const std::uint8_t* m = mask.ptr<std::uint8_t>(y);
    const cv::Vec3b* p = base_bgr.ptr<cv::Vec3b>(y);
    for (int x = 0; x < mask.cols; ++x)
      if (m[x]) v.emplace_back(p[x][0], p[x][1], p[x][2]);
  }
  return cv::Mat(v, true);
}

cv::Mat dilate_ellipse(const cv::Mat& mask01, int radius) {
  cv::Mat out;
  // The kernel side is 2 * radius + 1: radius 8 gives 17 x 17, and radius 0 leaves the mask
  // unchanged.
  cv::dilate(mask01, out, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * radius + 1, 2 * radius + 1)));
  return out;
}

// Bounding box of a mask's nonzero pixels grown by `grow` and clamped; empty when none.
cv::Rect grown_box(const cv::Mat& mask, int grow) {
  // Example: bounds (10, 20, 5, 5) grown by 2 in a 100 x 100 mask give (8, 18, 9, 9).
  const cv::Rect b = cv::boundingRect(mask);
  if (b.empty()) return b;
  const int x0 = std::max(0, b.x - grow), y0 = std::max(0, b.y - grow);
  const int x1 = std::min(mask.cols, b.x + b.width + grow), y1 = std::min(mask.rows, b.y + b.height + grow);
  return cv::Rect(x0, y0, x1 - x0, y1 - y0);
}

// Opaque marked pixels that look like the backdrop become 0, the one-pixel
// rim of each such hole takes the sigma-1 blur of the result.
void clear_holes(cv::Mat& new_alpha, const cv::Mat& zone_hole) {
  if (cv::countNonZero(zone_hole) == 0) return;
  // Zeroing comes before the blur, so the rim's blurred values are pulled toward the new zeros.
  new_alpha.setTo(0.0f, zone_hole);
  cv::Mat feather, eroded;
  cv::GaussianBlur(new_alpha, feather, cv::Size(0, 0), 1.0);
  cv::erode(zone_hole, eroded, cv::Mat::ones(3, 3, CV_8U));
  // Only the hole's outer one-pixel rim, the hole minus its 3 x 3 erosion, takes the blur; the
  // interior stays 0.
  feather.copyTo(new_alpha, zone_hole & ~eroded);
}

// Copy of img whose band pixels inside box take new_bgr × mix + img × (1 − mix).
cv::Mat recolour_band(const cv::Mat& img, const cv::Mat& a8, const cv::Mat& band, const cv::Rect& box,
                      const cv::Mat& new_bgr_box) {
  // Working on a clone leaves every pixel outside the band at its original colour.
  cv::Mat out = img.clone();
  for (int y = box.y; y < box.y + box.height; ++y) {
    const std::uint8_t* b = band.ptr<std::uint8_t>(y);
    const std::uint8_t* a = a8.ptr<std::uint8_t>(y);
    cv::Vec3b* o = out.ptr<cv::Vec3b>(y);
    const cv::Vec3b* s = img.ptr<cv::Vec3b>(y);
    // The new colours are indexed relative to the box, so that Mat must be box-sized.
    const cv::Vec3f* n = new_bgr_box.ptr<cv::Vec3f>(y - box.y);
    for (int x = box.x; x < box.x + box.width; ++x) {
      if (!b[x]) continue;
      // Alpha 100 gives (100 - 38) / 120 ≈ 0.52; alpha 50 gives 0.1, which is raised to the 0.15
      // floor.
      const float mix = recolour_mix<float>(a[x]);
      const float inv = 1.0f - mix;
      for (int ch = 0; ch < 3; ++ch) {
        const float v = n[x - box.x][ch] * mix + static_cast<float>(s[x][ch]) * inv;
        o[x][ch] = trunc_u8(v);
      }
    }
  }
  return out;
}

// Both ends are exclusive: (13, 250) selects 14..249.
cv::Mat range_mask(const cv::Mat& a8, int lo_excl, int hi_excl) {
  return (a8 > lo_excl) & (a8 < hi_excl);
}

}  // namespace

cv::Mat _marked_alpha_map(const cv::Mat& base_bgr, const cv::Mat& fg_pix, const cv::Mat& bg_pix, double k) {
  double contrast[3];
  // Per channel, the gap between the person and backdrop sample medians measures how well that
  // channel alone separates them.
  for (int ch = 0; ch < 3; ++ch)
    contrast[ch] = std::abs(median_of(channel_of(fg_pix, ch)) - median_of(channel_of(bg_pix, ch)));
  const int kc = static_cast<int>(std::max_element(contrast, contrast + 3) - contrast);  // first on ties
  // The 30th percentile of the person samples and the 70th of the backdrop samples keep both
  // anchors away from outliers.
  const double fc = percentile_of(channel_of(fg_pix, kc), 30.0);
  const double bc = percentile_of(channel_of(bg_pix, kc), 70.0);

  cv::Mat alpha_map(base_bgr.size(), CV_32F);
  // The map is linear with backdrop at 0 and person at 1, and a negative denominator also works.
  // Example: bc 200, fc 60 and a pixel of 130 give (130 - 200) / (60 - 200) = 0.5.
  if (contrast[kc] >= 40.0 && std::abs(fc - bc) > 0.001) {
    const float fcf = static_cast<float>(fc), bcf = static_cast<float>(bc);
    const float den = fcf - bcf;
    for (int y = 0; y < base_bgr.rows; ++y) {
      const cv::Vec3b* p = base_bgr.ptr<cv::Vec3b>(y);
      float* m = alpha_map.ptr<float>(y);
      for (int x = 0; x < base_bgr.cols; ++x) m[x] = std::clamp((static_cast<float>(p[x][kc]) - bcf) / den, 0.0f, 1.0f);
    }
    return alpha_map;
  }

  // Distance from the backdrop's mean colour in Lab, smoothstep between lo and hi.
  cv::Mat base_lab;
  cv::cvtColor(base_bgr, base_lab, cv::COLOR_BGR2Lab);
  cv::Mat bg8;
  // cvtColor of 8-bit input yields Lab scaled to 0..255, the same scale as base_lab, so the
  // distances are comparable.
  bg_pix.convertTo(bg8, CV_8U);  // the samples are whole 0..255 values
  cv::Mat bg_lab;
  cv::cvtColor(bg8, bg_lab, cv::COLOR_BGR2Lab);
  const int n = bg_lab.rows;
  double mean[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i)
    for (int ch = 0; ch < 3; ++ch) mean[ch] += bg_lab.at<cv::Vec3b>(i)[ch];
  // n is the backdrop sample count, which the callers keep at or above MIN_SAMPLES, so the
  // division is not by zero.
  for (double& m : mean) m /= n;
  const float meanf[3] = {static_cast<float>(mean[0]), static_cast<float>(mean[1]), static_cast<float>(mean[2])};
  auto dist = [&](const cv::Vec3b& p) {
    float s = 0.0f;
    for (int ch = 0; ch < 3; ++ch) {
      const float d = static_cast<float>(p[ch]) - meanf[ch];
      s += d * d;
    }
    return std::sqrt(s);
  };
  std::vector<double> d(static_cast<size_t>(n));
  double dmean = 0.0;
  for (int i = 0; i < n; ++i) dmean += d[static_cast<size_t>(i)] = dist(bg_lab.at<cv::Vec3b>(i));
  dmean /= n;
  double var = 0.0;
  for (double v : d) var += (v - dmean) * (v - dmean);
  const double dstd = std::sqrt(var / n);
  const double lo = dmean + k * dstd;
  // The span is never below 6: for lo under 12, lo + 6 wins. Example: mean 10, spread 4, k 2 give
  // lo 18, hi 27, and a distance of 22.5 maps to t = 0.5.
  const double hi = std::max(1.5 * lo, lo + 6.0);
  const float lof = static_cast<float>(lo), span = static_cast<float>(hi - lo);
  for (int y = 0; y < base_lab.rows; ++y) {
    const cv::Vec3b* p = base_lab.ptr<cv::Vec3b>(y);
    float* m = alpha_map.ptr<float>(y);
    for (int x = 0; x < base_lab.cols; ++x) {
      const float t = std::clamp((dist(p[x]) - lof) / span, 0.0f, 1.0f);
      // Smoothstep 3t² − 2t³ makes the map flat at both ends instead of having corners.
      m[x] = t * t * (3.0f - 2.0f * t);
    }
  }
  return alpha_map;
}

MarkedRefinement refine_marked_region(const cv::Mat& cutout_bgra, const cv::Mat& mark_mask, const cv::Mat& base_bgr,
                                      int dilate_px, double k) {
  if (cutout_bgra.type() != CV_8UC4) throw std::invalid_argument("抠图结果必须是 8 位四通道 (BGRA) 图像");
  if (mark_mask.type() != CV_8UC1 || mark_mask.size() != cutout_bgra.size())
    throw std::invalid_argument("标记区域的尺寸与抠图结果不一致");
  if (dilate_px < 0) throw std::invalid_argument("标记区域的扩展宽度不能为负数");
  if (!std::isfinite(k)) throw std::invalid_argument("标记区域的前景系数必须是有限数");
  cv::Mat alpha;
  cv::extractChannel(cutout_bgra, alpha, 3);
  // A base of another size yields the alpha unchanged with no colour fix, before the base's type
  // is checked.
  if (base_bgr.size() != cutout_bgra.size()) return {alpha, cv::Mat()};
  if (base_bgr.type() != CV_8UC3) throw std::invalid_argument("原图必须是 8 位三通道 (BGR) 图像");

  const cv::Mat mark = mark_mask > 0;
  if (cv::countNonZero(mark) == 0) return {alpha, cv::Mat()};

  // The ring around the mark, dilate_px wide, is where backdrop samples are looked for first.
  const cv::Mat ring = dilate_ellipse(mark, dilate_px) & ~mark;
  const cv::Mat transparent = alpha < 32;
  cv::Mat bg_px = ring & transparent;
  // When too few transparent pixels lie in the ring, the transparent pixels inside the mark serve
  // as backdrop samples.
  if (cv::countNonZero(bg_px) < MIN_SAMPLES) bg_px = mark & transparent;
  if (cv::countNonZero(bg_px) < MIN_SAMPLES) return {alpha, cv::Mat()};

  const cv::Mat fg_px = mark & (alpha >= 242);
  // With too few opaque samples, the whole mark is treated as backdrop and cleared.
  if (cv::countNonZero(fg_px) < MIN_SAMPLES) {
    alpha.setTo(0, mark);
    return {alpha, cv::Mat()};
  }

  const cv::Mat alpha_map = _marked_alpha_map(base_bgr, pixels_at(base_bgr, fg_px), pixels_at(base_bgr, bg_px), k);

  if (auto matted = _matting_refine_marked(alpha, mark, base_bgr, alpha_map, dilate_px)) return *matted;

  // Direct fill from the likeness map.
  cv::Mat new_alpha;
  alpha.convertTo(new_alpha, CV_32F);
  cv::Mat filled = alpha_map * 255.0f;
  // Only marked pixels already partly transparent (14..249) take the map; opaque and nearly clear
  // pixels keep their alpha.
  filled.copyTo(new_alpha, mark & range_mask(alpha, 13, 250));
  const cv::Mat zone_hole = mark & (alpha >= 250) & (alpha_map < HOLE_MAP);
  const bool has_hole = cv::countNonZero(zone_hole) > 0;
  if (has_hole) new_alpha.setTo(0.0f, zone_hole);
  cv::Mat feather;
  cv::GaussianBlur(new_alpha, feather, cv::Size(0, 0), 1.0);
  // The mask is built from new_alpha after the fill, so pixels the fill moved into 14..249 are
  // feathered too.
  feather.copyTo(new_alpha, mark & (new_alpha > 13.0f) & (new_alpha < 250.0f));
  if (has_hole) {
    cv::Mat eroded;
    cv::erode(zone_hole, eroded, cv::Mat::ones(3, 3, CV_8U));
    // As in clear_holes, only the hole's one-pixel rim takes the blur, which here was taken after
    // the fill and the zeroing.
    feather.copyTo(new_alpha, zone_hole & ~eroded);
  }
  new_alpha = cv::min(cv::max(new_alpha, 0.0f), 255.0f);
  const cv::Mat fix = _decontaminate_marked(base_bgr, new_alpha, mark);
  return {to_u8_trunc(new_alpha), fix};
}

std::optional<MarkedRefinement> _matting_refine_marked(const cv::Mat& alpha, const cv::Mat& mark,
                                                       const cv::Mat& base_bgr, const cv::Mat& alpha_map,
                                                       int dilate_px) {
  // Any exception inside ends as nullopt with a warning, so the caller falls back to the direct
  // fill.
  try {
    const int h = alpha.rows, w = alpha.cols;
    if (h < 8 || w < 8) return std::nullopt;
    const cv::Mat mk = mark > 0;
    const cv::Mat region = dilate_ellipse(mk, dilate_px);
    const cv::Mat ring = region & ~mk;
    // Known backdrop: transparent ring pixels, plus marked pixels that are already nearly clear.
    const cv::Mat bg_known = (ring & (alpha < 32)) | (mk & (alpha < 13));
    // Opaque marked pixels that look like backdrop are left out of both known sets, so the solve
    // decides them as unknowns.
    const cv::Mat fg_known = mk & (alpha >= 250) & (alpha_map >= HOLE_MAP);
    const cv::Mat unk = region & ~bg_known & ~fg_known;
    const int n_unk = cv::countNonZero(unk);
    if (cv::countNonZero(fg_known) < MIN_SAMPLES || cv::countNonZero(bg_known) < MIN_SAMPLES || n_unk < 8 ||
        n_unk > TILE_MAX_UNK)
      return std::nullopt;

    // The mark lies inside the region and the region inside the box, so the box loop below reaches
    // every pixel of the zone and the band.
    const cv::Rect box = grown_box(region, 2);
    if (box.height > MAX_MATTING_EDGE || box.width > MAX_MATTING_EDGE) return std::nullopt;

    cv::Mat rgb8, img_rgb;
    cv::cvtColor(base_bgr(box), rgb8, cv::COLOR_BGR2RGB);
    rgb8.convertTo(img_rgb, CV_64F, 1.0 / 255.0);
    // The trimap is 0 for backdrop, 1 for known person and 128 / 255 ≈ 0.5 for unknown after the
    // division.
    cv::Mat trimap(box.size(), CV_64F, cv::Scalar(0.0));
    trimap.setTo(255.0, fg_known(box));
    trimap.setTo(128.0, unk(box));
    trimap /= 255.0;

    cv::Mat a_roi = estimate_alpha_cf(img_rgb, trimap);
    // The conversion guarantees the double type that the ptr<double> reads below depend on.
    a_roi.convertTo(a_roi, CV_64F);
    a_roi = cv::min(cv::max(a_roi, 0.0), 1.0);
    cv::Mat fg_rgb = estimate_foreground_ml(img_rgb, a_roi, 0.005);
    fg_rgb.convertTo(fg_rgb, CV_32F);
    fg_rgb = cv::min(cv::max(fg_rgb, 0.0f), 1.0f);
    cv::Mat fg_bgr;
    cv::cvtColor(fg_rgb, fg_bgr, cv::COLOR_RGB2BGR);
    // The result is BGR on 0..255 float, the form recolour_band blends with.
    fg_bgr *= 255.0f;

    cv::Mat new_alpha;
    alpha.convertTo(new_alpha, CV_32F);
    // As in the direct fill, only the partly transparent marked pixels take the solved alpha.
    const cv::Mat zone = mk & range_mask(alpha, 13, 250);
    for (int y = box.y; y < box.y + box.height; ++y) {
      const std::uint8_t* z = zone.ptr<std::uint8_t>(y);
      const double* a = a_roi.ptr<double>(y - box.y);
      float* n = new_alpha.ptr<float>(y);
      for (int x = box.x; x < box.x + box.width; ++x)
        if (z[x]) n[x] = static_cast<float>(255.0 * a[x - box.x]);
    }
    clear_holes(new_alpha, mk & (alpha >= 250) & (alpha_map < HOLE_MAP));
    const cv::Mat a8 = to_u8_trunc(new_alpha);  // clamps to 0..255 and truncates

    const cv::Mat band = mk & range_mask(a8, RECOLOUR_MIN_ALPHA, RECOLOUR_MAX_ALPHA);
    // With no semi-transparent marked pixels, no colour fix is returned.
    if (cv::countNonZero(band) == 0) return MarkedRefinement{a8, cv::Mat()};
    return MarkedRefinement{a8, recolour_band(base_bgr, a8, band, box, fg_bgr)};
  } catch (...) {
    warn_fallback("matting the marked region", "the direct fill takes over");
    return std::nullopt;
  }
}

cv::Mat _decontaminate_marked(const cv::Mat& img, const cv::Mat& alpha, const cv::Mat& mark) {
  const cv::Mat a8 = to_u8_trunc(alpha);
  const cv::Mat band = (mark > 0) & range_mask(a8, RECOLOUR_MIN_ALPHA, RECOLOUR_MAX_ALPHA);
  if (cv::countNonZero(band) == 0) return cv::Mat();

  const cv::Mat fg_keep = a8 >= RECOLOUR_MAX_ALPHA;
  // Only opaque pixels keep their colour as inpainting sources; the rest are zeroed and masked.
  cv::Mat src = cv::Mat::zeros(img.size(), img.type());
  img.copyTo(src, fg_keep);
  const cv::Mat m = ~fg_keep;  // 255 outside the opaque area

  // Growing the box by 12 gives the inpainting opaque neighbours around the band.
  const cv::Rect box = grown_box(band, 12);
  cv::Mat mroi, est;
  // Dilating the non-opaque mask makes the inpainted area reach one pixel into the opaque region,
  // so colours come from one pixel further inside.
  cv::dilate(m(box), mroi, cv::Mat::ones(3, 3, CV_8U));
  cv::inpaint(src(box), mroi, est, 3, cv::INPAINT_TELEA);
  cv::Mat est_f;
  est.convertTo(est_f, CV_32F);
  // The inpainted estimate is box-sized, matching the box-relative indexing of recolour_band.
  return recolour_band(img, a8, band, box, est_f);
}

}  // namespace tessaly
