/*
 * Checks the crop geometry: where a face-based frame sits, centring and clamping with the aspect
 * kept, fractional manual frames, refusal of degenerate sizes, hair-top detection from a segmenter
 * mask or from landmarks, region cutting that returns views and limits the long side to 1024, and
 * resizing to a spec's pixel size. Rectangles are compared within kTol. Whether a region shares
 * the source's pixels is shown by comparing its data pointer and row step.
 */
#include "app/core/crop.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tessaly {
namespace {

const double kTol = 1e-3;  // the worked figures are given to 2-4 decimals

// Compares each of the four fields separately, so a failure names the one that is off.
void expect_rect_near(const cv::Rect2d& got, const cv::Rect2d& want, double tol = kTol) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.width, want.width, tol);
  EXPECT_NEAR(got.height, want.height, tol);
}

// cv::Mat takes rows first, hence (h, w).
cv::Mat blank(int w, int h) {
  return cv::Mat(h, w, CV_8UC3, cv::Scalar(128, 128, 128));
}

// Whether a is a window onto b's pixels starting at (x, y).
bool is_window_of(const cv::Mat& a, const cv::Mat& b, int x, int y) {
  // The same start address and the same row step mean a is a view into b at (x, y), not a copy.
  return a.data == b.ptr(y, x) && a.step == b.step;
}

TEST(FaceCropRect, PlacesFaceAndHairTopThenClamps) {
  struct Case {
    cv::Size size;
    cv::Rect box;
    std::optional<double> hair_top;
    double aspect;
    cv::Rect2d want;
  };
  // The expected values work out as: width = face width / 0.58, height = width / aspect, top =
  // hair top − 0.04 × height, horizontally centred on the face. In the first case 200 / 0.58 =
  // 344.83, 344.83 × 1.4 = 482.76, 380 − 19.31 = 360.69, and 500 − 172.41 = 327.59.
  const Case cases[] = {
      {{1000, 1500}, {400, 500, 200, 260}, 380.0, 25.0 / 35.0, {327.5862, 360.6897, 344.8276, 482.7586}},
      // No hair top at all: fy - 0.3 * fh = 422; a hair top that is not a number counts as none.
      {{1000, 1500}, {400, 500, 200, 260}, std::nullopt, 25.0 / 35.0, {327.5862, 402.6897, 344.8276, 482.7586}},
      {{1000, 1500}, {400, 500, 200, 260}, std::nan(""), 25.0 / 35.0, {327.5862, 402.6897, 344.8276, 482.7586}},
      {{1000, 1500}, {400, 500, 200, 260}, -HUGE_VAL, 25.0 / 35.0, {327.5862, 402.6897, 344.8276, 482.7586}},
      // Too large: width fitted to 600 (h 840), then height to 800; not re-centred.
      {{600, 800}, {100, 200, 400, 500}, 150.0, 25.0 / 35.0, {0, 0, 571.4286, 800}},
      // Starts left of the image: pushed onto the left edge only.
      {{600, 800}, {100, 150, 300, 380}, 100.0, 0.75, {0, 72.4138, 517.2414, 689.6552}},
      // A box past the bottom-right corner: shifted back inside.
      {{600, 800}, {500, 700, 100, 120}, std::nullopt, 0.75, {600 - 172.4138, 800 - 229.8851, 172.4138, 229.8851}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "box " << c.box);
    expect_rect_near(face_crop_rect(c.size, c.box, c.hair_top, c.aspect), c.want);
  }
}

TEST(CropRect, CentredWithoutFace) {
  // 1200 x 800 at 0.75: the height limits, giving a width of 600 centred at x 300. 600 x 1200: the
  // width limits, giving a height of 800 centred at y 200. 300 x 400 already has the aspect, so it
  // is used whole.
  expect_rect_near(center_rect(blank(1200, 800), 0.75), {300, 0, 600, 800});
  expect_rect_near(center_rect(blank(600, 1200), 0.75), {0, 200, 600, 800});
  expect_rect_near(center_rect(blank(300, 400), 0.75), {0, 0, 300, 400});
  // A face-less image takes the same road through auto_crop_rect.
  expect_rect_near(auto_crop_rect(blank(1200, 800), PhotoSpec(QStringLiteral("t"), 30, 40)), {300, 0, 600, 800});
}

