#include "app/core/one_click.h"

#include "app/core/background/background.h"
#include "app/core/crop.h"
#include "support/testdata.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <stdexcept>

namespace tessaly {
namespace {

cv::Mat photo(int w = 300, int h = 400) {
  cv::Mat img(h, w, CV_8UC3, cv::Scalar(200, 180, 160));
  img.colRange(w / 3, 2 * w / 3).setTo(cv::Scalar(30, 60, 90));
  return img;
}

// An opaque cutout of the image, made at once.
cv::Mat quick_cutout(const cv::Mat& bgr) {
  cv::Mat out;
  cv::cvtColor(bgr, out, cv::COLOR_BGR2BGRA);
  return out;
}

cv::Rect2d middle_rect(const cv::Mat& img, const PhotoSpec&) {
  return cv::Rect2d(img.cols * 0.25, img.rows * 0.25, img.cols * 0.5, img.rows * 0.5);
}

const AutoPreset& preset(const char* label) {
  const AutoPreset* p = find_auto_preset(QString::fromUtf8(label));
  if (p == nullptr) throw std::logic_error("no preset");
  return *p;
}

TEST(OneClickTest, PresetTableInButtonOrder) {
  const std::vector<AutoPreset>& t = AUTO_PRESETS();
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0].label, QStringLiteral("一寸白底"));
  EXPECT_EQ(t[4].spec_name, QStringLiteral("二寸"));
  EXPECT_EQ(t[5].bg_name, QStringLiteral("红色"));
  EXPECT_EQ(find_auto_preset(QStringLiteral("三寸白底")), nullptr);
}

// Every failing step, the crop's and the cutout's, leaves the slot exactly as
// it was, a pending rotation and an earlier cutout included.
TEST(OneClickTest, FailureLeavesTheSlotAsItWas) {
  ImageState state;
  state.set_original(photo());
  Slot& s = state.active();
  s.rotate_angle = 4.0;
  s.cutout = cv::Mat(10, 10, CV_8UC4, cv::Scalar::all(7));
  s.background_color = BGR{1, 2, 3};
  state.face.angle = [](const cv::Mat&) { return std::optional<double>(3.0); };

  const auto throwing_rect = [](const cv::Mat&, const PhotoSpec&) -> cv::Rect2d {
    throw std::runtime_error("no rectangle");
  };
  try {
    run_one_click(state, preset("一寸蓝底"), quick_cutout, throwing_rect);
    FAIL() << "no error";
  } catch (const OneClickCropError& e) {
    EXPECT_EQ(e.step(), "auto_crop_rect");
    EXPECT_EQ(e.kind(), "std::runtime_error");
    EXPECT_STREQ(e.what(), "no rectangle");
  }
  const auto failing_cutout = [](const cv::Mat&) -> cv::Mat { throw CutoutError("未检测到人物前景"); };
  EXPECT_THROW(run_one_click(state, preset("一寸蓝底"), failing_cutout, middle_rect), CutoutError);

  EXPECT_EQ(s.rotate_angle, 4.0);
  EXPECT_TRUE(s.crop_region.empty());
  EXPECT_TRUE(s.cropped.empty());
  EXPECT_EQ(s.cutout.rows, 10);
  EXPECT_EQ(s.background_color, (BGR{1, 2, 3}));
  EXPECT_EQ(s.bg_name, DEFAULT_BG_NAME());
}

// A recorded straightening turns the photo by the pending rotation plus the
// face's angle and drops the earlier layers; no straightening keeps them and
// crops from the slot's crop region.
TEST(OneClickTest, CropStraightensOrKeepsLayers) {
  ImageState state;
  state.set_original(photo());
  Slot& s = state.active();
  s.crop_region = photo(150, 200);
  s.cutout = cv::Mat(10, 10, CV_8UC4, cv::Scalar::all(7));
  const PhotoSpec spec = *find_photo_spec(QStringLiteral("一寸"));

  state.face.angle = [](const cv::Mat&) { return std::optional<double>(0.1); };  // under 0.2 degrees
  const OneClickCrop kept = one_click_crop(s, spec, state.face.angle, middle_rect);
  EXPECT_FALSE(kept.straightened);
  EXPECT_EQ(kept.crop_region.size(), cv::Size(75, 100));  // half of the crop region
  commit_one_click_crop(s, kept, spec, QStringLiteral("蓝色"));
  EXPECT_FALSE(s.cutout.empty());
  EXPECT_EQ(s.cropped.size(), cv::Size(spec.width_px(), spec.height_px()));
  EXPECT_EQ(s.bg_name, QStringLiteral("蓝色"));

  state.face.angle = [](const cv::Mat&) { return std::optional<double>(90.0); };  // clipped to 15
  s.rotate_angle = 5.0;
  const OneClickCrop turned = one_click_crop(s, spec, state.face.angle, middle_rect);
  EXPECT_TRUE(turned.straightened);
  // The photo (not the crop region) turned by 5 - 15 = -10 degrees.
  EXPECT_EQ(turned.crop_region.size(), _warp_rotate(s.original, -10.0).size() / 2);
  EXPECT_EQ(s.rotate_angle, 5.0);  // nothing committed yet
  commit_one_click_crop(s, turned, spec, QStringLiteral("蓝色"));
  EXPECT_EQ(s.rotate_angle, 0.0);
  EXPECT_TRUE(s.cutout.empty());
  // The crop region owns its pixels.
  EXPECT_NE(s.crop_region.u, s.original.u);
}

