/*
 * Derives the landmark crop from a detection and maps crop points back to the image.
 * face_roi_from_detection builds the region, to_pixels hands it to roi_to_tensor, and
 * project_from_roi inverts that sampling for points given as fractions of the crop.
 */
#include "app/core/nn/pipelines/face_roi.h"

#include <algorithm>
#include <cmath>

namespace tessaly::nn {

float normalize_radians(float angle) {
  const float two_pi = float(2.0 * CV_PI);
  // Example: 3.5 gives floor(6.64 / 6.28) = 1, so 3.5 - 6.28 = -2.78. Exactly pi maps to -pi,
  // which keeps the range half-open.
  return angle - two_pi * std::floor((angle + float(CV_PI)) / two_pi);
}

NormRect face_roi_from_detection(const Detection& d, int width, int height) {
  CV_Assert(d.keypoints.size() >= 2);
  NormRect r;
  r.cx = d.xmin + d.width / 2.0f;
  r.cy = d.ymin + d.height / 2.0f;
  // The keypoints are scaled to pixels before the angle is taken, so a non-square image does not
  // skew it.
  const float x0 = d.keypoints[0].x * width, y0 = d.keypoints[0].y * height;
  const float x1 = d.keypoints[1].x * width, y1 = d.keypoints[1].y * height;
  // Negating the y difference measures the angle with y up; negating the result gives the
  // screen-space turn. Level eyes give 0.
  r.rotation = normalize_radians(0.0f - std::atan2(-(y1 - y0), x1 - x0));

  // The side is chosen in pixels so the region is square on screen. Example: a 640 x 480 image
  // with a 0.2 x 0.3 box gives 128 and 144 px. The width becomes 144 / 640 * 1.5 = 0.3375 and the
  // height 144 / 480 * 1.5 = 0.45.
  const float long_side = std::max(d.width * width, d.height * height);
  constexpr float ROI_SCALE = 1.5f;
  r.width = long_side / width * ROI_SCALE;
  r.height = long_side / height * ROI_SCALE;
  return r;
}

RotatedRect to_pixels(const NormRect& r, int width, int height) {
  return {r.cx * width, r.cy * height, r.width * width, r.height * height, r.rotation};
}

cv::Point2f project_from_roi(cv::Point2f p, const NormRect& r) {
  const float x = p.x - 0.5f, y = p.y - 0.5f;
  const float c = std::cos(r.rotation), s = std::sin(r.rotation);
  return {(c * x - s * y) * r.width + r.cx, (s * x + c * y) * r.height + r.cy};
}

}  // namespace tessaly::nn