TEST(CropRect, ClampKeepsAspect) {
  // The aspect is 2. The width is cut to the image's 1000 and the height to 500, x is moved from
  // −50 to 0, and y stays 100.
  expect_rect_near(clamp_rect(blank(1000, 1000), -50, 100, 1200, 600), {0, 100, 1000, 500});
  // An aspect of 4/3 on a 1000 x 500 image: the height limits at 500, giving a width of 666.67.
  expect_rect_near(clamp_rect(blank(1000, 500), 0, 0, 2000, 1500), {0, 0, 666.6667, 500});
  // Exactly the image's size is left alone; overhangs are pushed back.
  expect_rect_near(clamp_rect(blank(1000, 500), 0, 0, 1000, 500), {0, 0, 1000, 500});
  // The far edges 1100 and 550 overhang, so the box moves back to start at 800, 400 with its size
  // kept.
  expect_rect_near(clamp_rect(blank(1000, 500), 900, 450, 200, 100), {800, 400, 200, 100});
}

TEST(CropRect, ManualFromFractions) {
  const cv::Mat img = blank(1000, 800);
  // The fractions scale by the image size: 0.1 × 1000 and 0.2 × 800.
  expect_rect_near(manual_crop_rect(img, {0.1, 0.2, 0.5, 0.5}), {100, 160, 500, 400});
  // 0.8 × 1000 + 500 overhangs, so x moves to 500.
  expect_rect_near(manual_crop_rect(img, {0.8, 0, 0.5, 0.5}), {500, 0, 500, 400});
  // 1500 x 400 has an aspect of 3.75. It is clamped to 1000 x 266.67, and y = 720 is moved up to
  // fit.
  expect_rect_near(manual_crop_rect(img, {-0.1, 0.9, 1.5, 0.5}), {0, 800 - 800 / 3.0, 1000, 800 / 3.0});
}

TEST(CropRect, FramesWithoutAFinitePositiveSizeAreRefused) {
  const cv::Mat img = blank(1000, 800);
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  // Each frame has exactly one bad field: a zero or negative size, or a NaN or infinite size or
  // position.
  const cv::Rect2d bad[] = {{0.1, 0.1, 0.0, 0.5}, {0.1, 0.1, 0.5, -0.2}, {0.1, 0.1, nan, 0.5},
                            {0.1, 0.1, 0.5, inf}, {nan, 0.1, 0.5, 0.5},  {0.1, -inf, 0.5, 0.5}};
  for (const cv::Rect2d& r : bad) EXPECT_THROW(manual_crop_rect(img, r), std::invalid_argument) << r;
  EXPECT_THROW(auto_crop_rect(img, PhotoSpec(QStringLiteral("一寸"), 25, 35), inf), std::invalid_argument);
}

TEST(CropRect, DegenerateSizeIsRefused) {
  const cv::Mat img = blank(600, 800);
  // A zero width, a zero height, a negative height, and explicit pixel dimensions with a zero
  // width. Each must be refused by both auto_crop_rect and resize_to_spec.
  const PhotoSpec bad[] = {
      PhotoSpec(QStringLiteral("零"), 0, 35),
      PhotoSpec(QStringLiteral("零高"), 25, 0),
      PhotoSpec(QStringLiteral("负"), 25, -35),
      PhotoSpec(QStringLiteral("像素"), 25, 35, 300, std::make_pair(0, 413)),
  };
  for (const PhotoSpec& spec : bad) {
    SCOPED_TRACE(spec.name().toStdString());
    EXPECT_THROW(auto_crop_rect(img, spec), std::invalid_argument);
    EXPECT_THROW(resize_to_spec(img, spec), std::invalid_argument);
  }
}

// Stands in for the person segmenter: records what it was given.
class FakeSegmenter : public SelfieSegmentation {
 public:
  // Hands back the given mask and, when fail is set, throws instead.
  explicit FakeSegmenter(cv::Mat mask, bool fail = false) : mask_(std::move(mask)), fail_(fail) {}
  cv::Mat process(const cv::Mat& rgb) override {
    // The input is copied before any throw, so the colour-order check also runs for the failing
    // case.
    seen = rgb.clone();
    if (fail_) throw std::runtime_error("model failure");
    return mask_;
  }
  cv::Mat seen;

 private:
  cv::Mat mask_;
  bool fail_;
};

