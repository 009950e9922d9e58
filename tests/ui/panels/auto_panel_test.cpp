/*
 * Tests AutoPanel's one-press presets. A preset straightens the photo, crops it to the preset's
 * spec and runs a cutout on a worker thread. It then composes a solid background and beautify
 * settings into the active slot. AutoFixture replaces the face-angle, cutout and crop-rectangle
 * functions with fixed ones and logs every status, refresh and cutout_done signal in order, so the
 * tests compare whole sequences. A run ends when the buttons come back on, which QTRY_VERIFY waits
 * for while it spins the event loop.
 */
#include "app/ui/panels/auto_panel.h"

#include "app/core/background/background.h"
#include "ui/panels/cutout_fixture.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace tessaly {
namespace {

// Fixed crop rectangle, the centred half of each side, whatever the spec: an image 400 wide and
// 300 high gives (100, 75, 200, 150).
cv::Rect2d middle_rect(const cv::Mat& img, const PhotoSpec&) {
  return cv::Rect2d(img.cols * 0.25, img.rows * 0.25, img.cols * 0.5, img.rows * 0.5);
}

struct AutoFixture {
  ImageState state;
  AutoPanel panel{state};
  QStringList log;
  AutoFixture() {
    state.set_original(test::two_tone_photo(400, 300));
    // No face angle is reported for any image.
    state.face.angle = [](const cv::Mat&) { return std::nullopt; };
    panel.set_cutout_function(test::half_cutout);
    panel.set_crop_rect_function(middle_rect);
    QObject::connect(&panel, &AutoPanel::status, [this](const QString& t) { log << "status:" + t; });
    QObject::connect(&panel, &AutoPanel::refresh, [this] { log << "refresh"; });
    QObject::connect(&panel, &AutoPanel::cutout_done, [this] { log << "cutout_done"; });
  }
  // True only when every preset button is enabled; a running preset disables them.
  bool buttons_enabled() const {
    for (QPushButton* b : panel.btns)
      if (!b->isEnabled()) return false;
    return true;
  }
};

TEST(AutoPanelTest, SixButtonsInTwoColumns) {
  ImageState state;
  AutoPanel p(state);
  ASSERT_EQ(p.btns.size(), 6u);
  auto* grid = p.findChild<QGridLayout*>();
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->itemAtPosition(1, 0)->widget()->property("text").toString(), QStringLiteral("一寸蓝底"));
  EXPECT_EQ(grid->itemAtPosition(2, 1)->widget()->property("text").toString(), QStringLiteral("二寸红底"));
  QSignalSpy st(&p, &AutoPanel::status);
  // With no photo loaded, the press gives exactly one status that asks for an import.
  p.btns[0]->click();
  ASSERT_EQ(st.count(), 1);
  EXPECT_EQ(st.at(0).at(0).toString(), QStringLiteral("请先在【采集】导入或拍摄照片"));
}

TEST(AutoPanelTest, PresetRoadEndsWithThePresetsSettings) {
  AutoFixture f;
  Slot& s = f.state.active();
  // Colour automatics are switched on beforehand, so the test can check that the preset switches
  // them off.
  s.color.auto_color = s.color.skin_correct = s.color.white_balance = true;
  f.panel.btns[1]->click();  // 一寸蓝底
  EXPECT_FALSE(f.buttons_enabled());
  // Straightening, refresh and the cutout start happen inside the click. The rest arrives only
  // after the worker finishes.
  EXPECT_EQ(f.log, (QStringList{"status:【一寸蓝底】开始：倾斜校正…", "refresh", "status:【一寸蓝底】抠图中…"}));
  EXPECT_EQ(s.spec.name(), QStringLiteral("一寸"));
  // A second press while the cutout runs is refused.
  f.panel._on_preset(QStringLiteral("二寸白底"));
  EXPECT_EQ(f.log.last(), QStringLiteral("status:正在处理上一张，请稍候…"));
  f.log.clear();
  QTRY_VERIFY(f.buttons_enabled());
  EXPECT_EQ(f.log, (QStringList{
                       "cutout_done", "refresh",
                       "status:【一寸蓝底】完成：已抠图换蓝色背景，美白 +3\n如需排版打印，请到【排版打印】面板生成"}));
  EXPECT_FALSE(s.color.auto_color || s.color.skin_correct || s.color.white_balance);
  EXPECT_EQ(s.beautify.white, 3.0);
  // The slot's blue background as BGR; the cutout's transparent corner shows it in
  // background_applied.
  EXPECT_EQ(s.background_color, (BGR{219, 142, 67}));
  EXPECT_EQ(s.background_applied.size(), s.crop_region.size());
  EXPECT_EQ(s.background_applied.at<cv::Vec3b>(0, 0), cv::Vec3b(219, 142, 67));  // transparent corner
  EXPECT_EQ(s.bg_name, QStringLiteral("蓝色"));
}

