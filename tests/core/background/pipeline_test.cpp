/*
 * Drives the background-removal pipeline through _remove_background_with, with CutoutSeams
 * replacing the segmenter, face finder and matting so each road is forced: a mask is found, no
 * mask is found so GrabCut runs, or matting returns a result. Helpers build a synthetic
 * head-and-body portrait and its exact mask. Other tests pin the CutoutError messages, the GrabCut
 * rectangle and its pre-check, the main-piece pick, the hair zone and the fallback face box.
 */
#include "app/core/background/internal.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <exception>
#include <string>

namespace tessaly {
namespace {

// Returns the message of a thrown CutoutError, or a marker text when nothing is thrown. Any other
// exception escapes and fails the test.
std::string cutout_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const CutoutError& e) {
    return e.what();
  }
  return "(no CutoutError)";
}

// A segmenter that finds the given mask (0/255), soft = mask / 255.
CutoutSeams seams_with(const cv::Mat& mask, std::optional<MatteResult> matte = std::nullopt) {
  // Segments to the given mask plus its soft copy (mask / 255), never finds a face, and answers
  // the matting step with matte, which is empty unless one is passed.
  CutoutSeams s;
  s.segment = [mask](const cv::Mat&) {
    cv::Mat soft;
    mask.convertTo(soft, CV_32F, 1.0 / 255.0);
    return std::pair{mask.clone(), soft};
  };
  s.face_box = [](const cv::Mat&) -> FaceBox { return std::nullopt; };
  s.matte = [matte](const cv::Mat&, const cv::Mat&, int) { return matte; };
  return s;
}

cv::Mat portrait(int h, int w) {
  cv::Mat img(h, w, CV_8UC3, cv::Scalar(235, 235, 235));
  // The head ellipse is centred at a third of the height and the body rectangle runs from half the
  // height to the bottom, both in colours far from the light backdrop.
  cv::ellipse(img, cv::Point(w / 2, h / 3), cv::Size(w / 6, h / 6), 0, 0, 360, cv::Scalar(70, 110, 170), -1);
  cv::rectangle(img, cv::Rect(w / 4, h / 2, w / 2, h / 2), cv::Scalar(90, 40, 30), -1);
  return img;
}

cv::Mat person_mask(int h, int w) {
  cv::Mat m = cv::Mat::zeros(h, w, CV_8U);
  cv::ellipse(m, cv::Point(w / 2, h / 3), cv::Size(w / 6, h / 6), 0, 0, 360, cv::Scalar(255), -1);
  cv::rectangle(m, cv::Rect(w / 4, h / 2, w / 2, h / 2), cv::Scalar(255), -1);
  return m;
}

TEST(CutoutPipeline, ErrorMessages) {
  const std::string too_small = "图片尺寸过小，无法进行算法抠图";
  // A side under 20 in either direction, or an empty image, gives the same size message.
  EXPECT_EQ(cutout_message([] { remove_background_algorithm(cv::Mat(19, 400, CV_8UC3)); }), too_small);
  EXPECT_EQ(cutout_message([] { remove_background_algorithm(cv::Mat(400, 19, CV_8UC3)); }), too_small);
  EXPECT_EQ(cutout_message([] { remove_background_algorithm(cv::Mat()); }), too_small);

  // A figure so thin that the opening erases it.
  cv::Mat thin = cv::Mat::zeros(100, 100, CV_8U);
  // A one-pixel-wide column, which the opening removes, leaves no person.
  thin.col(50).setTo(255);
  EXPECT_EQ(cutout_message([&] { _remove_background_with(portrait(100, 100), CutoutOptions{}, seams_with(thin)); }),
            "未检测到人物前景，请确认照片中人物完整居中");

  // An OpenCV error inside GrabCut is wrapped, with the OpenCV error as its cause.
  const std::string prefix = "算法抠图分割失败：";
  try {
    // A four-channel image makes OpenCV's GrabCut throw. That cv::Exception is nested inside the
    // CutoutError, whose text is the prefix followed by more.
    _grabcut_mask(cv::Mat(50, 50, CV_8UC4, cv::Scalar::all(9)));
    ADD_FAILURE() << "no error";
  } catch (const CutoutError& e) {
    EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
    EXPECT_GT(std::string(e.what()).size(), prefix.size());
    EXPECT_THROW(std::rethrow_if_nested(e), cv::Exception);
  }
}

TEST(CutoutPipeline, MainPieceOfAMaskWithoutAnyPieceIsRefused) {
  // An empty image, one with zero rows, and an all-zero mask all end in the no-person message.
  for (const cv::Mat& fg : {cv::Mat(), cv::Mat(0, 40, CV_8U), cv::Mat(40, 40, CV_8U, cv::Scalar(0))})
    EXPECT_EQ(cutout_message([&] { _main_piece(fg); }), "未检测到人物前景，请确认照片中人物完整居中") << fg.size;
}

