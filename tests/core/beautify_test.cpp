#include "app/core/beautify.h"
#include "app/utils/numeric.h"

#include "support/pixels.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace tessaly {
namespace {

using test::same_pixels;

cv::Mat textured(int w, int h) {
  cv::Mat img(h, w, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(img, cv::RNG::UNIFORM, 40, 220);
  cv::GaussianBlur(img, img, cv::Size(0, 0), 1.5);
  return img;
}

TEST(BeautifyPipeline, EverythingOffGivesAnEqualSeparateImage) {
  const cv::Mat bgr = textured(32, 24);
  const cv::Mat out = apply_beautify_pipeline(bgr);
  EXPECT_NE(out.data, bgr.data);
  EXPECT_TRUE(same_pixels(out, bgr));

  cv::Mat bgra(8, 8, CV_8UC4, cv::Scalar(10, 20, 30, 0));
  bgra.at<cv::Vec4b>(2, 2) = cv::Vec4b(1, 2, 3, 9);
  const cv::Mat out4 = apply_beautify_pipeline(bgra, BeautifyParams{}, std::nullopt);
  EXPECT_NE(out4.data, bgra.data);
  EXPECT_TRUE(same_pixels(out4, bgra));
}

// The render hands its corrected image over; an image shared with anyone
// else (the slot's photo when no colour setting is on) is never written.
TEST(BeautifyPipeline, RetouchesAHandedOverImageInPlaceOnly) {
  BeautifyParams p;
  p.white = 40;
  p.soften = 30;
  const cv::Mat photo = textured(40, 30);
  const cv::Mat before = photo.clone();
  cv::Mat shared = photo;
  const cv::Mat out = apply_beautify_pipeline(std::move(shared), p, FaceBoxSource());
  EXPECT_NE(out.data, photo.data);
  EXPECT_TRUE(same_pixels(photo, before));

  cv::Mat own = photo.clone();
  const uchar* pixels = own.data;
  const cv::Mat reused = apply_beautify_pipeline(std::move(own), p, FaceBoxSource());
  EXPECT_EQ(reused.data, pixels);
  EXPECT_TRUE(same_pixels(reused, out));
}

TEST(BeautifyPipeline, BgraKeepsAlphaAndTransparentColour) {
  cv::Mat bgra(4, 4, CV_8UC4, cv::Scalar(128, 128, 128, 255));
  bgra.at<cv::Vec4b>(0, 0) = cv::Vec4b(128, 64, 200, 0);
  bgra.at<cv::Vec4b>(0, 1)[3] = 7;
  const cv::Mat out = apply_beautify_pipeline(bgra, 1.0);
  EXPECT_EQ(out.at<cv::Vec4b>(0, 0), cv::Vec4b(128, 64, 200, 0));
  EXPECT_EQ(out.at<cv::Vec4b>(0, 1), cv::Vec4b(159, 159, 159, 7));
  EXPECT_EQ(out.at<cv::Vec4b>(3, 3), cv::Vec4b(159, 159, 159, 255));
}

TEST(Whiten, Curve) {
  struct Case {
    double strength;
    int in, out;
  };
  const Case cases[] = {
      {1, 64, 91},   {1, 128, 159}, {1, 200, 218},   {100, 128, 211}, {100, 200, 255}, {1, 0, 0},
      {1, 255, 255}, {100, 0, 0},   {100, 255, 255}, {37, 0, 0},      {37, 255, 255},
  };
  for (const Case& c : cases) {
    const cv::Mat img(1, 1, CV_8UC3, cv::Scalar::all(c.in));
    EXPECT_EQ(whiten(img, c.strength).at<cv::Vec3b>(0, 0), cv::Vec3b::all(c.out))
        << "strength " << c.strength << " value " << c.in;
  }
  const cv::Mat img = textured(4, 4);
  EXPECT_EQ(whiten(img, 0).data, img.data);
}

TEST(InpaintBlemishes, OneMarkedPixelRepairsItsDilatedNeighbourhood) {
  // The 3 x 3 ellipse is a cross: the mark and its four direct neighbours.
  cv::Mat img(21, 21, CV_8UC3, cv::Scalar::all(128));
  img(cv::Rect(9, 10, 3, 1)).setTo(cv::Scalar::all(0));
  img(cv::Rect(10, 9, 1, 3)).setTo(cv::Scalar::all(0));
  cv::Mat mask = cv::Mat::zeros(img.size(), CV_8U);
  EXPECT_EQ(inpaint_blemishes(img, mask).data, img.data);
  mask.at<uchar>(10, 10) = 255;
  const cv::Mat out = inpaint_blemishes(img, mask, 2);
  double lo = 0;
  cv::minMaxLoc(out.reshape(1), &lo);
  EXPECT_GT(lo, 100.0);  // the neighbours outside the mark are repaired too
}

// Marks far enough apart are inpainted separately, each in its own
// neighbourhood: the result must equal Telea over the whole image, for marks
// in the middle and on the border, pairs on either side of the distance at
// which they are gathered into one group, and a mark lying inside another
// group's neighbourhood (the corner of an L) without belonging to it.
TEST(InpaintBlemishes, MatchesInpaintingTheWholeImage) {
  const cv::Mat img = textured(160, 120);
  const auto scattered = [](int) {
    cv::Mat mask = cv::Mat::zeros(120, 160, CV_8U);
    cv::circle(mask, cv::Point(50, 60), 4, cv::Scalar(255), -1);
    cv::circle(mask, cv::Point(90, 40), 2, cv::Scalar(255), -1);
    cv::circle(mask, cv::Point(158, 118), 3, cv::Scalar(255), -1);
    return mask;
  };
  const auto pair = [](int gap) {  // gap: columns between the two dilated marks
    cv::Mat mask = cv::Mat::zeros(120, 160, CV_8U);
    cv::circle(mask, cv::Point(40, 60), 3, cv::Scalar(255), -1);
    cv::circle(mask, cv::Point(40 + 9 + gap, 62), 3, cv::Scalar(255), -1);
    return mask;
  };
  const auto corner = [](int) {
    cv::Mat mask = cv::Mat::zeros(120, 160, CV_8U);
    cv::line(mask, cv::Point(10, 10), cv::Point(150, 10), cv::Scalar(255));
    cv::line(mask, cv::Point(10, 14), cv::Point(10, 110), cv::Scalar(255));
    cv::circle(mask, cv::Point(110, 80), 3, cv::Scalar(255), -1);
    return mask;
  };
  struct Case {
    const char* layout;
    std::function<cv::Mat(int)> mask;
    int radius, arg;
  };
  std::vector<Case> cases;
  for (int radius : {2, 8, 40}) cases.push_back({"scattered", scattered, radius, 0});
  for (int radius : {3, 5, 8})
    for (int gap = 1; gap <= 2 * radius + 7; ++gap) cases.push_back({"pair", pair, radius, gap});
  cases.push_back({"corner", corner, 4, 0});
  for (const Case& c : cases) {
    const cv::Mat mask = c.mask(c.arg);
    cv::Mat dilated, whole;
    cv::dilate(mask, dilated, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)));
    cv::inpaint(img, dilated, whole, std::max(c.radius, 3), cv::INPAINT_TELEA);
    EXPECT_TRUE(same_pixels(inpaint_blemishes(img, mask, c.radius), whole))
        << c.layout << " radius " << c.radius << " " << c.arg;
  }
}

