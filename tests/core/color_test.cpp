/*
 * Checks the colour functions on small synthetic images, comparing exact pixel values or data
 * pointers. A returned pointer equal to the input's means the input came back untouched, which is
 * how "off" is recognised for zero, non-finite or disabled settings. The tests cover the full
 * pipeline, the brightness/contrast mapping, saturation, automatic brightness, white balance,
 * skin-based correction, BGRA handling and sharpening.
 */
#include "app/core/color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>

namespace tessaly {
namespace {

// Builds a uniform image. cv::Scalar is in B, G, R order, and the default size is 8 x 8.
cv::Mat flat(int b, int g, int r, int size = 8) {
  return cv::Mat(size, size, CV_8UC3, cv::Scalar(b, g, r));
}
// A single row of 256 greys, so column v holds value v and any input level's output can be read by
// column.
cv::Mat grey_ramp() {
  cv::Mat img(1, 256, CV_8UC3);
  for (int v = 0; v < 256; ++v) img.at<cv::Vec3b>(0, v) = cv::Vec3b(v, v, v);
  return img;
}

// For BGR input, "off" returns the same buffer. For BGRA input it returns a new buffer whose every
// channel, including the alpha of 200 at (1, 1), matches exactly.
TEST(ColorPipeline, EverythingOffReturnsTheInputOrAnEqualBgraCopy) {
  const cv::Mat bgr = flat(10, 20, 30);
  EXPECT_EQ(apply_color_pipeline(bgr).data, bgr.data);
  EXPECT_EQ(apply_color_pipeline(bgr, ColorParams{}).data, bgr.data);

  cv::Mat bgra(4, 4, CV_8UC4, cv::Scalar(10, 20, 30, 0));
  bgra.at<cv::Vec4b>(1, 1) = cv::Vec4b(1, 2, 3, 200);
  const cv::Mat out = apply_color_pipeline(bgra);
  EXPECT_NE(out.data, bgra.data);
  EXPECT_EQ(cv::norm(out, bgra, cv::NORM_INF), 0.0);
}

TEST(ColorPipeline, StrengthsThatAreNotNumbersAreOff) {
  const cv::Mat bgr = flat(10, 20, 30);
  // NaN and infinity are each tried on every entry point, not only on the pipeline.
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    ColorParams p;
    p.brightness = p.contrast = p.saturation = p.sharpen = bad;
    EXPECT_EQ(apply_color_pipeline(bgr, p).data, bgr.data);
    EXPECT_EQ(adjust_brightness_contrast(bgr, bad, bad).data, bgr.data);
    EXPECT_EQ(adjust_saturation(bgr, bad).data, bgr.data);
    EXPECT_EQ(sharpen(bgr, bad).data, bgr.data);
  }
}

// Results below 0 saturate at 0 (a darkened black stays black) and above 255 at 255.
TEST(BrightnessContrast, MapsValuesSaturatingAndRoundingHalfToEven) {
  struct Case {
    double brightness, contrast;
    int in, out;
  };
  // Each row is brightness, contrast, input, output. With +50 the offset is 63.5. Input 0 gives
  // 63.5, which rounds to 64; input 1 gives 64.5, which also rounds to 64; input 2 gives 65.5,
  // which rounds to 66. Likewise -100 on 255 gives 127.5, which rounds to 128.
  const Case cases[] = {
      {-100, 0, 0, 0},    {-100, 0, 127, 0},  {-100, 0, 255, 128}, {0, 100, 0, 0},      {0, 100, 63, 0},
      {0, 100, 64, 1},    {0, 100, 200, 255}, {0, -100, 0, 127},   {0, -100, 255, 127}, {100, 0, 0, 127},
      {100, 0, 200, 255}, {50, 0, 0, 64},     {50, 0, 1, 64},      {50, 0, 2, 66},  // +63.5, halves to even
  };
  const cv::Mat ramp = grey_ramp();
  for (const Case& c : cases) {
    const cv::Mat out = adjust_brightness_contrast(ramp, c.brightness, c.contrast);
    EXPECT_EQ(out.at<cv::Vec3b>(0, c.in), cv::Vec3b::all(c.out))
        << "brightness " << c.brightness << " contrast " << c.contrast << " value " << c.in;
  }
  // Zero brightness together with zero contrast gives the input buffer back.
  EXPECT_EQ(adjust_brightness_contrast(ramp, 0, 0).data, ramp.data);
}

TEST(Saturation, MinusHundredGivesGreyAndPlusHundredDoubles) {
  cv::Mat img(2, 2, CV_8UC3);
  img.at<cv::Vec3b>(0, 0) = cv::Vec3b(100, 150, 200);
  img.at<cv::Vec3b>(0, 1) = cv::Vec3b(200, 60, 30);
  img.at<cv::Vec3b>(1, 0) = cv::Vec3b(180, 190, 200);  // low saturation
  img.at<cv::Vec3b>(1, 1) = cv::Vec3b(0, 255, 0);

  // At -100 every pixel must come out with B, G and R equal.
  const cv::Mat grey = adjust_saturation(img, -100);
  for (auto it = grey.begin<cv::Vec3b>(); it != grey.end<cv::Vec3b>(); ++it) {
    EXPECT_EQ((*it)[0], (*it)[1]);
    EXPECT_EQ((*it)[1], (*it)[2]);
  }

  // Saturation is checked in HSV space. It must double, capped at 255, within 2 levels, while the
  // value channel is unchanged.
  cv::Mat hsv_in, hsv_out;
  cv::cvtColor(img, hsv_in, cv::COLOR_BGR2HSV);
  cv::cvtColor(adjust_saturation(img, 100), hsv_out, cv::COLOR_BGR2HSV);
  // i / 2 and i % 2 walk the 2 x 2 image in row-major order.
  for (int i = 0; i < 4; ++i) {
    const cv::Vec3b a = hsv_in.at<cv::Vec3b>(i / 2, i % 2), b = hsv_out.at<cv::Vec3b>(i / 2, i % 2);
    EXPECT_NEAR(b[1], std::min(255, 2 * a[1]), 2) << i;
    EXPECT_EQ(b[2], a[2]) << i;  // value passes through
  }
  EXPECT_EQ(adjust_saturation(img, 0).data, img.data);
}

TEST(AutoBrightness, ShiftsTowardTargetWithinLimits) {
  struct Case {
    int grey, expected;
  };
  // In these cases the output is 124 for a mean of 100, and otherwise moves toward 124 by at most
  // 30 (20 to 50, 200 to 170). A black image stays black.
  const Case cases[] = {{100, 124}, {20, 50}, {200, 170}, {0, 0}};
  for (const Case& c : cases) {
    const cv::Mat out = auto_brightness_correct(flat(c.grey, c.grey, c.grey));
    EXPECT_EQ(out.at<cv::Vec3b>(3, 3), cv::Vec3b::all(c.expected)) << c.grey;
  }
}

// The channel means are 100, 50 and 0, so the grey mean is 50. Blue is scaled by 0.5, green by 1,
// and the zero channel stays 0, so (140, 70, 0) becomes (70, 70, 0).
TEST(WhiteBalance, ZeroChannelStaysAndOthersMeetTheGreyMean) {
  cv::Mat img = flat(100, 50, 0);
  img.at<cv::Vec3b>(0, 0) = cv::Vec3b(140, 70, 0);
  // These two pixels differ from 100/50 by equal and opposite amounts, so the channel means stay
  // exactly 100 and 50.
  img.at<cv::Vec3b>(0, 1) = cv::Vec3b(60, 30, 0);  // means stay 100 and 50
  const cv::Mat out = auto_white_balance(img);
  EXPECT_EQ(out.at<cv::Vec3b>(4, 4), cv::Vec3b(50, 50, 0));  // grey mean (100 + 50 + 0) / 3
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(70, 70, 0));
}

