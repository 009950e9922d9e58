#include "app/core/background/background.h"
#include "app/core/photo_state.h"

#include "support/pixels.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tessaly {
namespace {

using test::same_pixels;

// Skin-toned noise: every colour and retouch step has something to change.
cv::Mat noisy(int w, int h, int type) {
  cv::Mat img(h, w, type);
  cv::theRNG().state = 7;
  cv::randu(img, cv::Scalar::all(60), cv::Scalar::all(230));
  if (img.channels() == 4) {
    std::vector<cv::Mat> ch;
    cv::split(img, ch);
    ch[3].setTo(255);
    ch[3](cv::Rect(0, 0, w / 4, h)).setTo(0);  // a transparent strip
    ch[3](cv::Rect(w / 4, 0, 4, h)).setTo(128);
    cv::merge(ch, img);
  }
  return img;
}

// A state whose active slot has a photo and every colour and retouch setting on.
struct Fixture {
  ImageState st;
  std::vector<cv::Mat> probed;  // images the face search was given
  const cv::Rect box{20, 20, 80, 80};

  Fixture() {
    st.set_original(noisy(120, 120, CV_8UC3));
    ColorParams& c = st.color();
    c.brightness = 15;
    c.contrast = 20;
    c.saturation = 30;
    c.sharpen = 40;
    c.white_balance = true;
    BeautifyParams& b = st.beautify();
    b.white = 40;
    b.soften = 50;
    b.dark_circles = 60;
    st.face.box = [this](const cv::Mat& img) {
      probed.push_back(img);
      return std::optional<cv::Rect>(box);
    };
  }