TEST(BeautifyPipeline, IgnoresABlemishMaskThatNoLongerFits) {
  const cv::Mat img = textured(40, 30);
  const cv::Mat masks[] = {cv::Mat(20, 40, CV_8U, cv::Scalar(255)), cv::Mat(30, 40, CV_8UC3, cv::Scalar::all(255))};
  for (const cv::Mat& mask : masks) {
    cv::Mat out;
    ASSERT_NO_THROW(out = apply_beautify_pipeline(img, 0, 0, 0, std::nullopt, mask, 8));
    EXPECT_TRUE(same_pixels(out, img));
  }
}

// A skin-coloured face (B 100, G 130, R 180) whose right eye lies on a blue
// patch. Face box (50, 50, 100, 100): eye centres (81, 98) and (119, 98).
class DarkCircles : public ::testing::Test {
 protected:
  void SetUp() override {
    img = cv::Mat(200, 200, CV_8UC3, cv::Scalar(100, 130, 180));
    img(cv::Rect(100, 78, 40, 42)).setTo(cv::Scalar(200, 50, 50));
  }
  cv::Mat img;
  const cv::Rect face{50, 50, 100, 100};
};

TEST_F(DarkCircles, LiftsDarkSkinTonesUnderTheEyesOnly) {
  const cv::Mat out = lighten_dark_circles(img, face, 100);
  const cv::Vec3b left = out.at<cv::Vec3b>(98, 81);
  EXPECT_GT(left[0], 105);  // at most 0.7 * 126.5 + 0.3 * 100 = 118.55
  EXPECT_LE(left[0], 118);
  EXPECT_GT(left[1], 135);
  EXPECT_EQ(left[2], 180);  // 153 and above is not lifted; the blur of a flat area adds nothing
  EXPECT_EQ(out.at<cv::Vec3b>(98, 119), img.at<cv::Vec3b>(98, 119));    // not skin
  EXPECT_EQ(out.at<cv::Vec3b>(170, 100), img.at<cv::Vec3b>(170, 100));  // outside the ellipses
}

