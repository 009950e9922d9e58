/*
 * Brings a photo to 8-bit samples; 16-bit is the only other accepted depth.
 */
#include "app/utils/bit_depth.h"

#include <stdexcept>

namespace tessaly {

cv::Mat to_8bit(const cv::Mat& img) {
  if (img.empty() || img.depth() == CV_8U) return img;
  if (img.depth() != CV_16U) throw std::invalid_argument("不支持的像素格式：只能处理 8 位或 16 位图像");
  cv::Mat out;
  // For example, 32768 × 255 / 65535 ≈ 127.5 rounds to 128.
  img.convertTo(out, CV_8U, 255.0 / 65535.0);
  return out;
}

}  // namespace tessaly
