#include "app/core/background/geometry.h"

#include "app/utils/numeric.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace tessaly {

namespace {

int trunc_of(double v) {
  return static_cast<int>(trunc_int(v));
}

}  // namespace

cv::Rect _fallback_face_box(int h, int w) {
  return {trunc_of(0.3 * w), trunc_of(0.2 * h), trunc_of(0.4 * w), trunc_of(0.4 * h)};
}

cv::Rect working_face_box(const FaceBox& face_box, int h, int w) {
  return face_box ? *face_box : _fallback_face_box(h, w);
}

int eye_line(const cv::Rect& face) {
  return face.y + trunc_of(EYE_LINE * face.height);
}

int chin_line(const cv::Rect& face) {
  return face.y + trunc_of(CHIN_LINE * face.height);
}

int shoulder_line(const cv::Rect& face, int h) {
  return std::min(face.y + face.height + trunc_of(SHOULDER_DROP * face.height), h - 1);
}

int waist_line(const cv::Rect& face, int h) {
  return std::min(face.y + trunc_of(WAIST_LINE * face.height), h - 1);
}

int largest_label(const cv::Mat& stats, int n_labels) {
  int best = 1;
  for (int i = 2; i < n_labels; ++i)
    if (stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA)) best = i;
  return best;
}

}  // namespace tessaly
