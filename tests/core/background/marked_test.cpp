#include "app/core/background/internal.h"

#include "support/pixels.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <stdexcept>

namespace tessaly {
namespace {

using test::same_pixels;

cv::Mat cutout_of(const cv::Mat& a8) {
  cv::Mat bgra(a8.size(), CV_8UC4, cv::Scalar(0, 0, 0, 0));
  cv::insertChannel(a8, bgra, 3);
  return bgra;
}

cv::Mat samples(std::initializer_list<cv::Vec3f> values, int repeat) {
  cv::Mat m(0, 1, CV_32FC3);
  for (const cv::Vec3f& v : values)
    for (int i = 0; i < repeat; ++i) m.push_back(v);
  return m;
}

TEST(RefineMarkedRegion, GivesTheAlphaBackWhenItCannotWork) {
  cv::Mat a8(60, 60, CV_8U, cv::Scalar(200));
  const cv::Mat cut = cutout_of(a8), base(60, 60, CV_8UC3, cv::Scalar::all(90));
  cv::Mat mark = cv::Mat::zeros(60, 60, CV_8U);
  // Nothing marked.
  MarkedRefinement r = refine_marked_region(cut, mark, base);
  EXPECT_TRUE(same_pixels(r.alpha, a8));
  EXPECT_TRUE(r.color_fix.empty());
  // A base of another size.
  mark(cv::Rect(20, 20, 10, 10)).setTo(255);
  r = refine_marked_region(cut, mark, cv::Mat(50, 60, CV_8UC3));
  EXPECT_TRUE(same_pixels(r.alpha, a8));
  EXPECT_TRUE(r.color_fix.empty());
  // No transparent pixel anywhere: no backdrop samples.
  r = refine_marked_region(cut, mark, base);
  EXPECT_TRUE(same_pixels(r.alpha, a8));
  // A mark mask of another size is refused, never written out of bounds.
  EXPECT_THROW(refine_marked_region(cut, cv::Mat::zeros(61, 60, CV_8U), base), std::invalid_argument);
  // So is a negative dilation (OpenCV would assert on the kernel).
  EXPECT_THROW(refine_marked_region(cut, mark, base, -1), std::invalid_argument);
}

TEST(RefineMarkedRegion, BackdropSamplesFromTheRingElseFromTheMark) {
  // Opaque cutout, 10 × 10 mark holding a 4 × 4 opaque patch of the
  // backdrop's colour. Transparent pixels: `ring` of them in the ring,
  // `in_mark` in the mark. With 16 backdrop samples the patch is cleared;
  // without, the alpha comes back unchanged.
  struct Case {
    int ring, in_mark;
    bool refined;
  };
  for (const Case& c : {Case{16, 0, true}, Case{15, 0, false}, Case{15, 20, true}, Case{15, 15, false}}) {
    cv::Mat a8(60, 60, CV_8U, cv::Scalar(255));
    cv::Mat mark = cv::Mat::zeros(60, 60, CV_8U);
    mark(cv::Rect(25, 25, 10, 10)).setTo(1);
    for (int i = 0; i < c.ring; ++i) a8.at<uchar>(20, 22 + i) = 0;  // row 20 lies in the 8-pixel ring
    for (int i = 0; i < c.in_mark; ++i) a8.at<uchar>(25 + i / 10, 25 + i % 10) = 0;
    cv::Mat base(60, 60, CV_8UC3, cv::Scalar(200, 200, 200));
    base.setTo(cv::Scalar(20, 20, 20), a8 == 0);
    base(cv::Rect(31, 31, 4, 4)).setTo(cv::Scalar(20, 20, 20));
    const MarkedRefinement r = refine_marked_region(cutout_of(a8), mark, base);
    EXPECT_EQ(r.alpha.at<uchar>(32, 32) == 0, c.refined) << c.ring << " " << c.in_mark;
    if (!c.refined) {
      EXPECT_TRUE(same_pixels(r.alpha, a8));
    }
    EXPECT_TRUE(same_pixels(r.alpha.rowRange(0, 24), a8.rowRange(0, 24)));  // unmarked rows
  }
}

TEST(RefineMarkedRegion, TooFewForegroundSamplesClearsTheMark) {
  cv::Mat a8 = cv::Mat::zeros(60, 60, CV_8U);
  a8(cv::Rect(0, 0, 60, 30)).setTo(241);  // opaque-ish, below 242
  cv::Mat mark = cv::Mat::zeros(60, 60, CV_8U);
  mark(cv::Rect(20, 20, 20, 20)).setTo(7);
  const MarkedRefinement r = refine_marked_region(cutout_of(a8), mark, cv::Mat(60, 60, CV_8UC3, cv::Scalar(1, 2, 3)));
  EXPECT_EQ(cv::countNonZero(r.alpha(cv::Rect(20, 20, 20, 20))), 0);
  EXPECT_EQ(r.alpha.at<uchar>(10, 10), 241);
  EXPECT_TRUE(r.color_fix.empty());
}

TEST(MarkedAlphaMap, SingleChannelSeparation) {
  // Channel 1 separates best; the other channels are equal in both sets.
  struct Case {
    float fg, bg;
    int pixel;
    float want;
  };
  const Case cases[] = {{200, 100, 150, 0.5f}, {200, 100, 90, 0.0f}, {200, 100, 210, 1.0f}, {50, 150, 100, 0.5f},
                        {50, 150, 160, 0.0f},  {50, 150, 40, 1.0f},  {140, 100, 120, 0.5f}};  // contrast exactly 40
  for (const Case& c : cases) {
    const cv::Mat base(1, 1, CV_8UC3, cv::Scalar(70, c.pixel, 70));
    const cv::Mat m = _marked_alpha_map(base, samples({{70, c.fg, 70}}, 20), samples({{70, c.bg, 70}}, 20), 3.0);
    EXPECT_FLOAT_EQ(m.at<float>(0, 0), c.want) << c.fg << "/" << c.bg << " at " << c.pixel;
  }
}

TEST(MarkedAlphaMap, ColourDistanceBelowContrast40) {
  // Green medians 139.5 and 100: contrast 39.5, so Lab distance from the
  // backdrop decides. A pixel with the backdrop's colour is 0; one with the
  // backdrop's green but a far red, 1 (the single channel would say 0).
  const cv::Mat fg = samples({{70, 139, 70}, {70, 140, 70}}, 10);
  const cv::Mat bg = samples({{70, 100, 70}, {72, 100, 70}}, 10);
  cv::Mat base(1, 3, CV_8UC3);
  base.at<cv::Vec3b>(0, 0) = cv::Vec3b(71, 100, 70);
  base.at<cv::Vec3b>(0, 1) = cv::Vec3b(70, 100, 250);
  base.at<cv::Vec3b>(0, 2) = cv::Vec3b(70, 100, 70);
  const cv::Mat m = _marked_alpha_map(base, fg, bg, 3.0);
  EXPECT_EQ(m.at<float>(0, 0), 0.0f);
  EXPECT_EQ(m.at<float>(0, 1), 1.0f);
  EXPECT_EQ(m.at<float>(0, 2), 0.0f);
}

TEST(RefineMarkedRegion, DirectFillClearsBackdropLookingOpaquePixels) {
  // Base: grey backdrop left, red person right. Cutout: transparent left,
  // opaque right, and a backdrop-grey patch wrongly opaque inside the
  // person. Foreground samples have alpha 245 (known foreground needs 250),
  // so the matting declines and the direct fill runs.
  cv::Mat base(80, 80, CV_8UC3, cv::Scalar(128, 128, 128));
  base.colRange(40, 80).setTo(cv::Scalar(30, 30, 220));
  cv::Mat a8 = cv::Mat::zeros(80, 80, CV_8U);
  a8.colRange(40, 80).setTo(245);
  const cv::Rect patch(50, 30, 10, 10);
  base(patch).setTo(cv::Scalar(128, 128, 128));
  a8(patch).setTo(255);
  a8.at<uchar>(35, 42) = 10;  // marked, alpha 13 or less: kept
  cv::Mat mark = cv::Mat::zeros(80, 80, CV_8U);
  mark(cv::Rect(30, 20, 40, 40)).setTo(255);

  const MarkedRefinement r = refine_marked_region(cutout_of(a8), mark, base);
  EXPECT_EQ(r.alpha.at<uchar>(35, 55), 0);  // inside the hole
  EXPECT_EQ(r.alpha.at<uchar>(35, 42), 10);
  EXPECT_EQ(r.alpha.at<uchar>(35, 65), 255);  // person: alpha_map 1 fills 255
  EXPECT_GT(r.alpha.at<uchar>(35, 50), 0);    // hole border: soft
  EXPECT_LT(r.alpha.at<uchar>(35, 50), 255);
  const cv::Mat outside = ~mark;
  cv::Mat diff;
  cv::compare(r.alpha, a8, diff, cv::CMP_NE);
  EXPECT_EQ(cv::countNonZero(diff & outside), 0);
}

TEST(DecontaminateMarked, MixGrowsWithOpacityAndOnlyTheBandChanges) {
  // Opaque colour 200 on the left; band pixels of colour 100 at several alphas.
  cv::Mat img(20, 40, CV_8UC3, cv::Scalar::all(100));
  img.colRange(0, 20).setTo(cv::Scalar::all(200));
  cv::Mat alpha(20, 40, CV_32F, cv::Scalar(0.0f));
  alpha.colRange(0, 20).setTo(255.0f);
  const int alphas[] = {39, 98, 158, 200, 38, 247};
  cv::Mat mark = cv::Mat::zeros(20, 40, CV_8U);
  for (int i = 0; i < 6; ++i) {
    alpha.at<float>(10, 20 + i) = static_cast<float>(alphas[i]);
    mark.at<uchar>(10, 20 + i) = 1;
  }
  const cv::Mat fix = _decontaminate_marked(img, alpha, mark);
  ASSERT_FALSE(fix.empty());
  // Inpainting from one colour gives that colour; the weights are 0.15, 0.5, 1, 1.
  const float mixes[] = {0.15f, 0.5f, 1.0f, 1.0f};
  for (int i = 0; i < 4; ++i) {
    const cv::Vec3b got = fix.at<cv::Vec3b>(10, 20 + i);
    const int want = static_cast<int>(200.0f * mixes[i] + 100.0f * (1.0f - mixes[i]));
    EXPECT_NEAR(got[0], want, 1) << alphas[i];
  }
  EXPECT_EQ(fix.at<cv::Vec3b>(10, 24), cv::Vec3b::all(100));  // 38: not in the band
  EXPECT_EQ(fix.at<cv::Vec3b>(10, 25), cv::Vec3b::all(100));  // 247: not in the band
  cv::Mat changed;
  cv::compare(fix, img, changed, cv::CMP_NE);
  cv::Mat any;
  cv::reduce(changed.reshape(1, 20 * 40), any, 1, cv::REDUCE_MAX);
  EXPECT_EQ(cv::countNonZero(any), 4);

  EXPECT_TRUE(_decontaminate_marked(img, alpha, cv::Mat::zeros(20, 40, CV_8U)).empty());  // empty band
}

}  // namespace
}  // namespace tessaly
