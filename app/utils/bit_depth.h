// Bringing a photo of another sample depth to the 8 bits everything else
// works in.
#pragma once

#include <opencv2/core.hpp>

namespace tessaly {

// `img` itself when it is 8-bit; a 16-bit photo scaled to 8 bits
// (65535 -> 255, rounded to nearest), channels kept. Throws
// std::invalid_argument (Chinese message) for signed or floating-point
// samples, whose range is not known.
cv::Mat to_8bit(const cv::Mat& img);

}  // namespace tessaly
