/*
 * Tests for ImageState, its slots and the rotation helpers, checking which fields each edit keeps,
 * drops or replaces. Helpers build a photo whose halves differ and a slot with every field set, so
 * a test can tell a kept field (same buffer or value) from a dropped one (empty or default) or a
 * replaced one (new pixels). Pending rotation angles are recorded on the active slot and added up
 * without wrapping. They are consumed only by do_crop or apply_rotation_once, and straightening
 * measures the crop source as the canvas shows it. Base image and crop source follow a fixed order
 * of precedence among the original, cropped, crop-region and background-applied images.
 */
#include "app/core/photo_state.h"

#include "app/core/crop.h"

#include "support/pixels.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessaly {
namespace {

using test::same_pixels;

// A photo whose left and right halves differ, so mirroring shows.
cv::Mat photo(int w = 120, int h = 160) {
  // The whole image gets one colour, then columns 0 to w/2-1 another; for the default 120 wide,
  // columns 0..59 differ from 60..119.
  cv::Mat img(h, w, CV_8UC3, cv::Scalar(40, 90, 200));
  img.colRange(0, w / 2).setTo(cv::Scalar(10, 20, 30));
  return img;
}

// A constant single-channel mask, used for the cutout masks and the blemish mask.
cv::Mat gray(int w, int h, int v) {
  return cv::Mat(h, w, CV_8UC1, cv::Scalar(v));
}

// A slot with every field set to a non-default value.
void fill(Slot& s) {
  // Each image field gets its own size (120x160 original, 60x80 region, 30x40 cropped), so a test
  // can tell which buffer a getter hands back.
  s.original = photo();
  s.crop_region = photo(60, 80);
  s.cropped = photo(30, 40);
  s.spec = PhotoSpec(QStringLiteral("测试"), 30, 40);
  s.color.brightness = 20;
  s.color.auto_color = true;
  s.beautify.white = 30;
  // 12 differs from the default radius of 8 that ResetTable expects after a reset.
  s.beautify.blemish_radius = 12;
  s.beautify.blemish_mask = gray(60, 80, 255);
  s.background_applied = photo(60, 80);
  s.cutout = cv::Mat(80, 60, CV_8UC4, cv::Scalar(1, 2, 3, 255));
  s.background_color = BGR{255, 0, 0};
  s.background_image = photo(10, 10);
  s.cutout_mask = gray(60, 80, 200);
  s.cutout_mark_mask = gray(60, 80, 1);
  s.cutout_fix_bgr = cv::Mat(80, 60, CV_8UC4, cv::Scalar::all(5));
  // A pending angle of 12 is the base for ResetTable's angle column: record_rotation(5) gives 17
  // and rotate_original(-2) gives 10.
  s.rotate_angle = 12.0;
  s.bg_name = QStringLiteral("蓝色");
}

TEST(ImageState, NewStateAndSlotChoice) {
  ImageState st;
  EXPECT_EQ(st.active_index, 0);
  EXPECT_TRUE(st.draw_crop_lines);
  // With nothing stored, slot 0 is the first empty one.
  EXPECT_EQ(st.next_empty_slot(), 0);
  EXPECT_TRUE(st.base_image().empty());
  EXPECT_TRUE(st.crop_source().empty());
  // Cropping an empty slot neither throws nor produces a cropped image.
  st.do_crop();
  EXPECT_TRUE(st.cropped().empty());
  EXPECT_FALSE(st.straighten());
  EXPECT_EQ(st.spec(), DEFAULT_SPEC());
  EXPECT_EQ(st.bg_name(), DEFAULT_BG_NAME());

  st.slot_list[0].original = photo();
  st.slot_list[3].original = photo();
  // Slots 0 and 3 hold photos, so the lowest empty index, 1, is chosen.
  EXPECT_EQ(st.next_empty_slot(), 1);
  for (Slot& s : st.slot_list) s.original = photo();
  st.set_active(2);
  // With no slot empty, the active index is returned instead.
  EXPECT_EQ(st.next_empty_slot(), 2);
  // A negative index and indices past the end are all ignored, so the active index stays 2.
  for (int bad : {4, -1, 100}) {
    st.set_active(bad);
    EXPECT_EQ(st.active_index, 2);
  }
}

TEST(ImageState, AccessorsFollowTheActiveSlot) {
  ImageState st;
  st.set_active(1);
  st.beautify().white = 3;
  st.cutout_mask() = gray(4, 4, 9);
  EXPECT_EQ(st.slot_list[1].beautify.white, 3);
  // A cv::Mat assigned through the accessor shares its buffer, so the slot's mask has the same
  // data pointer.
  EXPECT_EQ(st.slot_list[1].cutout_mask.data, st.cutout_mask().data);  // shared, not copied
  st.set_active(0);
  // Slot 0 was never touched, so it still has defaults.
  EXPECT_EQ(st.beautify().white, 0);
  EXPECT_TRUE(st.cutout_mask().empty());
}

// Which fields each operation drops, keeps or replaces.
TEST(ImageState, ResetTable) {
  // Keep means the same buffer or value, Drop means empty or default, and New means different
  // pixels.
  enum E { Keep, Drop, New };
  struct Case {
    std::string op;
    std::function<void(ImageState&)> run;
    // Each column covers one group of fields; angle is the rotate_angle expected afterwards,
    // starting from fill's 12.
    E original, crop, settings, blemish, applied, layers;
    double angle;
  };
  // 90x90 differs from fill's 120x160 original, so a stored copy of it fails the pixel comparison
  // against the old original.
  const cv::Mat fresh = photo(90, 90);
  const std::vector<Case> cases = {
      {"set_original", [&](ImageState& st) { st.set_original(fresh, 0); }, New, Drop, Drop, Drop, Drop, Drop, 0},
      {"clear", [](ImageState& st) { st.active().clear(); }, Drop, Drop, Drop, Drop, Drop, Drop, 0},
      {"reset_params", [](ImageState& st) { st.active().reset_params(); }, Keep, Drop, Drop, Drop, Drop, Drop, 0},
      {"record_rotation", [](ImageState& st) { st.active().record_rotation(5); }, Keep, Drop, Keep, Drop, Drop, Drop,
       17},
      {"rotate_original", [](ImageState& st) { st.rotate_original(-2); }, Keep, Drop, Keep, Drop, Drop, Drop, 10},
      {"mirror_original", [](ImageState& st) { st.mirror_original(); }, New, Drop, Keep, Drop, Drop, Drop, 0},
      {"reset_geometry", [](ImageState& st) { st.reset_geometry(); }, Keep, Drop, Keep, Drop, Drop, Drop, 12},
      {"do_crop", [](ImageState& st) { st.do_crop(); }, Keep, New, Keep, Drop, Drop, Keep, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    ImageState st;
    fill(st.slot_list[0]);
    // Copying a Slot copies cv::Mat headers that share buffers, so comparing data pointers against
    // before tells whether a field was replaced.
    const Slot before = st.slot_list[0];
    c.run(st);
    const Slot& s = st.slot_list[0];

    switch (c.original) {
      case Keep:
        EXPECT_EQ(s.original.data, before.original.data);
        break;
      case Drop:
        EXPECT_TRUE(s.original.empty());
        break;
      case New:
        // Mirroring keeps the size and changes the content, so New is judged by pixels, not
        // pointers.
        EXPECT_FALSE(same_pixels(s.original, before.original));
        break;
    }
    switch (c.crop) {
      case Keep:
        break;
      case Drop:
        EXPECT_TRUE(s.cropped.empty() && s.crop_region.empty());
        break;
      case New:
        // A new crop means a new region buffer, with the cropped image at the spec's pixel size.
        EXPECT_NE(s.crop_region.data, before.crop_region.data);
        EXPECT_EQ(s.cropped.size(), cv::Size(s.spec.width_px(), s.spec.height_px()));
        break;
    }
    // Dropped settings return to the defaults (brightness 0, auto colour off, white 0, radius 8);
    // otherwise fill's values survive.
    if (c.settings == Drop) {
      EXPECT_EQ(s.color.brightness, 0);
      EXPECT_FALSE(s.color.auto_color);
      EXPECT_EQ(s.beautify.white, 0);
      EXPECT_EQ(s.beautify.blemish_radius, 8);
    } else {
      EXPECT_EQ(s.color.brightness, 20);
      EXPECT_TRUE(s.color.auto_color);
      EXPECT_EQ(s.beautify.white, 30);
      EXPECT_EQ(s.beautify.blemish_radius, 12);
    }
    // The blemish mask is checked apart from the other retouch settings, since rotations and crops
    // drop it while keeping the sliders.
    EXPECT_EQ(s.beautify.blemish_mask.empty(), c.blemish == Drop);
    EXPECT_EQ(s.background_applied.empty(), c.applied == Drop);
    // The cutout, background colour, background image, both cutout masks and the fix image are
    // always dropped or kept together.
    const bool layers_gone = c.layers == Drop;
    EXPECT_EQ(s.cutout.empty(), layers_gone);
    EXPECT_EQ(!s.background_color.has_value(), layers_gone);
    EXPECT_EQ(s.background_image.empty(), layers_gone);
    EXPECT_EQ(s.cutout_mask.empty(), layers_gone);
    EXPECT_EQ(s.cutout_mark_mask.empty(), layers_gone);
    EXPECT_EQ(s.cutout_fix_bgr.empty(), layers_gone);
    EXPECT_DOUBLE_EQ(s.rotate_angle, c.angle);
    // Never touched by any of them.
    EXPECT_EQ(s.spec, before.spec);
    EXPECT_EQ(s.bg_name, before.bg_name);
  }
}

TEST(ImageState, MirrorFlipsThePhotoAndDiscardsTheRotation) {
  ImageState st;
  fill(st.active());
  // before shares the old buffer; it stays unflipped only if mirroring writes a new image.
  const cv::Mat before = st.original();
  st.mirror_original();
  cv::Mat want;
  // A flip code of 1 mirrors left to right.
  cv::flip(before, want, 1);
  EXPECT_TRUE(same_pixels(st.original(), want));
  EXPECT_TRUE(same_pixels(before, photo()));  // the old image was not flipped in place
}

TEST(ImageState, RecordingRotations) {
  ImageState st;
  fill(st.active());
  st.rotate_original(0);  // nothing at all, not even the crop
  EXPECT_FALSE(st.crop_region().empty());
  // A zero turn leaves fill's 12 as it was.
  EXPECT_DOUBLE_EQ(st.active().rotate_angle, 12);

  // +5 then -5 sums to 0, yet each nonzero call dropped the crop region and cutout.
  st.active().rotate_angle = 0;
  st.rotate_original(5);
  st.rotate_original(-5);
  EXPECT_DOUBLE_EQ(st.active().rotate_angle, 0);
  EXPECT_TRUE(st.crop_region().empty());
  EXPECT_TRUE(st.cutout().empty());
  for (int i = 0; i < 4; ++i) st.rotate_original(90);  // not wrapped
  EXPECT_DOUBLE_EQ(st.active().rotate_angle, 360);
}

// Expected sizes match w|cos|+h|sin| by h|cos|+w|sin| with the fraction dropped: 1000x800 at 30
// degrees gives 866+400=1266 wide and 500+692.8, so 1192 high.
TEST(WarpRotate, EnlargedCanvasSizes) {
  struct Case {
    cv::Size in;
    double angle;
    cv::Size out;
  };
  const Case cases[] = {
      {{1000, 800}, 30, {1266, 1192}},
      {{300, 200}, 90, {200, 300}},
      {{100, 100}, 45, {141, 141}},
      {{600, 800}, 0.2, {602, 802}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    EXPECT_EQ(_warp_rotate(cv::Mat(c.in, CV_8UC3, cv::Scalar::all(200)), c.angle).size(), c.out);
  }
  // An empty input gives an empty result.
  EXPECT_TRUE(_warp_rotate(cv::Mat(), 10).empty());
}

TEST(WarpRotate, AnAngleThatIsNotFiniteLeavesThePictureUnturned) {
  cv::Mat img(30, 40, CV_8UC3);
  // Random pixels make any resampling or shift show up in the comparison.
  cv::randu(img, 0, 256);
  for (const double angle : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    SCOPED_TRACE(angle);
    const cv::Mat out = _warp_rotate(img, angle);
    ASSERT_EQ(out.size(), img.size());
    // NORM_INF of 0 means every channel of every pixel matches exactly.
    EXPECT_EQ(cv::norm(out, img, cv::NORM_INF), 0.0);
    EXPECT_NE(out.data, img.data);  // a copy, like every turned picture
  }
}

TEST(WarpRotate, CornersAreZeroInEveryChannel) {
  const cv::Mat bgra(100, 100, CV_8UC4, cv::Scalar(200, 150, 100, 255));
  // A 45-degree turn of 100x100 gives a 141x141 canvas whose corners lie outside the turned
  // square.
  const cv::Mat out = _warp_rotate(bgra, 45);
  EXPECT_EQ(out.at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 0, 0));
  // Near the centre the source colour survives exactly.
  EXPECT_EQ(out.at<cv::Vec4b>(70, 70), cv::Vec4b(200, 150, 100, 255));
  EXPECT_EQ(bgra.at<cv::Vec4b>(0, 0), cv::Vec4b(200, 150, 100, 255));  // input untouched
}

TEST(Slot, ApplyRotationOnceConsumesTheAngle) {
  Slot s;
  const cv::Mat src(800, 1000, CV_8UC3, cv::Scalar::all(200));
  // An empty input with no angle gives an empty result.
  EXPECT_TRUE(s.apply_rotation_once(cv::Mat()).empty());
  s.rotate_angle = 30;
  EXPECT_TRUE(s.apply_rotation_once(cv::Mat()).empty());
  EXPECT_DOUBLE_EQ(s.rotate_angle, 30);  // nothing to turn, nothing consumed

  // The same 1000x800 at 30 degrees as in the warp table, so 1266x1192.
  const cv::Mat turned = s.apply_rotation_once(src);
  EXPECT_EQ(turned.size(), cv::Size(1266, 1192));
  EXPECT_EQ(turned.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 200, 200));  // the photo's edge, not black
  // The angle is consumed once a picture has been turned.
  EXPECT_DOUBLE_EQ(s.rotate_angle, 0);
  EXPECT_EQ(s.apply_rotation_once(src).data, src.data);  // second call: the input itself
}

// Base image order: background_applied, then crop_region, then cropped, then original. Crop source
// order: crop_region, then background_applied, then cropped, then original.
TEST(ImageState, BaseImageAndCropSourcePrecedence) {
  ImageState st;
  Slot& s = st.active();
  const cv::Mat original = photo(), cropped = photo(30, 40), region = photo(60, 80), applied = photo(60, 80);
  s.original = original;
  EXPECT_EQ(st.base_image().data, original.data);
  EXPECT_EQ(st.crop_source().data, original.data);
  s.cropped = cropped;
  EXPECT_EQ(st.base_image().data, cropped.data);
  EXPECT_EQ(st.crop_source().data, cropped.data);
  s.background_applied = applied;  // no crop region: the applied image is the crop source too
  EXPECT_EQ(st.base_image().data, applied.data);
  EXPECT_EQ(st.crop_source().data, applied.data);
  s.crop_region = region;
  EXPECT_EQ(st.base_image().data, applied.data);
  // With a region present, the region wins as crop source while the applied image stays the base.
  EXPECT_EQ(st.crop_source().data, region.data);
  s.background_applied.release();
  EXPECT_EQ(st.base_image().data, region.data);
}

TEST(ImageState, StoringAPhoto) {
  ImageState st;
  // Slot 2 gets every field set, so the test can see which ones set_original resets.
  fill(st.slot_list[2]);
  cv::Mat img = photo(80, 60);
  st.set_original(img, 2);
  // Storing into slot 2 makes it the active slot.
  EXPECT_EQ(st.active_index, 2);
  EXPECT_TRUE(same_pixels(st.original(), img));
  EXPECT_TRUE(st.cutout().empty());
  EXPECT_EQ(st.color().brightness, 0);
  // The spec and background name survive storing a new photo.
  EXPECT_EQ(st.spec().name(), QStringLiteral("测试"));
  EXPECT_EQ(st.bg_name(), QStringLiteral("蓝色"));
  // The slot holds its own pixels: the caller's buffer (a camera frame) may be reused.
  img.setTo(cv::Scalar::all(0));
  EXPECT_TRUE(same_pixels(st.original(), photo(80, 60)));

  st.set_original(photo(), std::nullopt);  // none: the active slot
  EXPECT_EQ(st.active_index, 2);
  // 120 is the default photo width, so the photo went into slot 2.
  EXPECT_EQ(st.original().cols, 120);
}

TEST(ImageState, SlotIndexOutsideTheRangeDoesNothing) {
  ImageState st;
  fill(st.slot_list[0]);
  fill(st.slot_list[2]);
  for (int bad : {-1, 4}) {
    st.set_original(photo(10, 10), bad);
    st.reset_geometry(bad);
  }
  EXPECT_EQ(st.active_index, 0);
  for (const Slot& s : st.slot_list) {
    // Filled slots still hold fill's 120-wide original, so the 10x10 photo went nowhere.
    EXPECT_TRUE(s.original.empty() || s.original.cols == 120);
    // A kept cutout shows that reset_geometry did not run on a bad index.
    EXPECT_TRUE(s.original.empty() || !s.cutout.empty());
  }

  st.reset_geometry(2);  // another slot than the active one
  EXPECT_TRUE(st.slot_list[2].crop_region.empty());
  EXPECT_TRUE(st.slot_list[2].cutout.empty());
  // Resetting geometry keeps the pending angle, as in ResetTable's reset_geometry row.
  EXPECT_DOUBLE_EQ(st.slot_list[2].rotate_angle, 12);
  EXPECT_FALSE(st.slot_list[0].crop_region.empty());
  EXPECT_FALSE(st.slot_list[0].cutout.empty());
}

TEST(ImageState, StraighteningFromTheFaceAngle) {
  struct Case {
    std::optional<double> face_angle;
    bool recorded;
    double pending;
  };
  // The pending turn is the negated face angle limited to 15 degrees either way (20 gives -15, -40
  // gives 15); a face angle of -0.1 is ignored while 0.2 is recorded.
  const Case cases[] = {
      {20.0, true, -15.0}, {-40.0, true, 15.0}, {-0.1, false, 0.0},
      {-0.2, true, 0.2},   {0.2, true, -0.2},   {std::nullopt, false, 0.0},
  };
  for (const Case& c : cases) {
    // 999 labels the no-face case in the trace.
    SCOPED_TRACE(c.face_angle.value_or(999));
    ImageState st;
    fill(st.active());
    st.active().rotate_angle = 0;
    // The face detector is replaced by a stub returning this case's angle.
    st.face.angle = [&](const cv::Mat&) { return c.face_angle; };
    EXPECT_EQ(st.straighten(), c.recorded);
    EXPECT_DOUBLE_EQ(st.active().rotate_angle, c.pending);
    EXPECT_EQ(st.crop_region().empty(), c.recorded);  // recording drops the crop
  }
  ImageState empty;
  empty.face.angle = [](const cv::Mat&) { return std::optional<double>(20.0); };
  // With no image there is nothing to measure, even though the stub would report 20.
  EXPECT_FALSE(empty.record_rotation_from_face());
}

TEST(ImageState, StraighteningMeasuresTheCropSourceAsShown) {
  ImageState st;
  fill(st.active());
  // fill set a crop region, so it is the crop source here.
  const cv::Mat region = st.crop_region();
  cv::Mat measured;
  st.face.angle = [&](const cv::Mat& img) {
    measured = img;
    return std::optional<double>(3.0);
  };
  EXPECT_TRUE(st.straighten());
  // The crop source turned by the pending 12 degrees, as the canvas shows it.
  EXPECT_EQ(cv::norm(measured, _warp_rotate(region, 12), cv::NORM_INF), 0.0);
  EXPECT_DOUBLE_EQ(st.active().rotate_angle, 12 - 3);  // added to the pending rotation

  // Without a pending rotation the crop source itself is measured.
  st.active().rotate_angle = 0;
  // The region is put back because the previous straighten dropped it.
  st.active().crop_region = region;
  EXPECT_TRUE(st.straighten());
  EXPECT_EQ(measured.data, region.data);
}

TEST(ImageState, CropTurnsTheSourceByThePendingRotation) {
  ImageState st;
  st.set_original(photo(400, 300));
  st.active().rotate_angle = 10;
  // The expected crop starts from the original turned by the same 10 degrees.
  const cv::Mat turned = _turn_crop_source(st.original(), 10);
  st.do_crop();
  const cv::Mat want = crop_region(turned, auto_crop_rect(turned, st.spec()));
  EXPECT_TRUE(same_pixels(st.crop_region(), want));
  EXPECT_EQ(st.cropped().size(), cv::Size(st.spec().width_px(), st.spec().height_px()));
  // A successful crop consumes the pending angle.
  EXPECT_DOUBLE_EQ(st.active().rotate_angle, 0);

  // The second crop works inside the first crop region.
  const cv::Mat first = st.crop_region().clone();
  st.do_crop();
  EXPECT_TRUE(same_pixels(st.crop_region(), crop_region(first, auto_crop_rect(first, st.spec()))));
}

// Every road that crops from a turned picture (the automatic crop, and the
// picture the manual crop mode works on) sees the photo's own edge in the
// corners the turn leaves uncovered: a plain photo stays plain, with no black.
TEST(ImageState, CropRoadsFillTheTurnedCornersFromThePhoto) {
  // One flat colour: any black or blended corner pixel makes NORM_INF nonzero.
  const cv::Scalar plain(90, 120, 150);
  const struct {
    const char* road;
    std::function<cv::Mat(ImageState&)> run;
  } roads[] = {
      {"automatic crop",
       [](ImageState& st) {
         st.do_crop();
         return st.crop_region();
       }},
      {"rotation applied once", [](ImageState& st) { return st.active().apply_rotation_once(st.original()); }},
      {"crop source turned", [](ImageState& st) { return st.active().crop_source_turned(st.original()); }},
  };
  for (const auto& r : roads) {
    SCOPED_TRACE(r.road);
    ImageState st;
    st.set_original(cv::Mat(300, 240, CV_8UC3, plain));
    st.spec() = PhotoSpec(QStringLiteral("宽"), 40, 30);  // a wide frame reaches into the corners
    // Nine degrees on a 240x300 photo leaves uncovered corners for the crop to reach.
    st.active().rotate_angle = 9;
    const cv::Mat out = r.run(st);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(cv::norm(out, cv::Mat(out.size(), CV_8UC3, plain), cv::NORM_INF), 0.0);
  }
  // The canvas's view of a pending rotation keeps its black corners.
  Slot s;
  s.rotate_angle = 9;
  EXPECT_EQ(s.rotated_by_pending(cv::Mat(300, 240, CV_8UC3, plain)).at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
}

TEST(ImageState, CropRegionOwnsItsPixels) {
  ImageState st;
  st.set_original(photo(400, 300));
  st.do_crop();  // no reduction: the region would otherwise be a window onto the photo
  // The clone keeps the comparison baseline apart from any shared buffer.
  const cv::Mat before = st.original().clone();
  // Writing into the region must not reach the original.
  st.crop_region().setTo(cv::Scalar::all(7));
  EXPECT_TRUE(same_pixels(st.original(), before));
}

TEST(ImageState, FailedCropLeavesTheSlotAsItWas) {
  ImageState st;
  fill(st.active());
  // A 0x0 spec makes do_crop throw invalid_argument.
  st.spec() = PhotoSpec(QStringLiteral("坏"), 0, 0);
  const cv::Mat region = st.crop_region(), applied = st.background_applied();
  EXPECT_THROW(st.do_crop(), std::invalid_argument);
  EXPECT_DOUBLE_EQ(st.active().rotate_angle, 12);  // not consumed
  // The region is the same buffer, not a new one.
  EXPECT_EQ(st.crop_region().data, region.data);
  EXPECT_EQ(st.background_applied().data, applied.data);
  // A successful crop drops the blemish mask, so keeping it shows that nothing was reset.
  EXPECT_FALSE(st.beautify().blemish_mask.empty());
}

TEST(ImageState, NonFiniteAnglesChangeNothing) {
  ImageState st;
  st.set_original(cv::Mat(40, 30, CV_8UC3, cv::Scalar(9, 9, 9)));
  // This records the 5 that the non-finite angles below must leave as it is.
  st.rotate_original(5.0);
  for (const double bad :
       {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
    st.rotate_original(bad);
  EXPECT_EQ(st.active().rotate_angle, 5.0);

  // A detector returning NaN records nothing and reports false.
  st.face.angle = [](const cv::Mat&) { return std::optional<double>(std::nan("")); };
  EXPECT_FALSE(st.straighten());
  EXPECT_EQ(st.active().rotate_angle, 5.0);
}

TEST(ImageState, PhotosOfOtherDepthsAreScaledOrRefused) {
  ImageState st;
  st.set_original(cv::Mat(4, 4, CV_16UC3, cv::Scalar(65535, 32896, 0)));
  ASSERT_EQ(st.active().original.type(), CV_8UC3);
  // 16-bit values are scaled by 1/257: 65535 gives 255 and 32896 gives 128.
  EXPECT_EQ(st.active().original.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 128, 0));

  // A float photo is refused with invalid_argument, and slot 1 is neither filled nor made active.
  EXPECT_THROW(st.set_original(cv::Mat(4, 4, CV_32FC3, cv::Scalar(0.5)), 1), std::invalid_argument);
  EXPECT_EQ(st.active_index, 0);
  EXPECT_TRUE(st.slot_list[1].original.empty());
}

}  // namespace
}  // namespace tessaly
