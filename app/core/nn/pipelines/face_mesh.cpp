/*
 * Runs the two-stage face mesh. detector_ finds faces, and the best detection's eye-levelled
 * region is sampled into the landmark network's input. The network's heads are then merged and
 * mapped back to fractions of the image. The constructor resolves every output head by name once
 * and checks its element count, so landmarks() can read raw output buffers with fixed point
 * counts. process() and landmarks() both write the landmark model's one input and read its
 * outputs, so calls must not overlap.
 */
#include "app/core/nn/pipelines/face_mesh.h"

#include "app/core/nn/pipelines/image_to_tensor.h"
#include "app/core/nn/pipelines/landmark_refinement.h"

#include <cmath>
#include <stdexcept>

namespace tessaly::nn {

namespace {

// Compared after the sigmoid, so 0.5 corresponds to a raw face-flag logit of 0.
constexpr float PRESENCE_THRESHOLD = 0.5f;

// Resolves an output head by name and checks that its total element count matches what the parsing
// below reads. A head with more than two values per point passes, because the count covers all of
// them.
int named_output(const Model& m, const char* name, std::size_t elements) {
  const int i = m.output_index(name);
  if (i < 0 || element_count(m.output_shape(i)) != elements)
    throw std::runtime_error(std::string("face landmark network: missing or odd output ") + name);
  return i;
}

}  // namespace

FaceMesh::FaceMesh(const std::string& detector_path, const std::string& landmark_path)
    : detector_(detector_path), landmark_(landmark_path) {
  const std::vector<int>& in = landmark_.input_shape(0);
  // Requires one input of shape [1, S, S, 3]; S becomes size_, the side the crop is sampled to.
  if (landmark_.input_count() != 1 || in.size() != 4 || in[0] != 1 || in[1] != in[2] || in[3] != 3)
    throw std::runtime_error("face landmark network: unexpected input shape");
  size_ = in[1];
  mesh_ = named_output(landmark_, "output_mesh_identity", MESH_POINTS * 3);
  lips_ = named_output(landmark_, "output_lips", LIPS_TO_MESH.size() * 2);
  left_eye_ = named_output(landmark_, "output_left_eye", LEFT_EYE_TO_MESH.size() * 2);
  right_eye_ = named_output(landmark_, "output_right_eye", RIGHT_EYE_TO_MESH.size() * 2);
  left_iris_ = named_output(landmark_, "output_left_iris", 5 * 2);
  right_iris_ = named_output(landmark_, "output_right_iris", 5 * 2);
  flag_ = named_output(landmark_, "conv_faceflag", 1);
}

std::optional<std::vector<cv::Point2d>> FaceMesh::process(const cv::Mat& img, bool bgr) {
  const std::vector<Detection> faces = detector_.detect(img, bgr);
  if (faces.empty()) return std::nullopt;
  return landmarks(img, faces.front(), bgr);
}

std::optional<std::vector<cv::Point2d>> FaceMesh::landmarks(const cv::Mat& img, const Detection& face, bool bgr) {
  const NormRect roi = face_roi_from_detection(face, img.cols, img.rows);
  // The crop is sampled to 0..1 with replicated borders, so a region running past the image edge
  // repeats the edge pixels instead of showing black.
  roi_to_tensor(img, to_pixels(roi, img.cols, img.rows), size_, size_, 0.0f, 1.0f, Border::replicate, bgr,
                landmark_.input(0));
  landmark_.run();

  const float presence = 1.0f / (1.0f + std::exp(-landmark_.output(flag_)[0]));
  // Written as a negated comparison so a NaN presence is also rejected.
  if (!(presence > PRESENCE_THRESHOLD)) return std::nullopt;

  // Each head gives its points as pixels of the network's input, x and y first.
  auto points = [&](int output, std::size_t n) {
    const float* raw = landmark_.output(output);
    // dims is the number of values per point: 3 for the mesh (1404 / 468) and 2 for the other
    // heads. Only x and y are kept. Dividing by size_ turns input pixels into fractions of the
    // region, e.g. 96 of 192 becomes 0.5.
    const std::size_t dims = element_count(landmark_.output_shape(output)) / n;
    std::vector<cv::Point2f> pts(n);
    for (std::size_t i = 0; i < n; ++i) pts[i] = {raw[i * dims] / size_, raw[i * dims + 1] / size_};
    return pts;
  };
  AttentionLandmarks parts;
  parts.mesh = points(mesh_, MESH_POINTS);
  parts.lips = points(lips_, LIPS_TO_MESH.size());
  parts.left_eye = points(left_eye_, LEFT_EYE_TO_MESH.size());
  parts.right_eye = points(right_eye_, RIGHT_EYE_TO_MESH.size());
  parts.left_iris = points(left_iris_, 5);
  parts.right_iris = points(right_iris_, 5);

  std::vector<cv::Point2d> out;
  out.reserve(REFINED_POINTS);
  // Each refined point is projected with the same roi that produced the crop, which undoes the
  // sampling done by roi_to_tensor.
  for (const cv::Point2f& p : refine_landmarks(parts)) out.emplace_back(project_from_roi(p, roi));
  return out;
}

}  // namespace tessaly::nn
