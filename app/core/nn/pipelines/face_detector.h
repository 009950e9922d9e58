#pragma once
// The short-range face detector: letterboxed 128 x 128 input in -1..1,
// SSD decoding, weighted non-maximum suppression (IoU 0.3), minimum score 0.5.

#include "app/core/nn/model.h"
#include "app/core/nn/pipelines/ssd_decode.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace tessaly::nn {

class FaceDetector {
 public:
  // Throws std::runtime_error when the file cannot be loaded or is not the
  // expected network.
  explicit FaceDetector(const std::string& model_path);

  // Faces of an 8-bit image of any size, best first; box and keypoints
  // (0, 1: the eyes, then nose tip, mouth, ear regions) as fractions of the
  // image. Not thread-safe.
  std::vector<Detection> detect(const cv::Mat& img, bool bgr);

 private:
  Model model_;
  std::vector<Anchor> anchors_;
  SsdDecodeOptions decode_;
  int width_ = 0, height_ = 0;
  int boxes_ = -1, scores_ = -1;
};

}  // namespace tessaly::nn