  // What the render should give for src, with face_box.
  cv::Mat expected(const cv::Mat& src, const std::optional<cv::Rect>& face_box) {
    const BeautifyParams& b = st.beautify();
    const cv::Mat adjusted = apply_color_pipeline(src, st.color());
    return apply_beautify_pipeline(adjusted, b.white, b.soften, b.dark_circles, face_box, b.blemish_mask,
                                   b.blemish_radius);
  }
  cv::Mat corrected(const cv::Mat& src) { return apply_color_pipeline(src, st.color()); }
};

TEST(Render, EmptySlotGivesNothing) {
  ImageState st;
  st.active().rotate_angle = 10;
  EXPECT_TRUE(st.render().empty());
  EXPECT_TRUE(st.composite_layers().empty());
  EXPECT_TRUE(st.composite_layers(cv::Mat(), true).empty());
  EXPECT_DOUBLE_EQ(st.active().rotate_angle, 10);
}

TEST(Render, BaseRoadCorrectsThenRetouchesWithTheFaceOfTheStoredImage) {
  Fixture f;
  const cv::Mat base = f.st.base_image();
  const cv::Mat before = base.clone();
  const cv::Mat out = f.st.render();
  EXPECT_TRUE(same_pixels(out, f.expected(base, f.box)));
  ASSERT_EQ(f.probed.size(), 1u);
  EXPECT_EQ(f.probed[0].data, base.data);  // uncorrected, as stored
  EXPECT_TRUE(same_pixels(base, before));
  EXPECT_NE(out.data, base.data);

  // A cutout without any background plays no part.
  f.st.cutout() = noisy(60, 60, CV_8UC4);
  EXPECT_TRUE(same_pixels(f.st.render(), out));
}

TEST(Render, CutoutRoadSearchesTheFaceOnTheCorrectedCutoutOnItsBackground) {
  struct Case {
    std::string name;
    bool colour, picture;
  };
  const Case cases[] = {{"colour", true, false}, {"picture", false, true}, {"both: the picture wins", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const cv::Mat cutout = noisy(100, 90, CV_8UC4);
    const cv::Mat picture = noisy(30, 50, CV_8UC3);
    f.st.cutout() = cutout;
    if (c.colour) f.st.background_color() = BGR{200, 100, 0};
    if (c.picture) f.st.background_image() = picture;

    const cv::Mat out = f.st.render();
    EXPECT_EQ(out.type(), CV_8UC4);
    EXPECT_TRUE(same_pixels(out, f.expected(cutout, f.box)));
    const cv::Mat adjusted = f.corrected(cutout);
    const cv::Mat probe = c.picture ? compose_image(adjusted, picture) : compose_solid(adjusted, BGR{200, 100, 0});
    ASSERT_EQ(f.probed.size(), 1u);
    EXPECT_TRUE(same_pixels(f.probed[0], probe));

    const cv::Mat finished = c.picture ? compose_image(out, picture) : compose_solid(out, BGR{200, 100, 0});
    EXPECT_TRUE(same_pixels(f.st.composite_layers(), finished));
  }
}

TEST(Render, NoFaceSearchWithoutUnderEyeLightening) {
  for (double strength : {0.0, -5.0}) {
    Fixture f;
    f.st.beautify().dark_circles = strength;
    f.st.cutout() = noisy(100, 90, CV_8UC4);
    f.st.background_color() = BGR{255, 255, 255};
    EXPECT_TRUE(same_pixels(f.st.render(), f.expected(f.st.cutout(), std::nullopt)));
    f.st.cutout().release();
    EXPECT_TRUE(same_pixels(f.st.render(), f.expected(f.st.base_image(), std::nullopt)));
    EXPECT_TRUE(f.probed.empty());
  }
}

TEST(Render, BlemishMaskOfAnotherSizeIsLeftOut) {
  Fixture f;
  const cv::Mat without = f.st.render();
  f.st.beautify().blemish_mask = cv::Mat(50, 50, CV_8UC1, cv::Scalar(255));  // painted before a new crop
  EXPECT_TRUE(same_pixels(f.st.render(), without));

  cv::Mat fits(120, 120, CV_8UC1, cv::Scalar(0));
  cv::circle(fits, {60, 60}, 6, cv::Scalar(255), -1);
  f.st.beautify().blemish_mask = fits;
  EXPECT_FALSE(same_pixels(f.st.render(), without));
}

TEST(CompositeLayers, BakingTurnsOnlyTheReturnedPicture) {
  Fixture f;
  f.st.beautify().dark_circles = 0;
  const cv::Mat cutout(100, 80, CV_8UC4, cv::Scalar(10, 20, 30, 255));
  f.st.cutout() = cutout;
  f.st.background_color() = BGR{250, 0, 0};
  f.st.active().rotate_angle = 10;

  const cv::Mat shown = f.st.composite_layers();
  EXPECT_EQ(shown.size(), cutout.size());
  const cv::Mat baked = f.st.composite_layers(cv::Mat(), true);
  EXPECT_GT(baked.cols, cutout.cols);
  EXPECT_GT(baked.rows, cutout.rows);
  EXPECT_EQ(baked.type(), CV_8UC3);
  EXPECT_EQ(baked.at<cv::Vec3b>(0, 0), cv::Vec3b(250, 0, 0));  // the opened corner shows the background
  // The slot keeps its rotation and its unturned layers: a second output is the same photo.
  EXPECT_DOUBLE_EQ(f.st.active().rotate_angle, 10);
  EXPECT_EQ(f.st.cutout().size(), cutout.size());
  EXPECT_TRUE(same_pixels(f.st.composite_layers(cv::Mat(), true), baked));

  // Without a cutout the corners are the warp's black.
  f.st.cutout().release();
  const cv::Mat plain = f.st.composite_layers(cv::Mat(), true);
  EXPECT_EQ(plain.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(plain.size(), _warp_rotate(f.st.base_image(), 10).size());

  // No pending rotation: baking changes nothing.
  f.st.active().rotate_angle = 0;
  EXPECT_TRUE(same_pixels(f.st.composite_layers(cv::Mat(), true), f.st.composite_layers()));
}

TEST(CompositeLayers, CallersForeground) {
  Fixture f;
  f.st.cutout() = noisy(100, 90, CV_8UC4);
  f.st.background_color() = BGR{0, 0, 255};
  const cv::Mat bgr = noisy(40, 30, CV_8UC3);
  EXPECT_EQ(f.st.composite_layers(bgr).data, bgr.data);  // three channels: never composed
  const cv::Mat bgra = noisy(40, 30, CV_8UC4);
  EXPECT_TRUE(same_pixels(f.st.composite_layers(bgra), compose_solid(bgra, BGR{0, 0, 255})));
  f.st.active().rotate_angle = 90;
  EXPECT_EQ(f.st.composite_layers(bgr, true).size(), cv::Size(30, 40));
  EXPECT_TRUE(f.probed.empty());  // nothing rendered
}

// A portrait-like picture: skin tones with soft noise, a darker band under
// the eyes, a blue patch and grey hair; every colour and retouch step finds
// something to change.
cv::Mat portrait() {
  cv::Mat img(180, 200, CV_8UC3, cv::Scalar(110, 140, 190));
  cv::Mat noise(img.size(), CV_8UC3);
  cv::RNG(21).fill(noise, cv::RNG::UNIFORM, 0, 60);
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.2);
  img += noise;
  img -= cv::Scalar::all(30);
  img(cv::Rect(60, 80, 90, 14)) -= cv::Scalar(35, 40, 45);  // under the eyes
  img(cv::Rect(150, 120, 40, 50)).setTo(cv::Scalar(190, 70, 40));
  img(cv::Rect(0, 0, 200, 25)).setTo(cv::Scalar(90, 90, 95));
  return img;
}

// FNV-1a over the pixel bytes, row by row.
std::uint64_t digest(const cv::Mat& img) {
  std::uint64_t h = 1469598103934665603ull;
  for (int y = 0; y < img.rows; ++y) {
    const uchar* p = img.ptr<uchar>(y);
    for (size_t i = 0; i < img.cols * img.elemSize(); ++i) h = (h ^ p[i]) * 1099511628211ull;
  }
  return h;
}

// The render is tuned for speed (tables gathered, steps in place, work in
// regions and side by side); its pixels must stay those of the plain
// step-by-step pipeline, pinned here from it.
TEST(Render, FullRenderKeepsItsPixels) {
  const cv::Mat img = portrait();
  cv::Mat marks(img.size(), CV_8UC1, cv::Scalar(0));
  for (const cv::Point p : {cv::Point(70, 60), cv::Point(95, 62), cv::Point(120, 130), cv::Point(3, 170)})
    cv::circle(marks, p, 3, cv::Scalar(255), -1);
  cv::Mat alpha(img.size(), CV_8UC1, cv::Scalar(0));
  cv::ellipse(alpha, {100, 110}, {70, 100}, 0, 0, 360, cv::Scalar(255), -1);
  cv::GaussianBlur(alpha, alpha, cv::Size(0, 0), 3);
  cv::Mat cutout;
  cv::cvtColor(img, cutout, cv::COLOR_BGR2BGRA);
  cv::mixChannels(std::vector<cv::Mat>{alpha}, std::vector<cv::Mat>{cutout}, {0, 3});
  cv::Mat picture(70, 90, CV_8UC4);
  cv::RNG(5).fill(picture, cv::RNG::UNIFORM, 0, 256);

  struct Case {
    const char* name;
    bool auto_color, cutout, picture;
    std::uint64_t want;
  };
  const Case cases[] = {
      {"base road", false, false, false, 11394922675116005204ull},
      {"base road, automatic colour", true, false, false, 14641389089364030367ull},
      {"cutout on a colour", false, true, false, 6284400614064007107ull},
      {"cutout on a picture", false, true, true, 12019910237864236841ull},
  };
  for (const Case& c : cases) {
    ImageState st;
    st.face.box = [](const cv::Mat&) { return std::optional<cv::Rect>(cv::Rect(45, 30, 115, 130)); };
    st.set_original(img);
    ColorParams& colour = st.color();
    colour.brightness = 12;
    colour.contrast = -18;
    colour.saturation = 25;
    colour.sharpen = 35;
    colour.white_balance = colour.skin_correct = colour.auto_brightness = true;
    colour.auto_color = c.auto_color;
    BeautifyParams& b = st.beautify();
    b.white = 30;
    b.soften = 70;
    b.dark_circles = 80;
    b.blemish_mask = marks;
    b.blemish_radius = 4;
    if (c.cutout) {
      st.cutout() = cutout;
      st.background_color() = BGR{250, 240, 230};
    }
    if (c.picture) st.background_image() = picture;
    EXPECT_EQ(digest(st.composite_layers()), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tessaly
