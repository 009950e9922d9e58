/*
 * Checks the crop panel that picks the photo size for the active slot, straightens the picture,
 * and enters and confirms manual cropping. A SignalLog records the order of changed, export_id,
 * manual_toggled and status, so each test compares the whole sequence. fill_layers gives a slot
 * every derived layer, so tests can see which ones a size change or a manual crop clears and which
 * survive. Straightening is driven through st.face.angle, which tests replace with measure_eyes on
 * a two-dot picture or with a fixed answer, so the expected rotation can be worked out by hand.
 */
#include "app/ui/panels/crop_panel.h"

#include "app/constants.h"
#include "app/core/crop.h"
#include "app/core/photo_state.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringList>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <optional>

using namespace tessaly;

namespace {

constexpr double PI = 3.14159265358979323846;

cv::Mat photo(int width, int height) {
  cv::Mat m(height, width, CV_8UC3);
  // Uniform noise in 0..254, since randu's upper bound is exclusive, so two different regions
  // almost never match exactly and pixel comparisons prove the same region was taken.
  cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255));
  return m;
}

// The order in which the panel's signals arrive.
struct SignalLog {
  QStringList events;
  // Connects in the constructor, so only signals after the log exists are recorded; tests make it
  // after the panel to skip construction.
  explicit SignalLog(CropPanel& p) {
    QObject::connect(&p, &CropPanel::changed, [this] { events << "changed"; });
    QObject::connect(&p, &CropPanel::export_id, [this] { events << "export_id"; });
    QObject::connect(&p, &CropPanel::manual_toggled, [this](bool on) { events << (on ? "manual on" : "manual off"); });
    QObject::connect(&p, &CropPanel::status, [this](const QString& text) { events << "status " + text; });
  }
};

// Finds a size by its table name and returns -1 when it is absent. Tests assert an index above 0,
// so the size exists and differs from the default at index 0, and picking it really changes the
// combo.
int index_of(const char* name) {
  for (size_t i = 0; i < PHOTO_SPECS().size(); ++i)
    if (PHOTO_SPECS()[i].name() == QString::fromUtf8(name)) return static_cast<int>(i);
  return -1;
}

// A slot that is cropped, cut out, on a background and retouched.
void fill_layers(ImageState& st) {
  st.set_original(photo(300, 400));
  st.crop_region() = photo(150, 200);
  st.cropped() = photo(295, 413);
  st.cutout() = cv::Mat(200, 150, CV_8UC4, cv::Scalar::all(255));
  st.background_color() = BGR{255, 0, 0};
  st.background_image() = photo(150, 200);
  st.background_applied() = photo(150, 200);
  st.cutout_mask() = cv::Mat(200, 150, CV_8UC1, cv::Scalar(255));
  st.beautify().blemish_mask = cv::Mat::zeros(200, 150, CV_8UC1);
  // Strength settings are set next to the layers, so tests can show that they outlive a layer
  // reset.
  st.color().brightness = 25;
  st.beautify().white = 12;
}

// Two bright dots standing for the eyes; their line is tilted by roll_deg
// (clockwise on screen for positive values).
cv::Mat tilted_eyes(double roll_deg) {
  cv::Mat m = cv::Mat::zeros(300, 400, CV_8UC3);
  // The dots are 200 columns apart, so the right one drops by 200 * tan(roll); for 6 degrees that
  // is about 21 pixels, near row 171.
  const double dy = 200 * std::tan(roll_deg * PI / 180);
  cv::circle(m, {100, 150}, 6, cv::Scalar::all(255), cv::FILLED);
  cv::circle(m, {300, static_cast<int>(std::lround(150 + dy))}, 6, cv::Scalar::all(255), cv::FILLED);
  return m;
}

// A face-angle measurement on the picture it is given: minus the tilt of the
// two dots' line (turning the picture by minus the result levels them).
std::optional<double> measure_eyes(const cv::Mat& img) {
  cv::Mat grey;
  cv::cvtColor(img, grey, cv::COLOR_BGR2GRAY);
  const int half = grey.cols / 2;
  const cv::Moments left = cv::moments(grey.colRange(0, half));
  const cv::Moments right = cv::moments(grey.colRange(half, grey.cols));
  // Each half gives its intensity centroid; a half with no bright pixels has m00 0, and then there
  // is no angle.
  if (left.m00 == 0 || right.m00 == 0) return std::nullopt;
  const double lx = left.m10 / left.m00, ly = left.m01 / left.m00;
  const double rx = half + right.m10 / right.m00, ry = right.m01 / right.m00;
  // For the 6 degree picture the centroids differ by about (200, 21), atan2 gives about 6 degrees,
  // and the result is about -6.
  return -std::atan2(ry - ly, rx - lx) * 180 / PI;
}

}  // namespace

