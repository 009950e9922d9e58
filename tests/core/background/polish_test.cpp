#include "app/core/background/internal.h"

#include "support/pixels.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace tessaly {
namespace {

using test::same_pixels;

cv::Mat cutout_of(const cv::Mat& a8, const cv::Scalar& colour = cv::Scalar(40, 90, 160)) {
  cv::Mat bgra(a8.size(), CV_8UC4, colour);
  cv::insertChannel(a8, bgra, 3);
  return bgra;
}

cv::Mat alpha_of(const cv::Mat& bgra) {
  cv::Mat a;
  cv::extractChannel(bgra, a, 3);
  return a;
}

// ---------------------------------------------------------------- chain

TEST(PolishCutout, WithoutSoftMaskReturnsTheCutoutItself) {
  const cv::Mat img(1500, 60, CV_8UC3, cv::Scalar::all(120));
  const cv::Mat bgra = cutout_of(cv::Mat(1500, 60, CV_8U, cv::Scalar(100)));
  const cv::Mat out = _polish_cutout(img, bgra, cv::Mat(), std::nullopt, cv::Mat::zeros(1500, 60, CV_8U));
  EXPECT_EQ(out.data, bgra.data);
}

TEST(PolishCutout, CutoutOfAnotherSizeThanThePictureIsRefused) {
  const cv::Mat img(120, 90, CV_8UC3, cv::Scalar(200, 190, 180));
  const cv::Mat soft(120, 90, CV_32F, cv::Scalar(0.0f));
  const FaceBox face = cv::Rect(30, 20, 30, 36);
  for (const cv::Size other : {cv::Size(90, 60), cv::Size(45, 120), cv::Size(180, 240)}) {
    const cv::Mat bgra = cutout_of(cv::Mat(other, CV_8U, cv::Scalar(255)), cv::Scalar(200, 190, 180));
    EXPECT_THROW(_polish_cutout(img, bgra, soft, face, cv::Mat::zeros(img.size(), CV_8U)), std::invalid_argument)
        << other;
  }
}

TEST(PolishCutout, GuidedSmoothingOnlyForLongSides1200To2500) {
  // 39 rows: the edge reshaping skips it; columns alternating 60 / 120 (all
  // in the soft band, none opaque, so despeckling has nothing to do) average
  // out only when the smoothing runs.
  for (const auto& [w, smoothed] : {std::pair{1199, false}, {1200, true}, {2500, true}, {2501, false}}) {
    const cv::Mat img(39, w, CV_8UC3, cv::Scalar(30, 30, 200));
    cv::Mat a8(39, w, CV_8U);
    for (int x = 0; x < w; ++x) a8.col(x).setTo(x % 2 ? 120 : 60);
    const cv::Mat soft(39, w, CV_32F, cv::Scalar(1.0f));
    const cv::Mat out = _polish_cutout(img, cutout_of(a8), soft, std::nullopt, cv::Mat::zeros(39, w, CV_8U));
    const uchar v = alpha_of(out).at<uchar>(5, w / 2);
    if (smoothed)
      EXPECT_NEAR(v, 90, 5) << w;
    else
      EXPECT_EQ(v, a8.at<uchar>(5, w / 2)) << w;
    EXPECT_TRUE(same_pixels(out.reshape(1).colRange(0, 1), cutout_of(a8).reshape(1).colRange(0, 1)));
  }
}

TEST(SmoothAlphaBlocks, ChangesOnlyTheSoftBand) {
  cv::Mat a8(64, 64, CV_8U), img(64, 64, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(a8, cv::RNG::UNIFORM, 0, 256);
  rng.fill(img, cv::RNG::UNIFORM, 0, 256);
  cv::Mat a;
  a8.convertTo(a, CV_32F, 1.0 / 255.0);
  const cv::Mat out = _smooth_alpha_blocks(img, a);
  int changed = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const int v = a8.at<uchar>(y, x);
      const bool differs = out.at<float>(y, x) != a.at<float>(y, x);
      if (v <= 5 || v >= 250) {
        EXPECT_FALSE(differs) << v;
      }
      changed += differs;
    }
  EXPECT_GT(changed, 1000);
}

TEST(SmoothAlphaBlocks, CapsIslandsSplitOffBySmoothing) {
  // Three opaque blocks joined by one-pixel bridges just above one half:
  // the smoothing dissolves the bridges; the two smaller blocks end at 127/255.
  cv::Mat a8 = cv::Mat::zeros(40, 120, CV_8U);
  a8(cv::Rect(5, 10, 40, 20)).setTo(255);  // largest
  a8(cv::Rect(60, 10, 20, 20)).setTo(255);
  a8(cv::Rect(95, 10, 20, 20)).setTo(255);
  a8(cv::Rect(45, 20, 15, 1)).setTo(130);
  a8(cv::Rect(80, 20, 15, 1)).setTo(130);
  const cv::Mat img(40, 120, CV_8UC3, cv::Scalar::all(128));
  for (bool joined : {true, false}) {
    cv::Mat in = a8.clone();
    if (!joined) in(cv::Rect(80, 20, 15, 1)).setTo(0);  // two opaque pieces already: no guard
    cv::Mat a;
    in.convertTo(a, CV_32F, 1.0 / 255.0);
    const cv::Mat out = _smooth_alpha_blocks(img, a);
    EXPECT_EQ(out.at<float>(20, 20), 1.0f);
    const float small = out.at<float>(20, 70);
    if (joined)
      EXPECT_FLOAT_EQ(small, 127.0f / 255.0f);
    else
      EXPECT_EQ(small, 1.0f);
  }
}

// ---------------------------------------------------------------- residue blobs

TEST(CleanBgResidueBlobs, ClearsBackdropColouredBlobsInTheShoulderZoneOnly) {
  // Grey backdrop strip on top (the colour model's samples), red person, a
  // blue patch in the person. Face (100, 50, 200, 240): rows 158..325 may change.
  struct Case {
    float soft;
    int alpha;
    bool cleared;
  };
  const Case cases[] = {{0.3f, 255, true}, {0.7f, 255, false}, {0.3f, 140, false}, {0.3f, 141, true}};
  for (const Case& c : cases) {
    cv::Mat img(400, 400, CV_8UC3, cv::Scalar(30, 30, 200));
    cv::Mat soft(400, 400, CV_32F, cv::Scalar(1.0f));
    cv::Mat a8(400, 400, CV_8U, cv::Scalar(255));
    img.rowRange(0, 40).setTo(cv::Scalar(128, 128, 128));
    soft.rowRange(0, 40).setTo(0.0f);
    a8.rowRange(0, 40).setTo(0);
    const cv::Rect patch(10, 100, 50, 300);
    img(patch).setTo(cv::Scalar(200, 120, 40));  // H about 104, S 204, V 200
    soft(patch).setTo(c.soft);
    a8(patch).setTo(c.alpha);
    const cv::Mat bgra = cutout_of(a8);
    const cv::Mat out = _clean_bg_residue_blobs(img, bgra, soft, cv::Rect(100, 50, 200, 240));
    if (!c.cleared) {
      EXPECT_EQ(out.data, bgra.data) << c.soft << " " << c.alpha;
      continue;
    }
    const cv::Mat a = alpha_of(out);
    EXPECT_EQ(a.at<uchar>(158, 30), 0);
    EXPECT_EQ(a.at<uchar>(325, 30), 0);
    EXPECT_EQ(a.at<uchar>(156, 30), c.alpha);  // two rows above the zone: untouched
    EXPECT_LE(a.at<uchar>(157, 30), c.alpha);  // ring: feathered, never raised
    EXPECT_EQ(a.at<uchar>(327, 30), c.alpha);
    EXPECT_EQ(a.at<uchar>(200, 62), 255);  // the person beside it
    EXPECT_TRUE(same_pixels(out.reshape(1).colRange(0, 1), bgra.reshape(1).colRange(0, 1)));
  }
}

TEST(CleanBgResidueBlobs, TopRowsStandInForFewerThan64BackdropSamples) {
  // Grey top rows, red person, a grey patch the segmenter doubts. With 64 sure
  // backdrop pixels (green) the backdrop is green and the patch stays; with
  // 63 the top rows make the backdrop grey and the patch is cleared.
  for (const auto& [samples, cleared] : {std::pair{63, true}, {64, false}}) {
    cv::Mat img(400, 400, CV_8UC3, cv::Scalar(30, 30, 200));
    cv::Mat soft(400, 400, CV_32F, cv::Scalar(1.0f));
    img.rowRange(0, 20).setTo(cv::Scalar::all(128));
    const cv::Rect patch(10, 100, 50, 300);
    img(patch).setTo(cv::Scalar::all(128));
    soft(patch).setTo(0.3f);
    for (int i = 0; i < samples; ++i) {
      img.at<cv::Vec3b>(390, 300 + i) = cv::Vec3b(0, 200, 0);
      soft.at<float>(390, 300 + i) = 0.0f;
    }
    const cv::Mat bgra = cutout_of(cv::Mat(400, 400, CV_8U, cv::Scalar(255)));
    const cv::Mat out = _clean_bg_residue_blobs(img, bgra, soft, cv::Rect(100, 50, 200, 240));
    EXPECT_EQ(alpha_of(out).at<uchar>(200, 30) == 0, cleared) << samples;
  }
}

// ---------------------------------------------------------------- despeckling

// A rectangle without its four corners: unchanged by the closing and the opening.
void blob(cv::Mat& a8, const cv::Rect& r) {
  a8(r).setTo(255);
  for (const cv::Point& p : {r.tl(), cv::Point(r.x + r.width - 1, r.y), cv::Point(r.x, r.y + r.height - 1),
                             cv::Point(r.x + r.width - 1, r.y + r.height - 1)})
    a8.at<uchar>(p) = 0;
}

TEST(DespeckleAlpha, FillsPinholesAndDropsSmallIslandsBelowTheEyeLine) {
  // Face (50, 0, 100, 40): eye line at row 18.
  cv::Mat a8 = cv::Mat::zeros(200, 200, CV_8U);
  a8(cv::Rect(40, 100, 120, 100)).setTo(255);
  a8.at<uchar>(150, 100) = 0;         // pinhole
  blob(a8, cv::Rect(10, 40, 9, 4));   // 32 pixels: kept
  blob(a8, cv::Rect(10, 60, 7, 5));   // 31 pixels: cleared
  blob(a8, cv::Rect(180, 15, 4, 5));  // straddles the eye line: cleared below it only
  a8(cv::Rect(180, 5, 2, 3)).setTo(200);
  const cv::Mat bgra = cutout_of(a8);
  const cv::Mat a = alpha_of(_despeckle_alpha(cv::Mat(200, 200, CV_8UC3), bgra, cv::Rect(50, 0, 100, 40)));
  EXPECT_EQ(a.at<uchar>(150, 100), 255);
  EXPECT_EQ(a.at<uchar>(41, 12), 255);
  EXPECT_EQ(a.at<uchar>(62, 12), 0);
  EXPECT_EQ(a.at<uchar>(17, 181), 255);
  EXPECT_EQ(a.at<uchar>(18, 181), 0);
  EXPECT_TRUE(same_pixels(a.rowRange(0, 18), a8.rowRange(0, 18)));
}

TEST(DespeckleAlpha, EyeLineBelowTheImageReturnsTheInput) {
  const cv::Mat bgra = cutout_of(cv::Mat(100, 100, CV_8U, cv::Scalar(9)));
  EXPECT_EQ(_despeckle_alpha(cv::Mat(100, 100, CV_8UC3), bgra, cv::Rect(0, 60, 50, 90)).data, bgra.data);
}

// ---------------------------------------------------------------- leg gap

struct LegScene {
  cv::Mat img, soft, bgra;
};

// 400 × 400, face centre column 200, waist row 210: two legs with an opaque
// gap the segmenter doubts (columns 190..209 below the waist).
LegScene leg_scene(int left_leg_alpha) {
  LegScene s;
  s.img = cv::Mat(400, 400, CV_8UC3, cv::Scalar(60, 60, 60));
  s.soft = cv::Mat::zeros(400, 400, CV_32F);
  cv::Mat a8 = cv::Mat::zeros(400, 400, CV_8U);
  const cv::Rect body(130, 0, 110, 210), left(130, 210, 60, 190), gap(190, 210, 20, 190), right(210, 210, 30, 190);
  for (const cv::Rect& r : {body, left, right}) {
    a8(r).setTo(255);
    s.soft(r).setTo(1.0f);
  }
  a8(left).setTo(left_leg_alpha);
  a8(gap).setTo(255);
  s.soft(gap).setTo(0.5f);
  s.bgra = cutout_of(a8);
  return s;
}

TEST(CarveLegGap, FlankPixelsCountAsOpaqueAbove204) {
  const cv::Rect face(150, 0, 100, 60);
  for (const auto& [leg, carved] : {std::pair{204, false}, {205, true}}) {
    const LegScene s = leg_scene(leg);
    const cv::Mat out = _carve_leg_gap(s.img, s.bgra, s.soft, face);
    if (!carved) {
      EXPECT_EQ(out.data, s.bgra.data);
      continue;
    }
    const cv::Mat a = alpha_of(out);
    EXPECT_EQ(cv::countNonZero(a(cv::Rect(191, 212, 18, 186))), 0);
    EXPECT_EQ(a.at<uchar>(300, 180), leg);  // the legs keep their alpha
    EXPECT_EQ(a.at<uchar>(300, 220), 255);
    EXPECT_EQ(a.at<uchar>(100, 200), 255);  // above the waist
    EXPECT_TRUE(cv::countNonZero(a > alpha_of(s.bgra)) == 0);
  }
}

TEST(CarveLegGap, NothingToDoReturnsTheInput) {
  const LegScene s = leg_scene(255);
  const cv::Rect cases[] = {
      {30, 0, 100, 60},    // centre column 80 = 0.2 w
      {270, 0, 100, 60},   // centre column 320 = 0.8 w
      {150, 0, 100, 100},  // waist 350 = h - 50
  };
  for (const cv::Rect& face : cases) EXPECT_EQ(_carve_leg_gap(s.img, s.bgra, s.soft, face).data, s.bgra.data);
  EXPECT_EQ(_carve_leg_gap(s.img, s.bgra, s.soft, std::nullopt).data, s.bgra.data);  // waist on the last row
  EXPECT_EQ(_carve_leg_gap(s.img, s.bgra, cv::Mat(), cv::Rect(150, 0, 100, 60)).data, s.bgra.data);
}

// ---------------------------------------------------------------- solid edges

struct EdgeScene {
  cv::Mat img, bgra, hair;
};

// White image, opaque left half, one column of 128 at x = 200, clear right.
EdgeScene edge_scene() {
  EdgeScene s;
  s.img = cv::Mat(400, 400, CV_8UC3, cv::Scalar::all(255));
  cv::Mat a8 = cv::Mat::zeros(400, 400, CV_8U);
  a8.colRange(0, 200).setTo(255);
  a8.col(200).setTo(128);
  s.bgra = cutout_of(a8);
  s.hair = cv::Mat::zeros(400, 400, CV_8U);
  return s;
}

TEST(ReshapeSolidEdges, RampsTheEdgeBelowTheChinOnly) {
  // Face (100, 50, 200, 240): chin row 254, ramp 36 rows.
  const EdgeScene s = edge_scene();
  const cv::Mat in = alpha_of(s.bgra);
  const cv::Mat a = alpha_of(_reshape_solid_edges(s.img, s.bgra, cv::Rect(100, 50, 200, 240), s.hair));
  EXPECT_TRUE(same_pixels(a.rowRange(0, 255), in.rowRange(0, 255)));
  const int y = 350;
  EXPECT_EQ(a.at<uchar>(y, 196), 255);
  EXPECT_EQ(a.at<uchar>(y, 204), 0);
  EXPECT_NE(a.at<uchar>(y, 200), 128);
  for (int d = 1; d <= 3; ++d)  // symmetric about the blurred outline between 200 and 201
    EXPECT_NEAR(a.at<uchar>(y, 201 - d) + a.at<uchar>(y, 200 + d), 255, 2) << d;
  EXPECT_EQ(a.at<uchar>(y, 100), 255);  // more than 4 pixels from the band
  // Row 272 takes half of the new edge.
  EXPECT_GT(a.at<uchar>(272, 200), 128);
  EXPECT_LT(a.at<uchar>(272, 200), a.at<uchar>(y, 200));
}

TEST(ReshapeSolidEdges, ProtectsDarkRegionsTouchingTheHairZone) {
  for (const auto& [pixels, kept] : {std::pair{40, true}, {39, false}}) {
    EdgeScene s = edge_scene();
    s.hair(cv::Rect(197, 337, 4, 2)).setTo(1);
    s.img(cv::Rect(197, 360, 4, 10)).setTo(cv::Scalar::all(0));  // dark, but away from the hair
    s.img(cv::Rect(197, 340, 4, 10)).setTo(cv::Scalar::all(0));  // dark, touching the hair's 5 × 5 dilation
    if (pixels == 39) s.img.at<cv::Vec3b>(349, 197) = cv::Vec3b(255, 255, 255);
    const cv::Mat a = alpha_of(_reshape_solid_edges(s.img, s.bgra, cv::Rect(100, 50, 200, 240), s.hair));
    EXPECT_EQ(a.at<uchar>(347, 200) == 128, kept) << pixels;
    EXPECT_NE(a.at<uchar>(365, 200), 128) << pixels;  // a dark region not touching the hair
  }
}

TEST(ReshapeSolidEdges, ReturnsTheInputWhenNothingQualifies) {
  const EdgeScene s = edge_scene();
  const cv::Mat hard = cutout_of(cv::Mat(400, 400, CV_8U, cv::Scalar(253)));
  EXPECT_EQ(_reshape_solid_edges(s.img, hard, std::nullopt, s.hair).data, hard.data);  // no soft band
  EXPECT_EQ(_reshape_solid_edges(s.img, s.bgra, cv::Rect(100, 200, 200, 240), s.hair).data, s.bgra.data);  // chin at h
  const cv::Mat small = cutout_of(cv::Mat(39, 500, CV_8U, cv::Scalar(100)));
  EXPECT_EQ(_reshape_solid_edges(cv::Mat(39, 500, CV_8UC3), small, std::nullopt, cv::Mat::zeros(39, 500, CV_8U)).data,
            small.data);
}

}  // namespace
}  // namespace tessaly