// A skin-coloured block (mean B 70, G 85, R 100: every gain 2, limited to
// 1.6) beside a blue one; the gains apply to every pixel.
TEST(SkinCorrect, ScalesTheWholeImageByTheSkinGains) {
  cv::Mat img(40, 40, CV_8UC3, cv::Scalar(70, 85, 100));
  img(cv::Rect(20, 0, 20, 40)).setTo(cv::Scalar(200, 50, 50));
  const cv::Mat out = skin_correct(img);
  // The gain of 1.6 applied to (70, 85, 100) gives (112, 136, 160).
  EXPECT_EQ(out.at<cv::Vec3b>(20, 5), cv::Vec3b(112, 136, 160));
  // The blue half gets the same gains: 200 × 1.6 = 320 saturates at 255, and 50 × 1.6 = 80.
  EXPECT_EQ(out.at<cv::Vec3b>(20, 35), cv::Vec3b(255, 80, 80));

  // Only 81 of 1600 pixels are skin-coloured, and then the result must equal plain white balance
  // exactly.
  cv::Mat little_skin(40, 40, CV_8UC3, cv::Scalar(200, 50, 50));
  little_skin(cv::Rect(0, 0, 9, 9)).setTo(cv::Scalar(70, 85, 100));  // 81 pixels
  EXPECT_EQ(cv::norm(skin_correct(little_skin), auto_white_balance(little_skin), cv::NORM_INF), 0.0);
}

