#pragma once
// Merges the attention face-landmark network's outputs into one 478-point
// mesh: the 468 mesh points, with the lips and both eyes replaced by the
// finer points of their own heads, followed by five points per iris
// (468..472 left iris, 473..477 right iris: centre, then the right, top,
// left and bottom edges).

#include <opencv2/core.hpp>

#include <array>
#include <vector>

namespace tessaly::nn {

constexpr int MESH_POINTS = 468;
constexpr int REFINED_POINTS = 478;

// Mesh indices that the points of each refinement head replace, in the
// head's output order.
extern const std::array<int, 80> LIPS_TO_MESH;
extern const std::array<int, 71> LEFT_EYE_TO_MESH;
extern const std::array<int, 71> RIGHT_EYE_TO_MESH;

struct AttentionLandmarks {
  std::vector<cv::Point2f> mesh;        // 468
  std::vector<cv::Point2f> lips;        // 80
  std::vector<cv::Point2f> left_eye;    // 71
  std::vector<cv::Point2f> right_eye;   // 71
  std::vector<cv::Point2f> left_iris;   // 5
  std::vector<cv::Point2f> right_iris;  // 5
};

// The refined 478 points. Throws std::invalid_argument when a part has the
// wrong number of points.
std::vector<cv::Point2f> refine_landmarks(const AttentionLandmarks& parts);

}  // namespace tessaly::nn
