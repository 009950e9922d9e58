// The numeric rules the image code shares: rounding half to even, float to
// 8-bit by clamping and truncating toward zero, floor division.
//
// cv::Mat::convertTo(CV_8U) and cv::saturate_cast round to nearest; wherever
// a computation says "truncate", use these instead.
#pragma once

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>

namespace tessaly {

// Rounds half to even (10.5 -> 10, 11.5 -> 12), as the default FP rounding mode does.
inline long long round_half_even(double v) {
  return std::llrint(v);
}

// Truncates toward zero (-3.7 -> -3).
inline long long trunc_int(double v) {
  return static_cast<long long>(std::trunc(v));
}
// The same as an int, for values known to fit (pixel positions and sizes).
inline int trunc_to_int(double v) {
  return static_cast<int>(trunc_int(v));
}

// Clamps to 0..255 and truncates toward zero; NaN gives 0.
inline std::uint8_t trunc_u8(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<std::uint8_t>(v);
}
inline std::uint8_t trunc_u8(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

// Floor division and the matching non-negative remainder for b > 0.
inline long long floor_div(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
inline long long floor_mod(long long a, long long b) {
  return a - floor_div(a, b) * b;
}

// Element-wise float (CV_32F or CV_64F, any channel count) to CV_8U with
// clamping to 0..255 and truncation toward zero.
cv::Mat to_u8_trunc(const cv::Mat& src);

}  // namespace tessaly