// With every automatic flag on, the output must match a single brightness correction bit for bit.
TEST(ColorPipeline, AutoColorRunsOnlyTheBrightnessCorrectionOnce) {
  const cv::Mat img = flat(80, 100, 120);
  ColorParams all_automatic;
  all_automatic.white_balance = all_automatic.skin_correct = true;
  all_automatic.auto_color = all_automatic.auto_brightness = true;
  const cv::Mat out = apply_color_pipeline(img, all_automatic);
  EXPECT_EQ(cv::norm(out, auto_brightness_correct(img), cv::NORM_INF), 0.0);
}

// Transparent pixels keep their stored colour but still count in the means:
// half black (alpha 0) and half 200 gives a mean luma of 100, a shift of +24.
TEST(ColorPipeline, BgraKeepsAlphaAndTransparentColour) {
  cv::Mat bgra(4, 4, CV_8UC4, cv::Scalar(0, 0, 0, 0));
  bgra(cv::Rect(0, 0, 4, 2)).setTo(cv::Scalar(200, 200, 200, 255));
  bgra.at<cv::Vec4b>(1, 0)[3] = 1;
  ColorParams brightness_only;
  brightness_only.auto_brightness = true;
  const cv::Mat out = apply_color_pipeline(bgra, brightness_only);
  ASSERT_EQ(out.type(), CV_8UC4);
  // The opaque 200s gain the +24 shift.
  EXPECT_EQ(out.at<cv::Vec4b>(0, 0), cv::Vec4b(224, 224, 224, 255));
  // An alpha of 1 is still corrected like an opaque pixel.
  EXPECT_EQ(out.at<cv::Vec4b>(1, 0), cv::Vec4b(224, 224, 224, 1));
  // The fully transparent black pixel keeps its stored colour and alpha.
  EXPECT_EQ(out.at<cv::Vec4b>(3, 3), cv::Vec4b(0, 0, 0, 0));
}

// The image has a vertical edge between columns 7 and 8, from 100 to 150. Sharpening must
// overshoot on both sides of it.
TEST(Sharpen, OffForNonPositiveAmountAndSteepensAnEdge) {
  cv::Mat img(16, 16, CV_8UC3, cv::Scalar::all(100));
  img(cv::Rect(8, 0, 8, 16)).setTo(cv::Scalar::all(150));
  EXPECT_EQ(sharpen(img, -5).data, img.data);
  EXPECT_EQ(sharpen(img, 0).data, img.data);
  const cv::Mat out = sharpen(img, 100);
  EXPECT_LT(out.at<cv::Vec3b>(8, 7)[0], 100);
  EXPECT_GT(out.at<cv::Vec3b>(8, 8)[0], 150);
  // An image with no edges is unchanged by sharpening.
  EXPECT_EQ(cv::norm(sharpen(flat(90, 90, 90), 100), flat(90, 90, 90), cv::NORM_INF), 0.0);

  // A view (a crop region) is sharpened as an image of its own.
  const cv::Mat view = img(cv::Rect(4, 4, 8, 8));
  // Sharpening a view must match sharpening a standalone copy, so pixels outside the view must not
  // leak in at its borders.
  EXPECT_EQ(cv::norm(sharpen(view, 100), sharpen(view.clone(), 100), cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace tessaly
