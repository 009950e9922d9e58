/*
 * Holds the tables that link each refinement head's points to mesh positions, and merges the
 * heads. refine_landmarks checks every part's size, copies the 468 mesh points to the front of a
 * 478-slot vector, and overwrites the mapped positions with the lip and eye points. It then writes
 * the ten iris points behind the mesh. Every index in the three tables is below MESH_POINTS, so
 * scatter writes only into the mesh section and never touches the iris slots.
 */
#include "app/core/nn/pipelines/landmark_refinement.h"

#include <stdexcept>
#include <string>

namespace tessaly::nn {

// Lips: lower outer, upper outer, lower inner, upper inner, then the
// semi-outer and semi-inner rings (upper rows without the corners).
const std::array<int, 80> LIPS_TO_MESH = {61,  146, 91, 181, 84, 17,  314, 405, 321, 375, 291,  //
                                          185, 40,  39, 37,  0,  267, 269, 270, 409,            //
                                          78,  95,  88, 178, 87, 14,  317, 402, 318, 324, 308,  //
                                          191, 80,  81, 82,  13, 312, 311, 310, 415,            //
                                          76,  77,  90, 180, 85, 16,  315, 404, 320, 307, 306,  //
                                          184, 74,  73, 72,  11, 302, 303, 304, 408,            //
                                          62,  96,  89, 179, 86, 15,  316, 403, 319, 325, 292,  //
                                          183, 42,  41, 38,  12, 268, 271, 272, 407};

// Eyes: lower and upper contour, then the halo rings around it out to the brow.
const std::array<int, 71> LEFT_EYE_TO_MESH = {33,  7,   163, 144, 145, 153, 154, 155, 133,  //
                                              246, 161, 160, 159, 158, 157, 173,            //
                                              130, 25,  110, 24,  23,  22,  26,  112, 243,  //
                                              247, 30,  29,  27,  28,  56,  190,            //
                                              226, 31,  228, 229, 230, 231, 232, 233, 244,  //
                                              113, 225, 224, 223, 222, 221, 189,            //
                                              35,  124, 46,  53,  52,  65,                  //
                                              143, 111, 117, 118, 119, 120, 121, 128, 245,  //
                                              156, 70,  63,  105, 66,  107, 55,  193};

// Same row layout as the left-eye table, one entry per point of the right-eye head, in the head's
// output order.
const std::array<int, 71> RIGHT_EYE_TO_MESH = {263, 249, 390, 373, 374, 380, 381, 382, 362,  //
                                               466, 388, 387, 386, 385, 384, 398,            //
                                               359, 255, 339, 254, 253, 252, 256, 341, 463,  //
                                               467, 260, 259, 257, 258, 286, 414,            //
                                               446, 261, 448, 449, 450, 451, 452, 453, 464,  //
                                               342, 445, 444, 443, 442, 441, 413,            //
                                               265, 353, 276, 283, 282, 295,                 //
                                               372, 340, 346, 347, 348, 349, 350, 357, 465,  //
                                               383, 300, 293, 334, 296, 336, 285, 417};

namespace {

// The message names the part and both counts, e.g. "lips: expected 80 points, got 78".
void check_size(const std::vector<cv::Point2f>& v, std::size_t n, const char* what) {
  if (v.size() != n)
    throw std::invalid_argument(std::string(what) + ": expected " + std::to_string(n) + " points, got " +
                                std::to_string(v.size()));
}

// Point i of a head goes to mesh index map[i], so the head's order must match its table.
// check_size has already ensured each part holds at least N points.
template <std::size_t N>
void scatter(std::vector<cv::Point2f>& out, const std::vector<cv::Point2f>& part, const std::array<int, N>& map) {
  for (std::size_t i = 0; i < N; ++i) out[map[i]] = part[i];
}

}  // namespace

std::vector<cv::Point2f> refine_landmarks(const AttentionLandmarks& p) {
  // All sizes are checked before anything is written, so bad input throws without producing a
  // partial result.
  check_size(p.mesh, MESH_POINTS, "mesh");
  check_size(p.lips, LIPS_TO_MESH.size(), "lips");
  check_size(p.left_eye, LEFT_EYE_TO_MESH.size(), "left eye");
  check_size(p.right_eye, RIGHT_EYE_TO_MESH.size(), "right eye");
  check_size(p.left_iris, 5, "left iris");
  check_size(p.right_iris, 5, "right iris");

  // The ten tail slots hold default points until the irises are copied in.
  std::vector<cv::Point2f> out(REFINED_POINTS);
  std::copy(p.mesh.begin(), p.mesh.end(), out.begin());
  // Applied in this order; if a mesh index appeared in more than one table, the later head would
  // win.
  scatter(out, p.lips, LIPS_TO_MESH);
  scatter(out, p.left_eye, LEFT_EYE_TO_MESH);
  scatter(out, p.right_eye, RIGHT_EYE_TO_MESH);
  // Left iris at 468..472, right iris at 473..477.
  std::copy(p.left_iris.begin(), p.left_iris.end(), out.begin() + MESH_POINTS);
  std::copy(p.right_iris.begin(), p.right_iris.end(), out.begin() + MESH_POINTS + 5);
  return out;
}

}  // namespace tessaly::nn
