/*
 * Checks the beautify panel against the active slot of an ImageState. Slider edits write the
 * beautify strengths into the slot at once and lead to one delayed refresh. The inpaint brush
 * button and size slider report through inpaint_toggled. Strokes draw filled discs into the slot's
 * blemish mask, sized to the base image. The clear and reset buttons and sync_from_state change
 * that mask and the brush. Helpers find widgets by their visible text and build expected masks
 * with the same OpenCV disc drawing, so masks can be compared pixel by pixel.
 */
#include "app/ui/panels/beautify_panel.h"

#include "app/core/photo_state.h"
#include "app/ui/panels/widgets.h"
#include "ui/panels/refresh_timing.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <opencv2/imgproc.hpp>

using namespace tessaly;

namespace {

// A slot holding a grey photo of width x height (its base image).
void load_photo(ImageState& st, int width, int height) {
  // set_original gets height rows and width columns, so a 600 x 800 photo here has 800 rows and
  // matches cv::Size(600, 800).
  st.set_original(cv::Mat(height, width, CV_8UC3, cv::Scalar(120, 130, 140)));
}

// Searches all child push buttons for the reset label and returns nullptr if none matches; the
// reset test dereferences the result without a check.
QPushButton* reset_button(const BeautifyPanel& p) {
  for (QPushButton* b : p.findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("重置")) return b;
  return nullptr;
}

// Reads the last child label of the slider, taken as the number it displays, so tests can check
// what the user sees and not only value().
QString shown(const LabeledSlider* s) {
  return s->findChildren<QLabel*>().last()->text();
}

// Discs of 255 of the radius at the centres, on zeros of the size.
cv::Mat discs(cv::Size size, std::initializer_list<cv::Point> centres, int radius) {
  cv::Mat m = cv::Mat::zeros(size, CV_8UC1);
  // Filled 8-connected circles, drawn the same way as the expected brush dabs; overlapping discs
  // simply merge because each one writes 255.
  for (const cv::Point& c : centres) cv::circle(m, c, radius, cv::Scalar(255), cv::FILLED, cv::LINE_8);
  return m;
}

bool same(const cv::Mat& a, const cv::Mat& b) {
  // Size and type are compared first; countNonZero needs one channel, so this comparison suits the
  // single-channel masks.
  return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

}  // namespace

TEST(BeautifyPanel, ConstructionWritesAndEmitsNothing) {
  ImageState st;
  st.beautify().soften = 9;
  BeautifyPanel panel(st);
  QSignalSpy changed(&panel, &BeautifyPanel::changed);
  QSignalSpy toggled(&panel, &BeautifyPanel::inpaint_toggled);
  QTest::qWait(100);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(toggled.count(), 0);
  EXPECT_EQ(st.beautify().soften, 9);
  // The 9 put into the slot survives: construction neither loads the slot into the panel nor
  // writes it back or emits, and the brush slider starts at 8.
  EXPECT_EQ(panel.s_brush->value(), 8);
  EXPECT_FALSE(panel.btn_inpaint->isChecked());
}

TEST(BeautifyPanel, BurstWritesAllFourAtOnceAndRefreshesOnce) {
  ImageState st;
  BeautifyPanel panel(st);
  st.beautify().soften = 55;  // written by someone else: rewritten from the slider
  st.beautify().blemish_radius = 3;
  // Each white edit has to be visible in the slot at once, while the refresh is expected only
  // once, after the burst.
  const test::RefreshTiming t = test::time_refresh(panel, 4, [&](int i) {
    panel.s_white->set_value(10 * (i + 1));
    EXPECT_EQ(st.beautify().white, 10 * (i + 1));
  });
  test::expect_single_delayed_refresh(t);
  // A single slider edit writes all four values from the sliders, so soften falls from 55 to 0 and
  // blemish_radius from 3 to the brush slider's 8.
  EXPECT_EQ(st.beautify().soften, 0);
  EXPECT_EQ(st.beautify().dark_circles, 0);
  EXPECT_EQ(st.beautify().blemish_radius, 8);
}

TEST(BeautifyPanel, BrushButtonAndSize) {
  ImageState st;
  BeautifyPanel panel(st);
  QSignalSpy toggled(&panel, &BeautifyPanel::inpaint_toggled);
  QSignalSpy changed(&panel, &BeautifyPanel::changed);

  panel.s_brush->set_value(9);  // brush off: nothing said, nothing written
  EXPECT_EQ(toggled.count(), 0);
  panel.s_brush->set_value(8);

  // Turning the brush on reports (true, current size), here (true, 8).
  panel.btn_inpaint->click();
  EXPECT_EQ(panel.btn_inpaint->styleSheet(), BeautifyPanel::INPAINT_ON_STYLE);
  ASSERT_EQ(toggled.count(), 1);
  EXPECT_EQ(toggled.at(0), (QVariantList{true, 8}));

  // With the brush on, each of the four size changes 9..12 reports again, so the count goes from 1
  // to 1 + 4 = 5.
  for (int v = 9; v <= 12; ++v) panel.s_brush->set_value(v);
  ASSERT_EQ(toggled.count(), 5);
  EXPECT_EQ(toggled.at(4), (QVariantList{true, 12}));
  EXPECT_EQ(st.beautify().blemish_radius, 8);  // only _apply writes it

  panel.btn_inpaint->click();
  EXPECT_TRUE(panel.btn_inpaint->styleSheet().isEmpty());
  // Turning the brush off still carries the last size, 12, and none of the brush handling counts
  // as a changed edit.
  EXPECT_EQ(toggled.last(), (QVariantList{false, 12}));
  QTest::qWait(100);
  EXPECT_EQ(changed.count(), 0);
}

TEST(BeautifyPanel, StrokeMarksDiscsOnTheBaseImagesMask) {
  ImageState st;
  load_photo(st, 600, 800);
  BeautifyPanel panel(st);
  const cv::Size size(600, 800);

  const test::RefreshTiming t = test::time_refresh(panel, 1, [&](int) {
    panel.add_inpaint_stroke({{10.7, 20.2}, {30, 40}});
  });
  test::expect_single_delayed_refresh(t);
  const cv::Mat first = st.beautify().blemish_mask;
  ASSERT_EQ(first.size(), size);  // 800 rows, 600 columns
  // The first point, 10.7 and 20.2, gives a disc at column 10, row 20, so fractions are dropped,
  // not rounded.
  EXPECT_TRUE(same(first, discs(size, {{10, 20}, {30, 40}}, 8)));

  // A second stroke draws into the same mask; far-apart points stay apart;
  // a point on the right edge is clipped.
  panel.s_brush->set_value(3);
  panel.add_inpaint_stroke({{200, 300}, {400, 300}, {600, 799}});
  // The same data pointer shows that the second stroke draws into the existing mask and does not
  // allocate a new one.
  EXPECT_EQ(st.beautify().blemish_mask.data, first.data);
  EXPECT_TRUE(same(st.beautify().blemish_mask,
                   discs(size, {{10, 20}, {30, 40}}, 8) | discs(size, {{200, 300}, {400, 300}, {600, 799}}, 3)));
  // Column 300, between the dabs at 200 and 400, stays 0, so points are stamped as separate discs
  // with no line joining them. The dab at column 600 lies past the last column, 599, and only its
  // left part is kept.
  EXPECT_EQ(st.beautify().blemish_mask.at<uchar>(300, 300), 0);
}

TEST(BeautifyPanel, StrokeOnAMaskOfAnotherSizeStartsAnew) {
  ImageState st;
  load_photo(st, 600, 800);
  // A full 100 x 100 mask does not fit the 600 x 800 photo, so the stroke replaces it with a fresh
  // zero mask that holds only the new dab.
  st.beautify().blemish_mask = cv::Mat(100, 100, CV_8UC1, cv::Scalar(255));
  BeautifyPanel panel(st);
  panel.add_inpaint_stroke({{50, 50}});
  EXPECT_TRUE(same(st.beautify().blemish_mask, discs({600, 800}, {{50, 50}}, 8)));
}

TEST(BeautifyPanel, StrokeThatCannotApplyChangesNothing) {
  struct Case {
    const char* what;
    bool photo;
    QList<QPointF> points;
  };
  // Neither an empty point list nor a slot without a photo may create a mask or emit changed.
  const Case cases[] = {{"empty stroke", true, {}}, {"empty slot", false, {{5, 5}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageState st;
    if (c.photo) load_photo(st, 60, 80);
    BeautifyPanel panel(st);
    QSignalSpy changed(&panel, &BeautifyPanel::changed);
    panel.add_inpaint_stroke(c.points);
    QTest::qWait(100);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(st.beautify().blemish_mask.empty());
  }
}

TEST(BeautifyPanel, StrokeAppliesWhileDisabled) {
  ImageState st;
  load_photo(st, 60, 80);
  BeautifyPanel panel(st);
  // Disabling greys out the brush button and sets the explanatory tooltip, yet a stroke that still
  // arrives is drawn.
  panel.sync_enabled(false);
  EXPECT_FALSE(panel.btn_inpaint->isEnabled());
  EXPECT_EQ(panel.toolTip(), QStringLiteral("请先完成裁切，再美化照片"));
  panel.add_inpaint_stroke({{5, 5}});
  // Counts are compared here, not pixels; the dab at 5, 5 with radius 8 is cut off by the top and
  // left edges.
  EXPECT_EQ(cv::countNonZero(st.beautify().blemish_mask), cv::countNonZero(discs({60, 80}, {{5, 5}}, 8)));
  panel.sync_enabled(true);
  EXPECT_TRUE(panel.btn_inpaint->isEnabled());
  EXPECT_TRUE(panel.toolTip().isEmpty());
}

TEST(BeautifyPanel, ClearDropsTheMarksAndKeepsTheBrush) {
  ImageState st;
  load_photo(st, 60, 80);
  BeautifyPanel panel(st);
  panel.btn_inpaint->click();
  panel.s_soften->set_value(12);
  panel.add_inpaint_stroke({{5, 5}});
  QTest::qWait(100);
  // Clear empties the mask with one delayed refresh but leaves the brush on and the strengths as
  // they were.
  const test::RefreshTiming t = test::time_refresh(panel, 1, [&](int) { panel.btn_clear->click(); });
  test::expect_single_delayed_refresh(t);
  EXPECT_TRUE(st.beautify().blemish_mask.empty());
  EXPECT_TRUE(panel.btn_inpaint->isChecked());
  EXPECT_EQ(panel.s_soften->value(), 12);
}

TEST(BeautifyPanel, ResetZeroesTheStrengthsDropsTheMarksAndTurnsTheBrushOff) {
  // Runs on a fresh panel and after edits, so reset has to refresh once even when nothing changed.
  for (bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "after edits" : "at rest");
    ImageState st;
    load_photo(st, 60, 80);
    BeautifyPanel panel(st);
    QSignalSpy toggled(&panel, &BeautifyPanel::inpaint_toggled);
    if (edited) {
      panel.s_soften->set_value(30);
      panel.s_white->set_value(20);
      panel.btn_inpaint->click();
      panel.s_brush->set_value(14);
      panel.add_inpaint_stroke({{5, 5}});
      QTest::qWait(100);
    }
    // Counted after the edits, so only toggles caused by the reset itself are compared.
    const int toggles_before = toggled.count();
    const test::RefreshTiming t = test::time_refresh(panel, 1, [&](int) { reset_button(panel)->click(); });
    test::expect_single_delayed_refresh(t);
    const BeautifyParams& b = st.beautify();
    EXPECT_EQ(b.soften, 0);
    EXPECT_EQ(b.white, 0);
    EXPECT_EQ(b.dark_circles, 0);
    EXPECT_TRUE(b.blemish_mask.empty());
    EXPECT_FALSE(panel.btn_inpaint->isChecked());
    EXPECT_TRUE(panel.btn_inpaint->styleSheet().isEmpty());
    const int size = edited ? 14 : 8;
    EXPECT_EQ(panel.s_brush->value(), size);  // the brush size stays ...
    EXPECT_EQ(b.blemish_radius, size);        // ... and is written
    if (edited) {
      // Reset turns an active brush off with one report that carries the kept size; an inactive
      // brush emits nothing.
      ASSERT_EQ(toggled.count(), toggles_before + 1);
      EXPECT_EQ(toggled.last(), (QVariantList{false, 14}));
    } else {
      EXPECT_EQ(toggled.count(), 0);
    }
  }
}

TEST(BeautifyPanel, SyncFromStateLoadsWithoutWritingOrRefreshing) {
  ImageState st;
  load_photo(st, 60, 80);
  BeautifyPanel panel(st);
  panel.btn_inpaint->click();
  panel.s_brush->set_value(20);  // the canvas was last told 20
  BeautifyParams& b = st.beautify();
  b.soften = 20;
  b.white = 3;
  b.dark_circles = 0;
  b.blemish_radius = 8;
  // An all-zero mask still counts as marks because it is not empty, so the brush stays on below.
  b.blemish_mask = cv::Mat::zeros(80, 60, CV_8UC1);

  QSignalSpy changed(&panel, &BeautifyPanel::changed);
  QSignalSpy toggled(&panel, &BeautifyPanel::inpaint_toggled);
  panel.sync_from_state();  // a slot with marks: the brush stays on
  EXPECT_EQ(shown(panel.s_soften), QStringLiteral("20"));
  EXPECT_EQ(shown(panel.s_white), QStringLiteral("3"));
  EXPECT_EQ(shown(panel.s_dark), QStringLiteral("0"));
  // The slider shows the slot's radius, 8, not the 20 the panel last had.
  EXPECT_EQ(shown(panel.s_brush), QStringLiteral("8"));
  EXPECT_TRUE(panel.btn_inpaint->isChecked());
  EXPECT_EQ(toggled.count(), 0);

  b.blemish_mask.release();  // a slot without marks: the brush goes off
  panel.sync_from_state();
  EXPECT_FALSE(panel.btn_inpaint->isChecked());
  EXPECT_TRUE(panel.btn_inpaint->styleSheet().isEmpty());
  ASSERT_EQ(toggled.count(), 1);
  // The off report carries the loaded size, 8, not 20.
  EXPECT_EQ(toggled.at(0), (QVariantList{false, 8}));

  QTest::qWait(100);
  // Sync neither emits changed nor writes back into the slot.
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(b.soften, 20);
  EXPECT_EQ(b.white, 3);
  EXPECT_EQ(b.blemish_radius, 8);
}
