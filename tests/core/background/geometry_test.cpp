/*
 * Checks the row lines derived from a face box, the choice between a detected face box and a
 * fallback one, the pick of the largest connected component, and the opacity-to-mix ramp used for
 * recolouring.
 */
#include "app/core/background/geometry.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace tessaly {
namespace {

TEST(CutoutGeometry, FaceLinesAndTheirBounds) {
  const cv::Rect face(80, 60, 40, 50);
  EXPECT_EQ(eye_line(face), 60 + 22);  // 0.45 x 50 = 22.5, truncated
  EXPECT_EQ(chin_line(face), 60 + 42);
  // Shoulder sits 7 rows below the box bottom (60 + 50 = 110) for this 50-row face.
  EXPECT_EQ(shoulder_line(face, 400), 60 + 50 + 7);
  EXPECT_EQ(waist_line(face, 400), 60 + 175);
  // Shoulder and waist stop at the last row; a box above the picture gives lines above it.
  EXPECT_EQ(shoulder_line(face, 100), 99);
  EXPECT_EQ(waist_line(face, 200), 199);
  // Not clamped at zero: -100 + 22 = -78.
  EXPECT_EQ(eye_line(cv::Rect(0, -100, 40, 50)), -78);

  // Without a detected face, the fallback box for the picture size is used.
  EXPECT_EQ(working_face_box(std::nullopt, 800, 600), _fallback_face_box(800, 600));
  EXPECT_EQ(working_face_box(face, 800, 600), face);
}

TEST(CutoutGeometry, LargestLabelTakesTheLowestOnTies) {
  cv::Mat m = cv::Mat::zeros(20, 40, CV_8U);
  m(cv::Rect(0, 0, 3, 3)).setTo(255);    // label 1, 9 pixels
  m(cv::Rect(10, 0, 4, 4)).setTo(255);   // label 2, 16 pixels
  m(cv::Rect(20, 10, 4, 4)).setTo(255);  // label 3, 16 pixels
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(m, labels, stats, centroids, 8);
  ASSERT_EQ(n, 4);
  // Label 0 is the 759-pixel background and is passed over. Labels 2 and 3 tie at 16 pixels, and
  // the lower one wins.
  EXPECT_EQ(largest_label(stats, n), 2);
}

TEST(CutoutGeometry, RecolourMixFloorRampAndTop) {
  // The floor of 0.15 holds through alpha 56 and the top of 1.0 from 158 up; 98 lands at 0.5 on
  // the ramp between them.
  for (const auto& [a8, want] : {std::pair{0, 0.15}, {38, 0.15}, {56, 0.15}, {98, 0.5}, {158, 1.0}, {255, 1.0}}) {
    EXPECT_DOUBLE_EQ(recolour_mix<double>(a8), want) << a8;
    EXPECT_FLOAT_EQ(recolour_mix<float>(a8), static_cast<float>(want)) << a8;
  }
}

}  // namespace
}  // namespace tessaly
