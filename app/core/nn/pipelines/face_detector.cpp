/*
 * Finds faces in a whole image with the short-range face network. The constructor reads the input
 * size from the model and picks the box and score outputs by their sizes against the generated
 * anchors. detect letterboxes the image into the model's own input buffer, runs it, decodes boxes
 * against the anchors, merges overlapping ones by weighted suppression and maps boxes and
 * keypoints back to fractions of the image. Each call reuses the model's buffers, so calls must
 * not overlap.
 */
#include "app/core/nn/pipelines/face_detector.h"

#include "app/core/nn/pipelines/image_to_tensor.h"

#include <algorithm>
#include <stdexcept>

namespace tessaly::nn {

namespace {

// Overlap threshold handed to weighted_nms for merging detections.
constexpr float MIN_SUPPRESSION = 0.3f;

}  // namespace

FaceDetector::FaceDetector(const std::string& model_path) : model_(model_path) {
  anchors_ = ssd_anchors(short_range_face_anchors());
  const std::vector<int>& in = model_.input_shape(0);
  // Only a single input of batch 1 and 3 channels is accepted; height and width then come from
  // dimensions 1 and 2.
  if (model_.input_count() != 1 || in.size() != 4 || in[0] != 1 || in[3] != 3)
    throw std::runtime_error("face detector: unexpected input shape");
  height_ = in[1];
  width_ = in[2];

  const int n = int(anchors_.size());
  for (int i = 0; i < model_.output_count(); ++i) {
    const std::vector<int>& s = model_.output_shape(i);
    // Outputs are told apart by size alone: n anchors times num_coords values ending in num_coords
    // for boxes, n values ending in 1 for scores; if several outputs fit, the last one wins.
    if (element_count(s) == std::size_t(n) * decode_.num_coords && s.back() == decode_.num_coords) boxes_ = i;
    if (element_count(s) == std::size_t(n) && s.back() == 1) scores_ = i;
  }
  if (boxes_ < 0 || scores_ < 0) throw std::runtime_error("face detector: unexpected outputs");
}

std::vector<Detection> FaceDetector::detect(const cv::Mat& img, bool bgr) {
  const Letterbox lb = letterbox_whole_image(img.cols, img.rows, width_, height_);
  // Writes straight into the model's input, scaled to -1..1, with zeros outside the image.
  roi_to_tensor(img, lb.roi, width_, height_, -1.0f, 1.0f, Border::zero, bgr, model_.input(0));
  model_.run();

  std::vector<Detection> found = weighted_nms(
      decode_detections(model_.output(boxes_), model_.output(scores_), anchors_, decode_), MIN_SUPPRESSION);

  // From fractions of the letterboxed tensor to fractions of the image.
  const float w = float(img.cols), h = float(img.rows);
  auto to_image = [&](cv::Point2f p) {
    const cv::Point2f q = point_from_roi(p, lb.roi);
    return cv::Point2f(q.x / w, q.y / h);
  };
  for (Detection& d : found) {
    const cv::Point2f a = to_image({d.xmin, d.ymin});
    const cv::Point2f b = to_image({d.xmin + d.width, d.ymin + d.height});
    // Taking the minimum and maximum of both mapped corners keeps width and height non-negative
    // whatever orientation the mapping gives.
    d.xmin = std::min(a.x, b.x);
    d.ymin = std::min(a.y, b.y);
    d.width = std::max(a.x, b.x) - d.xmin;
    d.height = std::max(a.y, b.y) - d.ymin;
    for (cv::Point2f& k : d.keypoints) k = to_image(k);
  }
  return found;
}

}  // namespace tessaly::nn
