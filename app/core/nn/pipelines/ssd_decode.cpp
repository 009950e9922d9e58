/*
 * Implements the single-shot detector post-processing. ssd_anchors must list anchors in the same
 * order as the network's output rows, because decode_detections pairs row i of raw_boxes and
 * raw_scores with anchors[i] by index alone. weighted_nms then merges overlapping decoded
 * detections. The options structs are the only inputs, and nothing is kept between calls.
 */
#include "app/core/nn/pipelines/ssd_decode.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tessaly::nn {

namespace {

// Linear from min to max across the layers. Example: min 0.1484375, max 0.75 and count 4 give
// index 1 a scale of 0.1484375 + 0.6015625 / 3 = 0.349. A single layer takes the midpoint.
float layer_scale(float min_scale, float max_scale, int index, int count) {
  if (count == 1) return (min_scale + max_scale) * 0.5f;
  return min_scale + (max_scale - min_scale) * index / (count - 1.0f);
}

}  // namespace

std::vector<Anchor> ssd_anchors(const SsdAnchorOptions& o) {
  std::vector<Anchor> anchors;
  const int layers = int(o.strides.size());
  int layer = 0;
  while (layer < layers) {
    std::vector<float> heights, widths;
    int last = layer;
    // Layers of equal stride share one feature map: their anchors go together per cell.
    for (; last < layers && o.strides[last] == o.strides[layer]; ++last) {
      const float scale = layer_scale(o.min_scale, o.max_scale, last, layers);
      for (float ar : o.aspect_ratios) {
        heights.push_back(scale / std::sqrt(ar));
        widths.push_back(scale * std::sqrt(ar));
      }
      if (o.interpolated_scale_aspect_ratio > 0) {
        // The last layer uses 1.0 as its next scale.
        const float next = last == layers - 1 ? 1.0f : layer_scale(o.min_scale, o.max_scale, last + 1, layers);
        const float s = std::sqrt(scale * next), ar = o.interpolated_scale_aspect_ratio;
        heights.push_back(s / std::sqrt(ar));
        widths.push_back(s * std::sqrt(ar));
      }
    }
    const int stride = o.strides[layer];
    // Rounds up, so 128 / 8 gives 16 but 130 / 8 gives 17 cells.
    const int rows = int(std::ceil(float(o.input_height) / stride));
    const int cols = int(std::ceil(float(o.input_width) / stride));
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < cols; ++x) {
        for (std::size_t k = 0; k < heights.size(); ++k) {
          Anchor a;
          // An offset of 0.5 centres the anchor in its cell: cell 0 of 16 gives 0.03125.
          a.cx = (x + o.offset_x) / cols;
          a.cy = (y + o.offset_y) / rows;
          // With fixed_anchor_size every anchor is 1 x 1, so decoded offsets come out directly as
          // fractions of the input. The per-scale sizes then only set how many anchors each cell
          // gets.
          a.w = o.fixed_anchor_size ? 1.0f : widths[k];
          a.h = o.fixed_anchor_size ? 1.0f : heights[k];
          anchors.push_back(a);
        }
      }
    }
    layer = last;
  }
  return anchors;
}

// 16 x 16 cells x 2 + 8 x 8 cells x 6 = 512 + 384 = 896 anchors.
SsdAnchorOptions short_range_face_anchors() {
  SsdAnchorOptions o;
  o.input_width = o.input_height = 128;
  o.min_scale = 0.1484375f;
  o.max_scale = 0.75f;
  o.strides = {8, 16, 16, 16};
  o.aspect_ratios = {1.0f};
  o.interpolated_scale_aspect_ratio = 1.0f;
  o.fixed_anchor_size = true;
  return o;
}

