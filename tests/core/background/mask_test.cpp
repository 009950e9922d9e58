/*
 * Tests the kernel sizes that follow the picture size, and the wrapper that turns a
 * selfie-segmentation model's probability map into a hard 0/255 mask plus a float32 soft mask.
 * Also tests the recovery of hair pieces that lie outside that mask above the head. FakeSegmenter
 * returns a fixed map or throws, and keeps a copy of what it was given. Portraits are built with a
 * known mask, so each test can count exactly how many pixels the recovery adds, and whether it
 * handed back its inputs untouched.
 */
#include "app/core/background/internal.h"
#include "app/core/face/segmentation.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <stdexcept>

namespace tessaly {
namespace {

TEST(CutoutSizing, EdgeScaleAndOddKernel) {
  // The scale is the long side over 1000, capped at 1. A long side of 300 still gives 0.4, so
  // small pictures are held at that floor.
  EXPECT_DOUBLE_EQ(_edge_scale(300, 200), 0.4);
  EXPECT_DOUBLE_EQ(_edge_scale(500, 640), 0.64);
  EXPECT_DOUBLE_EQ(_edge_scale(1000, 1000), 1.0);
  EXPECT_DOUBLE_EQ(_edge_scale(3000, 2000), 1.0);

  struct Case {
    double value;
    int minimum;
    int expected;
  };
  // Even results move up to the next odd number (24 gives 25), and anything under the minimum
  // becomes the minimum (4 with minimum 5 gives 5).
  for (const Case& c : {Case{17, 3, 17}, Case{24, 3, 25}, Case{2, 3, 3}, Case{30, 15, 31}, Case{4, 5, 5},
                        Case{10, 5, 11}, Case{6.9, 3, 7}})
    EXPECT_EQ(_odd_kernel(c.value, c.minimum), c.expected) << c.value << " min " << c.minimum;
}

TEST(CutoutSizing, KernelsFollowTheLongSide) {
  struct Case {
    int long_side;
    int near_k, dilate_k, bg_k, erode_iter;
  };
  const Case cases[] = {
      {2000, 61, 11, 31, 4}, {1000, 61, 11, 31, 4}, {900, 55, 11, 29, 4}, {875, 53, 11, 27, 4}, {874, 53, 11, 27, 3},
      {800, 49, 9, 25, 3},   {700, 43, 9, 23, 3},   {640, 39, 7, 21, 3},  {626, 39, 7, 19, 3},  {625, 39, 7, 19, 2},
      {600, 37, 7, 19, 2},   {500, 31, 7, 17, 2},   {410, 25, 5, 13, 2},  {400, 25, 5, 13, 2},  {100, 25, 5, 13, 2},
  };
  for (const Case& c : cases) {
    // The width is the long side here. near_k follows 61 times the edge scale, made odd, so 900
    // gives 54.9 and then 55. The 875/874 and 626/625 pairs pin where erode_iter steps down.
    const CutoutKernels k = _cutout_kernels(c.long_side / 2, c.long_side);
    EXPECT_EQ(k.near_k, c.near_k) << c.long_side;
    EXPECT_EQ(k.dilate_k, c.dilate_k) << c.long_side;
    EXPECT_EQ(k.bg_k, c.bg_k) << c.long_side;
    EXPECT_EQ(k.erode_iter, c.erode_iter) << c.long_side;
  }
}

// A segmenter that answers with a fixed mask (or throws), remembering its input.
class FakeSegmenter : public SelfieSegmentation {
 public:
  explicit FakeSegmenter(cv::Mat mask, bool fail = false) : mask_(std::move(mask)), fail_(fail) {}
  cv::Mat process(const cv::Mat& rgb) override {
    // Recorded before any throw, so a failing model still shows what it was fed.
    seen = rgb.clone();
    if (fail_) throw std::runtime_error("model broke");
    return mask_;
  }
  cv::Mat seen;

