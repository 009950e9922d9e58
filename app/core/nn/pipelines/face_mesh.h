#pragma once
// The face mesh for still images, one face, refined landmarks: the short-range
// face detector finds the face, its region (turned level by the eyes,
// enlarged) is sampled to 192 x 192 for the attention landmark network, and
// the refined 478 points come back as fractions of the image. A face whose
// presence score is not above 0.5 gives no landmarks.

#include "app/core/nn/model.h"
#include "app/core/nn/pipelines/face_detector.h"
#include "app/core/nn/pipelines/face_roi.h"

#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tessaly::nn {

class FaceMesh {
 public:
  // Throws std::runtime_error when a file cannot be loaded or is not the
  // expected network.
  FaceMesh(const std::string& detector_path, const std::string& landmark_path);

  // The first face's 478 points (x, y as fractions of the image), or none.
  // `img` is 8-bit with 1, 3 or 4 channels, of any size. Not thread-safe.
  std::optional<std::vector<cv::Point2d>> process(const cv::Mat& img, bool bgr);

  // The two stages on their own.
  FaceDetector& detector() { return detector_; }
  std::optional<std::vector<cv::Point2d>> landmarks(const cv::Mat& img, const Detection& face, bool bgr);

 private:
  FaceDetector detector_;
  Model landmark_;
  int size_ = 0;  // side of the landmark network's square input
  int mesh_ = -1, lips_ = -1, left_eye_ = -1, right_eye_ = -1, left_iris_ = -1, right_iris_ = -1, flag_ = -1;
};

}  // namespace tessaly::nn