std::vector<Detection> decode_detections(const float* raw_boxes, const float* raw_scores,
                                         const std::vector<Anchor>& anchors, const SsdDecodeOptions& o) {
  std::vector<Detection> out;
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    float logit = raw_scores[i];
    // Clamping before exp keeps exp(-logit) finite.
    if (o.score_clipping > 0) logit = std::clamp(logit, -o.score_clipping, o.score_clipping);
    const float score = 1.0f / (1.0f + std::exp(-logit));
    // Only scores strictly below min_score are dropped; a score equal to it is kept.
    if (score < o.min_score) continue;

    const Anchor& a = anchors[i];
    // Row i starts at i * num_coords. r[0..3] hold the box and r[4..] hold keypoint pairs.
    const float* r = raw_boxes + i * o.num_coords;
    float cx = r[0], cy = r[1], w = r[2], h = r[3];
    // When reverse_output_order is false, the raw order is y, x, h, w and is swapped into x, y, w,
    // h.
    if (!o.reverse_output_order) std::swap(cx, cy), std::swap(w, h);
    // Example with a 1 x 1 anchor at cx 0.5: a raw 12.8 becomes 12.8 / 128 * 1 + 0.5 = 0.6.
    cx = cx / o.x_scale * a.w + a.cx;
    cy = cy / o.y_scale * a.h + a.cy;
    w = w / o.w_scale * a.w;
    h = h / o.h_scale * a.h;

    Detection d;
    d.xmin = cx - w / 2.0f;
    d.ymin = cy - h / 2.0f;
    d.width = (cx + w / 2.0f) - d.xmin;
    d.height = (cy + h / 2.0f) - d.ymin;
    // A negative raw width or height gives an inverted box, which is skipped along with its
    // keypoints.
    if (d.width < 0 || d.height < 0) continue;
    d.score = score;
    for (int k = 0; k < o.num_keypoints; ++k) {
      float kx = r[4 + 2 * k], ky = r[4 + 2 * k + 1];
      if (!o.reverse_output_order) std::swap(kx, ky);
      d.keypoints.emplace_back(kx / o.x_scale * a.w + a.cx, ky / o.y_scale * a.h + a.cy);
    }
    out.push_back(std::move(d));
  }
  return out;
}

float box_iou(const Detection& a, const Detection& b) {
  const float x0 = std::max(a.xmin, b.xmin), y0 = std::max(a.ymin, b.ymin);
  const float x1 = std::min(a.xmin + a.width, b.xmin + b.width);
  const float y1 = std::min(a.ymin + a.height, b.ymin + b.height);
  // Boxes that only touch count as not overlapping.
  if (x1 <= x0 || y1 <= y0) return 0.0f;
  const float inter = (x1 - x0) * (y1 - y0);
  const float uni = a.width * a.height + b.width * b.height - inter;
  return uni > 0 ? inter / uni : 0.0f;
}

std::vector<Detection> weighted_nms(const std::vector<Detection>& detections, float min_suppression) {
  std::vector<std::size_t> remaining(detections.size());
  std::iota(remaining.begin(), remaining.end(), 0);
  // stable_sort keeps equal scores in input order, so ties go to the lower anchor index.
  std::stable_sort(remaining.begin(), remaining.end(),
                   [&](std::size_t a, std::size_t b) { return detections[a].score > detections[b].score; });

  std::vector<Detection> out;
  while (!remaining.empty()) {
    const Detection& best = detections[remaining.front()];
    std::vector<std::size_t> merged, rest;
    // The comparison is strict. A best box of positive area has IoU 1 with itself and so joins its
    // own group.
    for (std::size_t i : remaining) (box_iou(detections[i], best) > min_suppression ? merged : rest).push_back(i);

    Detection w = best;
    if (!merged.empty()) {
      double total = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
      std::vector<cv::Point2d> kps(best.keypoints.size());
      for (std::size_t i : merged) {
        const Detection& d = detections[i];
        total += d.score;
        x0 += d.xmin * d.score;
        y0 += d.ymin * d.score;
        x1 += (d.xmin + d.width) * d.score;
        y1 += (d.ymin + d.height) * d.score;
        for (std::size_t k = 0; k < kps.size() && k < d.keypoints.size(); ++k)
          kps[k] += cv::Point2d(d.keypoints[k]) * d.score;
      }
      // Example: xmin 0.1 with score 0.9 and xmin 0.2 with score 0.6 give (0.09 + 0.12) / 1.5 =
      // 0.14. The score stays the best one's, copied with w.
      w.xmin = float(x0 / total);
      w.ymin = float(y0 / total);
      w.width = float(x1 / total) - w.xmin;
      w.height = float(y1 / total) - w.ymin;
      for (std::size_t k = 0; k < kps.size(); ++k) w.keypoints[k] = cv::Point2f(kps[k] / total);
    }
    out.push_back(std::move(w));
    // rest was filled in sorted order, so its front is the next best.
    remaining = std::move(rest);
  }
  return out;
}

}  // namespace tessaly::nn