// Backdrops without a person: one colour, a vertical grading, two tones.
cv::Mat backdrop(const std::string& kind, int h, int w) {
  cv::Mat img(h, w, CV_8UC3, cv::Scalar(250, 250, 250));
  if (kind == "graded")
    for (int y = 0; y < h; ++y) img.row(y).setTo(cv::Scalar(230 - y * 60 / h, 200, 150 + y * 40 / h));
  if (kind == "two tones") img.rowRange(0, h / 2).setTo(cv::Scalar(20, 20, 20));
  return img;
}

TEST(CutoutPipeline, BackdropWithoutAPersonNeverReachesGrabCut) {
  for (const std::string kind : {"flat", "graded", "two tones"}) {
    const cv::Mat img = backdrop(kind, 300, 400);
    // The pre-check says no for person-free backdrops, including one split into two tones. It says
    // yes once a figure in colours of its own sits inside the rectangle.
    EXPECT_FALSE(_grabcut_can_split(img, _grabcut_rect(300, 400))) << kind;
    // A person: colours of their own in the middle of the same backdrop.
    cv::Mat person = img.clone();
    cv::ellipse(person, {200, 150}, {40, 60}, 0, 0, 360, cv::Scalar(70, 110, 170), -1);
    EXPECT_TRUE(_grabcut_can_split(person, _grabcut_rect(300, 400))) << kind;
  }
  // Through the public entry: the segmenter finds nobody, GrabCut is not run
  // (it ran for a quarter of an hour on the flat picture).
  EXPECT_EQ(cutout_message([] { remove_background_algorithm(backdrop("flat", 512, 512)); }),
            "未检测到人物前景，请确认照片中人物完整居中");
  // An empty mask from the segmenter sends the pipeline towards GrabCut, and the pre-check stops
  // it there.
  EXPECT_EQ(cutout_message([] { _remove_background_with(backdrop("graded", 600, 800), {}, seams_with(cv::Mat())); }),
            "未检测到人物前景，请确认照片中人物完整居中");
}

TEST(CutoutPipeline, PicturesOfOtherKindsAreScaledOrRefused) {
  const cv::Mat m = person_mask(120, 100);
  cv::Mat deep;
  // Scaling by 257 maps each 8-bit value v to 257v, so the 16-bit input must give exactly the same
  // output as the 8-bit picture.
  portrait(120, 100).convertTo(deep, CV_16U, 257.0);
  const cv::Mat from_deep = _remove_background_with(deep, {}, seams_with(m));
  const cv::Mat from_8bit = _remove_background_with(portrait(120, 100), {}, seams_with(m));
  EXPECT_EQ(cv::norm(from_deep, from_8bit, cv::NORM_INF), 0.0);

  const std::string kind = "抠图需要 8 位或 16 位的三通道 (BGR) 图像";
  // Four channels and float samples are both refused with the same message.
  EXPECT_EQ(cutout_message([&] { _remove_background_with(cv::Mat(120, 100, CV_8UC4), {}, seams_with(m)); }), kind);
  EXPECT_EQ(cutout_message([&] { _remove_background_with(cv::Mat(120, 100, CV_32FC3), {}, seams_with(m)); }), kind);
  // Too narrow to shrink for segmentation: a 20-pixel side becomes 0.
  EXPECT_EQ(cutout_message([] { remove_background_algorithm(cv::Mat(20, 100000, CV_8UC3, cv::Scalar::all(9))); }),
            "图片长宽比例过于悬殊，无法进行算法抠图");
}

TEST(CutoutPipeline, TwentyPixelsPassTheSizeCheck) {
  cv::Mat m = cv::Mat::zeros(20, 20, CV_8U);
  m(cv::Rect(4, 4, 12, 16)).setTo(255);
  // Twenty pixels on each side is the smallest accepted size; the output is BGRA at the input
  // size.
  const cv::Mat out = _remove_background_with(portrait(20, 20), CutoutOptions{}, seams_with(m));
  EXPECT_EQ(out.type(), CV_8UC4);
  EXPECT_EQ(out.size(), cv::Size(20, 20));
}

TEST(CutoutPipeline, GrabCutRectangleIsInsetFivePercent) {
  // The inset is 5 % of each side: 0.05 × 400 = 20 columns and 0.05 × 300 = 15 rows, leaving 360 ×
  // 270.
  EXPECT_EQ(_grabcut_rect(300, 400), cv::Rect(20, 15, 360, 270));
  EXPECT_EQ(_grabcut_rect(20, 20), cv::Rect(1, 1, 18, 18));
  // 0.05 × 21 = 1.05 and 0.05 × 39 = 1.95 both give 1, so the inset is truncated: 39 − 2 = 37 wide
  // and 21 − 2 = 19 high.
  EXPECT_EQ(_grabcut_rect(21, 39), cv::Rect(1, 1, 37, 19));
}

TEST(CutoutPipeline, WithoutAPersonMaskGrabCutFindsThePerson) {
  CutoutSeams seams = seams_with(cv::Mat());
  seams.segment = [](const cv::Mat&) { return std::pair<cv::Mat, cv::Mat>{}; };
  cv::Mat img = portrait(120, 120);
  img.rowRange(105, 120).setTo(cv::Scalar(235, 235, 235));  // a figure inside GrabCut's rectangle
  const cv::Mat out = _remove_background_with(img, CutoutOptions{}, seams);
  cv::Mat a;
  cv::extractChannel(out, a, 3);
  // Body, head and a backdrop corner show that GrabCut alone separates the figure.
  EXPECT_EQ(a.at<uchar>(90, 60), 255);
  EXPECT_EQ(a.at<uchar>(40, 60), 255);
  EXPECT_EQ(a.at<uchar>(10, 10), 0);
}

