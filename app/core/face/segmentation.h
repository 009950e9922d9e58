// The person segmenter (MediaPipe's selfie segmentation, landscape model),
// a process-wide model created on first use.
#pragma once

#include <opencv2/core.hpp>

namespace tessaly {

class SelfieSegmentation {
 public:
  virtual ~SelfieSegmentation() = default;
  // Person probability 0..1 (CV_32F) for every pixel of an RGB image of any
  // size, or an empty Mat when the model gives no mask. Serialised: one
  // caller at a time; safe to call from any thread.
  virtual cv::Mat process(const cv::Mat& rgb) = 0;
};

// The segmenter, or nullptr when it cannot be created (final for the process).
SelfieSegmentation* get_selfie_segmentation();

}  // namespace tessaly
