#include "app/ui/panels/background_panel/background_panel.h"

#include "app/core/background/background.h"
#include "app/platform/secure_files.h"
#include "ui/panels/cutout_fixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVector>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace tessaly {
namespace {

using test::PanelFixture;
using test::SignalLog;

using test::same_pixels;

// A cut-out panel whose brush log goes to a fresh temp folder.
struct BrushFixture : PanelFixture {
  QTemporaryDir tmp;
  BrushFixture() {
    qputenv("TMPDIR", tmp.path().toUtf8());
    cut_out();
  }
  QStringList log_lines() const {
    QFile f(QDir(platform::user_temp_dir()).filePath(BackgroundPanel::BRUSH_LOG_NAME));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  cv::Mat& mask() { return state.active().cutout_mask; }
};

TEST(BackgroundPanelBrushTest, SwitchingBrushesSendsOffBeforeOn) {
  BrushFixture f;
  BackgroundPanel& p = *f.panel;
  p.btn_erase_brush->setChecked(true);
  SignalLog log(p);
  p.btn_add_brush->click();
  EXPECT_EQ(log.items, (QStringList{"brush:off,erase,20", "brush:on,add,20"}));
  EXPECT_EQ(p.btn_erase_brush->styleSheet(), BackgroundPanel::BTN_BASE_STYLE);
  EXPECT_EQ(p.btn_add_brush->styleSheet(), BackgroundPanel::BRUSH_CHECKED_STYLE);

  log.items.clear();
  p.btn_add_brush->click();  // again: off
  EXPECT_EQ(log.items, (QStringList{"brush:off,add,20"}));
  log.items.clear();
  p.cancel_mask_brush();
  p.brush_size_slider->setValue(35);
  EXPECT_EQ(log.items, QStringList());
  EXPECT_EQ(p.brush_size_label->text(), QStringLiteral("35"));
  p.btn_mark_erase_brush->setChecked(true);
  p.brush_size_slider->setValue(36);
  p.cancel_mask_brush();
  EXPECT_EQ(log.items, (QStringList{"brush:on,mark-erase,35", "brush:on,mark-erase,36", "brush:off,mark-erase,36"}));
}

// One dab of radius 10 on transparent pixels: 255 out to 8 pixels, 127 at 9,
// nothing from 10 on; one log line.
TEST(BackgroundPanelBrushTest, DabProfileAndLogLine) {
  BrushFixture f;
  f.panel->add_mask_stroke({QPointF(50, 50)}, QStringLiteral("add"), 10.0);
  const cv::Mat& m = f.mask();
  EXPECT_EQ(m.at<uchar>(50, 50), 255);
  EXPECT_EQ(m.at<uchar>(50, 58), 255);
  EXPECT_EQ(m.at<uchar>(50 + 9, 50), 127);
  EXPECT_EQ(m.at<uchar>(50, 60), 0);
  EXPECT_EQ(m.at<uchar>(56, 58), 0);  // distance 10 exactly
  EXPECT_EQ(f.log_lines(), QStringList{"op=add radius=10 total=305 hit=305 (100%)"});
  EXPECT_TRUE(f.panel->mask_flush_timer()->isActive());
  EXPECT_TRUE(f.panel->btn_reset_mask->isEnabled());
  ASSERT_TRUE(f.panel->dirty_box().has_value());
  EXPECT_EQ(f.panel->dirty_box()->x0, 41);
  EXPECT_EQ(f.panel->dirty_box()->x1, 60);
  // The add brush takes the photo's colours into the colour-fix layer.
  EXPECT_EQ(f.state.active().cutout_fix_bgr.at<cv::Vec4b>(50, 50), cv::Vec4b(40, 90, 200, 255));

  // The same piece again changes nothing.
  const cv::Mat before = m.clone();
  f.panel->add_mask_stroke({QPointF(50, 50)}, QStringLiteral("add"), 10.0);
  EXPECT_TRUE(same_pixels(m, before));
}

TEST(BackgroundPanelBrushTest, RadiusRoundingAndEligibility) {
  BrushFixture f;
  f.panel->add_mask_stroke({QPointF(20, 20)}, QStringLiteral("add"), 0.3);
  f.panel->add_mask_stroke({QPointF(20, 40)}, QStringLiteral("add"), 2.5);
  f.panel->add_mask_stroke({QPointF(20, 60)}, QStringLiteral("add"), 3.5);
  f.panel->add_mask_stroke({QPointF(20, 100)}, QStringLiteral("add"));
  // Opaque pixels (the right half) take no "add"; transparent ones no "erase".
  f.panel->mask_flush_timer()->stop();
  f.panel->finish_mask_stroke();
  f.panel->add_mask_stroke({QPointF(150, 50)}, QStringLiteral("add"), 5.0);
  EXPECT_FALSE(f.panel->mask_flush_timer()->isActive());
  EXPECT_FALSE(f.panel->dirty_box().has_value());
  f.panel->add_mask_stroke({QPointF(30, 130)}, QStringLiteral("erase"), 5.0);
  // Beside the right or bottom edge nothing is painted, beside the left a dab.
  f.panel->add_mask_stroke({QPointF(200, 20)}, QStringLiteral("erase"), 5.0);
  f.panel->add_mask_stroke({QPointF(0, 20)}, QStringLiteral("add"), 5.0);
  const QStringList lines = f.log_lines();
  ASSERT_EQ(lines.size(), 7);
  EXPECT_TRUE(lines[0].startsWith("op=add radius=1 total=1 "));
  EXPECT_TRUE(lines[1].startsWith("op=add radius=2 "));
  EXPECT_TRUE(lines[2].startsWith("op=add radius=4 "));
  EXPECT_TRUE(lines[3].startsWith("op=add radius=20 "));
  EXPECT_TRUE(lines[4].endsWith(" hit=0 (0%)"));
  EXPECT_TRUE(lines[5].startsWith("op=erase radius=5 ") && lines[5].endsWith(" hit=0 (0%)"));
  EXPECT_TRUE(lines[6].startsWith("op=add radius=5 total=39 hit=39 "));  // half a disc at the border

  // Thresholds: "add" leaves 250..255 alone, "erase" 0..5.
  cv::Mat& m = f.mask();
  m.setTo(252);
  f.panel->add_mask_stroke({QPointF(60, 60)}, QStringLiteral("add"), 3.0);
  EXPECT_EQ(m.at<uchar>(60, 60), 252);
  m.setTo(249);
  f.panel->add_mask_stroke({QPointF(60, 60)}, QStringLiteral("add"), 3.0);
  EXPECT_EQ(m.at<uchar>(60, 60), 255);
}

// The re-blend: alpha 0 gives the background, alpha 255 the cutout's colour
// after the colour fix; the raw cutout is never written, so resetting the
// mask gives the engine's result back exactly.
TEST(BackgroundPanelBrushTest, PatchValuesAndTheRawCutoutStaysIntact) {
  BrushFixture f;
  f.panel->color_combo->setCurrentText(QStringLiteral("蓝色"));
  f.panel->_apply_bg();
  const cv::Mat raw = f.panel->raw_cutout();
  const cv::Mat raw_copy = raw.clone();
  EXPECT_EQ(f.state.active().cutout.data, raw.data);  // shared before any edit

  cv::Mat patch;
  int px = -1, py = -1;
  QObject::connect(f.panel.get(), &BackgroundPanel::mask_region_updated, [&](const cv::Mat& p, int x0, int y0) {
    patch = p;
    px = x0;
    py = y0;
  });
  // Erase a dab on the opaque half, add one on the transparent half.
  f.panel->add_mask_stroke({QPointF(150, 60)}, QStringLiteral("erase"), 6.0);
  f.panel->add_mask_stroke({QPointF(60, 60)}, QStringLiteral("add"), 6.0);
  f.panel->_mask_flush();
  ASSERT_FALSE(patch.empty());
  EXPECT_EQ(px, 55);
  EXPECT_EQ(py, 55);
  EXPECT_EQ(patch.size(), cv::Size(151 - 55 + 5, 11));
  EXPECT_EQ(patch.at<cv::Vec3b>(5, 150 - px), cv::Vec3b(219, 142, 67));  // erased: the background
  EXPECT_EQ(patch.at<cv::Vec3b>(5, 60 - px), cv::Vec3b(40, 90, 200));    // added: the photo's colour
  EXPECT_TRUE(same_pixels(raw, raw_copy));
  EXPECT_NE(f.state.active().cutout.data, raw.data);

  f.panel->_reset_mask();
  EXPECT_TRUE(same_pixels(f.state.active().cutout, raw_copy));
  EXPECT_TRUE(same_pixels(f.state.active().background_applied, compose_solid(raw_copy, BGR{219, 142, 67})));
  EXPECT_FALSE(f.panel->btn_reset_mask->isEnabled());
}

// Flushes that cannot patch recompose in full: a colour setting on, or a
// slot cutout of another size.
TEST(BackgroundPanelBrushTest, FlushFallsBackToFullRecomposition) {
  BrushFixture f;
  SignalLog log(*f.panel);
  f.state.active().color.brightness = -5;
  f.panel->add_mask_stroke({QPointF(60, 60)}, QStringLiteral("add"), 6.0);
  f.panel->_mask_flush();
  EXPECT_EQ(log.items, QStringList{"changed"});
  EXPECT_FALSE(f.panel->dirty_box().has_value());

  // A slot cutout put there from elsewhere between a piece and its flush is
  // not the panel's to overwrite: the panel forgets its own instead.
  f.state.active().color.brightness = 0;
  log.items.clear();
  f.panel->add_mask_stroke({QPointF(70, 60)}, QStringLiteral("add"), 6.0);
  const cv::Mat elsewhere(10, 10, CV_8UC4, cv::Scalar::all(0));
  f.state.active().cutout = elsewhere;
  f.panel->_mask_flush();
  EXPECT_EQ(log.items, (QStringList{"mark:none", "brush:off,add,0"}));
  EXPECT_EQ(f.state.active().cutout.data, elsewhere.data);
  EXPECT_TRUE(f.panel->raw_cutout().empty());
}

// After the panel's cutout, the slot gets a cutout of another road (a
// one-click result) or loses it (a straightening): the panel's brushes and
// background choice leave the slot as it is, and the panel offers no cutout
// until a new one is made.
struct ForeignCutoutFixture : BrushFixture {
  OneClickFinish one_click;
  // What the one-click panel stores into the slot when its result arrives.
  void store_one_click() {
    one_click = one_click_compose(cv::Mat(150, 200, CV_8UC4, cv::Scalar(10, 20, 30, 255)), QStringLiteral("白色"));
    commit_one_click_finish(state.active(), one_click);
  }
  void expect_panel_offers_no_cutout() const {
    EXPECT_TRUE(panel->raw_cutout().empty());
    EXPECT_FALSE(panel->btn_apply_color->isEnabled());
    EXPECT_FALSE(panel->btn_custom->isEnabled());
    EXPECT_FALSE(panel->btn_reset_mask->isEnabled());
    EXPECT_FALSE(panel->btn_process_mark->isEnabled());
    for (QToolButton* b : {panel->btn_add_brush, panel->btn_erase_brush, panel->btn_mark_add_brush})
      EXPECT_FALSE(b->isEnabled() || b->isChecked());
  }
};

TEST(BackgroundPanelBrushTest, OneClickResultOutlivesTheOlderCutout) {
  const QVector<QPointF> dab{QPointF(60, 60)};
  const std::vector<std::pair<const char*, std::function<void(ForeignCutoutFixture&)>>> cases = {
      {"stroke then apply",
       [&](ForeignCutoutFixture& f) {
         f.panel->btn_add_brush->setChecked(true);
         f.store_one_click();
         f.panel->add_mask_stroke(dab, QStringLiteral("add"), 6.0);
         f.panel->finish_mask_stroke();
         f.panel->_apply_bg();
       }},
      {"apply",
       [&](ForeignCutoutFixture& f) {
         f.store_one_click();
         f.panel->_apply_bg();
       }},
  };
  for (const auto& [name, act] : cases) {
    SCOPED_TRACE(name);
    ForeignCutoutFixture f;
    QSignalSpy changed(f.panel.get(), &BackgroundPanel::changed);
    act(f);
    const Slot& s = f.state.active();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(s.cutout.data, f.one_click.cutout.data);
    EXPECT_EQ(s.background_applied.data, f.one_click.applied.data);
    EXPECT_EQ(s.background_color, f.one_click.color);
    EXPECT_TRUE(s.cutout_mask.empty() && s.cutout_fix_bgr.empty() && s.background_image.empty());
    f.expect_panel_offers_no_cutout();
  }
}

TEST(BackgroundPanelBrushTest, StraighteningLeavesTheSlotWithoutCutout) {
  ForeignCutoutFixture f;
  f.panel->btn_erase_brush->setChecked(true);
  f.state.active().record_rotation(4.0);  // what straightening records; the derived layers go
  SignalLog log(*f.panel);
  f.panel->add_mask_stroke({QPointF(150, 60)}, QStringLiteral("erase"), 6.0);
  f.panel->finish_mask_stroke();
  EXPECT_EQ(log.items, (QStringList{"mark:none", "brush:off,erase,20", "brush:off,add,0"}));
  const Slot& s = f.state.active();
  EXPECT_TRUE(s.cutout.empty() && s.cutout_mask.empty() && s.background_applied.empty());
  EXPECT_FALSE(s.background_color.has_value());
  f.expect_panel_offers_no_cutout();

  // A new cutout of the straightened picture brings the brushes back.
  f.cut_out();
  f.panel->add_mask_stroke({QPointF(150, 60)}, QStringLiteral("erase"), 6.0);
  f.panel->finish_mask_stroke();
  EXPECT_EQ(s.cutout.size(), f.panel->raw_cutout().size());
  EXPECT_EQ(s.cutout_mask.at<uchar>(60, 150), 0);
  EXPECT_TRUE(f.panel->btn_add_brush->isEnabled());
}

TEST(BackgroundPanelBrushTest, MarkStrokesAndFailedRefinement) {
  BrushFixture f;
  BackgroundPanel& p = *f.panel;
  SignalLog log(p);
  p.add_mask_stroke({QPointF(250, 20), QPointF(20, 400)}, QStringLiteral("mark-add"), 5.0);  // outside
  EXPECT_EQ(log.items, QStringList());
  p.add_mask_stroke({QPointF(30, 30)}, QStringLiteral("mark-erase"), 5.0);
  EXPECT_EQ(log.items, QStringList{"mark:set"});
  EXPECT_FALSE(p.btn_process_mark->isEnabled());
  EXPECT_FALSE(p.btn_reset_mask->isEnabled());
  p.add_mask_stroke({QPointF(30, 30)}, QStringLiteral("mark-add"), 5.0);
  EXPECT_EQ(f.state.active().cutout_mark_mask.at<uchar>(30, 33), 255);
  EXPECT_TRUE(p.btn_process_mark->isEnabled());
  EXPECT_TRUE(p.btn_reset_mask->isEnabled());
  EXPECT_TRUE(f.log_lines().isEmpty());  // mark pieces log nothing
  EXPECT_FALSE(p.mask_flush_timer()->isActive());

  // A mark inside the transparent half has no opaque samples to refine
  // from: the mark stays and the failure is reported.
  log.items.clear();
  p._process_marked_region();
  EXPECT_EQ(log.items, (QStringList{"status:正在处理标定区域…", "status:标定区域处理失败"}));
  EXPECT_FALSE(f.state.active().cutout_mark_mask.empty());
  EXPECT_TRUE(p.btn_process_mark->isEnabled());

  // A photo cropped again after the cutout (another size): the same.
  f.state.active().crop_region = test::two_tone_photo(100, 80);
  log.items.clear();
  p._process_marked_region();
  EXPECT_EQ(log.items.last(), QStringLiteral("status:标定区域处理失败"));

  // The reset drops the mark.
  log.items.clear();
  p._reset_mask();
  EXPECT_EQ(log.items, (QStringList{"mark:none", "changed"}));
  EXPECT_FALSE(p.btn_process_mark->isEnabled());
}

}  // namespace
}  // namespace tessaly