TEST(CutoutPipeline, HairZoneAboveTheEyeLine) {
  cv::Mat fg = cv::Mat::zeros(200, 200, CV_8U);
  fg(cv::Rect(60, 50, 80, 150)).setTo(255);
  // Columns 60..139: c_l 60, c_r 138, ext int(max(15.6, 18)) = 18; rows from
  // 50: top 51 - 10 = 41; eye line 60 + 22 = 82.
  cv::Mat want = cv::Mat::zeros(200, 200, CV_8U);
  want(cv::Rect(42, 41, 156 - 42, 82 - 41)).setTo(1);
  EXPECT_EQ(cv::norm(_hair_zone(fg, cv::Rect(80, 60, 40, 50)), want, cv::NORM_INF), 0.0);
  // A face above the mask's top: no zone.
  EXPECT_EQ(cv::countNonZero(_hair_zone(fg, cv::Rect(80, -100, 40, 50))), 0);
  // With height 800 and width 600: x = 0.3 × 600 = 180, y = 0.2 × 800 = 160, and the size is 0.4 ×
  // 600 by 0.4 × 800.
  EXPECT_EQ(_fallback_face_box(800, 600), cv::Rect(180, 160, 240, 320));
}

TEST(CutoutPipeline, KeepsTheLargerPersonAndTheInputColoursWithoutDefringe) {
  const cv::Mat img = portrait(300, 300);
  cv::Mat m = person_mask(300, 300);
  cv::circle(m, cv::Point(30, 250), 15, cv::Scalar(255), -1);  // a second, smaller person
  // Hair method CHANNEL with the second option off leaves every output colour equal to the
  // input's.
  const cv::Mat out = _remove_background_with(img, CutoutOptions{HairMethod::CHANNEL, false}, seams_with(m));
  cv::Mat bgr, a;
  cv::cvtColor(out, bgr, cv::COLOR_BGRA2BGR);
  cv::extractChannel(out, a, 3);
  EXPECT_EQ(cv::norm(bgr, img, cv::NORM_INF), 0.0);
  // The small disc at (30, 250) is dropped; only the larger piece keeps its opacity.
  EXPECT_EQ(a.at<uchar>(250, 30), 0);
  EXPECT_EQ(a.at<uchar>(250, 150), 255);
  EXPECT_EQ(a.at<uchar>(5, 5), 0);
}

TEST(CutoutPipeline, MatteRoadTakesTheEstimatedColoursAndFloorsTheHairZone) {
  const int h = 300, w = 300;
  const cv::Mat m = person_mask(h, w);
  MatteResult matte;
  m.convertTo(matte.alpha, CV_64F, 1.0 / 255.0);
  matte.fg_rgb = cv::Mat(h, w, CV_32FC3, cv::Scalar(0.2f, 0.4f, 0.6f));
  CutoutSeams seams = seams_with(m, matte);
  cv::Mat seen_soft;
  seams.matte = [&](const cv::Mat&, const cv::Mat& soft, int) {
    seen_soft = soft.clone();
    return std::optional<MatteResult>(matte);
  };
  const cv::Mat a = _remove_background_with(portrait(h, w), CutoutOptions{}, seams);
  const cv::Mat b = _remove_background_with(portrait(h, w), CutoutOptions{HairMethod::SOFT_MASK, false}, seams);
  // On this road, default options give the same output as SOFT_MASK with the second option off.
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
  cv::Mat bgr;
  cv::cvtColor(a, bgr, cv::COLOR_BGRA2BGR);
  // fg_rgb is RGB in 0..1, so (0.2, 0.4, 0.6) × 255 becomes BGR (153, 102, 51) at every pixel.
  EXPECT_EQ(cv::norm(bgr, cv::Mat(h, w, CV_8UC3, cv::Scalar(153, 102, 51)), cv::NORM_INF), 0.0);

  // The matting sees at least 0.05 inside the hair zone near the person, the plain soft mask elsewhere.
  const cv::Mat zone = _hair_zone(m, _fallback_face_box(h, w));
  ASSERT_GT(cv::countNonZero(zone), 0);
  // The 300 × 300 head ellipse has centre row 100 and radius 50, so its top is row 50.
  ASSERT_EQ(zone.at<uchar>(45, w / 2), 1);
  EXPECT_EQ(seen_soft.at<float>(45, w / 2), 0.05f);  // backdrop 5 pixels above the head, inside the zone
  EXPECT_EQ(seen_soft.at<float>(30, w / 2), 0.0f);   // inside the zone, but beyond the 25-pixel ellipse
  // Far from the person and outside the zone, soft is left at 0.
  EXPECT_EQ(seen_soft.at<float>(h - 1, 5), 0.0f);
}

}  // namespace
}  // namespace tessaly