TEST(HairTop, FromSegmenterMask) {
  const cv::Mat img(100, 80, CV_8UC3, cv::Scalar(10, 20, 30));
  // Puts one value at (row, 41) plus a certain person pixel at row 90, so a value that does not
  // count as person falls through to row 90.
  auto mask_with = [&](int row, float value) {
    cv::Mat m = cv::Mat::zeros(img.size(), CV_32F);
    m.at<float>(row, 41) = value;
    m.at<float>(90, 5) = 1.0f;
    return m;
  };
  struct Case {
    const char* what;
    cv::Mat mask;
    bool fail;
    std::optional<double> want;
  };
  // The threshold is strictly above 0.5. Person on row 0, no person, an empty mask or a throwing
  // model all give no hair top.
  const Case cases[] = {
      {"first person row", mask_with(37, 0.51f), false, 37.0},
      {"exactly 0.5 is not person", mask_with(37, 0.5f), false, 90.0},
      {"touches the top edge", mask_with(0, 1.0f), false, std::nullopt},
      {"no person", cv::Mat::zeros(img.size(), CV_32F), false, std::nullopt},
      {"no mask", cv::Mat(), false, std::nullopt},
      {"model throws", mask_with(37, 1.0f), true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSegmenter seg(c.mask, c.fail);
    EXPECT_EQ(detect_hair_top(img, &seg), c.want);
    ASSERT_EQ(seg.seen.size(), img.size());
    // The input's BGR (10, 20, 30) must reach the model as (30, 20, 10).
    EXPECT_EQ(seg.seen.at<cv::Vec3b>(0, 0), cv::Vec3b(30, 20, 10));  // handed over in RGB order
  }
  // A null segmenter and an empty image both give no value.
  EXPECT_EQ(detect_hair_top(img, nullptr), std::nullopt);
  FakeSegmenter seg(mask_with(37, 1.0f));
  EXPECT_EQ(detect_hair_top(cv::Mat(), &seg), std::nullopt);
}

TEST(HairTop, FromLandmarks) {
  // Image 1000 x 500; box centre column 500, half width 100, height 300.
  const cv::Size size(1000, 500);
  const cv::Rect box(400, 200, 200, 300);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    FaceLandmarks points;
    std::optional<double> want;
  };
  // The expected values equal the topmost point within half the box width of column 500, minus
  // 0.18 × 300 = 54, floored at 0. For example, (0.45, 0.2) sits at row 100, giving 46; row 40
  // would give −14, which becomes 0.
  const Case cases[] = {
      {"topmost candidate at row 100", {{0.5, 0.4}, {0.45, 0.2}, {0.55, 0.6}}, 46.0},
      {"clipped at 0", {{0.5, 0.08}}, 0.0},
      {"exactly half the box width away counts", {{0.6, 0.3}, {0.5, 0.4}}, 150.0 - 54.0},
      {"beyond half the width is ignored", {{0.6001, 0.02}, {0.5, 0.4}}, 200.0 - 54.0},
      {"non-finite points are ignored", {{nan, 0.0}, {0.5, nan}, {0.5, 0.4}}, 200.0 - 54.0},
      {"no candidate", {{0.1, 0.1}, {0.9, 0.1}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<double> got = hair_top_from_landmarks(c.points, size, box);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      // Compared with a tolerance because the fractions times the size are not exact in floating
      // point.
      EXPECT_NEAR(*got, *c.want, 1e-9);
    }
  }
}

TEST(CropRegion, RoundsClipsAndReturnsWindows) {
  cv::Mat img(2000, 2000, CV_8UC3);
  cv::randu(img, 0, 256);
  struct Case {
    cv::Rect2d rect;
    cv::Rect want;  // columns and rows cut from img
  };
  // The near corner rounds half to even, and the far edge is rounded from the rounded corner plus
  // the size. Here 10.5 becomes 10 and round(10 + 100.5) = 110, giving a width of 100. In the next
  // row round(11 + 100.5) = 112, giving 101.
  const Case cases[] = {
      {{10.5, 20.5, 100.5, 50.5}, {10, 20, 100, 50}},  // far corner from the rounded corner
      {{11, 20, 100.5, 50}, {11, 20, 101, 50}},        // 111.5 rounds to 112
      {{-5.2, 0, 100, 50}, {0, 0, 95, 50}},           {{1950.4, 1990, 100, 100}, {1950, 1990, 50, 10}},
      {{0, 0, 1024, 700}, {0, 0, 1024, 700}},  // a long side of exactly 1024 is kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect);
    const cv::Mat region = crop_region(img, c.rect);
    ASSERT_EQ(region.size(), c.want.size());
    EXPECT_TRUE(is_window_of(region, img, c.want.x, c.want.y));
  }
  // An explicit nullopt turns the long-side limit off, so a 2000-pixel region is still a plain
  // view.
  const cv::Mat whole = crop_region(img, {0, 0, 2000, 2000}, std::nullopt);
  EXPECT_TRUE(is_window_of(whole, img, 0, 0));
  EXPECT_EQ(whole.size(), img.size());
}

TEST(CropRegion, EmptyRegionGivesTheSourceUnlimited) {
  const cv::Mat img = blank(3000, 1500);
  const double inf = std::numeric_limits<double>::infinity();
  // Each of these rounds to nothing inside the image: a 0.4 width, a region wholly outside, a
  // negative or non-finite size, or coordinates too large. The source then comes back whole, with
  // its 3000-pixel side not reduced.
  const cv::Rect2d empties[] = {
      {10, 10, 0.4, 50},           {-200, 10, 100, 50}, {3000, 10, 100, 50},
      {10, -200, 100, 50},         {10, 1500, 100, 50}, {10, 10, -30, 50},
      {std::nan(""), 0, 100, 100}, {0, 0, inf, 100},    {1e300, 1e300, 1e300, 1e300},
  };
  for (const cv::Rect2d& r : empties) {
    SCOPED_TRACE(testing::Message() << r);
    const cv::Mat out = crop_region(img, r);
    EXPECT_EQ(out.data, img.data);
    EXPECT_EQ(out.size(), img.size());
  }
}

TEST(CropRegion, LongSideLimitedWithAreaResampling) {
  cv::Mat img(2200, 3200, CV_8UC3);
  cv::randu(img, 0, 256);
  const cv::Mat region = crop_region(img, {100, 100, 3000, 2000});
  // 2000 × 1024 / 3000 = 682.67, which rounds to 683.
  ASSERT_EQ(region.size(), cv::Size(1024, 683));
  cv::Mat want;
  cv::resize(img(cv::Rect(100, 100, 3000, 2000)), want, cv::Size(1024, 683), 0, 0, cv::INTER_AREA);
  EXPECT_EQ(cv::norm(region, want, cv::NORM_INF), 0.0);

  struct Case {
    cv::Size in, out;
  };
  // 1001 × 1024 / 2048 = 500.5, which becomes 500, and 501.5 becomes 502, so halves go to even. A
  // side of 0.41 is kept at 1.
  const Case cases[] = {
      {{3000, 2000}, {1024, 683}}, {{2048, 1001}, {1024, 500}}, {{2048, 1003}, {1024, 502}},
      {{1001, 2048}, {500, 1024}}, {{5000, 2}, {1024, 1}},      {{1025, 1025}, {1024, 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in);
    EXPECT_EQ(limit_long_side(cv::Mat(c.in, CV_8UC1, cv::Scalar(7))).size(), c.out);
  }
  // A long side of exactly 1024 returns the same buffer, as do nullopt and an empty image.
  const cv::Mat small = blank(1024, 10);
  EXPECT_EQ(limit_long_side(small).data, small.data);
  const cv::Mat big = blank(3000, 10);
  EXPECT_EQ(limit_long_side(big, std::nullopt).data, big.data);
  EXPECT_TRUE(limit_long_side(cv::Mat()).empty());
  // Element type and channels are kept.
  const cv::Mat f4(2000, 100, CV_32FC4, cv::Scalar::all(0.25));
  const cv::Mat f4_out = limit_long_side(f4);
  EXPECT_EQ(f4_out.type(), CV_32FC4);
  // 100 × 1024 / 2000 = 51.2, which becomes 51.
  EXPECT_EQ(f4_out.size(), cv::Size(51, 1024));
}

TEST(ResizeToSpec, AbsurdSizesAreRefusedBeforeAllocating) {
  const cv::Mat img = blank(100, 80);
  // 5000 mm at 300 dpi is 59055 pixels a side. The refusal must carry its size message rather than
  // fail in allocation.
  try {
    resize_to_spec(img, PhotoSpec(QStringLiteral("巨幅"), 5000, 5000));
    ADD_FAILURE() << "a 59055 x 59055 photo was made";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("照片尺寸过大"), std::string::npos) << e.what();
  }
  EXPECT_THROW(resize_to_spec(img, PhotoSpec(QStringLiteral("巨幅"), 1, 1, 300, std::pair{20000, 20000})),
               std::invalid_argument);
  // A 297 x 420 mm page, 3508 x 4961 pixels, is still accepted.
  EXPECT_EQ(resize_to_spec(img, PhotoSpec(QStringLiteral("A3"), 297, 420)).size(), cv::Size(3508, 4961));
}

TEST(ResizeToSpec, CubicToPixelSizeAlways) {
  // 25 and 35 mm at 300 dpi are 295.3 and 413.4, giving 295 x 413.
  const PhotoSpec one(QStringLiteral("一寸"), 25, 35);  // 295 x 413
  cv::Mat square(400, 400, CV_8UC3);
  cv::randu(square, 0, 256);
  const cv::Mat out = resize_to_spec(square, one);
  ASSERT_EQ(out.size(), cv::Size(295, 413));
  cv::Mat want;
  cv::resize(square, want, cv::Size(295, 413), 0, 0, cv::INTER_CUBIC);
  EXPECT_EQ(cv::norm(out, want, cv::NORM_INF), 0.0);

  // Already the right size: a new image with the same pixels.
  const cv::Mat same = resize_to_spec(out, one);
  EXPECT_NE(same.data, out.data);
  EXPECT_EQ(cv::norm(same, out, cv::NORM_INF), 0.0);

  EXPECT_THROW(resize_to_spec(cv::Mat(), one), std::invalid_argument);
}

}  // namespace
}  // namespace tessaly
