/*
 * Checks the colour panel that edits the active slot's ColorParams. Four sliders and four
 * independent checkboxes write into the slot as soon as they change, and a burst of edits gives
 * one delayed refresh. Reset zeroes everything and refreshes once, even at rest. sync_from_state
 * and sync_enabled update the widgets without emitting changed. Construction leaves both the slot
 * and the widgets as they are.
 */
#include "app/ui/panels/color_panel.h"

#include "app/core/photo_state.h"
#include "app/ui/panels/widgets.h"
#include "ui/panels/refresh_timing.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace tessaly;

namespace {

// Finds the reset button by its label among the child push buttons; returns nullptr if none
// matches.
QPushButton* reset_button(const ColorPanel& p) {
  for (QPushButton* b : p.findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("重置")) return b;
  return nullptr;
}

// The last child label holds the displayed number, so tests check the shown text rather than only
// value().
QString shown(const LabeledSlider* s) {
  return s->findChildren<QLabel*>().last()->text();
}

}  // namespace

TEST(ColorPanel, ConstructionWritesAndEmitsNothing) {
  ImageState st;
  st.color().brightness = 7;
  st.color().white_balance = true;
  ColorPanel panel(st);
  QSignalSpy spy(&panel, &ColorPanel::changed);
  QTest::qWait(100);
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(st.color().brightness, 7);
  EXPECT_TRUE(st.color().white_balance);
  // The slot holds brightness 7 and white balance on, yet the slider reads 0 and the box is
  // unchecked: construction does not load the slot, and it writes nothing back.
  EXPECT_EQ(panel.s_bright->value(), 0);
  EXPECT_FALSE(panel.chk_wb->isChecked());
  EXPECT_EQ(panel.chk_auto->toolTip(), QStringLiteral("自动分析图片，根据证件照特点校正色彩（白平衡/肤色/亮度/锐化）"));
}

TEST(ColorPanel, BurstWritesAtOnceAndRefreshesOnceAfterTheLastEdit) {
  ImageState st;
  ColorPanel panel(st);
  // Six brightness edits, 5, 10, ... 30: each is in the slot immediately, and only one refresh
  // follows the last one.
  const test::RefreshTiming t = test::time_refresh(panel, 6, [&](int i) {
    panel.s_bright->set_value(5 * (i + 1));
    EXPECT_EQ(st.color().brightness, 5 * (i + 1));  // written at once
  });
  test::expect_single_delayed_refresh(t);
  EXPECT_EQ(st.color().brightness, 30);
  EXPECT_EQ(shown(panel.s_bright), QStringLiteral("30"));
}

TEST(ColorPanel, SwitchesAreIndependent) {
  ImageState st;
  ColorPanel panel(st);
  // Checking white balance and auto colour leaves skin and auto brightness off, so each box maps
  // to its own field.
  panel.chk_wb->setChecked(true);
  panel.chk_auto->setChecked(true);
  EXPECT_TRUE(panel.chk_wb->isChecked());
  EXPECT_TRUE(st.color().white_balance);
  EXPECT_TRUE(st.color().auto_color);
  EXPECT_FALSE(st.color().skin_correct);
  EXPECT_FALSE(st.color().auto_brightness);
  panel.chk_bright->setChecked(true);
  EXPECT_TRUE(st.color().auto_brightness);
}

TEST(ColorPanel, ResetZeroesEverythingAndRefreshesOnceEvenAtRest) {
  for (bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "after edits" : "at rest");
    ImageState st;
    ColorPanel panel(st);
    if (edited) {
      panel.s_bright->set_value(40);
      panel.s_contrast->set_value(-12);
      panel.s_sat->set_value(9);
      panel.s_sharp->set_value(60);
      for (QCheckBox* b : {panel.chk_wb, panel.chk_bright, panel.chk_skin, panel.chk_auto}) b->setChecked(true);
      QTest::qWait(100);  // let the edits' own refresh pass
    }
    // Even with nothing edited, the reset click has to produce exactly one delayed refresh.
    const test::RefreshTiming t = test::time_refresh(panel, 1, [&](int) { reset_button(panel)->click(); });
    test::expect_single_delayed_refresh(t);
    for (LabeledSlider* s : {panel.s_bright, panel.s_contrast, panel.s_sat, panel.s_sharp}) EXPECT_EQ(s->value(), 0);
    for (QCheckBox* b : {panel.chk_wb, panel.chk_bright, panel.chk_skin, panel.chk_auto}) EXPECT_FALSE(b->isChecked());
    const ColorParams& c = st.color();
    EXPECT_EQ(c.brightness, 0);
    EXPECT_EQ(c.contrast, 0);
    EXPECT_EQ(c.saturation, 0);
    EXPECT_EQ(c.sharpen, 0);
    EXPECT_FALSE(c.white_balance || c.skin_correct || c.auto_color || c.auto_brightness);
  }
}

TEST(ColorPanel, SyncFromStateShowsTheSlotAndEmitsNothing) {
  ImageState st;
  ColorPanel panel(st);
  // Switching to slot 2 before writing means the values below belong only to that slot.
  st.set_active(2);
  st.color().brightness = -20;
  st.color().sharpen = 15;
  st.color().auto_color = true;
  QSignalSpy spy(&panel, &ColorPanel::changed);
  panel.sync_from_state();
  EXPECT_EQ(shown(panel.s_bright), QStringLiteral("-20"));
  EXPECT_EQ(shown(panel.s_sharp), QStringLiteral("15"));
  EXPECT_TRUE(panel.chk_auto->isChecked());
  EXPECT_FALSE(panel.chk_wb->isChecked());

  // Back to a fresh slot: everything at rest again.
  st.set_active(0);
  // Slot 0 was never edited, so syncing to it has to bring every control back to zero.
  panel.sync_from_state();
  for (LabeledSlider* s : {panel.s_bright, panel.s_contrast, panel.s_sat, panel.s_sharp})
    EXPECT_EQ(shown(s), QStringLiteral("0"));
  for (QCheckBox* b : {panel.chk_wb, panel.chk_bright, panel.chk_skin, panel.chk_auto}) EXPECT_FALSE(b->isChecked());

  QTest::qWait(100);
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(st.slot_list[2].color.brightness, -20);  // nothing written back
  EXPECT_EQ(st.slot_list[2].color.sharpen, 15);
  EXPECT_TRUE(st.slot_list[2].color.auto_color);
}

TEST(ColorPanel, SyncEnabledSetsTheTip) {
  ImageState st;
  ColorPanel panel(st);
  // Disabling covers sliders and checkboxes and puts the reason in the panel's tooltip; enabling
  // clears it again.
  panel.sync_enabled(false);
  EXPECT_FALSE(panel.s_bright->isEnabled());
  EXPECT_FALSE(panel.chk_auto->isEnabled());
  EXPECT_EQ(panel.toolTip(), QStringLiteral("请先完成裁切，再调整色彩"));
  panel.sync_enabled(true);
  EXPECT_TRUE(panel.chk_auto->isEnabled());
  EXPECT_TRUE(panel.s_bright->isEnabled());
  EXPECT_TRUE(panel.toolTip().isEmpty());
}
