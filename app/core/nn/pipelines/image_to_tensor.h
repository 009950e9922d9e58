#pragma once
// Sampling a (possibly turned) rectangle of an 8-bit image into a float
// NHWC tensor, as the networks' input stages expect: the rectangle's corners
// go to the tensor's outer corners, sampling is bilinear straight from the
// image as given (no full-size copy), and 0..255 maps linearly to lo..hi.

#include <opencv2/core.hpp>

namespace tessaly::nn {

// A rectangle in pixels, turned by `rotation` radians about its centre
// (positive turns clockwise as seen on the screen, y pointing down).
struct RotatedRect {
  float cx = 0, cy = 0, width = 0, height = 0, rotation = 0;
};

enum class Border { zero, replicate };

// Writes th x tw x 3 floats (RGB order) to `out`. `img` is 8-bit with 1, 3
// or 4 channels; with 3 or 4 channels `bgr` tells whether they are in
// blue-green-red order. Throws cv::Exception on an unusable image.
void roi_to_tensor(const cv::Mat& img, const RotatedRect& roi, int tw, int th, float lo, float hi, Border border,
                   bool bgr, float* out);

// The whole image as a rectangle, grown on one axis to the tensor's aspect so
// that the picture keeps its shape and the rest is padding. pad_x and pad_y
// are the padding on each side as fractions of the grown rectangle.
struct Letterbox {
  RotatedRect roi;
  float pad_x = 0, pad_y = 0;
};
Letterbox letterbox_whole_image(int width, int height, int tw, int th);

// A point given as fractions of `roi` (0..1 along its own axes) in pixels of the image.
cv::Point2f point_from_roi(cv::Point2f p, const RotatedRect& roi);

}  // namespace tessaly::nn
