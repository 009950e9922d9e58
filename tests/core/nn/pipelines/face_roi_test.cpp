#include "app/core/nn/pipelines/face_roi.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessaly::nn {
namespace {

Detection face(float x, float y, float w, float h, cv::Point2f eye0, cv::Point2f eye1) {
  Detection d;
  d.xmin = x;
  d.ymin = y;
  d.width = w;
  d.height = h;
  d.score = 0.9f;
  d.keypoints = {eye0, eye1, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  return d;
}

TEST(NormalizeRadians, WrapsIntoMinusPiToPi) {
  const float pi = float(CV_PI);
  struct Case {
    float in, out;
  } cases[] = {{0, 0}, {1, 1}, {-pi, -pi}, {pi, -pi}, {1.5f * pi, -0.5f * pi}, {-1.5f * pi, 0.5f * pi}, {5 * pi, -pi}};
  for (const Case& c : cases) EXPECT_NEAR(normalize_radians(c.in), c.out, 1e-5) << c.in;
}

TEST(FaceRoi, LevelEyesGiveAnUprightSquareOneAndAHalfTimesTheLongSide) {
  // 400 x 200 image; box 0.2 x 0.5 of it = 80 x 100 pixels.
  const NormRect r = face_roi_from_detection(face(0.4f, 0.3f, 0.2f, 0.5f, {0.45f, 0.4f}, {0.55f, 0.4f}), 400, 200);
  EXPECT_NEAR(r.rotation, 0.0f, 1e-6);
  EXPECT_NEAR(r.cx, 0.5f, 1e-6);
  EXPECT_NEAR(r.cy, 0.55f, 1e-6);
  EXPECT_NEAR(r.width * 400, 150.0f, 1e-3);
  EXPECT_NEAR(r.height * 200, 150.0f, 1e-3);
}

TEST(FaceRoi, RotationFollowsTheEyeLineInPixels) {
  struct Case {
    cv::Point2f eye1;  // eye0 at (0.5, 0.5) of a 200 x 100 image
    float degrees;
  } cases[] = {
      {{0.6f, 0.7f}, 45.0f},  // 20 px right, 20 px down: turned clockwise on screen
      {{0.6f, 0.3f}, -45.0f},
      {{0.4f, 0.5f}, -180.0f},  // eyes swapped: upside down
  };
  for (const Case& c : cases) {
    const NormRect r = face_roi_from_detection(face(0.4f, 0.4f, 0.2f, 0.2f, {0.5f, 0.5f}, c.eye1), 200, 100);
    EXPECT_NEAR(r.rotation * 180 / CV_PI, c.degrees, 1e-3) << c.eye1;
  }
}

TEST(FaceRoi, ProjectionInvertsTheCrop) {
  // The crop's right-centre point lies on the eye line, half the side from the centre.
  const NormRect r = face_roi_from_detection(face(0.3f, 0.3f, 0.2f, 0.2f, {0.35f, 0.35f}, {0.45f, 0.55f}), 300, 150);
  const RotatedRect px = to_pixels(r, 300, 150);
  const cv::Point2f p = project_from_roi({1.0f, 0.5f}, r);
  const cv::Point2f q = point_from_roi({1.0f, 0.5f}, px);
  EXPECT_NEAR(p.x * 300, q.x, 1e-3);
  EXPECT_NEAR(p.y * 150, q.y, 1e-3);
  const cv::Point2f dir(30, 30);  // eye line in pixels: (0.1 * 300, 0.2 * 150)
  const cv::Point2f off(q.x - px.cx, q.y - px.cy);
  EXPECT_NEAR(off.cross(dir), 0.0f, 1e-2);
  EXPECT_NEAR(std::hypot(off.x, off.y), px.width / 2, 1e-3);
}

}  // namespace
}  // namespace tessaly::nn
