#include "app/core/background/internal.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tessaly {
namespace {

TEST(MattingTrimap, SureThresholdsAreInclusive) {
  struct Case {
    float soft;
    float trimap;
  };
  const Case cases[] = {{0.996f, 255.f}, {std::nextafter(0.996f, 0.f), 128.f},
                        {0.04f, 0.f},    {std::nextafter(0.04f, 1.f), 128.f},
                        {0.5f, 128.f},   {1.f, 255.f},
                        {0.f, 0.f}};
  for (const Case& c : cases)
    EXPECT_EQ(_matting_trimap(cv::Mat(3, 3, CV_32F, c.soft), 0).at<float>(1, 1), c.trimap) << c.soft;
}

TEST(MattingTrimap, HardEdgeGivesAnEightPixelBandAtFourErosions) {
  cv::Mat soft = cv::Mat::zeros(30, 100, CV_32F);
  soft.colRange(50, 100).setTo(1.0f);
  const cv::Mat tri = _matting_trimap(soft, 4);
  for (int x = 0; x < 100; ++x) {
    const float expected = x <= 45 ? 0.f : x >= 54 ? 255.f : 128.f;
    EXPECT_EQ(tri.at<float>(0, x), expected) << x;  // the image border does not erode
    EXPECT_EQ(tri.at<float>(15, x), expected) << x;
  }
}

// Image whose pixels encode their own position, so that a fake solver can
// tell which tile it was given: R = x / 256, G = x % 256, B = y.
cv::Mat position_image(int h, int w) {
  cv::Mat img(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.at<cv::Vec3b>(y, x) = cv::Vec3b(y % 256, x % 256, x / 256);
  return img;
}

cv::Point tile_origin(const cv::Mat& rgb) {
  const cv::Vec3d p = rgb.at<cv::Vec3d>(0, 0);
  return {static_cast<int>(std::lround(p[0] * 255) * 256 + std::lround(p[1] * 255)),
          static_cast<int>(std::lround(p[2] * 255))};
}

// Records each tile (origin and size) and answers with a constant per origin.
struct FakeSolver {
  std::vector<cv::Rect> tiles;
  std::function<double(cv::Point)> value = [](cv::Point) { return 0.5; };
  std::function<bool(cv::Point)> fails = [](cv::Point) { return false; };
  std::mutex mutex;

  AlphaSolverFn fn() {
    return [this](const cv::Mat& rgb, const cv::Mat& tri) {
      EXPECT_EQ(rgb.type(), CV_64FC3);
      EXPECT_EQ(tri.type(), CV_64FC1);
      const cv::Point o = tile_origin(rgb);
      {
        std::lock_guard<std::mutex> lock(mutex);
        tiles.emplace_back(o, rgb.size());
      }
      if (fails(o)) throw std::runtime_error("CG 求解未收敛 (info=1)");
      return cv::Mat(rgb.size(), CV_64F, cv::Scalar(value(o)));
    };
  }
};

ForegroundFn fake_foreground() {
  return [](const cv::Mat& rgb, const cv::Mat&) {
    cv::Mat f(rgb.size(), CV_32FC3, cv::Scalar(1.5, -0.2, 0.25));
    return f;
  };
}

TEST(MattingRefineTiled, SingleSolveUpTo1200AndClippedResults) {
  cv::Mat soft(10, 1200, CV_32F, 0.5f);
  soft.colRange(0, 600).setTo(1.0f);
  FakeSolver solver;
  cv::Mat seen_trimap;
  const AlphaSolverFn solve = [&](const cv::Mat& rgb, const cv::Mat& tri) {
    seen_trimap = tri.clone();
    cv::Mat a(rgb.size(), CV_64F, cv::Scalar(1.25));
    a.colRange(0, 10).setTo(-0.5);
    return a;
  };
  const auto r = _matting_refine_tiled(position_image(10, 1200), soft, 4, solve, fake_foreground());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->alpha.type(), CV_64F);
  EXPECT_EQ(r->alpha.at<double>(0, 0), 0.0);
  EXPECT_EQ(r->alpha.at<double>(0, 100), 1.0);
  EXPECT_EQ(r->fg_rgb.at<cv::Vec3f>(5, 5), cv::Vec3f(1.0f, 0.0f, 0.25f));
  EXPECT_EQ(seen_trimap.size(), cv::Size(1200, 10));
  EXPECT_EQ(seen_trimap.at<double>(5, 100), 1.0);
  EXPECT_EQ(seen_trimap.at<double>(5, 900), 128.0 / 255.0);  // not 0.5
}

TEST(MattingRefineTiled, Width1201TakesTwoTileColumns) {
  FakeSolver solver;
  const auto r = _matting_refine_tiled(position_image(30, 1201), cv::Mat(30, 1201, CV_32F, 0.5f), 4, solver.fn(),
                                       fake_foreground());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->alpha.type(), CV_32F);
  ASSERT_EQ(solver.tiles.size(), 2u);
  EXPECT_EQ(solver.tiles[0], cv::Rect(0, 0, 1200, 30));
  EXPECT_EQ(solver.tiles[1], cv::Rect(1152, 0, 49, 30));  // columns 1152..1200
}

