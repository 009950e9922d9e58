// Retouching: blemish removal, whitening, under-eye lightening and skin
// softening of a slot's photo or cutout.
//
// Stateless functions over 8-bit BGR images; apply_beautify_pipeline also
// takes BGRA and keeps its alpha. A step with nothing to do returns its input
// itself; the pipeline always returns a new image, never sharing pixels with
// its input (callers draw on the rendered photo). No function modifies its
// input, except that the pipeline reuses the pixels of an image handed over
// to it that nothing else shares (see below).
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <optional>

namespace tessaly {

// The retouch settings of one slot. Strengths are the panel's slider values
// (0 = off), divided by 100 inside the operations.
struct BeautifyParams {
  double white = 0.0;         // 0..100
  double soften = 0.0;        // 0..100
  double dark_circles = 0.0;  // 0..100
  cv::Mat blemish_mask;       // 8-bit, 255 where painted; empty = none
  int blemish_radius = 8;     // inpainting radius in pixels
};

// Blemishes, whitening, under-eye lightening (only with a face box, in the
// image's pixels) and softening, in this order. BGR in, BGR out; BGRA in,
// BGRA out with the colour replaced only where alpha is above 0. A blemish
// mask of another size than the image, or not 8-bit single-channel, is ignored.
cv::Mat apply_beautify_pipeline(const cv::Mat& img, double white = 0.0, double soften = 0.0, double dark_circles = 0.0,
                                const std::optional<cv::Rect>& face_box = std::nullopt,
                                const cv::Mat& blemish_mask = cv::Mat(), int blemish_radius = 8);
cv::Mat apply_beautify_pipeline(const cv::Mat& img, const BeautifyParams& params,
                                const std::optional<cv::Rect>& face_box);
// The face box of the under-eye step, asked for when that step comes (only
// with dark_circles above 0), so that a face search started beforehand runs
// beside the blemish and whitening steps. Empty: no face box.
using FaceBoxSource = std::function<std::optional<cv::Rect>()>;
// With a face box source. An `img` handed over with std::move whose pixels
// nothing else shares is reused: a three-channel one is retouched in place,
// and one with nothing to do comes back itself (no copy). Every other input
// is left untouched as above.
cv::Mat apply_beautify_pipeline(cv::Mat img, const BeautifyParams& params, const FaceBoxSource& face_box);

// Telea inpainting of the mask grown by one pixel, radius at least 3. Returns
// img itself without a mask, with an all-zero mask, or with a mask that is
// not an 8-bit single-channel image of img's size.
cv::Mat inpaint_blemishes(const cv::Mat& img, const cv::Mat& mask, int radius = 8);
// Logarithmic brightening curve: ln(1 + f (e - 1)(1 + strength / 200)) of f = v / 255.
cv::Mat whiten(const cv::Mat& img, double strength = 0.0);
// Lifts the dark tones of skin inside two feathered ellipses below the eyes
// of the face box; img itself when strength is not above 0, or without a face
// box, or with one under 20 pixels on a side.
cv::Mat lighten_dark_circles(const cv::Mat& img, const std::optional<cv::Rect>& face_box, double strength = 0.0);
// Skin-masked smoothing keeping 1 - 0.6 k of the positive detail.
cv::Mat soften_skin(const cv::Mat& img, double strength = 0.0);

}  // namespace tessaly
