// Comparing pictures in tests.
#pragma once

#include <opencv2/core.hpp>

namespace tessaly::test {

// Same size, type and pixels.
inline bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

}  // namespace tessaly::test