TEST_F(DarkCircles, SkipsSmallMissingOrOffImageFaces) {
  EXPECT_EQ(lighten_dark_circles(img, cv::Rect(50, 50, 19, 100), 100).data, img.data);
  EXPECT_EQ(lighten_dark_circles(img, cv::Rect(50, 50, 100, 19), 100).data, img.data);
  EXPECT_EQ(lighten_dark_circles(img, std::nullopt, 100).data, img.data);
  EXPECT_EQ(lighten_dark_circles(img, face, 0).data, img.data);
  EXPECT_TRUE(same_pixels(apply_beautify_pipeline(img, 0, 0, 100, std::nullopt), img));
  EXPECT_TRUE(same_pixels(lighten_dark_circles(img, cv::Rect(-300, -300, 100, 100), 100), img));
  EXPECT_FALSE(same_pixels(lighten_dark_circles(img, cv::Rect(150, -40, 100, 100), 100), img));
}

// Under-eye lightening as the whole-image float computation, step by step.
cv::Mat reference_dark_circles(const cv::Mat& img, const cv::Rect& face, double strength) {
  const double fx = face.x, fy = face.y, fw = face.width, fh = face.height;
  const float k = static_cast<float>(strength / 100.0);
  const long long y0 = trunc_int(fy + 0.40 * fh), y1 = trunc_int(fy + 0.56 * fh);
  cv::Mat mask = cv::Mat::zeros(img.size(), CV_32F);
  for (const auto& span : {std::pair<double, double>(0.18, 0.44), std::pair<double, double>(0.56, 0.82)}) {
    const long long x0 = trunc_int(fx + span.first * fw), x1 = trunc_int(fx + span.second * fw);
    const cv::Point centre(int(floor_div(x0 + x1, 2)), int(floor_div(y0 + y1, 2)));
    const cv::Size axes(int(std::max<long long>(1, floor_div(x1 - x0, 2))),
                        int(std::max<long long>(1, floor_div(y1 - y0, 2))));
    cv::ellipse(mask, centre, axes, 0, 0, 360, cv::Scalar(1.0), -1);
  }
  cv::GaussianBlur(mask, mask, cv::Size(0, 0), std::max(0.06 * fh, 3.0));
  cv::Mat hsv, skin, blurred;
  cv::cvtColor(img, hsv, cv::COLOR_BGR2HSV);
  cv::inRange(hsv, cv::Scalar(0, 30, 60), cv::Scalar(25, 170, 255), skin);
  cv::dilate(skin, skin, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)));
  cv::GaussianBlur(img, blurred, cv::Size(0, 0), 2);
  cv::Mat out = img.clone();
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x) {
      const float m = std::min(std::max(mask.at<float>(y, x), 0.0f), 1.0f) * k * (skin.at<uchar>(y, x) / 255.0f);
      for (int c = 0; c < 3; ++c) {
        const float f = img.at<cv::Vec3b>(y, x)[c];
        const float dark = f / 255.0f;
        const float lift = dark < 0.6f ? (0.6f - dark) * 0.5f * k : 0.0f;
        const float target = (f + lift * 255.0f) * 0.7f + static_cast<float>(blurred.at<cv::Vec3b>(y, x)[c]) * 0.3f;
        out.at<cv::Vec3b>(y, x)[c] = trunc_u8(f + (target - f) * m);
      }
    }
  return out;
}