TEST(AutoPanelTest, FailureKeepsTheCrop) {
  AutoFixture f;
  // The cutout throws, so the run must end in a failure status.
  f.panel.set_cutout_function([](const cv::Mat&) -> cv::Mat { throw CutoutError("图片尺寸过小，无法进行算法抠图"); });
  f.panel.btns[0]->click();
  QTRY_VERIFY(f.buttons_enabled());
  EXPECT_EQ(f.log.last(), QStringLiteral("status:抠图失败: 图片尺寸过小，无法进行算法抠图"));
  EXPECT_FALSE(f.state.active().crop_region.empty());  // the crop stays
  EXPECT_TRUE(f.state.active().cutout.empty());
}

// A result whose photo changed while the cutout ran is not composed into the
// photo shown, and the status line says it was dropped and why.
TEST(AutoPanelTest, StaleResultsAreDroppedWithAWord) {
  // Each case changes the photo after the click but before the held cutout returns.
  const QString changed_text = QStringLiteral("【一寸红底】照片已更改，本次抠图结果已丢弃，请重新出片");
  const struct {
    const char* change;
    std::function<void(ImageState&)> run;
    QString status;
  } cases[] = {
      {"another slot shown", [](ImageState& s) { s.set_active(1); },
       QStringLiteral("【一寸红底】已切换到其他照片，照片 1 的抠图结果已丢弃，请重新出片")},
      {"manual crop", [](ImageState& s) { s.crop_region() = test::two_tone_photo(80, 100); }, changed_text},
      {"straightened", [](ImageState& s) { s.active().record_rotation(4.0); }, changed_text},
      {"size changed", [](ImageState& s) { s.reset_geometry(); }, changed_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    AutoFixture f;
    // The cutout waits on the semaphore until it is released, which keeps the run open while the
    // case makes its change.
    auto gate = std::make_shared<QSemaphore>();
    f.panel.set_cutout_function([gate](const cv::Mat& img) {
      gate->acquire();
      return test::half_cutout(img);
    });
    // A second slot, so that switching the shown slot is possible.
    f.state.set_original(test::two_tone_photo(120, 90), 1);
    f.state.set_active(0);
    f.panel.btns[2]->click();  // 一寸红底
    c.run(f.state);
    f.log.clear();
    gate->release();
    QTRY_VERIFY(f.buttons_enabled());
    // Only the drop message follows the release, with no refresh or cutout_done; the log was
    // cleared just before.
    EXPECT_EQ(f.log.join('\n').toStdString(), ("status:" + c.status).toStdString());
    EXPECT_TRUE(f.state.slot_list[0].cutout.empty());
    EXPECT_TRUE(f.state.slot_list[1].cutout.empty());
    EXPECT_EQ(f.state.slot_list[0].beautify.white, 0.0);
    EXPECT_EQ(f.state.slot_list[1].beautify.white, 0.0);
  }
}

// A failing crop step shows the error box and leaves the slot as it was,
// its pending rotation included.
TEST(AutoPanelTest, CropErrorLeavesTheSlotUntouched) {
  AutoFixture f;
  Slot& s = f.state.active();
  s.rotate_angle = 4.0;
  // An angle is found, so straightening would apply. The rotation must still be 4.0 after the crop
  // step fails.
  f.state.face.angle = [](const cv::Mat&) { return std::optional<double>(3.0); };
  f.panel.set_crop_rect_function(
      [](const cv::Mat&, const PhotoSpec&) -> cv::Rect2d { throw std::invalid_argument("bad size"); });
  QString title, text;
  // A zero-delay timer runs inside the modal box's event loop, reads the box and closes it;
  // without it the click would block.
  QTimer::singleShot(0, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      title = box->windowTitle();
      text = box->text();
      box->close();
    }
  });
  f.panel.btns[0]->click();
  EXPECT_EQ(title, QStringLiteral("自动裁切失败"));
  EXPECT_TRUE(text.startsWith(QStringLiteral("std::invalid_argument: bad size\n\n"))) << text.toStdString();
  EXPECT_EQ(s.rotate_angle, 4.0);
  EXPECT_TRUE(s.crop_region.empty());
  EXPECT_FALSE(f.log.contains("refresh"));
  EXPECT_TRUE(f.buttons_enabled());
}

}  // namespace
}  // namespace tessaly
