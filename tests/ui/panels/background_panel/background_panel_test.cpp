/*
 * Tests BackgroundPanel. The panel cuts the person out of the active slot on a worker thread,
 * composes the cutout over a solid colour, a gradient or a loaded picture into the slot, and
 * offers brush edits of the mask. PanelFixture and SignalLog come from the shared cutout fixture:
 * cut_out runs one cutout to the end, and the log turns status, cutout_done, mark, brush and
 * changed signals into strings. Several tests hold the cutout behind a semaphore to change the
 * photo mid-run and check that stale results are dropped. Two tests destroy the panel during a run
 * to check when the worker ends.
 */
#include "app/ui/panels/background_panel/background_panel.h"

#include "app/constants.h"
#include "app/core/background/background.h"
#include "ui/panels/cutout_fixture.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace tessaly {
namespace {

using test::PanelFixture;
using test::SignalLog;

using test::same_pixels;

TEST(BackgroundPanelTest, NewPanelOffersOnlyTheCutoutAndTheCombo) {
  ImageState state;
  BackgroundPanel p(state);
  EXPECT_TRUE(p.btn_cutout->isEnabled());
  EXPECT_TRUE(p.color_combo->isEnabled());
  // Every control that needs a cutout or a picture starts disabled; the class name identifies a
  // widget that fails the check.
  for (QWidget* w : std::initializer_list<QWidget*>{
           p.btn_apply_color, p.btn_custom, p.btn_bg_zoom_in, p.btn_bg_zoom_out, p.btn_bg_rotate_left,
           p.btn_bg_rotate_right, p.btn_add_brush, p.btn_erase_brush, p.btn_mark_add_brush, p.btn_mark_erase_brush,
           p.brush_size_slider, p.btn_process_mark, p.btn_reset_mask})
    EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
  EXPECT_EQ(p.brush_size_slider->value(), 20);
  EXPECT_EQ(p.brush_size_label->text(), QStringLiteral("20"));
  EXPECT_EQ(p.color_combo->currentText(), QStringLiteral("白色"));
  EXPECT_EQ(p.color_combo->count(), 9);
  EXPECT_EQ(p.color_combo->itemText(8), QStringLiteral("蓝白渐变"));
  EXPECT_EQ(p.bg_style_box->parent(), nullptr);  // the window places it
  EXPECT_EQ(p.btn_add_brush->text(), QStringLiteral("＋ 加回"));
}

TEST(BackgroundPanelTest, ResultSignalsInOrderAndComposesOnTheCombosColour) {
  PanelFixture f;
  // A mask left from an earlier cutout, which a new result must clear.
  f.state.active().cutout_mask = cv::Mat(3, 3, CV_8UC1);  // edits of an earlier cutout
  f.panel->color_combo->setCurrentText(QStringLiteral("红色"));
  SignalLog log(*f.panel);
  f.cut_out();
  // Exact order: the running notice, cutout_done, the mark mode reset, the finish notice, then
  // changed.
  EXPECT_EQ(log.items, (QStringList{"status:正在算法抠图，请稍候…", "cutout_done", "mark:none",
                                    "status:算法抠图完成，请选择背景", "changed"}));
  const Slot& s = f.state.active();
  EXPECT_TRUE(s.cutout_mask.empty());
  // Equal data pointers show the raw cutout was used as is, without a copy.
  EXPECT_EQ(s.cutout.data, f.panel->raw_cutout().data);  // no edits: the raw cutout itself
  // 红色 in the combo gives BGR (60, 60, 210).
  EXPECT_EQ(s.background_color, (BGR{60, 60, 210}));
  EXPECT_TRUE(same_pixels(s.background_applied, compose_solid(f.panel->raw_cutout(), BGR{60, 60, 210})));
  EXPECT_TRUE(f.panel->btn_cutout->isEnabled());
  EXPECT_TRUE(f.panel->btn_add_brush->isEnabled());
  // The worker deletes itself once its thread has ended.
  QTRY_VERIFY(f.panel->worker() == nullptr);
}

TEST(BackgroundPanelTest, CutoutSourceIsTheCropRegionLimitedTo1024) {
  ImageState state;
  BackgroundPanel p(state);
  QSignalSpy st(&p, &BackgroundPanel::status);
  // With no photo, the start refuses and leaves the button enabled.
  p._start_cutout();
  ASSERT_EQ(st.count(), 1);
  EXPECT_EQ(st.at(0).at(0).toString(), QStringLiteral("请先导入照片"));
  EXPECT_TRUE(p.btn_cutout->isEnabled());

  state.set_original(cv::Mat(2000, 3000, CV_8UC3, cv::Scalar::all(9)));
  // Without a crop, the original is scaled so its long side is 1024: 3000x2000 becomes 1024x683,
  // since 2000*1024/3000 = 682.7.
  EXPECT_EQ(p._base().size(), cv::Size(1024, 683));
  // Precedence: crop_region over cropped over the scaled original. A cropped picture smaller than
  // 1024 is used at its own size.
  state.active().cropped = cv::Mat(40, 30, CV_8UC3);
  EXPECT_EQ(p._base().size(), cv::Size(30, 40));
  state.active().crop_region = cv::Mat(80, 60, CV_8UC3);
  EXPECT_EQ(p._base().data, state.active().crop_region.data);
}

TEST(BackgroundPanelTest, FailureKeepsTheEarlierCutout) {
  PanelFixture f;
  f.cut_out();
  const cv::Mat earlier = f.state.active().background_applied;
  f.panel->set_cutout_function(
      [](const cv::Mat&) -> cv::Mat { throw CutoutError("未检测到人物前景，请确认照片中人物完整居中"); });
  QSignalSpy st(f.panel.get(), &BackgroundPanel::status);
  f.panel->_start_cutout();
  // Each run emits two statuses: the running notice, then the failure.
  QTRY_COMPARE(st.count(), 2);
  EXPECT_EQ(st.at(1).at(0).toString(), QStringLiteral("抠图失败: 未检测到人物前景，请确认照片中人物完整居中"));
  EXPECT_TRUE(f.panel->btn_cutout->isEnabled());
  EXPECT_EQ(f.state.active().background_applied.data, earlier.data);
  EXPECT_FALSE(f.panel->raw_cutout().empty());

  // An error without a message, and a result of the wrong shape.
  f.panel->set_cutout_function([](const cv::Mat&) -> cv::Mat { throw 7; });
  f.panel->_start_cutout();
  QTRY_COMPARE(st.count(), 4);
  EXPECT_EQ(st.at(3).at(0).toString(), QStringLiteral("抠图失败: "));
  // A four-channel 2x2 result is also reported as a failure.
  f.panel->set_cutout_function([](const cv::Mat&) { return cv::Mat(2, 2, CV_8UC4); });
  f.panel->_start_cutout();
  QTRY_COMPARE(st.count(), 6);
  EXPECT_TRUE(st.at(5).at(0).toString().startsWith(QStringLiteral("抠图失败: ")));
}

// A result for a photo that went meanwhile (reset_cutout), for a picture the
// slot no longer holds or for another slot is dropped, never composed into
// the photo now shown, and the status line says so instead of "running".
TEST(BackgroundPanelTest, StaleResultsAreDroppedWithAWord) {
  const QString changed_text = QStringLiteral("照片已更改，本次抠图结果已丢弃，请重新抠图");
  const struct {
    const char* change;
    std::function<void(ImageState&, BackgroundPanel&)> run;
    QString status;
  } cases[] = {
      {"another slot shown", [](ImageState& s, BackgroundPanel&) { s.set_active(1); },
       QStringLiteral("已切换到其他照片，照片 1 的抠图结果已丢弃，请重新抠图")},
      {"photo reset", [](ImageState&, BackgroundPanel& p) { p.reset_cutout(); }, changed_text},
      {"straightened", [](ImageState& s, BackgroundPanel&) { s.rotate_original(4.0); }, changed_text},
      {"new crop", [](ImageState& s, BackgroundPanel&) { s.crop_region() = test::two_tone_photo(80, 60); },
       changed_text},
      {"size changed", [](ImageState& s, BackgroundPanel&) { s.reset_geometry(); }, changed_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    PanelFixture f;
    // Slot 1 exists so that the first case can switch to it.
    f.state.set_original(test::two_tone_photo(90, 60), 1);
    f.state.set_active(0);
    f.state.crop_region() = test::two_tone_photo(90, 60);
    auto gate = std::make_shared<QSemaphore>();
    f.panel->set_cutout_function([gate](const cv::Mat& img) {
      gate->acquire();
      return test::half_cutout(img);
    });
    QSignalSpy changed(f.panel.get(), &BackgroundPanel::changed);
    QSignalSpy st(f.panel.get(), &BackgroundPanel::status);
    f.panel->_start_cutout();
    c.run(f.state, *f.panel);
    gate->release();
    QTRY_VERIFY(f.panel->btn_cutout->isEnabled());
    QTRY_VERIFY(f.panel->worker() == nullptr);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(f.panel->raw_cutout().empty());
    EXPECT_TRUE(f.state.slot_list[0].cutout.empty());
    EXPECT_TRUE(f.state.slot_list[1].cutout.empty());
    // The running notice, then the drop message; no changed signal is emitted.
    ASSERT_EQ(st.count(), 2);
    EXPECT_EQ(st.at(1).at(0).toString().toStdString(), c.status.toStdString());
  }
}

// Going away while a cutout runs: no result reaches the gone panel.
TEST(BackgroundPanelTest, PanelDestroyedWhileACutoutRuns) {
  ImageState state;
  state.set_original(test::two_tone_photo());
  auto panel = std::make_unique<BackgroundPanel>(state);
  panel->set_cutout_function([](const cv::Mat& img) {
    // The sleep keeps the worker busy while the panel is destroyed.
    QThread::msleep(200);
    return test::half_cutout(img);
  });
  panel->_start_cutout();
  QPointer<CutoutWorker> worker = panel->worker();
  ASSERT_TRUE(worker);
  panel.reset();
  // The QPointer turns null once the worker has deleted itself.
  QTRY_VERIFY(worker.isNull());
  EXPECT_TRUE(state.active().cutout.empty());
}

// A cutout still running at shut-down: the panel's destruction waits for it,
// so no worker thread is left running in a process that is tearing down the
// engine it uses. The destruction starts while the cutout is held at the gate.
TEST(BackgroundPanelTest, DestructionWaitsForARunningCutout) {
  ImageState state;
  state.set_original(test::two_tone_photo());
  auto panel = std::make_unique<BackgroundPanel>(state);
  auto gate = std::make_shared<QSemaphore>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  panel->set_cutout_function([gate, ended](const cv::Mat& img) {
    gate->acquire();
    cv::Mat out = test::half_cutout(img);
    ended->store(true);
    return out;
  });
  panel->_start_cutout();
  // The gate opens from another thread 200 ms later, while the main thread is inside the
  // destructor. If destruction did not wait, ended would still be false when it is read.
  std::thread opener([gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    gate->release();
  });
  panel.reset();
  const bool ended_before_destruction_returned = ended->load();
  opener.join();
  EXPECT_TRUE(ended_before_destruction_returned);
  EXPECT_TRUE(state.active().cutout.empty());
}

TEST(BackgroundPanelTest, GradientThenPictureThenColour) {
  PanelFixture f;
  f.cut_out();
  Slot& s = f.state.active();
  const cv::Size size = f.panel->raw_cutout().size();

  f.panel->color_combo->setCurrentText(QStringLiteral("蓝白渐变"));
  f.panel->_apply_bg();
  const cv::Mat gradient =
      make_gradient_bg(size.height, size.width, BGR{225, 152, 59}, BGR{252, 242, 232}, 0.2, 0.78, 0.5);
  EXPECT_TRUE(same_pixels(s.background_image, gradient));
  EXPECT_FALSE(s.background_color.has_value());
  EXPECT_EQ(f.panel->bg_full().data, s.background_image.data);
  EXPECT_FALSE(f.panel->btn_bg_zoom_in->isEnabled());

  // A 16-bit grey picture is taken as 8-bit colour.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("灰.png"));
  // 257*80 in 16 bits maps to 80 in 8 bits, since 65535/255 = 257.
  ASSERT_TRUE(cv::imwrite(path.toStdString(), cv::Mat(50, 100, CV_16UC1, cv::Scalar(257 * 80))));
  f.panel->_load_custom_bg(path);
  EXPECT_EQ(f.panel->custom_bg().type(), CV_8UC3);
  EXPECT_EQ(s.background_image.size(), size);
  // Row 75, column 100 of the picture after it is fitted to the cutout's size.
  EXPECT_EQ(s.background_image.at<cv::Vec3b>(75, 100), cv::Vec3b(80, 80, 80));
  EXPECT_FALSE(f.panel->gradient_name().has_value());
  for (QPushButton* b :
       {f.panel->btn_bg_zoom_in, f.panel->btn_bg_zoom_out, f.panel->btn_bg_rotate_left, f.panel->btn_bg_rotate_right})
    EXPECT_TRUE(b->isEnabled());

  // A file that holds no image changes nothing.
  const QString text = dir.filePath(QStringLiteral("x.png"));
  QFile t(text);
  ASSERT_TRUE(t.open(QIODevice::WriteOnly));
  t.write("not an image");
  t.close();
  QSignalSpy st(f.panel.get(), &BackgroundPanel::status);
  f.panel->_load_custom_bg(text);
  EXPECT_EQ(st.takeFirst().at(0).toString(), QStringLiteral("背景图读取失败"));
  // The earlier picture stays loaded.
  EXPECT_FALSE(f.panel->custom_bg().empty());

  f.panel->color_combo->setCurrentText(QStringLiteral("白色"));
  f.panel->_apply_bg();
  EXPECT_EQ(s.background_color, (BGR{255, 255, 255}));
  EXPECT_TRUE(s.background_image.empty());
  EXPECT_FALSE(f.panel->btn_bg_zoom_in->isEnabled());
}

TEST(BackgroundPanelTest, PictureZoomAndTurnSteps) {
  PanelFixture f;
  f.cut_out();
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("bg.png"));
  ASSERT_TRUE(cv::imwrite(path.toStdString(), test::two_tone_photo(120, 80)));
  f.panel->_load_custom_bg(path);
  QSignalSpy changed(f.panel.get(), &BackgroundPanel::changed);

  // Each zoom-in multiplies by 1.2, so eleven presses give 1.2^11 = 7.430083706879999. A twelfth
  // would give 8.916, which is clamped to 8.0.
  for (int i = 0; i < 11; ++i) f.panel->_on_bg_zoom_in();
  EXPECT_EQ(f.panel->custom_scale(), 7.430083706879999);
  f.panel->_on_bg_zoom_in();
  EXPECT_EQ(f.panel->custom_scale(), 8.0);
  f.panel->_on_bg_zoom_in();
  EXPECT_EQ(f.panel->custom_scale(), 8.0);
  EXPECT_EQ(changed.count(), 13);  // every press re-composes

  f.panel->_load_custom_bg(path);  // a new picture starts at 1.0
  // Zoom-out divides by 1.2, so eight presses give 0.2325680393613779. A ninth would give 0.1938,
  // which is clamped to 0.2.
  for (int i = 0; i < 8; ++i) f.panel->_on_bg_zoom_out();
  EXPECT_EQ(f.panel->custom_scale(), 0.2325680393613779);
  f.panel->_on_bg_zoom_out();
  EXPECT_EQ(f.panel->custom_scale(), 0.2);

  // Turns go one degree at a time and wrap into 0 to 360, so 0 turned right gives 359.
  f.panel->_on_bg_rotate_right();
  EXPECT_EQ(f.panel->custom_angle(), 359.0);
  f.panel->_on_bg_rotate_left();
  EXPECT_EQ(f.panel->custom_angle(), 0.0);
  EXPECT_EQ(f.state.active().background_image.size(), f.panel->raw_cutout().size());

  // Without a picture the buttons do nothing.
  f.panel->_apply_bg();
  const int before = changed.count();
  f.panel->_on_bg_zoom_in();
  f.panel->_on_bg_rotate_left();
  EXPECT_EQ(changed.count(), before);
}

// The gradient's name picked in the list but not applied: a re-composition
// keeps the colour the slot shows.
TEST(BackgroundPanelTest, UnappliedGradientNameKeepsTheShownColour) {
  PanelFixture f;
  f.panel->color_combo->setCurrentText(QStringLiteral("蓝色"));
  f.cut_out();
  f.panel->color_combo->setCurrentText(QStringLiteral("蓝白渐变"));
  // Finishing a stroke re-composes with the colour the slot shows, not the gradient named in the
  // combo.
  f.panel->finish_mask_stroke();
  EXPECT_EQ(f.state.active().background_color, (BGR{219, 142, 67}));
  // After a reset there is no shown colour: the default one.
  f.panel->reset_cutout();
  f.cut_out();
  EXPECT_FALSE(f.state.active().background_image.empty());  // the result applies the gradient
  f.panel->color_combo->setCurrentText(QStringLiteral("黑色"));
  f.panel->finish_mask_stroke();  // the gradient stays applied
  EXPECT_FALSE(f.state.active().background_color.has_value());
}

TEST(BackgroundPanelTest, ResetCutoutDropsTheLayersAndLeavesBrushMode) {
  PanelFixture f;
  f.cut_out();
  Slot& s = f.state.active();
  s.cutout_mask = cv::Mat(150, 200, CV_8UC1, cv::Scalar(1));
  const cv::Mat applied = s.background_applied;
  f.panel->btn_erase_brush->setChecked(true);
  SignalLog log(*f.panel);
  f.panel->reset_cutout();
  // Leaving erase mode emits off at the old size 20, then resets to add mode at size 0. A second
  // reset emits only that add-mode reset.
  EXPECT_EQ(log.items, (QStringList{"mark:none", "brush:off,erase,20", "brush:off,add,0"}));
  EXPECT_TRUE(s.cutout.empty() && s.cutout_mask.empty() && !s.background_color);
  // The composed picture already in the slot is kept.
  EXPECT_EQ(s.background_applied.data, applied.data);
  EXPECT_FALSE(f.panel->btn_apply_color->isEnabled());
  EXPECT_FALSE(f.panel->brush_size_slider->isEnabled());

  log.items.clear();
  f.panel->reset_cutout();
  EXPECT_EQ(log.items, (QStringList{"mark:none", "brush:off,add,0"}));
}

}  // namespace
}  // namespace tessaly