TEST(CropPanel, ConstructionListsTheSizesAndTouchesNothing) {
  ImageState st;
  st.set_original(photo(30, 40));
  CropPanel panel(st);
  SignalLog log(panel);
  ASSERT_EQ(panel.spec_combo->count(), static_cast<int>(PHOTO_SPECS().size()));
  for (int i = 0; i < panel.spec_combo->count(); ++i)
    EXPECT_EQ(panel.spec_combo->itemText(i), PHOTO_SPECS()[i].label());
  EXPECT_EQ(panel.spec_combo->currentIndex(), 0);
  // Whether export starts enabled depends only on whether the default size has fixed pixel
  // dimensions.
  EXPECT_EQ(panel.btn_export_id->isEnabled(), DEFAULT_SPEC().fixed_px().has_value());
  EXPECT_EQ(panel.btn_manual->text(), QStringLiteral("手动裁切"));
  EXPECT_TRUE(panel.btn_manual->isCheckable());
  QCoreApplication::processEvents();
  // processEvents lets any queued signal arrive before the test asserts that none came.
  EXPECT_TRUE(log.events.isEmpty());
  EXPECT_TRUE(st.cropped().empty());
}

TEST(CropPanel, ExportButtonEnabledExactlyForSizesWithFixedPixels) {
  ImageState st;  // an empty slot: every size change still emits changed
  CropPanel panel(st);
  SignalLog log(panel);
  bool some_fixed = false;
  // Walking from the last index down means every setCurrentIndex moves away from the current one,
  // including the final move back to 0, so each pick emits changed once and the count equals the
  // table size.
  for (int i = static_cast<int>(PHOTO_SPECS().size()) - 1; i >= 0; --i) {
    panel.spec_combo->setCurrentIndex(i);
    const PhotoSpec& spec = PHOTO_SPECS()[i];
    SCOPED_TRACE(spec.label().toStdString());
    EXPECT_EQ(panel.btn_export_id->isEnabled(), spec.fixed_px().has_value());
    EXPECT_EQ(st.spec(), spec);
    some_fixed |= spec.fixed_px().has_value();
  }
  EXPECT_TRUE(some_fixed);                                               // the table holds both kinds
  EXPECT_EQ(log.events.size(), static_cast<int>(PHOTO_SPECS().size()));  // each pick was a change
  log.events.clear();
  // The button is forced on, so the click goes through whatever size was picked last.
  panel.btn_export_id->setEnabled(true);
  panel.btn_export_id->click();  // on an empty slot all the same
  EXPECT_EQ(log.events, QStringList{"export_id"});
}

TEST(CropPanel, SizeChangeResetsTheGeometryAndKeepsTheStrengths) {
  ImageState st;
  fill_layers(st);
  st.active().rotate_angle = 4;
  CropPanel panel(st);
  SignalLog log(panel);
  const int two_inch = index_of("二寸");
  ASSERT_GT(two_inch, 0);
  panel.spec_combo->setCurrentIndex(two_inch);
  EXPECT_EQ(log.events, (QStringList{"changed", "status 已更换为 二寸，裁切、抠图与背景已清除，请重新处理"}));
  EXPECT_EQ(st.spec(), PHOTO_SPECS()[two_inch]);
  // Every layer made under the old size is emptied, while the original photo, the rotation and the
  // colour and beautify strengths stay.
  for (const cv::Mat* m : {&st.cropped(), &st.crop_region(), &st.cutout(), &st.background_image(),
                           &st.background_applied(), &st.cutout_mask(), &st.beautify().blemish_mask})
    EXPECT_TRUE(m->empty());
  EXPECT_FALSE(st.background_color().has_value());
  EXPECT_FALSE(st.original().empty());
  EXPECT_EQ(st.active().rotate_angle, 4);
  EXPECT_EQ(st.color().brightness, 25);
  EXPECT_EQ(st.beautify().white, 12);
  EXPECT_FALSE(st.composite_layers().empty());  // the refresh shows the photo
}

