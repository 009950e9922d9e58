#include "app/core/background/internal.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace tessaly {
namespace {

cv::Mat polygon_points(int n, double radius) {
  cv::Mat pts(n, 2, CV_64F);
  for (int i = 0; i < n; ++i) {
    pts.at<double>(i, 0) = 50 + radius * std::cos(2 * M_PI * i / n) + (i % 2) * 3;
    pts.at<double>(i, 1) = 50 + radius * std::sin(2 * M_PI * i / n);
  }
  return pts;
}

TEST(SmoothContourGauss, SmoothsFromEightPointsAndWraps) {
  const cv::Mat seven = polygon_points(7, 10);
  EXPECT_EQ(_smooth_contour_gauss(seven, 4.0).data, seven.data);

  const cv::Mat eight = polygon_points(8, 10);
  const cv::Mat smooth = _smooth_contour_gauss(eight, 4.0);
  ASSERT_EQ(smooth.size(), eight.size());
  EXPECT_GT(cv::norm(smooth, eight), 1.0);
  // A symmetric kernel over a closed outline keeps the centroid.
  cv::Mat c0, c1;
  cv::reduce(eight, c0, 0, cv::REDUCE_AVG);
  cv::reduce(smooth, c1, 0, cv::REDUCE_AVG);
  EXPECT_LT(cv::norm(c0, c1), 1e-9);

  const cv::Mat flat(20, 2, CV_64F, cv::Scalar(7.5));
  EXPECT_LT(cv::norm(_smooth_contour_gauss(flat, 2.0), flat), 1e-12);
}

TEST(GeomAlpha, RampAcrossAStraightEdge) {
  // Person in columns 0..49 of 100 x 100: an edge far from any corner at row 50.
  cv::Mat fg = cv::Mat::zeros(100, 100, CV_8U);
  fg.colRange(0, 50).setTo(255);
  struct Case {
    double width;
    int up;
    double sigma_c;
    int row, col;
    float expect;
  };
  const Case cases[] = {
      // One canvas pixel per image pixel, ramp 8 wide: 1 inside 0.84375, 1 outside 0.15625.
      {8.0, 1, 1.5, 50, 47, 1.0f},
      {8.0, 1, 1.5, 50, 48, 1.0f},
      {8.0, 1, 1.5, 50, 49, 0.84375f},
      {8.0, 1, 1.5, 50, 50, 0.15625f},
      {8.0, 1, 1.5, 50, 51, 0.0f},
      // The pipeline's arguments: the ramp lies on canvas columns 98 and 99.
      {4.0, 2, 2.0, 50, 48, 1.0f},
      {4.0, 2, 2.0, 50, 49, 0.5f},
      {4.0, 2, 2.0, 50, 50, 0.0f},
      // The person touches the top and bottom borders: solid there.
      {4.0, 2, 2.0, 0, 49, 1.0f},
      {4.0, 2, 2.0, 99, 49, 1.0f},
      // Width 0: a hard step.
      {0.0, 1, 1.5, 50, 49, 1.0f},
      {0.0, 1, 1.5, 50, 50, 0.0f},
  };
  for (const Case& c : cases) {
    const cv::Mat a = _geom_alpha(fg, c.width, c.up, c.sigma_c);
    ASSERT_EQ(a.type(), CV_32F);
    EXPECT_FLOAT_EQ(a.at<float>(c.row, c.col), c.expect)
        << "width " << c.width << " up " << c.up << " at " << c.row << "," << c.col;
  }
}

TEST(GeomAlpha, EmptyFullHolesAndSizes) {
  EXPECT_EQ(cv::countNonZero(_geom_alpha(cv::Mat::zeros(20, 30, CV_8U))), 0);
  cv::Mat full(21, 33, CV_8U, cv::Scalar(200));
  cv::Mat a = _geom_alpha(full, 4.0, 3, 2.0);
  EXPECT_EQ(a.size(), full.size());
  EXPECT_EQ(cv::countNonZero(a != 1.0f), 0);

  // A ring: the enclosed backdrop hole becomes solid.
  cv::Mat ring = cv::Mat::zeros(80, 80, CV_8U);
  ring(cv::Rect(10, 10, 60, 60)).setTo(255);
  ring(cv::Rect(30, 30, 20, 20)).setTo(0);
  a = _geom_alpha(ring, 4.0, 2, 2.0);
  EXPECT_FLOAT_EQ(a.at<float>(40, 40), 1.0f);
  EXPECT_FLOAT_EQ(a.at<float>(2, 2), 0.0f);

  // A single person pixel on the border stays opaque, whatever the smoothing.
  cv::Mat dot = cv::Mat::zeros(40, 40, CV_8U);
  dot.at<uchar>(0, 20) = 255;
  dot.at<uchar>(39, 39) = 128;
  a = _geom_alpha(dot, 4.0, 2, 2.0);
  EXPECT_FLOAT_EQ(a.at<float>(0, 20), 1.0f);
  EXPECT_FLOAT_EQ(a.at<float>(39, 39), 1.0f);
  EXPECT_FLOAT_EQ(a.at<float>(20, 20), 0.0f);

  EXPECT_THROW(_geom_alpha(cv::Mat(4, 4, CV_32F, 1.0f)), std::invalid_argument);
}

// 100 x 100: backdrop (240, 240, 240); person rows 40..99, columns 30..69, dark
// hair in the hair region (rows 10..49, columns 20..79) where alpha is 1;
// rows 20..39 of the hair region are semi-transparent.
struct HairScene {
  cv::Mat img, alpha, hair, fg;
};

HairScene hair_scene(cv::Vec3b hair = {30, 40, 50}, cv::Vec3b backdrop = {240, 240, 240}) {
  HairScene s;
  s.img = cv::Mat(100, 100, CV_8UC3, cv::Scalar(backdrop[0], backdrop[1], backdrop[2]));
  s.img(cv::Rect(30, 40, 40, 60)).setTo(cv::Scalar(hair[0], hair[1], hair[2]));
  s.fg = cv::Mat::zeros(100, 100, CV_8U);
  s.fg(cv::Rect(30, 40, 40, 60)).setTo(255);
  s.fg.convertTo(s.alpha, CV_32F, 1.0 / 255.0);
  s.alpha(cv::Rect(20, 20, 60, 20)).setTo(0.5f);
  s.hair = cv::Mat::zeros(100, 100, CV_8U);
  s.hair(cv::Rect(20, 10, 60, 40)).setTo(1);
  return s;
}

TEST(HairAlphaChannel, MapsTheBestChannelBetweenHairAndBackdrop) {
  HairScene s = hair_scene();
  s.img.at<cv::Vec3b>(25, 50) = {135, 0, 0};   // halfway in blue, the best channel
  s.img.at<cv::Vec3b>(26, 50) = {10, 10, 10};  // darker than the hair
  s.alpha.at<float>(27, 50) = 0.05f;           // zone bounds are strict
  s.alpha.at<float>(28, 50) = 0.98f;
  s.alpha.at<float>(30, 90) = 0.5f;  // outside the hair region
  const auto [a, used] = _hair_alpha_channel(s.img, s.alpha, s.hair, s.fg, 40.0, 31);
  ASSERT_TRUE(used);
  EXPECT_FLOAT_EQ(a.at<float>(25, 50), 0.5f);
  EXPECT_FLOAT_EQ(a.at<float>(26, 50), 1.0f);
  EXPECT_FLOAT_EQ(a.at<float>(30, 50), 0.0f);  // backdrop-coloured semi pixel
  EXPECT_FLOAT_EQ(a.at<float>(27, 50), 0.05f);
  EXPECT_FLOAT_EQ(a.at<float>(28, 50), 0.98f);
  EXPECT_FLOAT_EQ(a.at<float>(30, 90), 0.5f);
  EXPECT_FLOAT_EQ(s.alpha.at<float>(25, 50), 0.5f);  // input untouched
}

TEST(HairAlphaChannel, TieChoosesBlue) {
  // Contrasts 200, 200, 100: blue wins. In blue 130 is halfway, in green 200 is 0.2.
  HairScene s = hair_scene({30, 40, 100}, {230, 240, 200});
  s.img.at<cv::Vec3b>(25, 50) = {130, 200, 150};
  const auto [a, used] = _hair_alpha_channel(s.img, s.alpha, s.hair, s.fg);
  ASSERT_TRUE(used);
  EXPECT_FLOAT_EQ(a.at<float>(25, 50), 0.5f);
}

TEST(HairAlphaChannel, LeavesAlphaWhenSamplesOrContrastLack) {
  struct Case {
    const char* why;
    HairScene s;
    double min_contrast;
    int bg_kernel;
    bool used;
  };
  HairScene few = hair_scene();
  few.hair.rowRange(42, 50).setTo(0);  // 2 rows x 40 solid samples
  const Case cases[] = {
      {"contrast exactly at the bound", hair_scene(), 210.0, 31, true},
      {"contrast below the bound", hair_scene(), 210.1, 31, false},
      {"fewer than 100 hair samples", few, 40.0, 31, false},
      {"no backdrop outside the grown person", hair_scene(), 40.0, 199, false},
  };
  for (const Case& c : cases) {
    const auto [a, used] = _hair_alpha_channel(c.s.img, c.s.alpha, c.s.hair, c.s.fg, c.min_contrast, c.bg_kernel);
    EXPECT_EQ(used, c.used) << c.why;
    if (!c.used) {
      EXPECT_EQ(a.data, c.s.alpha.data) << c.why;
    }
  }
}

// 30 x 40: opaque red person in columns 0..19; blue band pixels in columns
// 20..25 with the given 8-bit alphas; backdrop beyond.
const int kBandA8[] = {38, 39, 98, 158, 246, 247};

void band_scene(cv::Mat& img, cv::Mat& alpha) {
  img = cv::Mat(30, 40, CV_8UC3, cv::Scalar(200, 0, 0));
  img.colRange(0, 20).setTo(cv::Scalar(0, 0, 200));
  alpha = cv::Mat::zeros(30, 40, CV_32F);
  alpha.colRange(0, 20).setTo(1.0f);
  for (int i = 0; i < 6; ++i) alpha.col(20 + i).setTo((kBandA8[i] + 0.5f) / 255.0f);
}

TEST(DecontaminateColors, BlendWeightsFollowTheAlpha) {
  cv::Mat img, alpha;
  band_scene(img, alpha);
  const cv::Mat everywhere = cv::Mat::ones(30, 40, CV_8U);
  // Expected (B, G, R) per band column, the inpainted colour being about (0, 0, 200).
  struct Case {
    const char* region;
    cv::Mat hair;
    cv::Vec3b expect[6];
  };
  const Case cases[] = {
      {"hair region", everywhere, {{200, 0, 0}, {170, 0, 30}, {100, 0, 100}, {0, 0, 200}, {0, 0, 200}, {200, 0, 0}}},
      {"whole image", cv::Mat(), {{200, 0, 0}, {170, 0, 30}, {50, 0, 150}, {0, 0, 200}, {0, 0, 200}, {200, 0, 0}}},
  };
  for (const Case& c : cases) {
    const cv::Mat out = _decontaminate_colors(img, alpha, c.hair);
    for (int i = 0; i < 6; ++i)
      for (int y : {0, 15, 29})
        EXPECT_LE(cv::norm(out.at<cv::Vec3b>(y, 20 + i), c.expect[i], cv::NORM_INF), 2.0)
            << c.region << " a8 " << kBandA8[i] << " row " << y;
    EXPECT_EQ(out.at<cv::Vec3b>(15, 10), cv::Vec3b(0, 0, 200));
    EXPECT_EQ(out.at<cv::Vec3b>(15, 30), cv::Vec3b(200, 0, 0));
  }
  EXPECT_EQ(img.at<cv::Vec3b>(0, 22), cv::Vec3b(200, 0, 0));  // input untouched
}

TEST(DecontaminateColors, UnchangedOutsideTheRegionOrAtStrengthZero) {
  cv::Mat img, alpha;
  band_scene(img, alpha);
  cv::Mat top = cv::Mat::zeros(30, 40, CV_8U);
  top.rowRange(0, 15).setTo(1);
  cv::Mat out = _decontaminate_colors(img, alpha, top);
  EXPECT_EQ(out.at<cv::Vec3b>(5, 23), cv::Vec3b(0, 0, 200));
  EXPECT_EQ(cv::norm(out.rowRange(15, 30), img.rowRange(15, 30), cv::NORM_INF), 0.0);

  for (const cv::Mat& region : {cv::Mat(cv::Mat::zeros(30, 40, CV_8U)), cv::Mat()}) {
    out = _decontaminate_colors(img, alpha, region, region.empty() ? 0.0 : 1.0);
    EXPECT_EQ(cv::norm(out, img, cv::NORM_INF), 0.0);
    EXPECT_NE(out.data, img.data);
  }
  EXPECT_THROW(_decontaminate_colors(img, cv::Mat(3, 3, CV_32F, 0.5f)), std::invalid_argument);
}

// A column of one colour and alpha, h rows high.
cv::Mat bgra_of(const cv::Mat& img, int alpha) {
  cv::Mat bgra;
  cv::cvtColor(img, bgra, cv::COLOR_BGR2BGRA);
  std::vector<cv::Mat> ch;
  cv::split(bgra, ch);
  ch[3].setTo(alpha);
  cv::merge(ch, bgra);
  return bgra;
}

TEST(FixBgColorResidue, CapsFollowSaturationAndSoftMask) {
  const cv::Vec3b blue(200, 80, 0);           // H 108, S 255, V 200: cap 100
  const cv::Vec3b grey_green(200, 210, 200);  // H 60, S 12, V 210: light grey, cap 200
  const cv::Vec3b grey(200, 200, 200);        // H 0: skin hue, never capped
  struct Case {
    cv::Vec3b colour;
    int alpha;
    float soft;
    int expect;
  };
  const Case cases[] = {
      {blue, 105, -1, 105},       {blue, 106, -1, 100},       {blue, 180, -1, 100},
      {blue, 229, -1, 100},       {blue, 230, -1, 230},       {blue, 180, 0.3f, 76},
      {grey_green, 220, -1, 200}, {grey_green, 205, -1, 205}, {grey, 180, -1, 180},
  };
  for (const Case& c : cases) {
    const cv::Mat img(50, 4, CV_8UC3, cv::Scalar(c.colour[0], c.colour[1], c.colour[2]));
    const cv::Mat bgra = bgra_of(img, c.alpha);
    const cv::Mat soft = c.soft < 0 ? cv::Mat() : cv::Mat(50, 4, CV_32F, c.soft);
    const cv::Mat out = _fix_bg_color_residue_v11(img, bgra, soft, std::nullopt);
    EXPECT_EQ(out.at<cv::Vec4b>(5, 1)[3], c.expect) << c.colour << " alpha " << c.alpha;
    EXPECT_EQ(out.at<cv::Vec4b>(5, 1)[0], c.colour[0]);
    EXPECT_EQ(out.data == bgra.data, c.expect == c.alpha);  // nothing to fix: the same image
  }
}

TEST(FixBgColorResidue, ShoulderLineFromTheFaceBox) {
  struct Case {
    int h;
    std::optional<cv::Rect> face;
    int shoulder_y;
  };
  const Case cases[] = {
      {1024, std::nullopt, 674},
      {1000, std::nullopt, 660},
      {100, cv::Rect(-30, 10, 200, 20), 33},  // 10 + 20 + int(3.0)
      {100, cv::Rect(0, 50, 10, 2000), 99},   // reaches past the image: last row
      {100, cv::Rect(0, -300, 10, 100), 0},   // above the image: no zone
  };
  for (const Case& c : cases) {
    const cv::Mat img(c.h, 2, CV_8UC3, cv::Scalar(200, 80, 0));
    const cv::Mat bgra = bgra_of(img, 180);
    const cv::Mat out = _fix_bg_color_residue_v11(img, bgra, cv::Mat(), c.face);
    for (int y = 0; y < c.h; ++y)
      ASSERT_EQ(out.at<cv::Vec4b>(y, 0)[3], y < c.shoulder_y ? 100 : 180) << "h " << c.h << " row " << y;
  }
}

}  // namespace
}  // namespace tessaly
