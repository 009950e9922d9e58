#include "app/core/color.h"

#include "app/core/alpha_passthrough.h"
#include "app/core/image_regions.h"
#include "app/core/skin_range.h"
#include "app/utils/numeric.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tessaly {

namespace {

constexpr double BRIGHTNESS_PIVOT = 127.0;
constexpr double BRIGHTNESS_STEP = 0.6;
constexpr double BRIGHTNESS_TARGET = 140.0;
constexpr double BRIGHTNESS_MAX_SHIFT = 30.0;
constexpr int MIN_SKIN_PIXELS = 100;
constexpr double SKIN_GAIN_MIN = 0.6;
constexpr double SKIN_GAIN_MAX = 1.6;
constexpr double SHARPEN_SIGMA = 3.0;

// One table of 256 entries per channel (B, G, R).
using ChannelTables = std::array<std::array<std::uint8_t, 256>, 3>;

ChannelTables identity_tables() {
  ChannelTables t;
  for (auto& channel : t)
    for (int v = 0; v < 256; ++v) channel[v] = static_cast<std::uint8_t>(v);
  return t;
}

// `first`, then `second`: a chain of per-channel 8-bit steps is one table.
ChannelTables followed_by(const ChannelTables& first, const ChannelTables& second) {
  ChannelTables t;
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) t[c][v] = second[c][first[c][v]];
  return t;
}

// The same table (1 x 256, 8-bit) on all three channels.
ChannelTables same_on_all(const cv::Mat& lut) {
  ChannelTables t;
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) t[c][v] = lut.at<std::uint8_t>(v);
  return t;
}

// Channel c maps v to trunc(clip(v * gain[c])).
ChannelTables gain_tables(const std::array<float, 3>& gain) {
  ChannelTables t;
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) t[c][v] = trunc_u8(static_cast<float>(v) * gain[c]);
  return t;
}

void apply_tables_rows(const cv::Mat& img, const ChannelTables& t, cv::Mat& out, const cv::Range& r) {
  for (int y = r.start; y < r.end; ++y) {
    const std::uint8_t* s = img.ptr<std::uint8_t>(y);
    std::uint8_t* d = out.ptr<std::uint8_t>(y);
    for (int x = 0; x < img.cols; ++x, s += 3, d += 3) {
      d[0] = t[0][s[0]];
      d[1] = t[1][s[1]];
      d[2] = t[2][s[2]];
    }
  }
}

// cv::LUT with a three-channel table, which OpenCV runs slowly. `out` may be `img`.
void apply_tables(const cv::Mat& img, const ChannelTables& t, cv::Mat& out) {
  if (out.empty()) out.create(img.size(), CV_8UC3);
  cv::parallel_for_(cv::Range(0, img.rows), [&](const cv::Range& r) { apply_tables_rows(img, t, out, r); });
}

cv::Mat apply_tables(const cv::Mat& img, const ChannelTables& t) {
  cv::Mat out;
  apply_tables(img, t, out);
  return out;
}

// Mean of each of the three channels of t(img) over the pixels where `mask`
// is non-zero (all pixels without a mask), as single-precision values.
std::array<float, 3> channel_means(const cv::Mat& img, const ChannelTables& t, const cv::Mat& mask = cv::Mat()) {
  std::vector<cv::Vec4d> rows(img.rows);  // B, G, R sums and the pixel count
  cv::parallel_for_(cv::Range(0, img.rows), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      const std::uint8_t* p = img.ptr<std::uint8_t>(y);
      std::int64_t b = 0, g = 0, red = 0, n = img.cols;
      if (mask.empty()) {
        for (int x = 0; x < img.cols; ++x, p += 3) {
          b += t[0][p[0]];
          g += t[1][p[1]];
          red += t[2][p[2]];
        }
      } else {
        const std::uint8_t* m = mask.ptr<std::uint8_t>(y);
        n = 0;
        for (int x = 0; x < img.cols; ++x, p += 3) {
          const int in = m[x] != 0;
          b += t[0][p[0]] * in;
          g += t[1][p[1]] * in;
          red += t[2][p[2]] * in;
          n += in;
        }
      }
      rows[y] = cv::Vec4d(double(b), double(g), double(red), double(n));
    }
  });
  cv::Vec4d total;
  for (const cv::Vec4d& r : rows) total += r;
  if (total[3] == 0) return {0.0f, 0.0f, 0.0f};
  return {static_cast<float>(total[0] / total[3]), static_cast<float>(total[1] / total[3]),
          static_cast<float>(total[2] / total[3])};
}

