/*
 * Checks SSD anchor generation, the decoding of raw detector outputs against those anchors, and
 * weighted non-maximum suppression. ssd_anchors turns an SsdAnchorOptions into one anchor per
 * output slot. decode_detections reads 16 raw values and one logit per anchor, and drops low
 * scores and inverted boxes. weighted_nms then merges overlapping detections into score-weighted
 * means.
 */
#include "app/core/nn/pipelines/ssd_decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tessaly::nn {
namespace {

TEST(SsdAnchors, ShortRangeLayoutMatchesTheDetectorsOutputs) {
  const std::vector<Anchor> a = ssd_anchors(short_range_face_anchors());
  // 16 x 16 cells x 2 anchors = 512, plus 8 x 8 cells x 6 anchors = 384, gives 896.
  ASSERT_EQ(a.size(), 896u);
  // Stride 8: a 16 x 16 grid with two anchors per cell (aspect 1 and the interpolated one).
  EXPECT_FLOAT_EQ(a[0].cx, 0.5f / 16);
  EXPECT_FLOAT_EQ(a[0].cy, 0.5f / 16);
  EXPECT_FLOAT_EQ(a[1].cx, a[0].cx);
  EXPECT_FLOAT_EQ(a[2].cx, 1.5f / 16);
  // Each grid row holds 16 cells of two anchors, so index 32 is the first anchor of the second
  // row.
  EXPECT_FLOAT_EQ(a[2 * 16].cy, 1.5f / 16);  // next row
  EXPECT_FLOAT_EQ(a[511].cx, 15.5f / 16);
  EXPECT_FLOAT_EQ(a[511].cy, 15.5f / 16);
  // The three stride-16 layers share an 8 x 8 grid: six anchors per cell.
  for (int k = 0; k < 6; ++k) {
    // Indices 512 to 517 are the six anchors of the first 8 x 8 cell, and all share its centre.
    EXPECT_FLOAT_EQ(a[512 + k].cx, 0.5f / 8);
    EXPECT_FLOAT_EQ(a[512 + k].cy, 0.5f / 8);
  }
  EXPECT_FLOAT_EQ(a[512 + 6].cx, 1.5f / 8);
  EXPECT_FLOAT_EQ(a[895].cy, 7.5f / 8);
  for (const Anchor& x : a) {
    EXPECT_EQ(x.w, 1.0f);
    EXPECT_EQ(x.h, 1.0f);
  }
}

TEST(SsdAnchors, UnfixedSizesFollowTheScaleRamp) {
  SsdAnchorOptions o;
  o.input_width = o.input_height = 32;
  o.min_scale = 0.2f;
  o.max_scale = 0.8f;
  o.strides = {16, 32};
  o.aspect_ratios = {1.0f, 4.0f};
  o.interpolated_scale_aspect_ratio = 0;
  const std::vector<Anchor> a = ssd_anchors(o);
  // A 32-pixel input at stride 16 gives a 2 x 2 grid with two aspects (8 anchors). Stride 32 gives
  // one cell with two anchors, so a[8] is the first anchor of the last layer.
  ASSERT_EQ(a.size(), 2u * 2 * 2 + 1 * 2);
  // Without fixed sizes, the first layer takes min_scale and the last layer takes max_scale.
  EXPECT_FLOAT_EQ(a[0].w, 0.2f);
  EXPECT_FLOAT_EQ(a[1].w, 0.4f);  // aspect 4: width scale * 2, height scale / 2
  EXPECT_FLOAT_EQ(a[1].h, 0.1f);
  EXPECT_FLOAT_EQ(a[8].w, 0.8f);
  EXPECT_FLOAT_EQ(a[8].cx, 0.5f);
}

// One anchor at (0.25, 0.75); raw values in 128ths of the anchor size.
struct RawDetection {
  // Four box values, then six keypoints as x, y pairs.
  std::vector<float> box = std::vector<float>(16, 0.0f);
  float logit = 5.0f;
};

std::vector<Detection> decode_one(const RawDetection& r) {
  const std::vector<Anchor> anchors{{0.25f, 0.75f, 1.0f, 1.0f}};
  return decode_detections(r.box.data(), &r.logit, anchors, SsdDecodeOptions{});
}

TEST(SsdDecode, BoxAndKeypointsAreOffsetsFromTheAnchor) {
  RawDetection r;
  // Centre x = 0.25 + 12.8 / 128 = 0.35, centre y = 0.75 - 6.4 / 128 = 0.70. Size = 32 / 128 by 64
  // / 128 = 0.25 by 0.5, so xmin = 0.35 - 0.125.
  r.box = {12.8f, -6.4f, 32.0f, 64.0f, -12.8f, 0.0f, 12.8f, 0.0f, 0, 0, 0, 0, 0, 0, 0, 25.6f};
  const std::vector<Detection> d = decode_one(r);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_NEAR(d[0].xmin, 0.35f - 0.125f, 1e-6);
  EXPECT_NEAR(d[0].ymin, 0.70f - 0.25f, 1e-6);
  EXPECT_NEAR(d[0].width, 0.25f, 1e-6);
  EXPECT_NEAR(d[0].height, 0.5f, 1e-6);
  ASSERT_EQ(d[0].keypoints.size(), 6u);
  // Keypoint 0 is 0.25 - 12.8 / 128 = 0.15. The last raw value moves keypoint 5 down to 0.75 +
  // 25.6 / 128 = 0.95.
  EXPECT_NEAR(d[0].keypoints[0].x, 0.15f, 1e-6);
  EXPECT_NEAR(d[0].keypoints[0].y, 0.75f, 1e-6);
  EXPECT_NEAR(d[0].keypoints[1].x, 0.35f, 1e-6);
  EXPECT_NEAR(d[0].keypoints[5].y, 0.95f, 1e-6);
  EXPECT_NEAR(d[0].score, 1.0f / (1.0f + std::exp(-5.0f)), 1e-6);
}

TEST(SsdDecode, ScoreThresholdClippingAndInvertedBoxes) {
  struct Case {
    float logit, width;
    bool kept;
    float score;
  } cases[] = {
      {0.0f, 10.0f, true, 0.5f},                                    // exactly the minimum score is kept
      {-0.01f, 10.0f, false, 0.0f},                                 // just below
      {1000.0f, 10.0f, true, 1.0f},                                 // clipped to 100 before the sigmoid
      {-1000.0f, 10.0f, false, 0.0f}, {5.0f, -10.0f, false, 0.0f},  // negative width: dropped
  };
  for (const Case& c : cases) {
    RawDetection r;
    r.logit = c.logit;
    // Only the width varies. A fixed positive height keeps the negative width as the only reason
    // to drop a box.
    r.box[2] = c.width;
    r.box[3] = 10.0f;
    const std::vector<Detection> d = decode_one(r);
    ASSERT_EQ(d.size(), c.kept ? 1u : 0u) << c.logit << " " << c.width;
    if (c.kept) {
      EXPECT_FLOAT_EQ(d[0].score, c.score);
    }
  }
}

Detection box(float x, float y, float w, float h, float score, float kx = 0) {
  Detection d;
  d.xmin = x;
  d.ymin = y;
  d.width = w;
  d.height = h;
  d.score = score;
  d.keypoints = {{kx, kx}};
  return d;
}

TEST(WeightedNms, MergesOverlapsIntoScoreWeightedMeans) {
  // IoU of the first two: 0.8 * 1 / (1 + 1 - 0.8) = 0.667.
  const std::vector<Detection> in{box(0.2f, 0, 1, 1, 0.6f, 0.2f), box(0, 0, 1, 1, 0.9f, 0.5f),
                                  box(5, 5, 1, 1, 0.7f, 9.0f)};
  // The first two boxes overlap above the 0.3 threshold and merge. The third lies far away and
  // stays on its own.
  const std::vector<Detection> out = weighted_nms(in, 0.3f);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0].score, 0.9f);  // the best one's score, not the mean
  // Weighted xmin is (0 * 0.9 + 0.2 * 0.6) / 1.5 = 0.08. The weighted right edge is (1.0 * 0.9 +
  // 1.2 * 0.6) / 1.5 = 1.08, so the width is 1.0.
  EXPECT_NEAR(out[0].xmin, (0.0 * 0.9 + 0.2 * 0.6) / 1.5, 1e-6);
  EXPECT_NEAR(out[0].width, (1.0 * 0.9 + 1.2 * 0.6) / 1.5 - out[0].xmin, 1e-6);
  EXPECT_NEAR(out[0].keypoints[0].x, (0.5 * 0.9 + 0.2 * 0.6) / 1.5, 1e-6);
  EXPECT_FLOAT_EQ(out[1].score, 0.7f);
  EXPECT_FLOAT_EQ(out[1].xmin, 5.0f);
}

TEST(WeightedNms, OverlapAtTheThresholdIsNotMerged) {
  // Two unit boxes shifted by 0.5: IoU = 0.5 / 1.5 = 1/3.
  const std::vector<Detection> in{box(0, 0, 1, 1, 0.9f), box(0.5f, 0, 1, 1, 0.8f)};
  EXPECT_NEAR(box_iou(in[0], in[1]), 1.0f / 3, 1e-6);
  // A pair merges only when its IoU is above the threshold. Just over 1/3 keeps both boxes, and
  // 0.3 merges them into one.
  EXPECT_EQ(weighted_nms(in, 1.0f / 3 + 1e-4f).size(), 2u);
  EXPECT_EQ(weighted_nms(in, 0.3f).size(), 1u);
  EXPECT_EQ(box_iou(box(0, 0, 1, 1, 1), box(1, 0, 1, 1, 1)), 0.0f);  // touching only
  EXPECT_TRUE(weighted_nms({}, 0.3f).empty());
}

}  // namespace
}  // namespace tessaly::nn