TEST(CropPanel, SyncFromStateSelectsTheSlotsSizeSilently) {
  ImageState st;
  CropPanel panel(st);
  SignalLog log(panel);
  const int id_card = index_of("身份证");
  ASSERT_GT(id_card, 0);
  // Slot 1 gets the ID card size before the sync, so the combo has to move to it silently and
  // without the reset a user pick would trigger.
  st.set_active(1);
  fill_layers(st);
  st.spec() = PHOTO_SPECS()[id_card];
  panel.sync_from_state();
  EXPECT_EQ(panel.spec_combo->currentIndex(), id_card);
  EXPECT_TRUE(panel.btn_export_id->isEnabled());
  EXPECT_TRUE(log.events.isEmpty());
  EXPECT_FALSE(st.cropped().empty());  // nothing reset
  EXPECT_FALSE(st.cutout().empty());

  st.set_active(0);  // the default size again
  panel.sync_from_state();
  EXPECT_EQ(panel.spec_combo->currentIndex(), 0);
  EXPECT_EQ(panel.btn_export_id->isEnabled(), DEFAULT_SPEC().fixed_px().has_value());
  EXPECT_TRUE(log.events.isEmpty());
}

TEST(CropPanel, StraighteningMeasuresThePictureAsShown) {
  ImageState st;
  st.set_original(tilted_eyes(6));
  st.face.angle = measure_eyes;
  CropPanel panel(st);
  SignalLog log(panel);

  panel.btn_straighten->click();
  EXPECT_EQ(log.events, QStringList{"changed"});
  // A measurement of about -6 becomes a pending rotation of about +6 degrees.
  EXPECT_NEAR(st.active().rotate_angle, 6, 0.3);

  // The second press sees the face levelled by the pending rotation.
  const double pending = st.active().rotate_angle;
  panel.btn_straighten->click();
  // The log was not cleared, so a single changed means the second press emitted nothing and left
  // the angle unchanged.
  EXPECT_EQ(log.events, QStringList{"changed"});
  EXPECT_EQ(st.active().rotate_angle, pending);
}