// The lightening computes only the neighbourhood of the eyes (its own mask
// of that size); faces inside, across the edges and half outside must give
// the whole-image result.
TEST_F(DarkCircles, MatchesTheWholeImageComputation) {
  const cv::Mat tones = textured(200, 200) * 0.4 + cv::Scalar(70, 100, 150);
  const cv::Rect boxes[] = {{50, 50, 100, 100}, {-30, -40, 90, 120}, {140, 150, 120, 110}, {90, 10, 20, 20}};
  for (const cv::Mat& src : {img, tones})
    for (const cv::Rect& box : boxes)
      EXPECT_TRUE(same_pixels(lighten_dark_circles(src, box, 65), reference_dark_circles(src, box, 65))) << box;
}

TEST(SoftenSkin, LeavesNonSkinAlone) {
  const cv::Mat blue(30, 30, CV_8UC3, cv::Scalar(200, 60, 40));
  const cv::Mat out = soften_skin(blue, 100);
  EXPECT_NE(out.data, blue.data);
  EXPECT_TRUE(same_pixels(out, blue));
  EXPECT_EQ(soften_skin(blue, 0).data, blue.data);
}

// A fine skin checkerboard (B 110 / 130 around a blur of 120): softening keeps
// 1 - 0.6 k of the positive detail only, blended by the skin mask times k.
TEST(SoftenSkin, KeepsPartOfThePositiveDetail) {
  cv::Mat img(60, 60, CV_8UC3);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x)
      img.at<cv::Vec3b>(y, x) = (x + y) % 2 ? cv::Vec3b(130, 160, 210) : cv::Vec3b(110, 140, 190);
  struct Case {
    double strength;
    int dark, bright;
  };
  const Case cases[] = {{100, 120, 124}, {50, 115, 128}};
  for (const Case& c : cases) {
    const cv::Mat out = soften_skin(img, c.strength);
    EXPECT_EQ(out.at<cv::Vec3b>(30, 30)[0], c.dark) << c.strength;
    EXPECT_EQ(out.at<cv::Vec3b>(30, 31)[0], c.bright) << c.strength;
  }
}

// A crop region is a view of its source: it must be retouched like a copy of
// itself, not with the source's pixels around it.
TEST(BeautifySteps, TreatAViewLikeAnImageOfItsOwn) {
  const cv::Mat source = textured(120, 100) * 0.3 + cv::Scalar(90, 120, 170);  // skin tones
  const cv::Mat view = source(cv::Rect(10, 10, 80, 70));
  const cv::Mat copy = view.clone();
  EXPECT_TRUE(same_pixels(soften_skin(view, 80), soften_skin(copy, 80)));
  const cv::Rect face(0, -20, 80, 80);
  EXPECT_TRUE(same_pixels(lighten_dark_circles(view, face, 80), lighten_dark_circles(copy, face, 80)));
}

}  // namespace
}  // namespace tessaly