 private:
  cv::Mat mask_;
  bool fail_;
};

TEST(SelfieSegForeground, CoverageBoundsAreInclusive) {
  // 200 pixels: 10 set is exactly 5 %, 194 exactly 97 %.
  struct Case {
    int person;
    bool found;
  };
  for (const Case& c : {Case{9, false}, Case{10, true}, Case{194, true}, Case{195, false}}) {
    cv::Mat prob(10, 20, CV_32F, cv::Scalar(0.2));
    // Sets the first c.person pixels in row order to 0.9; the rest stay at 0.2, below the
    // hard-mask cut.
    prob.reshape(1, 1).colRange(0, c.person).setTo(0.9);
    FakeSegmenter model(prob);
    const auto [fg, soft] = _selfie_seg_foreground(cv::Mat(10, 20, CV_8UC3, cv::Scalar(1, 2, 3)), &model);
    EXPECT_EQ(!fg.empty(), c.found) << c.person;
    EXPECT_EQ(!soft.empty(), c.found) << c.person;
  }
}

TEST(SelfieSegForeground, HardMaskIsStrictlyAboveHalfAndSoftIsFloat32) {
  cv::Mat prob(10, 10, CV_64F, cv::Scalar(0.0));
  prob.rowRange(0, 5).setTo(0.75);
  // Exactly 0.5 stays out of the hard mask, yet keeps its value in the soft one.
  prob.at<double>(9, 9) = 0.5;
  FakeSegmenter model(prob);
  cv::Mat img(10, 10, CV_8UC3, cv::Scalar(10, 20, 30));
  const auto [fg, soft] = _selfie_seg_foreground(img, &model);
  ASSERT_FALSE(fg.empty());
  EXPECT_EQ(model.seen.at<cv::Vec3b>(0, 0), cv::Vec3b(30, 20, 10));  // the model sees RGB
  EXPECT_EQ(fg.type(), CV_8UC1);
  EXPECT_EQ(fg.at<uchar>(0, 0), 255);
  EXPECT_EQ(fg.at<uchar>(9, 9), 0);
  // Five rows of ten pixels at 0.75.
  EXPECT_EQ(cv::countNonZero(fg), 50);
  EXPECT_EQ(soft.type(), CV_32F);
  EXPECT_EQ(soft.at<float>(9, 9), 0.5f);
  EXPECT_EQ(soft.at<float>(0, 0), 0.75f);
}

TEST(SelfieSegForeground, FailuresGiveNone) {
  const cv::Mat img(10, 10, CV_8UC3, cv::Scalar::all(100));
  cv::Mat half(10, 10, CV_32F, cv::Scalar(0.0));
  half.rowRange(0, 5).setTo(1.0);
  // A throwing model, an empty answer, and a 5 × 5 answer for a 10 × 10 image all give an empty
  // pair, as does a null model.
  FakeSegmenter throwing{half, true}, empty_mask{cv::Mat()}, wrong_size{cv::Mat(5, 5, CV_32F, 1.0f)};
  const std::vector<SelfieSegmentation*> models = {nullptr, &throwing, &empty_mask, &wrong_size};
  for (SelfieSegmentation* model : models) {
    const auto [fg, soft] = _selfie_seg_foreground(img, model);
    EXPECT_TRUE(fg.empty());
    EXPECT_TRUE(soft.empty());
  }
  FakeSegmenter good(half);
  // An empty image and a single-channel image are refused too.
  EXPECT_TRUE(_selfie_seg_foreground(cv::Mat(), &good).first.empty());
  EXPECT_TRUE(_selfie_seg_foreground(cv::Mat(10, 10, CV_8UC1), &good).first.empty());
}

// A 200 x 200 portrait on a bright backdrop: the person mask covers rows
// 60..199, columns 60..139, dark hair on top; extra hair-coloured patches
// lie outside the mask where the model gave 0.
const cv::Scalar kHair(40, 50, 60), kSkin(150, 170, 210), kBackdrop(230, 230, 230);

struct Portrait {
  cv::Mat img, fg, soft;
};

// Paints skin over the person rectangle, hair over its top 20 rows, and each extra patch in hair
// colour. fg and soft cover only the person rectangle, so the patches sit where the soft mask is
// 0.
Portrait make_portrait(std::initializer_list<cv::Rect> patches, cv::Scalar backdrop = kBackdrop,
                       cv::Size size = {200, 200}) {
  Portrait p;
  p.img = cv::Mat(size, CV_8UC3, backdrop);
  const cv::Rect person(60, 60, 80, size.height - 60);
  p.img(person).setTo(kSkin);
  p.img(cv::Rect(60, 60, 80, 20)).setTo(kHair);
  for (const cv::Rect& r : patches) p.img(r).setTo(kHair);
  p.fg = cv::Mat::zeros(size, CV_8U);
  p.fg(person).setTo(255);
  p.fg.convertTo(p.soft, CV_32F, 1.0 / 255.0);
  return p;
}

TEST(RecoverHairBuns, AddsAHairBunAboveTheHead) {
  const cv::Rect bun(85, 48, 31, 12);  // rows 48..59, touching the mask's top
  Portrait p = make_portrait({bun});
  p.soft.at<float>(50, 90) = 0.3f;
  const auto [fg, soft] = _recover_hair_buns(p.img, p.fg, p.soft, 61, nullptr);
  EXPECT_EQ(cv::countNonZero(fg(bun) == 255), bun.area());
  EXPECT_EQ(cv::countNonZero(fg), cv::countNonZero(p.fg) + bun.area());
  // Added pixels are raised to 0.996, whatever soft value they had before.
  EXPECT_EQ(soft.at<float>(50, 90), 0.996f);
  EXPECT_EQ(soft.at<float>(48, 85), 0.996f);
  // Values that are already higher are kept, so the raise acts as a maximum.
  EXPECT_EQ(soft.at<float>(100, 100), 1.0f);  // already above 0.996
  EXPECT_EQ(soft.at<float>(10, 10), 0.0f);
  EXPECT_EQ(p.soft.at<float>(50, 90), 0.3f);  // inputs untouched
  EXPECT_EQ(p.fg.at<uchar>(50, 90), 0);
}

TEST(RecoverHairBuns, SmallestKeptPieceIsMinArea) {
  // min_area is max(80, int(h * w * 0.0002)): 80 at 200 x 200, 157 at 1024 x 768.
  struct Case {
    cv::Size size;
    int area;
    bool kept;
  };
  // At 200 × 200, int(8) loses to 80. At 1024 × 768, the 786432 pixels give int(157.3) = 157.
  const Case cases[] = {
      {{200, 200}, 79, false}, {{200, 200}, 80, true}, {{1024, 768}, 156, false}, {{1024, 768}, 157, true}};
  for (const Case& c : cases) {
    Portrait p = make_portrait({}, kBackdrop, c.size);
    // Lays the pixels in rows of 20, starting at row 48, column 90, as one connected piece above
    // the head.
    for (int i = 0; i < c.area; ++i) p.img.at<cv::Vec3b>(48 + i / 20, 90 + i % 20) = {40, 50, 60};
    const auto [fg, soft] = _recover_hair_buns(p.img, p.fg, p.soft, 61, nullptr);
    EXPECT_EQ(cv::countNonZero(fg) - cv::countNonZero(p.fg), c.kept ? c.area : 0) << c.area;
    // When nothing is added, the input hard mask itself comes back, not a copy.
    EXPECT_EQ(fg.data == p.fg.data, !c.kept) << c.area;
  }
}

TEST(RecoverHairBuns, FaceBoxExtendsTheSearchBoxAndIsClipped) {
  // Hair-like patch at rows 125..134, beyond the box without a face (row_to 119).
  const cv::Rect patch(150, 125, 20, 10);
  struct Case {
    std::optional<cv::Rect> face;
    bool throws;
    int added;
  };
  // Without a face the search box ends at row 119. A face box whose bottom reaches row 140 takes
  // in rows 125..134, and an overlong one is clipped to the picture. A box wholly above the
  // picture, or a throwing face finder, adds nothing.
  const Case cases[] = {
      {std::nullopt, false, 0},
      {cv::Rect(-50, -20, 500, 160), false, patch.area()},   // bottom at 140
      {cv::Rect(-50, 100, 500, 9000), false, patch.area()},  // reaches past the image
      {cv::Rect(0, -500, 10, 10), false, 0},                 // entirely above the image
      {std::nullopt, true, 0},
  };
  for (const Case& c : cases) {
    const Portrait p = make_portrait({patch});
    const FaceBoxFn face = [&](const cv::Mat&) -> std::optional<cv::Rect> {
      if (c.throws) throw std::runtime_error("no face model");
      return c.face;
    };
    const auto [fg, soft] = _recover_hair_buns(p.img, p.fg, p.soft, 61, face);
    EXPECT_EQ(cv::countNonZero(fg) - cv::countNonZero(p.fg), c.added);
  }
}

TEST(RecoverHairBuns, ReturnsInputsWhenItCannotWork) {
  const cv::Rect bun(85, 48, 31, 12);
  struct Case {
    const char* why;
    Portrait p;
  };
  Portrait dark = make_portrait({bun}, cv::Scalar::all(120));
  Portrait thin = make_portrait({bun});
  thin.fg.rowRange(63, 200).setTo(0);  // three mask rows
  Portrait no_backdrop = make_portrait({bun});
  no_backdrop.soft.setTo(0.5f);
  Portrait mismatched = make_portrait({bun});
  mismatched.soft = cv::Mat(10, 10, CV_32F, 0.0f);
  // Each case hands back the very same input buffers: a mid-grey backdrop, a mask of only rows
  // 60..62, a soft mask at 0.5 everywhere so no pixel reads as backdrop, and a soft mask of
  // another size.
  for (const Case& c : {Case{"dark backdrop", dark}, Case{"three rows", thin}, Case{"no backdrop samples", no_backdrop},
                        Case{"sizes differ", mismatched}}) {
    const auto [fg, soft] = _recover_hair_buns(c.p.img, c.p.fg, c.p.soft, 61, nullptr);
    EXPECT_EQ(fg.data, c.p.fg.data) << c.why;
    EXPECT_EQ(soft.data, c.p.soft.data) << c.why;
  }
}

}  // namespace
}  // namespace tessaly
