/*
 * Wraps the person segmentation network. The constructor reads the input size from the model and
 * checks that the first output holds one value per input pixel. small_mask runs the network on the
 * whole image, and process scales that mask to the image's size.
 */
#include "app/core/nn/pipelines/selfie_segmenter.h"

#include "app/core/nn/pipelines/image_to_tensor.h"

#include <opencv2/imgproc.hpp>

#include <stdexcept>

namespace tessaly::nn {

SelfieSegmenter::SelfieSegmenter(const std::string& model_path) : model_(model_path) {
  const std::vector<int>& in = model_.input_shape(0);
  // The input must be [1, H, W, 3]; H and W are taken from the model, not fixed here.
  if (model_.input_count() != 1 || in.size() != 4 || in[0] != 1 || in[3] != 3)
    throw std::runtime_error("person segmenter: unexpected input shape");
  height_ = in[1];
  width_ = in[2];
  const std::vector<int>& out = model_.output_shape(0);
  // Only the element count is checked, so an output of [1, H, W, 1] or [1, H, W] both pass.
  if (model_.output_count() < 1 || element_count(out) != std::size_t(width_) * height_)
    throw std::runtime_error("person segmenter: unexpected output shape");
}

cv::Mat SelfieSegmenter::small_mask(const cv::Mat& img, bool bgr) {
  // The whole image is stretched to the input, not letterboxed, so the mask spans the full frame
  // without padding to remove.
  const RotatedRect whole{img.cols * 0.5f, img.rows * 0.5f, float(img.cols), float(img.rows), 0.0f};
  roi_to_tensor(img, whole, width_, height_, 0.0f, 1.0f, Border::zero, bgr, model_.input(0));
  model_.run();
  // clone copies the mask out of the model's output buffer, which the next run writes into.
  // const_cast only satisfies the Mat constructor's signature.
  return cv::Mat(height_, width_, CV_32F, const_cast<float*>(model_.output(0))).clone();
}

cv::Mat SelfieSegmenter::process(const cv::Mat& img, bool bgr) {
  cv::Mat mask;
  // Bilinear interpolation of values in 0..1 stays within 0..1.
  cv::resize(small_mask(img, bgr), mask, img.size(), 0, 0, cv::INTER_LINEAR);
  return mask;
}

}  // namespace tessaly::nn
