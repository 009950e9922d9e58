#include "app/ui/panels/background_panel/custom_background.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace tessaly {
namespace {

// A picture whose every column has its own colour (x mod 256 in blue, x / 256
// in green), so the columns that survive the fitting can be read back.
cv::Mat column_picture(int w, int h) {
  cv::Mat img(h, w, CV_8UC3);
  for (int x = 0; x < w; ++x) img.col(x).setTo(cv::Scalar(x % 256, x / 256, 7));
  return img;
}

TEST(CustomBackgroundTest, TurnedCanvasSizes) {
  struct Case {
    cv::Size in;
    double angle;
    cv::Size out;
  };
  for (const Case& c : {Case{{100, 50}, 1, {100, 51}}, Case{{100, 50}, 90, {50, 100}}, Case{{100, 50}, 359, {100, 51}},
                        Case{{1000, 1000}, 45, {1414, 1414}}})
    EXPECT_EQ(rotate_any(cv::Mat(c.in, CV_8UC3, cv::Scalar::all(1)), c.angle).size(), c.out) << c.angle;
}

TEST(CustomBackgroundTest, FittingWindows) {
  // 2000 x 1000 for 800 x 1000 at zoom 1: the middle 800 columns.
  const cv::Mat wide = column_picture(2000, 1000);
  const cv::Mat fit = fit_custom_background(wide, cv::Size(800, 1000), 1.0, 0.0);
  ASSERT_EQ(fit.size(), cv::Size(800, 1000));
  EXPECT_EQ(cv::norm(fit, wide.colRange(600, 1400), cv::NORM_INF), 0);

  // 1000 x 1000 at zoom 0.5 for 500 x 500: the picture in the middle 250 x 250 of black.
  const cv::Mat white(1000, 1000, CV_8UC3, cv::Scalar::all(255));
  const cv::Mat small = fit_custom_background(white, cv::Size(500, 500), 0.5, 0.0);
  EXPECT_EQ(small.at<cv::Vec3b>(250, 250), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(small.at<cv::Vec3b>(100, 100), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(cv::countNonZero(small.reshape(1) > 128) / 3, 250 * 250);

  // 5 x 5 at zoom 8: one pixel, the middle one, everywhere.
  cv::Mat tiny(5, 5, CV_8UC3, cv::Scalar::all(0));
  tiny.at<cv::Vec3b>(2, 2) = cv::Vec3b(9, 8, 7);
  const cv::Mat one = fit_custom_background(tiny, cv::Size(30, 40), 8.0, 0.0);
  EXPECT_EQ(cv::norm(one, cv::Mat(40, 30, CV_8UC3, cv::Scalar(9, 8, 7)), cv::NORM_INF), 0);

  // A four-channel picture loses its alpha.
  EXPECT_EQ(fit_custom_background(cv::Mat(10, 10, CV_8UC4), cv::Size(4, 4), 1.0, 30.0).type(), CV_8UC3);
}

// A picture of extreme aspect ratio would scale to 400000 x 1000: only the
// part that survives the crop is made, and it shows the picture's middle.
TEST(CustomBackgroundTest, ExtremeAspectScalesOnlyWhatIsKept) {
  const cv::Mat strip = column_picture(4000, 10);
  const cv::Mat fit = fit_custom_background(strip, cv::Size(800, 1000), 1.0, 0.0);
  ASSERT_EQ(fit.size(), cv::Size(800, 1000));
  // Scaled by 100, the 800 kept columns come from picture columns 1996..2004.
  const cv::Vec3b left = fit.at<cv::Vec3b>(500, 0), right = fit.at<cv::Vec3b>(500, 799);
  EXPECT_NEAR(left[0] + 256 * left[1], 1996, 1);
  EXPECT_NEAR(right[0] + 256 * right[1], 2003, 1);
  // Zoomed far out, a large picture is not padded into a huge one either.
  const cv::Mat big(3000, 4000, CV_8UC3, cv::Scalar::all(200));
  const cv::Mat out = fit_custom_background(big, cv::Size(400, 500), 0.2, 10.0);
  ASSERT_EQ(out.size(), cv::Size(400, 500));
  EXPECT_EQ(out.at<cv::Vec3b>(250, 200), cv::Vec3b(200, 200, 200));
  EXPECT_EQ(out.at<cv::Vec3b>(5, 5), cv::Vec3b(0, 0, 0));
}

TEST(CustomBackgroundTest, PicturesBecomeEightBitBgr) {
  EXPECT_EQ(to_background_bgr(cv::Mat(4, 4, CV_8UC1, cv::Scalar(3))).at<cv::Vec3b>(0, 0), cv::Vec3b(3, 3, 3));
  EXPECT_EQ(to_background_bgr(cv::Mat(4, 4, CV_16UC3, cv::Scalar(65535, 0, 257))).at<cv::Vec3b>(1, 1),
            cv::Vec3b(255, 0, 1));
  EXPECT_EQ(to_background_bgr(cv::Mat(4, 4, CV_8UC4)).type(), CV_8UC3);
  EXPECT_TRUE(to_background_bgr(cv::Mat(4, 4, CV_8UC2)).empty());
  EXPECT_TRUE(to_background_bgr(cv::Mat(4, 4, CV_32FC3)).empty());
  EXPECT_TRUE(read_background_picture(QStringLiteral("/nonexistent/x.png")).empty());
}

}  // namespace
}  // namespace tessaly