// Straightening turns the photo onto a larger canvas; a crop that reaches into
// the corners the turn leaves uncovered finds the photo's own edge there, so
// the cutout never sees black that was not in the photo.
TEST(OneClickTest, StraightenedCropHasNoInventedBlack) {
  ImageState state;
  const cv::Scalar plain(90, 120, 150);
  state.set_original(cv::Mat(400, 300, CV_8UC3, plain));
  state.face.angle = [](const cv::Mat&) { return std::optional<double>(9.0); };
  const auto whole = [](const cv::Mat& img, const PhotoSpec&) { return cv::Rect2d(0, 0, img.cols, img.rows); };
  const OneClickCrop crop =
      one_click_crop(state.active(), *find_photo_spec(QStringLiteral("一寸")), state.face.angle, whole);
  ASSERT_TRUE(crop.straightened);
  EXPECT_EQ(crop.crop_region.size(), _warp_rotate(state.original(), -9.0).size());
  EXPECT_EQ(cv::norm(crop.crop_region, cv::Mat(crop.crop_region.size(), CV_8UC3, plain), cv::NORM_INF), 0.0);
}

TEST(OneClickTest, FinishOnPresetColour) {
  ImageState state;
  state.set_original(photo());
  Slot& s = state.active();
  s.color.auto_color = s.color.skin_correct = s.color.white_balance = s.color.auto_brightness = true;
  s.color.brightness = 12;
  s.cutout_mark_mask = cv::Mat(4, 4, CV_8UC1, cv::Scalar(1));
  s.background_image = photo(10, 10);
  state.face.angle = [](const cv::Mat&) { return std::nullopt; };

  run_one_click(state, preset("二寸红底"), quick_cutout, middle_rect);
  EXPECT_FALSE(s.color.auto_color);
  EXPECT_FALSE(s.color.skin_correct);
  EXPECT_FALSE(s.color.white_balance);
  EXPECT_TRUE(s.color.auto_brightness);
  EXPECT_EQ(s.color.brightness, 12);
  EXPECT_EQ(s.beautify.white, 3.0);
  EXPECT_FALSE(s.cutout_mark_mask.empty());
  EXPECT_TRUE(s.background_image.empty());
  EXPECT_EQ(s.background_color, (BGR{60, 60, 210}));
  EXPECT_EQ(s.spec.name(), QStringLiteral("二寸"));
  EXPECT_EQ(s.background_applied.size(), s.crop_region.size());

  // An unknown colour name composes on white.
  EXPECT_EQ(one_click_compose(quick_cutout(photo(8, 8)), QStringLiteral("金色")).color, (BGR{255, 255, 255}));
}

// The whole road with the real engine and models on the project's portrait.
TEST(OneClickTest, BluePresetOnAstronaut) {
  const cv::Mat img = cv::imread(test::testdata_path("portraits/astronaut.png"), cv::IMREAD_COLOR);
  ASSERT_FALSE(img.empty());
  ImageState state;
  state.set_original(img);
  run_one_click(state, preset("一寸蓝底"), default_cutout_function());

  const Slot& s = state.active();
  ASSERT_EQ(s.background_applied.size(), s.crop_region.size());
  // The document photo comes from the spec-sized crop; the composite from the crop region.
  EXPECT_EQ(s.cropped.size(), cv::Size(295, 413));
  EXPECT_EQ(s.spec.name(), QStringLiteral("一寸"));
  EXPECT_EQ(s.bg_name, QStringLiteral("蓝色"));
  EXPECT_EQ(s.background_color, (BGR{219, 142, 67}));
  EXPECT_EQ(s.cutout.type(), CV_8UC4);
  EXPECT_FALSE(s.color.auto_color || s.color.skin_correct || s.color.white_balance);
  EXPECT_EQ(s.beautify.white, 3.0);
  EXPECT_EQ(s.rotate_angle, 0.0);
  // The composite is made from the crop region (the cutout's size); the
  // backdrop at its top corners is the preset blue exactly.
  const cv::Mat& a = s.background_applied;
  EXPECT_EQ(a.size(), cv::Size(157, 220));
  EXPECT_EQ(a.at<cv::Vec3b>(0, 0), cv::Vec3b(219, 142, 67));
  EXPECT_EQ(a.at<cv::Vec3b>(0, a.cols - 1), cv::Vec3b(219, 142, 67));
}

}  // namespace
}  // namespace tessaly
