#pragma once
// Single-shot detector post-processing: anchor generation, decoding of the
// raw box and score tensors into detections, and weighted non-maximum
// suppression, with the settings of the short-range face detector.

#include <opencv2/core.hpp>

#include <vector>

namespace tessaly::nn {

struct Anchor {
  float cx = 0, cy = 0, w = 0, h = 0;  // fractions of the input tensor
};

struct SsdAnchorOptions {
  int input_width = 0, input_height = 0;
  float min_scale = 0, max_scale = 0;
  float offset_x = 0.5f, offset_y = 0.5f;
  std::vector<int> strides;
  std::vector<float> aspect_ratios{1.0f};
  // > 0: one more anchor per cell with this aspect and the geometric mean of
  // this layer's and the next layer's scale.
  float interpolated_scale_aspect_ratio = 1.0f;
  bool fixed_anchor_size = false;  // every anchor 1 x 1
};

// Anchors in the order the network's outputs list them: layer groups of equal
// stride, rows, columns, then the anchors of one cell.
std::vector<Anchor> ssd_anchors(const SsdAnchorOptions& o);

// The short-range face detector's anchors: 128 x 128 input, strides 8, 16,
// 16, 16 (896 anchors).
SsdAnchorOptions short_range_face_anchors();

struct Detection {
  // Box and keypoints as fractions of the frame they were decoded in.
  float xmin = 0, ymin = 0, width = 0, height = 0;
  float score = 0;
  std::vector<cv::Point2f> keypoints;
};

struct SsdDecodeOptions {
  int num_coords = 16;  // values per anchor in the box tensor
  int num_keypoints = 6;
  bool reverse_output_order = true;  // x before y, w before h
  float x_scale = 128, y_scale = 128, w_scale = 128, h_scale = 128;
  float score_clipping = 100;  // raw scores clipped to +-this before the sigmoid (0: none)
  float min_score = 0.5f;
};

// Decodes `raw_boxes` (anchors x num_coords) and `raw_scores` (one logit per
// anchor); keeps detections whose sigmoid score is at least min_score and
// whose box is not inverted.
std::vector<Detection> decode_detections(const float* raw_boxes, const float* raw_scores,
                                         const std::vector<Anchor>& anchors, const SsdDecodeOptions& o);

// Intersection over union of two boxes (0 when they do not overlap).
float box_iou(const Detection& a, const Detection& b);

// Weighted non-maximum suppression: from the best remaining detection, every
// detection overlapping it by more than `min_suppression` (IoU) is merged into
// one whose box and keypoints are the score-weighted means and whose score is
// the best one's. Results in falling score order.
std::vector<Detection> weighted_nms(const std::vector<Detection>& detections, float min_suppression = 0.3f);

}  // namespace tessaly::nn