// Mean of 0.299 R + 0.587 G + 0.114 B over t(img), each pixel's luma in
// 32-bit float.
float mean_luma(const cv::Mat& img, const ChannelTables& t) {
  std::array<float, 256> wr{}, wg{}, wb{};
  for (int v = 0; v < 256; ++v) {
    wr[v] = 0.299f * static_cast<float>(t[2][v]);
    wg[v] = 0.587f * static_cast<float>(t[1][v]);
    wb[v] = 0.114f * static_cast<float>(t[0][v]);
  }
  std::vector<double> row_sums(img.rows, 0.0);
  cv::parallel_for_(cv::Range(0, img.rows), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      const std::uint8_t* p = img.ptr<std::uint8_t>(y);
      double s = 0.0;
      for (int x = 0; x < img.cols; ++x, p += 3) {
        const float lum = wr[p[2]] + wg[p[1]];
        s += static_cast<double>(lum + wb[p[0]]);
      }
      row_sums[y] = s;
    }
  });
  double total = 0.0;
  for (double s : row_sums) total += s;
  return static_cast<float>(total / static_cast<double>(img.total()));
}

// ---- Each correction as tables, its statistics taken over t(img).

ChannelTables white_balance_tables(const cv::Mat& img, const ChannelTables& t) {
  const std::array<float, 3> avg = channel_means(img, t);
  const float grey = (avg[0] + avg[1] + avg[2]) / 3.0f;
  std::array<float, 3> gain{1.0f, 1.0f, 1.0f};
  for (int c = 0; c < 3; ++c)
    if (avg[c] > 0.0f) gain[c] = grey / avg[c];
  return gain_tables(gain);
}

// Needs the image itself (its skin mask).
ChannelTables skin_tables(const cv::Mat& img) {
  const ChannelTables same = identity_tables();
  const cv::Mat mask = skin_mask(img);
  if (cv::countNonZero(mask) < MIN_SKIN_PIXELS) return white_balance_tables(img, same);
  const std::array<float, 3> avg = channel_means(img, same, mask);
  std::array<float, 3> gain{1.0f, 1.0f, 1.0f};
  for (int c = 0; c < 3; ++c) {
    if (!(avg[c] > 1.0f)) continue;
    double scale = SKIN_TARGET_BGR[c] / static_cast<double>(avg[c]);
    scale = std::min(scale, SKIN_GAIN_MAX);
    scale = std::max(scale, SKIN_GAIN_MIN);
    gain[c] = static_cast<float>(scale);
  }
  return gain_tables(gain);
}

ChannelTables brightness_shift_tables(const cv::Mat& img, const ChannelTables& t, double target, double max_delta) {
  const float m = mean_luma(img, t);
  if (!(m > 1.0f)) return identity_tables();
  double beta = (target - static_cast<double>(m)) * BRIGHTNESS_STEP;
  beta = std::min(beta, max_delta);
  beta = std::max(beta, -max_delta);
  const float shift = static_cast<float>(beta);
  cv::Mat lut(1, 256, CV_8U);
  for (int v = 0; v < 256; ++v) lut.at<std::uint8_t>(v) = trunc_u8(static_cast<float>(v) + shift);
  return same_on_all(lut);
}

