#pragma once
// The person segmenter (landscape model): the whole image squeezed to the
// network's 256 x 144 input in 0..1, and the network's person probability
// brought back to the image's full size by bilinear resampling.

#include "app/core/nn/model.h"

#include <opencv2/core.hpp>

#include <string>

namespace tessaly::nn {

class SelfieSegmenter {
 public:
  // Throws std::runtime_error when the file cannot be loaded or is not the
  // expected network.
  explicit SelfieSegmenter(const std::string& model_path);

  // Person probability 0..1 (CV_32F) at the network's own size.
  cv::Mat small_mask(const cv::Mat& img, bool bgr);
  // The same at the size of `img` (8-bit, 1, 3 or 4 channels). Not thread-safe.
  cv::Mat process(const cv::Mat& img, bool bgr);

 private:
  Model model_;
  int width_ = 0, height_ = 0;
};

}  // namespace tessaly::nn
