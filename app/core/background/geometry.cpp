/*
 * Derives rows below the face, the fallback face box, the rows and columns a mask occupies, and
 * the largest labelled piece, using plain arithmetic and OpenCV reductions; the functions share no
 * state.
 */
#include "app/core/background/geometry.h"

#include "app/utils/numeric.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>

namespace tessaly {

// For h = 1000 and w = 800 this gives x 240, y 200, width 320 and height 400.
cv::Rect _fallback_face_box(int h, int w) {
  return {trunc_to_int(0.3 * w), trunc_to_int(0.2 * h), trunc_to_int(0.4 * w), trunc_to_int(0.4 * h)};
}

cv::Rect working_face_box(const FaceBox& face_box, int h, int w) {
  return face_box ? *face_box : _fallback_face_box(h, w);
}

int eye_line(const cv::Rect& face) {
  return face.y + trunc_to_int(EYE_LINE * face.height);
}

int chin_line(const cv::Rect& face) {
  return face.y + trunc_to_int(CHIN_LINE * face.height);
}

int shoulder_line(const cv::Rect& face, int h) {
  return std::min(face.y + face.height + trunc_to_int(SHOULDER_DROP * face.height), h - 1);
}

int waist_line(const cv::Rect& face, int h) {
  return std::min(face.y + trunc_to_int(WAIST_LINE * face.height), h - 1);
}

namespace {

// Indices of the non-zero entries of a reduced 8-bit line.
std::vector<int> nonzero_indices(const cv::Mat& line) {
  std::vector<int> idx;
  const int n = static_cast<int>(line.total());
  const std::uint8_t* p = line.ptr<std::uint8_t>();
  for (int i = 0; i < n; ++i)
    if (p[i]) idx.push_back(i);
  return idx;
}

}  // namespace

PersonLines person_lines(const cv::Mat& fg) {
  cv::Mat row_any, col_any;
  // Dimension 1 keeps each row's maximum in one column and dimension 0 keeps each column's maximum
  // in one row, so a non-zero entry marks a row or column with any person pixel.
  cv::reduce(fg, row_any, 1, cv::REDUCE_MAX);
  cv::reduce(fg, col_any, 0, cv::REDUCE_MAX);
  return {nonzero_indices(row_any), nonzero_indices(col_any)};
}

int largest_label(const cv::Mat& stats, int n_labels) {
  // Label 0 is the background and is skipped; the strict comparison keeps the earlier label.
  int best = 1;
  for (int i = 2; i < n_labels; ++i)
    if (stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA)) best = i;
  return best;
}

}  // namespace tessaly