TEST(MattingRefineTiled, OverlapBlendsByBorderDistanceAndSkippedTilesFallBackToSoft) {
  // 100 rows: at row 50 the row distance never limits the weight.
  const cv::Mat img = position_image(100, 1201);
  const cv::Mat soft(100, 1201, CV_32F, 0.3f);
  FakeSolver solver;
  solver.value = [](cv::Point o) { return o.x == 0 ? 0.2 : 0.8; };
  auto r = _matting_refine_tiled(img, soft, 4, solver.fn(), fake_foreground());
  ASSERT_TRUE(r.has_value());
  const cv::Mat& a = r->alpha;
  EXPECT_FLOAT_EQ(a.at<float>(50, 1100), 0.2f);  // tile 0 alone
  EXPECT_FLOAT_EQ(a.at<float>(50, 1200), 0.8f);  // tile 1 alone
  // Column 1170: tile 0 weight 1.0 (29 from its border), tile 1 weight 18 / 24.
  EXPECT_NEAR(a.at<float>(50, 1170), (0.2f * 1.0f + 0.8f * 0.75f) / 1.75f, 1e-6);
  // Column 1199: on tile 0's border and one from tile 1's: both at the floor 0.15.
  EXPECT_FLOAT_EQ(a.at<float>(50, 1199), 0.5f);

  FakeSolver failing;
  failing.value = solver.value;
  failing.fails = [](cv::Point o) { return o.x == 1152; };
  r = _matting_refine_tiled(img, soft, 4, failing.fn(), fake_foreground());
  ASSERT_TRUE(r.has_value());
  EXPECT_FLOAT_EQ(r->alpha.at<float>(50, 1170), 0.2f);  // the neighbour's alpha in the strip
  EXPECT_FLOAT_EQ(r->alpha.at<float>(50, 1200), 0.3f);  // the soft mask's own value beyond it
}

TEST(MattingRefineTiled, UnknownPixelLimits) {
  // erode_iter 0 keeps the counts exact. Per tile: a block in tile 0's own
  // columns; the second tile column holds no unknown pixel.
  struct Case {
    int width, height;
    int unknown;
    bool solved;
  };
  const Case cases[] = {
      {1201, 300, 250000, true},
      {1201, 300, 250001, false},  // per tile
      {4700, 200, 900000, true},
      {4700, 200, 900001, false},  // whole image, 5 tiles of <= 240000
  };
  for (const Case& c : cases) {
    cv::Mat soft(c.height, c.width, CV_32F, 0.0f);
    const int cols = c.width == 1201 ? 1000 : c.width;
    cv::Mat flat = soft.colRange(0, cols).clone().reshape(1, 1);
    flat.colRange(0, c.unknown).setTo(0.5f);
    flat.reshape(1, c.height).copyTo(soft.colRange(0, cols));
    ASSERT_EQ(cv::countNonZero(soft), c.unknown);
    FakeSolver solver;
    const auto r = _matting_refine_tiled(position_image(c.height, c.width), soft, 0, solver.fn(), fake_foreground());
    EXPECT_EQ(r.has_value(), c.solved) << c.width << " " << c.unknown;
    if (c.unknown == 900001) {
      EXPECT_TRUE(solver.tiles.empty());
    }
  }
}

TEST(MattingRefineTiled, FailuresGiveNone) {
  const cv::Mat img = position_image(20, 30);
  cv::Mat soft(20, 30, CV_32F, 0.0f);
  soft.colRange(10, 30).setTo(1.0f);
  FakeSolver ok;
  ok.fails = [](cv::Point) { return true; };
  const ForegroundFn broken_fg = [](const cv::Mat&, const cv::Mat&) -> cv::Mat { throw std::runtime_error("x"); };
  EXPECT_FALSE(_matting_refine_tiled(img, soft, 4, ok.fn(), fake_foreground()));  // solver fails
  FakeSolver fine;
  EXPECT_FALSE(_matting_refine_tiled(img, soft, 4, fine.fn(), broken_fg));
  EXPECT_FALSE(_matting_refine_tiled(img, cv::Mat(5, 5, CV_32F, 0.5f), 4, fine.fn(), fake_foreground()));
  EXPECT_FALSE(_matting_refine_tiled(img, soft, 4, nullptr, fake_foreground()));
  EXPECT_TRUE(_matting_refine_tiled(img, soft, 4, fine.fn(), fake_foreground()));
  // Tiled road with every tile free of unknown pixels: nothing solved.
  cv::Mat sure(20, 1300, CV_32F, 1.0f);
  FakeSolver unused;
  EXPECT_FALSE(_matting_refine_tiled(position_image(20, 1300), sure, 4, unused.fn(), fake_foreground()));
  EXPECT_TRUE(unused.tiles.empty());
}

}  // namespace
}  // namespace tessaly
