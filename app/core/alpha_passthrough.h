// Colour steps run on the blue, green and red of a four-channel cutout and
// hand the alpha through untouched.
#pragma once

#include <opencv2/core.hpp>

namespace tessaly {

// True for a three-dimensional image with four channels (BGRA).
inline bool is_bgra(const cv::Mat& img) {
  return img.dims == 2 && img.channels() == 4;
}

// A contiguous BGR copy of a BGRA image's first three channels.
cv::Mat colour_channels(const cv::Mat& bgra);

// A copy of `bgra` whose B, G and R are taken from `bgr` wherever alpha is
// above 0; transparent pixels keep their stored colour, alpha is unchanged.
cv::Mat with_visible_colour(const cv::Mat& bgra, const cv::Mat& bgr);

}  // namespace tessaly
