/*
 * Checks that the lips and eye tables name distinct mesh indices inside the mesh, and that
 * refine_landmarks builds its output from the parts of an AttentionLandmarks. The mesh points come
 * first with refined lips and eye points written over their mapped entries, then the two irises.
 * Parts of the wrong size throw std::invalid_argument.
 */
#include "app/core/nn/pipelines/landmark_refinement.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace tessaly::nn {
namespace {

// Each point carries its part as x and its index within that part as y, so lips point 35 is (1,
// 35) and any output point shows where it came from.
std::vector<cv::Point2f> filled(std::size_t n, float tag) {
  std::vector<cv::Point2f> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = {tag, float(i)};
  return v;
}

AttentionLandmarks parts() {
  return {filled(468, 0), filled(80, 1), filled(71, 2), filled(71, 3), filled(5, 4), filled(5, 5)};
}

TEST(LandmarkRefinement, MapsAreDisjointMeshIndices) {
  std::set<int> seen;
  for (int i : LIPS_TO_MESH) seen.insert(i);
  for (int i : LEFT_EYE_TO_MESH) seen.insert(i);
  for (int i : RIGHT_EYE_TO_MESH) seen.insert(i);
  // The set reaches 222 entries only if no index repeats, either within a table or across tables.
  EXPECT_EQ(seen.size(), 80u + 71 + 71);
  EXPECT_GE(*seen.begin(), 0);
  EXPECT_LT(*seen.rbegin(), MESH_POINTS);
}

TEST(LandmarkRefinement, RefinedPointsReplaceTheirMeshPointsAndIrisesFollow) {
  const std::vector<cv::Point2f> out = refine_landmarks(parts());
  // 468 mesh points, then two irises of five points each.
  ASSERT_EQ(out.size(), 478u);
  EXPECT_EQ(out[61], cv::Point2f(1, 0));   // first lips point: left mouth corner
  EXPECT_EQ(out[13], cv::Point2f(1, 35));  // upper inner lip centre
  EXPECT_EQ(out[33], cv::Point2f(2, 0));   // left eye's outer corner
  EXPECT_EQ(out[159], cv::Point2f(2, 12));
  EXPECT_EQ(out[263], cv::Point2f(3, 0));
  EXPECT_EQ(out[10], cv::Point2f(0, 10));  // forehead and chin stay mesh points
  EXPECT_EQ(out[152], cv::Point2f(0, 152));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(out[468 + i], cv::Point2f(4, float(i)));
    EXPECT_EQ(out[473 + i], cv::Point2f(5, float(i)));
  }
}

TEST(LandmarkRefinement, WrongPartSizesAreRejected) {
  AttentionLandmarks p = parts();
  p.lips.pop_back();
  EXPECT_THROW(refine_landmarks(p), std::invalid_argument);
  p = parts();
  p.right_iris.clear();
  EXPECT_THROW(refine_landmarks(p), std::invalid_argument);
}

}  // namespace
}  // namespace tessaly::nn