TEST(CropPanel, StraighteningThatFindsNothingToDoChangesNothing) {
  struct Case {
    const char* what;
    bool photo;
    std::optional<double> angle;
    QStringList events;
  };
  // A missing face and a roll of 0.15 degrees both count as nothing to do and stay silent; without
  // a photo only a status is reported.
  const Case cases[] = {{"no face", true, std::nullopt, {}},
                        {"tiny roll", true, 0.15, {}},
                        {"no photo", false, 8.0, {"status 请先导入或拍摄照片，再自动倾斜校正"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageState st;
    if (c.photo) fill_layers(st);
    st.face.angle = [&](const cv::Mat&) { return c.angle; };
    CropPanel panel(st);
    SignalLog log(panel);
    panel.btn_straighten->click();
    EXPECT_EQ(log.events, c.events);
    EXPECT_EQ(st.active().rotate_angle, 0);
    EXPECT_EQ(st.cropped().empty(), !c.photo);  // a crop made before stays
  }
}

TEST(CropPanel, AutomaticCropWithoutAPhotoOnlySaysSo) {
  ImageState st;
  st.face.angle = [](const cv::Mat&) { return std::nullopt; };
  CropPanel panel(st);
  SignalLog log(panel);
  panel.btn_auto->click();  // empty slot
  EXPECT_EQ(log.events, QStringList{"status 请先导入或拍摄照片，再自动裁切"});
  EXPECT_TRUE(st.cropped().empty());
}

TEST(CropPanel, EnteringManualModeAppliesThePendingRotation) {
  ImageState st;
  st.set_original(photo(300, 200));
  st.active().rotate_angle = 30;
  // The corners the turn leaves uncovered repeat the photo's edge.
  const cv::Mat turned = _turn_crop_source(st.original(), 30);
  CropPanel panel(st);
  SignalLog log(panel);

  panel.btn_manual->click();
  EXPECT_EQ(log.events, (QStringList{"changed", "manual on"}));
  EXPECT_EQ(panel.btn_manual->text(), QStringLiteral("双击/回车确认，ESC取消"));
  // Entering the mode bakes the 30 degree turn into cropped at the turned picture's full size,
  // then clears the pending angle and the crop region.
  EXPECT_EQ(st.active().rotate_angle, 0);
  EXPECT_EQ(st.cropped().size(), turned.size());  // the whole turned picture, not resized
  EXPECT_EQ(cv::norm(st.cropped(), turned, cv::NORM_INF), 0);
  EXPECT_TRUE(st.crop_region().empty());

  // Leaving without confirming keeps the turned picture.
  log.events.clear();
  panel.btn_manual->click();
  EXPECT_EQ(log.events, QStringList{"manual off"});
  EXPECT_EQ(panel.btn_manual->text(), QStringLiteral("手动裁切"));
  EXPECT_EQ(st.cropped().size(), turned.size());

  // Without a pending rotation entering changes nothing of the slot.
  log.events.clear();
  panel.btn_manual->click();
  // No changed this time, because there was no rotation to apply.
  EXPECT_EQ(log.events, QStringList{"manual on"});
}

TEST(CropPanel, CancelLeavesTheModeOnlyWhenOn) {
  ImageState st;
  st.set_original(photo(30, 40));
  CropPanel panel(st);
  SignalLog log(panel);
  // Cancelling while the mode is off emits nothing.
  panel.cancel_manual();
  EXPECT_TRUE(log.events.isEmpty());
  panel.btn_manual->click();
  panel.cancel_manual();
  EXPECT_EQ(log.events, (QStringList{"manual on", "manual off"}));
  EXPECT_FALSE(panel.btn_manual->isChecked());
  EXPECT_EQ(panel.btn_manual->text(), QStringLiteral("手动裁切"));
}

TEST(CropPanel, ManualCropCutsTheFrameAtTheSizesExactPixels) {
  struct Case {
    const char* size;
    double rotation;
  };
  const Case cases[] = {{"一寸", 0}, {"身份证", 0}, {"二寸", 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ImageState st;
    fill_layers(st);
    st.original() = photo(1600, 2000);
    st.crop_region().release();  // crop source: the applied-background image
    st.background_applied() = st.original();
    const int index = index_of(c.size);
    ASSERT_GE(index, 0);
    st.spec() = PHOTO_SPECS()[index];
    st.active().rotate_angle = c.rotation;
    // The expected region comes from the source the panel is expected to use: the original, or, in
    // the 12 degree case, the original turned by the rotation.
    const cv::Mat source = c.rotation == 0 ? st.original() : _turn_crop_source(st.original(), c.rotation);
    // The fractions go through manual_crop_rect and crop_region here too, so the panel's crop
    // region can be compared pixel for pixel.
    const cv::Mat want_region = crop_region(source, manual_crop_rect(source, {0.1, 0.05, 0.8, 0.9}));

    CropPanel panel(st);
    panel.btn_manual->setChecked(true);
    SignalLog log(panel);
    panel.apply_manual_crop(0.1, 0.05, 0.8, 0.9);

    // The mode is left first; changed and the status follow.
    EXPECT_EQ(log.events, (QStringList{"manual off", "changed", "status 已手动裁切，抠图与背景已清除，请重新处理"}));
    EXPECT_FALSE(panel.btn_manual->isChecked());
    EXPECT_EQ(panel.btn_manual->text(), QStringLiteral("手动裁切"));
    const PhotoSpec& spec = st.spec();
    // cropped takes the size's pixel dimensions; where the size has fixed pixels, those have to
    // match as well.
    EXPECT_EQ(st.cropped().size(), cv::Size(spec.width_px(), spec.height_px()));
    if (spec.fixed_px()) {
      EXPECT_EQ(st.cropped().size(), cv::Size(spec.fixed_px()->first, spec.fixed_px()->second));
    }
    // The stored region may be at most 1024 pixels on its longer side and must still equal the
    // expected region exactly.
    EXPECT_LE(std::max(st.crop_region().cols, st.crop_region().rows), 1024);
    EXPECT_EQ(cv::norm(st.crop_region(), want_region, cv::NORM_INF), 0.0);
    EXPECT_EQ(st.active().rotate_angle, 0);
    EXPECT_TRUE(st.cutout().empty());
    EXPECT_TRUE(st.background_applied().empty());
    EXPECT_TRUE(st.background_image().empty());
    EXPECT_FALSE(st.background_color().has_value());
    EXPECT_TRUE(st.beautify().blemish_mask.empty());
    EXPECT_FALSE(st.cutout_mask().empty());  // the masks stay
  }
}

TEST(CropPanel, ManualCropWithoutAPhotoDoesNothing) {
  ImageState st;
  CropPanel panel(st);
  panel.btn_manual->setChecked(true);  // the mode entered before the photo went
  SignalLog log(panel);
  // With no photo the confirm is ignored: no signals, and the mode stays on.
  panel.apply_manual_crop(0, 0, 1, 1);
  EXPECT_TRUE(log.events.isEmpty());
  EXPECT_TRUE(panel.btn_manual->isChecked());  // the mode stays as it is
}
