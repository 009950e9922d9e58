// Colour correction: a slot's colour settings turned into pixels.
//
// Stateless functions over 8-bit BGR images; apply_color_pipeline also takes
// BGRA and keeps its alpha. A step with nothing to do (zero brightness and
// contrast, zero saturation, sharpening not above 0) returns its input
// itself, so a BGR photo with every setting off leaves the pipeline as the
// very image it entered. A strength that is not a finite number counts as 0
// (off). No function modifies its input.
#pragma once

#include <opencv2/core.hpp>

namespace tessaly {

// The colour settings of one slot. Strengths are the panel's slider values
// (0 = off), divided by 100 inside the operations.
struct ColorParams {
  double brightness = 0.0;  // -100..100
  double contrast = 0.0;    // -100..100
  double saturation = 0.0;  // -100..100
  double sharpen = 0.0;     // 0..100
  bool white_balance = false;
  bool skin_correct = false;
  bool auto_color = false;
  bool auto_brightness = false;
};

// Mean skin colour (B, G, R) that skin_correct aims at.
inline constexpr double SKIN_TARGET_BGR[3] = {140.0, 170.0, 200.0};

// The whole colour pass: automatic corrections (auto_color alone runs the
// automatic brightness and overrides the other three switches; else white
// balance, skin correction, automatic brightness in this order), then
// brightness and contrast, saturation and sharpening. BGR in, BGR out; BGRA
// in, BGRA out with the colour replaced only where alpha is above 0 (the
// statistics still cover every pixel).
cv::Mat apply_color_pipeline(const cv::Mat& img, const ColorParams& params = {});

// v -> v * (1 + c) + b - 127 * c, with b = brightness / 100 * 127 and
// c = contrast / 100, to the nearest integer and saturated to 0..255.
cv::Mat adjust_brightness_contrast(const cv::Mat& img, double brightness = 0.0, double contrast = 0.0);
// HSV saturation times 1 + saturation / 100, clipped and truncated.
cv::Mat adjust_saturation(const cv::Mat& img, double saturation = 0.0);
// Grey world: each channel with a mean above 0 is scaled to the mean grey.
cv::Mat auto_white_balance(const cv::Mat& img);
// Shifts every channel by 0.6 * (target - mean luma), limited to ±max_delta;
// unchanged (a copy) when the mean luma is at most 1.
cv::Mat auto_brightness_correct(const cv::Mat& img, double target = 140.0, double max_delta = 30.0);
// 255 on skin-coloured pixels after a 5 x 5 elliptic opening.
cv::Mat skin_mask(const cv::Mat& img);
// One gain per channel (0.6..1.6) moving the mean skin colour toward
// SKIN_TARGET_BGR, applied to the whole image; white balance instead when
// fewer than 100 skin pixels are found.
cv::Mat skin_correct(const cv::Mat& img);
// Automatic brightness with target 140 and largest shift 30.
cv::Mat auto_color_correct(const cv::Mat& img);
// Unsharp mask: img * (1 + k) - blur * k with k = amount / 100, blur sigma 3.
cv::Mat sharpen(const cv::Mat& img, double amount = 0.0);

}  // namespace tessaly
