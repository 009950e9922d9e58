/*
 * Exercises LabeledSlider through its value API and through the QSlider and QLabels found among
 * its children, with a QSignalSpy on valueChanged. The tests check that building and setting an
 * unchanged value emit nothing, that set_value clamps into the range, and that reset goes to 0 or
 * to the minimum when 0 lies outside the range. They also check that a drag emits each position
 * and that the number label follows the value even while signals are blocked.
 */
#include "app/ui/panels/widgets.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>

#include <functional>

using tessaly::LabeledSlider;

namespace {

// The number shown right of the slider.
QString shown(const LabeledSlider& s) {
  // Relies on the number label being the last QLabel child found; the first is the caption.
  return s.findChildren<QLabel*>().last()->text();
}

QSlider* inner(const LabeledSlider& s) {
  return s.findChild<QSlider*>();
}

}  // namespace

TEST(LabeledSlider, BuiltRowShowsItsValueAndEmitsNothing) {
  LabeledSlider s(QStringLiteral("笔刷"), 2, 40, 8);
  EXPECT_EQ(s.findChildren<QLabel*>().first()->text(), QStringLiteral("笔刷"));
  EXPECT_EQ(s.value(), 8);
  EXPECT_EQ(shown(s), QStringLiteral("8"));
  EXPECT_EQ(inner(s)->minimum(), 2);
  EXPECT_EQ(inner(s)->maximum(), 40);

  QSignalSpy spy(&s, &LabeledSlider::valueChanged);
  // The value equals the start value, so no signal is expected.
  s.set_value(8);  // the value already shown
  EXPECT_EQ(spy.count(), 0);
}

TEST(LabeledSlider, SetValueAndResetEmitOnlyOnChange) {
  struct Case {
    const char* what;
    int minimum, maximum, start;
    std::function<void(LabeledSlider&)> act;
    int expect_value;
    int expect_emits;
  };
  // 150 clamps to 100; reset gives 0 when the range holds it, else the minimum, 2 for a range of 2
  // to 40.
  const Case cases[] = {
      {"clamped above", 0, 100, 0, [](LabeledSlider& s) { s.set_value(150); }, 100, 1},
      {"clamped, already at max", 0, 100, 100, [](LabeledSlider& s) { s.set_value(150); }, 100, 0},
      {"reset from 37", 0, 100, 37, [](LabeledSlider& s) { s.reset(); }, 0, 1},
      {"reset at 0", -100, 100, 0, [](LabeledSlider& s) { s.reset(); }, 0, 0},
      {"reset to the minimum above 0", 2, 40, 8, [](LabeledSlider& s) { s.reset(); }, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LabeledSlider s(QStringLiteral("x"), c.minimum, c.maximum, c.start);
    QSignalSpy spy(&s, &LabeledSlider::valueChanged);
    c.act(s);
    EXPECT_EQ(s.value(), c.expect_value);
    EXPECT_EQ(shown(s), QString::number(c.expect_value));
    ASSERT_EQ(spy.count(), c.expect_emits);
    if (c.expect_emits) {
      EXPECT_EQ(spy.at(0).at(0).toInt(), c.expect_value);
    }
  }
}

TEST(LabeledSlider, DraggingEmitsEveryValueOnTheWay) {
  LabeledSlider s(QStringLiteral("亮度"), -100, 100, 0);
  QSignalSpy spy(&s, &LabeledSlider::valueChanged);
  QSlider* slider = inner(s);
  // With the slider held down, each position counts as a drag step, so five moves give five
  // emissions ending at 5.
  slider->setSliderDown(true);
  for (int pos = 1; pos <= 5; ++pos) {
    slider->setSliderPosition(pos);
    EXPECT_EQ(shown(s), QString::number(pos));
  }
  slider->setSliderDown(false);
  ASSERT_EQ(spy.count(), 5);
  EXPECT_EQ(spy.at(4).at(0).toInt(), 5);
}

TEST(LabeledSlider, BlockedRowStillShowsTheNumber) {
  LabeledSlider s(QStringLiteral("亮度"), -100, 100, 0);
  QSignalSpy spy(&s, &LabeledSlider::valueChanged);
  s.blockSignals(true);
  s.set_value(-35);
  s.blockSignals(false);
  EXPECT_EQ(shown(s), QStringLiteral("-35"));
  EXPECT_EQ(s.value(), -35);
  // Processing events shows no emission was queued to arrive later.
  QCoreApplication::processEvents();
  EXPECT_EQ(spy.count(), 0);
}
