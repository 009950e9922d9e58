#include "app/core/nn/pipelines/image_to_tensor.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace tessaly::nn {
namespace {

TEST(Letterbox, PadsTheShorterAxisToTheTensorsAspect) {
  struct Case {
    int w, h, tw, th;
    float roi_w, roi_h, pad_x, pad_y;
  } cases[] = {
      {400, 200, 128, 128, 400, 400, 0.0f, 0.25f},  // landscape: bands above and below
      {200, 400, 128, 128, 400, 400, 0.25f, 0.0f},  // portrait: bands left and right
      {300, 300, 128, 128, 300, 300, 0.0f, 0.0f},
      {256, 256, 256, 144, 455.1111f, 256, 0.21875f, 0.0f},
  };
  for (const Case& c : cases) {
    const Letterbox lb = letterbox_whole_image(c.w, c.h, c.tw, c.th);
    EXPECT_NEAR(lb.roi.width, c.roi_w, 1e-3) << c.w << "x" << c.h;
    EXPECT_NEAR(lb.roi.height, c.roi_h, 1e-3);
    EXPECT_NEAR(lb.pad_x, c.pad_x, 1e-6);
    EXPECT_NEAR(lb.pad_y, c.pad_y, 1e-6);
    EXPECT_FLOAT_EQ(lb.roi.cx, c.w / 2.0f);
    EXPECT_FLOAT_EQ(lb.roi.cy, c.h / 2.0f);
  }
}

TEST(RoiToTensor, SamplesTheRectangleInRgbWithTheValueRange) {
  // A 4 x 2 BGR image sampled at its own size is copied exactly.
  cv::Mat img(2, 4, CV_8UC3);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) img.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(10 * x), uchar(100 + y), uchar(255 - x));
  std::vector<float> t(4 * 2 * 3);
  roi_to_tensor(img, {2, 1, 4, 2, 0}, 4, 2, -1.0f, 1.0f, Border::zero, /*bgr=*/true, t.data());
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const float* p = &t[(y * 4 + x) * 3];
      EXPECT_NEAR(p[0], (255 - x) / 127.5f - 1, 1e-6);  // red first
      EXPECT_NEAR(p[1], (100 + y) / 127.5f - 1, 1e-6);
      EXPECT_NEAR(p[2], (10 * x) / 127.5f - 1, 1e-6);
    }
  // Already RGB: no swap.
  roi_to_tensor(img, {2, 1, 4, 2, 0}, 4, 2, 0.0f, 1.0f, Border::zero, /*bgr=*/false, t.data());
  EXPECT_NEAR(t[0], 0.0f, 1e-6);
  EXPECT_NEAR(t[2], 1.0f, 1e-6);
}

TEST(RoiToTensor, BordersAndGreyImages) {
  cv::Mat grey(4, 4, CV_8UC1, cv::Scalar(200));
  std::vector<float> t(8 * 8 * 3);
  // A rectangle twice the image's size: the outer ring lies outside.
  roi_to_tensor(grey, {2, 2, 8, 8, 0}, 8, 8, 0.0f, 1.0f, Border::zero, false, t.data());
  EXPECT_FLOAT_EQ(t[0], 0.0f);
  EXPECT_NEAR(t[(4 * 8 + 4) * 3 + 1], 200 / 255.0f, 1e-6);
  roi_to_tensor(grey, {2, 2, 8, 8, 0}, 8, 8, 0.0f, 1.0f, Border::replicate, false, t.data());
  EXPECT_NEAR(t[0], 200 / 255.0f, 1e-6);
  EXPECT_THROW(roi_to_tensor(cv::Mat(), {2, 2, 8, 8, 0}, 8, 8, 0, 1, Border::zero, false, t.data()), cv::Exception);
}

TEST(RoiToTensor, TurnedRectangleAgreesWithPointFromRoi) {
  // A bright dot; a rectangle turned by 30 degrees around a nearby centre.
  cv::Mat img(200, 300, CV_8UC3, cv::Scalar::all(0));
  const cv::Point dot(170, 80);
  cv::circle(img, dot, 2, cv::Scalar::all(255), cv::FILLED);
  const RotatedRect roi{150, 100, 120, 90, float(CV_PI / 6)};
  const int tw = 120, th = 90;
  std::vector<float> t(tw * th * 3);
  roi_to_tensor(img, roi, tw, th, 0.0f, 1.0f, Border::zero, true, t.data());

  cv::Mat plane(th, tw, CV_32F);
  for (int i = 0; i < tw * th; ++i) plane.at<float>(i / tw, i % tw) = t[i * 3];
  cv::Point peak;
  cv::minMaxLoc(plane, nullptr, nullptr, nullptr, &peak);
  const cv::Point2f back = point_from_roi({float(peak.x) / tw, float(peak.y) / th}, roi);
  EXPECT_NEAR(back.x, dot.x, 1.5);
  EXPECT_NEAR(back.y, dot.y, 1.5);
}

TEST(PointFromRoi, CornersAndCentre) {
  const RotatedRect r{100, 50, 40, 20, float(CV_PI / 2)};  // a quarter turn clockwise on screen
  const cv::Point2f c = point_from_roi({0.5f, 0.5f}, r);
  EXPECT_NEAR(c.x, 100, 1e-4);
  EXPECT_NEAR(c.y, 50, 1e-4);
  const cv::Point2f right = point_from_roi({1.0f, 0.5f}, r);  // the rectangle's right edge points down
  EXPECT_NEAR(right.x, 100, 1e-4);
  EXPECT_NEAR(right.y, 70, 1e-4);
}

}  // namespace
}  // namespace tessaly::nn