// A strength that is not a finite number (a NaN from a broken caller) means
// "off": it would otherwise turn every pixel black or grey.
double off_unless_finite(double strength) {
  return std::isfinite(strength) ? strength : 0.0;
}

bool changes_brightness_contrast(double brightness, double contrast) {
  return brightness != 0.0 || contrast != 0.0;
}

// OpenCV's own scaling (nearest integer, saturated to 0..255) on a table of
// all 256 values: a result below 0 stays 0 rather than being mirrored.
cv::Mat brightness_contrast_lut(double brightness, double contrast) {
  const double b = brightness / 100.0 * BRIGHTNESS_PIVOT;
  const double c = contrast / 100.0;
  const double alpha = 1.0 + c;
  const double beta = b - BRIGHTNESS_PIVOT * c;
  cv::Mat identity(1, 256, CV_8U), lut;
  for (int v = 0; v < 256; ++v) identity.at<std::uint8_t>(v) = static_cast<std::uint8_t>(v);
  identity.convertTo(lut, CV_8U, alpha, beta);
  return lut;
}

std::array<std::uint8_t, 256> saturation_table(double saturation) {
  const float factor = static_cast<float>(1.0 + saturation / 100.0);
  std::array<std::uint8_t, 256> scaled;
  for (int v = 0; v < 256; ++v) scaled[v] = trunc_u8(static_cast<float>(v) * factor);
  return scaled;
}

// Rows r of `bgr` (in place) through HSV with the saturation mapped by `scaled`.
void saturate_rows(cv::Mat& bgr, const std::array<std::uint8_t, 256>& scaled, const cv::Range& r) {
  cv::Mat band = bgr.rowRange(r), hsv;
  cv::cvtColor(band, hsv, cv::COLOR_BGR2HSV);
  for (int y = 0; y < hsv.rows; ++y) {
    std::uint8_t* p = hsv.ptr<std::uint8_t>(y) + 1;
    for (int x = 0; x < hsv.cols; ++x, p += 3) *p = scaled[*p];
  }
  cv::cvtColor(hsv, band, cv::COLOR_HSV2BGR);
}

// Unsharp mask of `img` written to `out` (which may be `img`).
void sharpen_into(const cv::Mat& img, double amount, cv::Mat& out) {
  const double k = amount / 100.0;
  cv::Mat blur;
  cv::GaussianBlur(img, blur, cv::Size(0, 0), SHARPEN_SIGMA, SHARPEN_SIGMA, cv::BORDER_DEFAULT | cv::BORDER_ISOLATED);
  if (out.empty()) out.create(img.size(), img.type());
  for_row_bands(img.rows, [&](const cv::Range& r) {
    cv::Mat band = out.rowRange(r);
    cv::addWeighted(img.rowRange(r), 1.0 + k, blur.rowRange(r), -k, 0.0, band);
  });
}

}  // namespace

cv::Mat adjust_brightness_contrast(const cv::Mat& img, double brightness, double contrast) {
  brightness = off_unless_finite(brightness);
  contrast = off_unless_finite(contrast);
  if (!changes_brightness_contrast(brightness, contrast)) return img;
  cv::Mat out;
  cv::LUT(img, brightness_contrast_lut(brightness, contrast), out);
  return out;
}

cv::Mat adjust_saturation(const cv::Mat& img, double saturation) {
  saturation = off_unless_finite(saturation);
  if (saturation == 0.0) return img;
  cv::Mat out = copy_in_bands(img);
  const std::array<std::uint8_t, 256> scaled = saturation_table(saturation);
  for_row_bands(out.rows, [&](const cv::Range& r) { saturate_rows(out, scaled, r); });
  return out;
}

cv::Mat auto_white_balance(const cv::Mat& img) {
  return apply_tables(img, white_balance_tables(img, identity_tables()));
}

cv::Mat auto_brightness_correct(const cv::Mat& img, double target, double max_delta) {
  return apply_tables(img, brightness_shift_tables(img, identity_tables(), target, max_delta));
}

cv::Mat skin_mask(const cv::Mat& img) {
  return open_ellipse(skin_range_mask(img), 5);
}

cv::Mat skin_correct(const cv::Mat& img) {
  return apply_tables(img, skin_tables(img));
}

cv::Mat auto_color_correct(const cv::Mat& img) {
  return auto_brightness_correct(img, BRIGHTNESS_TARGET, BRIGHTNESS_MAX_SHIFT);
}

cv::Mat sharpen(const cv::Mat& img, double amount) {
  amount = off_unless_finite(amount);
  if (!(amount > 0.0)) return img;
  cv::Mat out;
  sharpen_into(img, amount, out);
  return out;
}

cv::Mat apply_color_pipeline(const cv::Mat& img, const ColorParams& params) {
  if (img.empty()) return img;
  const double brightness = off_unless_finite(params.brightness), contrast = off_unless_finite(params.contrast);
  const double saturation = off_unless_finite(params.saturation), sharpen_amount = off_unless_finite(params.sharpen);
  const bool white_balance = params.white_balance, skin_correct_on = params.skin_correct;
  const bool auto_color_on = params.auto_color, auto_brightness_on = params.auto_brightness;
  const bool four = is_bgra(img);
  const bool automatic = auto_color_on || white_balance || skin_correct_on || auto_brightness_on;
  if (!automatic && !changes_brightness_contrast(brightness, contrast) && saturation == 0.0 && !(sharpen_amount > 0.0))
    return four ? copy_in_bands(img) : img;  // nothing to do: the input, or an equal copy of a cutout
  // The automatic corrections and brightness/contrast each map every
  // channel through a table, so they gather into one table (`pending`) that
  // is applied once; their statistics are taken through the tables gathered
  // so far. Only the skin mask needs the corrected image itself. `work` is
  // the input until the first pass writes an image of our own.
  cv::Mat work = four ? colour_channels(img) : img;
  bool own = four;
  ChannelTables pending = identity_tables();
  bool any_pending = false;
  const auto gather = [&](const ChannelTables& t) {
    pending = any_pending ? followed_by(pending, t) : t;
    any_pending = true;
  };
  const auto apply_pending = [&] {
    cv::Mat out = own ? work : cv::Mat();
    apply_tables(work, pending, out);
    work = out;
    own = true;
    pending = identity_tables();
    any_pending = false;
  };

  if (auto_color_on) {
    gather(brightness_shift_tables(work, pending, BRIGHTNESS_TARGET, BRIGHTNESS_MAX_SHIFT));
  } else {
    if (white_balance) gather(white_balance_tables(work, pending));
    if (skin_correct_on) {
      if (any_pending) apply_pending();
      gather(skin_tables(work));
    }
    if (auto_brightness_on) gather(brightness_shift_tables(work, pending, BRIGHTNESS_TARGET, BRIGHTNESS_MAX_SHIFT));
  }
  if (changes_brightness_contrast(brightness, contrast))
    gather(same_on_all(brightness_contrast_lut(brightness, contrast)));

  if (saturation != 0.0) {
    // The tables and the saturation in one pass, band by band.
    const std::array<std::uint8_t, 256> scaled = saturation_table(saturation);
    cv::Mat out = own ? work : cv::Mat(work.size(), CV_8UC3);
    for_row_bands(work.rows, [&](const cv::Range& r) {
      if (any_pending)
        apply_tables_rows(work, pending, out, r);
      else if (out.data != work.data)
        work.rowRange(r).copyTo(out.rowRange(r));
      saturate_rows(out, scaled, r);
    });
    work = out;
    own = true;
    any_pending = false;
  } else if (any_pending) {
    apply_pending();
  }

  if (sharpen_amount > 0.0) {
    cv::Mat out = own ? work : cv::Mat();
    sharpen_into(work, sharpen_amount, out);
    work = out;
  }
  return four ? with_visible_colour(img, work) : work;
}

}  // namespace tessaly
