#include "app/ui/main_window/main_window.h"

#include "app/constants.h"
#include "app/core/photo_state.h"
#include "app/core/sheet.h"
#include "app/ui/image_view/image_view.h"
#include "app/ui/panels/auto_panel.h"
#include "app/ui/panels/background_panel/background_panel.h"
#include "app/ui/panels/beautify_panel.h"
#include "app/ui/panels/color_panel.h"
#include "app/ui/panels/crop_panel.h"
#include "app/ui/panels/layout_panel.h"
#include "app/ui/panels/text_panel.h"
#include "app/ui/panels/widgets.h"
#include "app/ui/upload_grid.h"
#include "support/temp_home.h"
#include "support/testdata.h"
#include "ui/panels/cutout_fixture.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QWheelEvent>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

using namespace tessaly;

namespace {

cv::Mat noise(int w, int h) {
  cv::Mat m(h, w, CV_8UC3);
  cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255));
  return m;
}

const PhotoSpec& spec_named(const char* name) {
  for (const PhotoSpec& s : PHOTO_SPECS())
    if (s.name() == QString::fromUtf8(name)) return s;
  throw std::runtime_error(name);
}

// A window with its system seams replaced: the save dialog answers `save_answer`,
// the clock is fixed, links and dialogs are recorded; the archive lies in a
// temporary folder.
struct Harness {
  QTemporaryDir dir;
  QString save_answer;
  int save_dialogs = 0;
  QString save_start;  // where the last save dialog started
  QDateTime now{QDate(2026, 3, 5), QTime(9, 5)};
  QList<QUrl> opened;
  QStringList dialogs;  // window titles, with the text they showed
  int camera_dialogs = 0;
  std::unique_ptr<MainWindow> w;

  explicit Harness(const QString& archive_root = QString()) {
    qputenv("TESSALY_ARCHIVE_ROOT",
            (archive_root.isEmpty() ? dir.filePath(QStringLiteral("archive")) : archive_root).toUtf8());
    MainWindowHooks h;
    h.save_file_name = [this](QWidget*, const QString&, const QString& start, const QString&) {
      ++save_dialogs;
      save_start = start;
      return save_answer;
    };
    h.clock = [this] { return now; };
    h.open_url = [this](const QUrl& url) { opened << url; };
    h.run_dialog = [this](QDialog& d) {
      QString text;
      if (auto* b = d.findChild<QTextBrowser*>())
        text = b->toHtml();
      else if (auto* e = d.findChild<QTextEdit*>())
        text = e->toPlainText();
      dialogs << d.windowTitle() + QStringLiteral("\n") + text;
    };
    h.make_camera_dialog = [this](QWidget* parent) {
      ++camera_dialogs;
      return new QDialog(parent);
    };
    w = std::make_unique<MainWindow>(h);
  }
  ~Harness() { qunsetenv("TESSALY_ARCHIVE_ROOT"); }

  QString status() const { return w->_msg_label->text(); }
  QString day() const { return dir.filePath(QStringLiteral("archive/2026-03-05")); }
  void load(const cv::Mat& img, int slot = 0) {
    w->state.set_original(img, slot);
    w->_on_slot_imported(slot);
  }
};

}  // namespace

// ---- Construction.

TEST(MainWindow, StartsEmptyWithTitleReadyTextAndDisabledAdjustments) {
  Harness h;
  MainWindow& w = *h.w;
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Tessaly v1.1.9"));
  EXPECT_EQ(w.size(), QSize(1370, 810));
  EXPECT_EQ(h.status(), QStringLiteral("就绪 — 请先在【采集】导入或拍摄照片"));
  EXPECT_FALSE(w._copyright_label->text().isEmpty());
  EXPECT_FALSE(w.color_panel->isEnabled());
  EXPECT_FALSE(w.beautify_panel->isEnabled());
  EXPECT_EQ(w.upload_grid->width(), 180);
  EXPECT_EQ(w.view->text(), QStringLiteral("请导入或拍摄照片"));
  // The tool bar ends with the help action, pushed right by the gap.
  const QList<QAction*> actions = w.toolbar->actions();
  ASSERT_FALSE(actions.isEmpty());
  QStringList texts;
  for (QAction* a : actions)
    if (!a->text().isEmpty()) texts << a->text();
  EXPECT_EQ(texts, (QStringList{QStringLiteral("打开"), QStringLiteral("相机"), QStringLiteral("检查更新"),
                                QStringLiteral("帮助")}));
  EXPECT_EQ(w.act_check_update, actions[actions.size() - 2]);
  EXPECT_FALSE(actions.last()->icon().isNull());
  // The icon menu starts with 64x64 alone ticked.
  QList<int> ticked;
  for (auto it = w._ico_actions.cbegin(); it != w._ico_actions.cend(); ++it)
    if (it.value()->isChecked()) ticked << it.key();
  EXPECT_EQ(ticked, QList<int>{64});
}

// ---- Photo changes.

TEST(MainWindow, ImportSwitchAndDeleteReportAndFollowTheActiveSlot) {
  Harness h;
  MainWindow& w = *h.w;
  h.load(noise(60, 80), 0);
  EXPECT_EQ(h.status(), QStringLiteral("照片 1 已导入，可进行裁切"));
  EXPECT_TRUE(w.view->text().isEmpty());  // the placeholder gave way to the photo
  h.load(noise(50, 50), 1);

  w.state.do_crop();
  w._refresh();
  EXPECT_TRUE(w.color_panel->isEnabled());

  w._on_slot_deleted(0);  // not the active slot: only the status changes
  EXPECT_EQ(h.status(), QStringLiteral("照片 1 已删除"));
  EXPECT_TRUE(w.color_panel->isEnabled());

  w.upload_grid->cells[1]->cellDeleteRequested(1);  // the active one
  EXPECT_EQ(w.state.active_index, 1);
  EXPECT_FALSE(w.color_panel->isEnabled());
  EXPECT_EQ(w.view->text(), QStringLiteral("请导入或拍摄照片"));
}

TEST(MainWindow, CameraShotGoesToTheNextEmptySlotElseReplacesTheActiveOne) {
  Harness h;
  MainWindow& w = *h.w;
  h.load(noise(40, 40), 0);
  w.color_panel->s_bright->set_value(40);  // slot 1 has its own settings
  w._on_camera_captured(noise(64, 48));
  EXPECT_EQ(w.state.active_index, 1);
  EXPECT_EQ(h.status(), QStringLiteral("照片已导入到上传框 2，可进行裁切"));
  EXPECT_FALSE(w.upload_grid->cells[1]->is_empty());
  EXPECT_EQ(w.color_panel->s_bright->value(), 0);  // the panels follow the new slot

  for (int i = 2; i < 4; ++i) w._on_camera_captured(noise(10 + i, 10));
  w.upload_grid->cells[1]->cellClicked(1);
  w.state.active().color.contrast = 20;
  const cv::Mat shot = noise(33, 22);
  w._on_camera_captured(shot);
  EXPECT_EQ(w.state.active_index, 1);
  EXPECT_EQ(w.state.active().original.size(), shot.size());
  EXPECT_EQ(w.state.active().color.contrast, 0);
}

TEST(MainWindow, EveryCameraPressOpensItsOwnModelessDialog) {
  Harness h;
  MainWindow& w = *h.w;
  w._open_camera_dialog();
  w._open_camera_dialog();
  EXPECT_EQ(h.camera_dialogs, 2);
  const QList<QDialog*> open = w.findChildren<QDialog*>();
  ASSERT_EQ(open.size(), 2);
  for (QDialog* d : open) {
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(d->isModal());
  }
}

namespace {

// Gives the active slot a 一寸蓝底 result through the one-click panel, with
// quick stand-ins for the face, the crop rectangle and the cutout.
void one_click_blue(MainWindow& w) {
  w.state.face.angle = [](const cv::Mat&) { return std::nullopt; };
  w.auto_panel->set_crop_rect_function([](const cv::Mat& img, const PhotoSpec&) {
    return cv::Rect2d(img.cols * 0.25, img.rows * 0.25, img.cols * 0.5, img.rows * 0.5);
  });
  w.auto_panel->set_cutout_function(test::half_cutout);
  QSignalSpy done(w.auto_panel, &AutoPanel::cutout_done);
  for (QPushButton* b : w.auto_panel->btns)
    if (b->text() == QStringLiteral("一寸蓝底")) b->click();
  ASSERT_TRUE(done.count() == 1 || done.wait(5000));
}

}  // namespace

// Viewing another photo changes none: after a one-click result, a switch to
// another slot and back keeps the slot's cutout, background and masks, so the
// finished photo keeps the preset's exact colour (not whitened with the
// person). A change of the photo itself still drops them.
TEST(MainWindow, SlotSwitchKeepsTheFinishedPhotoAndPhotoChangesDropIt) {
  const struct {
    const char* road;
    std::function<void(MainWindow&)> run;
    bool keeps;
  } roads[] = {
      {"another slot and back",
       [](MainWindow& w) {
         w.upload_grid->cells[1]->cellClicked(1);
         w.upload_grid->cells[0]->cellClicked(0);
       },
       true},
      {"a click on the slot shown", [](MainWindow& w) { w.upload_grid->cells[0]->cellClicked(0); }, true},
      {"rotation", [](MainWindow& w) { w._on_rotate(90.0); }, false},
      {"mirror", [](MainWindow& w) { w._on_mirror(); }, false},
  };
  for (const auto& r : roads) {
    SCOPED_TRACE(r.road);
    Harness h;
    MainWindow& w = *h.w;
    h.load(noise(120, 160), 1);
    h.load(noise(120, 160), 0);
    one_click_blue(w);
    Slot& s = w.state.slot_list[0];
    s.cutout_mask = cv::Mat(s.cutout.size(), CV_8UC1, cv::Scalar(255));  // as a brush leaves it
    const cv::Mat finished = w.state.composite_layers();
    ASSERT_EQ(finished.at<cv::Vec3b>(0, 0), cv::Vec3b(219, 142, 67));  // the transparent corner
    r.run(w);
    ASSERT_EQ(w.state.active_index, 0);
    EXPECT_EQ(!s.cutout.empty(), r.keeps);
    EXPECT_EQ(s.background_color.has_value(), r.keeps);
    EXPECT_EQ(!s.cutout_mask.empty(), r.keeps);
    if (r.keeps) {
      EXPECT_TRUE(test::same_pixels(w.state.composite_layers(), finished));
    }
  }
}

// A patch the canvas cannot take (the picture is shown turned) makes the
// cutout panel recompose in full at once: its pending re-blend is dropped.
TEST(MainWindow, MaskPatchRefusedByTheCanvasEndsTheStrokeAtOnce) {
  Harness h;
  MainWindow& w = *h.w;
  w.show();
  h.load(noise(80, 60));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.view->repaint();  // the canvas keeps the scaled copy a patch is written into
  QTimer* reblend = w.background_panel->mask_flush_timer();
  const cv::Mat patch = noise(8, 8);

  reblend->start();
  w._on_mask_region_updated(patch, 4, 4);  // taken: the stroke goes on
  EXPECT_TRUE(reblend->isActive());

  w._on_rotate(5.0);
  reblend->start();
  w._on_mask_region_updated(patch, 4, 4);
  EXPECT_FALSE(reblend->isActive());
}

namespace tessaly {
// Reads the canvas's zoom and tool (the canvas names this class its test friend).
class ImageViewProbe {
 public:
  static double zoom(const ImageView& v) { return v._zoom; }
  // "none", "blemish" or "mask:" and the operation; "+crop" while the crop frame is on.
  static QString tool(const ImageView& v) {
    QString t = v._inpaint_mode ? QStringLiteral("blemish")
                : v._mask_mode  ? QStringLiteral("mask:") + v._mask_op
                                : QStringLiteral("none");
    if (v._crop_mode) t += QStringLiteral("+crop");
    return t;
  }
};
}  // namespace tessaly

// Which refreshes keep the canvas zoom and pan: the panels' edits, rotation
// and mirroring keep them while the picture keeps its size; crops, the
// one-click steps, slot switches, imports and camera shots fit it again.
TEST(MainWindow, RefreshRoadsKeepOrResetTheView) {
  Harness h;
  MainWindow& w = *h.w;
  w.show();
  h.load(noise(200, 300));
  w.state.do_crop();
  w._refresh();
  auto zoom_in = [&] {
    QWheelEvent wheel(QPointF(10, 10), w.view->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w.view, &wheel);
    ASSERT_NE(ImageViewProbe::zoom(*w.view), 1.0);
  };
  const struct {
    const char* road;
    std::function<void()> run;
    bool keeps;
  } roads[] = {
      {"colour panel", [&] { emit w.color_panel->changed(); }, true},
      {"retouch panel", [&] { emit w.beautify_panel->changed(); }, true},
      {"cutout panel", [&] { emit w.background_panel->changed(); }, true},
      {"crop panel", [&] { emit w.crop_panel->changed(); }, false},
      {"one-click panel", [&] { emit w.auto_panel->refresh(); }, false},
      {"slot switch", [&] { emit w.upload_grid->slot_activated(0); }, false},
      {"rotation dropping the crop (new size)", [&] { w._on_rotate(5.0); }, false},
      {"rotation", [&] { w._on_rotate(5.0); }, true},
      {"mirror", [&] { w._on_mirror(); }, true},
      {"camera shot of the same size", [&] { w._on_camera_captured(noise(200, 300)); }, false},
      {"import of the same size", [&] { h.load(noise(200, 300), 1); }, false},
  };
  for (const auto& r : roads) {
    zoom_in();
    r.run();
    EXPECT_EQ(ImageViewProbe::zoom(*w.view) != 1.0, r.keeps) << r.road;
  }
}

// Which window operations drop the cutout panel's cutout (its reset switches
// the canvas's mask brush off with size 0) and have the panels re-read the
// active slot; a slot switch only re-reads, panel edits and deleting another
// slot do neither.
TEST(MainWindow, PhotoChangesResetTheCutoutAndResyncThePanels) {
  Harness h;
  MainWindow& w = *h.w;
  h.load(noise(60, 80), 0);
  h.load(noise(60, 80), 1);
  const struct {
    const char* road;
    std::function<void()> run;
    bool resets_cutout;
    bool resyncs;
  } roads[] = {
      {"slot switch", [&] { emit w.upload_grid->slot_activated(1); }, false, true},
      {"rotation", [&] { w._on_rotate(90.0); }, true, true},
      {"mirror", [&] { w._on_mirror(); }, true, true},
      {"cutout done", [&] { emit w.background_panel->cutout_done(); }, false, true},
      {"one-click cutout done", [&] { emit w.auto_panel->cutout_done(); }, false, true},
      {"colour panel edit", [&] { emit w.color_panel->changed(); }, false, false},
      {"crop panel change", [&] { emit w.crop_panel->changed(); }, false, false},
      {"deletion of another slot", [&] { w._on_slot_deleted(0); }, false, false},
  };
  for (const auto& r : roads) {
    w.state.active().color.brightness = 0;
    w.color_panel->sync_from_state();
    w.state.active().color.brightness = 25;  // written behind the panel's back
    QSignalSpy brush(w.background_panel, &BackgroundPanel::mask_brush_toggled);
    r.run();
    const bool reset = brush.count() == 1 && brush[0] == QVariantList{false, QStringLiteral("add"), 0};
    EXPECT_EQ(reset, r.resets_cutout) << r.road;
    EXPECT_EQ(w.color_panel->s_bright->value() == 25, r.resyncs) << r.road;
  }
}

namespace {

// What the buttons show beside what the canvas does: the canvas's tool, the
// ticked tool buttons, and whether the cutout panel's controls (brushes, size,
// background) are enabled.
std::string tools_shown(MainWindow& w) {
  const BackgroundPanel& bp = *w.background_panel;
  const std::pair<const char*, QAbstractButton*> buttons[] = {{"污点修复", w.beautify_panel->btn_inpaint},
                                                              {"加回", bp.btn_add_brush},
                                                              {"擦除", bp.btn_erase_brush},
                                                              {"+标定", bp.btn_mark_add_brush},
                                                              {"-标定", bp.btn_mark_erase_brush},
                                                              {"手动裁切", w.crop_panel->btn_manual}};
  QStringList ticked;
  for (const auto& [name, b] : buttons)
    if (b->isChecked()) ticked << QString::fromUtf8(name);
  const QWidget* controls[] = {bp.btn_add_brush,     bp.btn_erase_brush, bp.btn_mark_add_brush, bp.btn_mark_erase_brush,
                               bp.brush_size_slider, bp.btn_apply_color, bp.btn_custom};
  int enabled = 0;
  for (const QWidget* c : controls) enabled += c->isEnabled() ? 1 : 0;
  const QString state = enabled == 0   ? QStringLiteral("off")
                        : enabled == 7 ? QStringLiteral("on")
                                       : QStringLiteral("mixed");
  return QStringLiteral("canvas %1 | ticked %2 | cutout controls %3")
      .arg(ImageViewProbe::tool(*w.view), ticked.isEmpty() ? QStringLiteral("-") : ticked.join(QLatin1Char(',')), state)
      .toStdString();
}

}  // namespace

// One rule for the tool buttons: each shows exactly the canvas's tool, and the
// cutout panel's controls are enabled only while its cutout is the one the
// slot shown holds, from the moment the slot changes (not at the next stroke).
TEST(MainWindow, ToolButtonsShowTheCanvasToolAndFollowTheSlot) {
  using Steps = std::function<void(MainWindow&)>;
  const auto click = [](QAbstractButton* b) { b->click(); };
  const std::string idle_with_cutout = "canvas none | ticked - | cutout controls on";
  const std::string idle_without_cutout = "canvas none | ticked - | cutout controls off";
  const struct {
    const char* steps;
    Steps run;
    std::string shown;
  } cases[] = {
      {"blemish, 加回 on and off",
       [&](MainWindow& w) {
         click(w.beautify_panel->btn_inpaint);
         click(w.background_panel->btn_add_brush);
         click(w.background_panel->btn_add_brush);
       },
       idle_with_cutout},
      {"加回, blemish",
       [&](MainWindow& w) {
         click(w.background_panel->btn_add_brush);
         click(w.beautify_panel->btn_inpaint);
       },
       "canvas blemish | ticked 污点修复 | cutout controls on"},
      {"擦除, blemish on and off",
       [&](MainWindow& w) {
         click(w.background_panel->btn_erase_brush);
         click(w.beautify_panel->btn_inpaint);
         click(w.beautify_panel->btn_inpaint);
       },
       idle_with_cutout},
      {"blemish, +标定",
       [&](MainWindow& w) {
         click(w.beautify_panel->btn_inpaint);
         click(w.background_panel->btn_mark_add_brush);
       },
       "canvas mask:mark-add | ticked +标定 | cutout controls on"},
      {"manual crop mode, 加回",
       [&](MainWindow& w) {
         click(w.crop_panel->btn_manual);
         click(w.background_panel->btn_add_brush);
       },
       "canvas mask:add+crop | ticked 加回,手动裁切 | cutout controls on"},
      {"加回, a one-click result",
       [&](MainWindow& w) {
         click(w.background_panel->btn_add_brush);
         one_click_blue(w);
       },
       idle_without_cutout},
      {"擦除, a manual crop",
       [&](MainWindow& w) {
         click(w.background_panel->btn_erase_brush);
         click(w.crop_panel->btn_manual);
         emit w.view->crop_confirmed(0.1, 0.1, 0.6, 0.6);
       },
       idle_without_cutout},
      {"+标定, straightening",
       [&](MainWindow& w) {
         click(w.background_panel->btn_mark_add_brush);
         w.state.face.angle = [](const cv::Mat&) { return std::optional<double>(5.0); };
         click(w.crop_panel->btn_straighten);
       },
       idle_without_cutout},
      {"加回, another photo size",
       [&](MainWindow& w) {
         click(w.background_panel->btn_add_brush);
         w.crop_panel->spec_combo->setCurrentIndex(w.crop_panel->spec_combo->currentIndex() + 1);
       },
       idle_without_cutout},
      {"加回, another slot",
       [&](MainWindow& w) {
         click(w.background_panel->btn_add_brush);
         w.upload_grid->cells[1]->cellClicked(1);
       },
       idle_without_cutout},
      {"加回, a click on the slot shown",
       [&](MainWindow& w) {
         click(w.background_panel->btn_add_brush);
         w.upload_grid->cells[0]->cellClicked(0);
       },
       "canvas mask:add | ticked 加回 | cutout controls on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    Harness h;
    MainWindow& w = *h.w;
    h.load(noise(120, 160), 1);
    h.load(noise(120, 160), 0);
    w.state.do_crop();
    w._refresh();
    w.background_panel->set_cutout_function(test::half_cutout);
    QSignalSpy cut(w.background_panel, &BackgroundPanel::changed);
    click(w.background_panel->btn_cutout);
    ASSERT_TRUE(cut.wait(5000));
    ASSERT_EQ(tools_shown(w), idle_with_cutout);
    c.run(w);
    EXPECT_EQ(tools_shown(w), c.shown);
  }
}

// A size change and a manual crop keep dropping the slot's work, and now say
// so in the status line; one that drops nothing leaves the status line alone.
TEST(MainWindow, SizeChangeAndManualCropSayWhatTheyDropped) {
  using Steps = std::function<void(MainWindow&)>;
  const Steps crop = [](MainWindow& w) {
    w.state.do_crop();
    w._refresh();
  };
  const Steps blemish = [&](MainWindow& w) {
    crop(w);
    w.state.active().beautify.blemish_mask = cv::Mat(w.state.active().cropped.size(), CV_8UC1, cv::Scalar(0));
    w.state.active().beautify.blemish_mask(cv::Rect(2, 2, 4, 4)).setTo(255);
  };
  const Steps to_two_inch = [](MainWindow& w) {
    w.crop_panel->spec_combo->setCurrentIndex(w.crop_panel->spec_combo->findText(spec_named("二寸").label()));
  };
  const Steps manual_crop = [](MainWindow& w) {
    w.crop_panel->btn_manual->click();
    emit w.view->crop_confirmed(0.1, 0.1, 0.6, 0.6);
  };
  const QString untouched = QStringLiteral("照片 1 已导入，可进行裁切");
  const struct {
    const char* road;
    Steps before;
    Steps run;
    QString status;
  } cases[] = {
      {"another size after a one-click result", one_click_blue, to_two_inch,
       QStringLiteral("已更换为 二寸，裁切、抠图与背景已清除，请重新处理")},
      {"another size after a crop", crop, to_two_inch, QStringLiteral("已更换为 二寸，裁切已清除，请重新处理")},
      {"another size after blemish strokes", blemish, to_two_inch,
       QStringLiteral("已更换为 二寸，裁切与污点修复已清除，请重新处理")},
      {"another size of an untouched photo", [](MainWindow&) {}, to_two_inch, untouched},
      {"a manual crop after a one-click result", one_click_blue, manual_crop,
       QStringLiteral("已手动裁切，抠图与背景已清除，请重新处理")},
      {"a manual crop after blemish strokes", blemish, manual_crop,
       QStringLiteral("已手动裁切，污点修复已清除，请重新处理")},
      {"a manual crop of a cropped photo", crop, manual_crop, untouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    Harness h;
    MainWindow& w = *h.w;
    h.load(noise(120, 160));
    c.before(w);
    w._status(untouched);
    c.run(w);
    EXPECT_EQ(h.status(), c.status);
    const Slot& s = w.state.active();
    EXPECT_TRUE(s.cutout.empty() && !s.background_color && s.beautify.blemish_mask.empty());  // dropped as before
  }
}

// With no photo the crop buttons say why they do nothing, and change nothing:
// no refresh, no crop frame on the canvas, 手动裁切 not left ticked.
TEST(MainWindow, CropButtonsWithoutAPhotoSayWhyAndChangeNothing) {
  const struct {
    const char* button;
    QPushButton* CropPanel::*field;
  } buttons[] = {
      {"自动倾斜校正", &CropPanel::btn_straighten},
      {"自动裁切", &CropPanel::btn_auto},
      {"手动裁切", &CropPanel::btn_manual},
  };
  const struct {
    const char* photos;
    std::function<void(Harness&)> prepare;
  } starts[] = {
      {"no photo at all", [](Harness&) {}},
      {"the photo shown deleted, another slot holds one",
       [](Harness& h) {
         h.load(noise(60, 80), 1);
         h.load(noise(60, 80), 0);
         h.w->upload_grid->cells[0]->cellDeleteRequested(0);
       }},
  };
  for (const auto& start : starts)
    for (const auto& b : buttons) {
      SCOPED_TRACE(std::string(start.photos) + ", " + b.button);
      Harness h;
      MainWindow& w = *h.w;
      start.prepare(h);
      ASSERT_FALSE(w.state.active().has_image());
      QSignalSpy changed(w.crop_panel, &CropPanel::changed);
      QSignalSpy manual(w.crop_panel, &CropPanel::manual_toggled);
      (w.crop_panel->*b.field)->click();
      EXPECT_EQ(h.status(), QStringLiteral("请先导入或拍摄照片，再") + QString::fromUtf8(b.button));
      EXPECT_EQ(changed.count() + manual.count(), 0);
      EXPECT_FALSE(w.crop_panel->btn_manual->isChecked());
      EXPECT_EQ(w.crop_panel->btn_manual->text(), CropPanel::MANUAL_OFF_TEXT);
      EXPECT_EQ(ImageViewProbe::tool(*w.view), QStringLiteral("none"));
      EXPECT_EQ(w.state.active().rotate_angle, 0.0);
    }
}

TEST(MainWindow, RotationStatusShowsTheAccumulatedSignedAngle) {
  Harness h;
  MainWindow& w = *h.w;
  w._on_rotate(90.0);  // nothing to turn: nothing happens
  EXPECT_EQ(h.status(), MainWindow::READY_TEXT);
  h.load(noise(40, 30));
  const struct {
    double delta;
    const char* text;
  } steps[] = {{90.0, "已旋转 +90.0°（累计），请重新裁切"},
               {90.0, "已旋转 +180.0°（累计），请重新裁切"},
               {-185.0, "已旋转 -5.0°（累计），请重新裁切"},
               {5.0, "已旋转 +0.0°（累计），请重新裁切"}};
  for (const auto& s : steps) {
    w._on_rotate(s.delta);
    EXPECT_EQ(h.status(), QString::fromUtf8(s.text));
  }
  w._on_mirror();
  EXPECT_EQ(h.status(), QStringLiteral("已水平镜像（左右翻转），请重新裁切"));
}

// ---- Document JPEG.

TEST(MainWindow, DocumentJpegRefusesWithoutFixedPixelsOrPhoto) {
  Harness h;
  MainWindow& w = *h.w;
  w._save_id_photo();  // 一寸 has no fixed pixel size, even with no photo
  EXPECT_EQ(h.status(), QStringLiteral("当前规格无需专用导出，请用『保存当前图片』"));
  w.state.spec() = spec_named("身份证");
  w._save_id_photo();
  EXPECT_EQ(h.status(), QStringLiteral("没有可导出的图片"));
  EXPECT_EQ(h.save_dialogs, 0);
}

TEST(MainWindow, DocumentJpegWritesThePrescribedPixelsAndReportsTheSize) {
  Harness h;
  MainWindow& w = *h.w;
  h.load(noise(300, 400));
  w.state.spec() = spec_named("身份证");
  w.state.active().rotate_angle = 30.0;

  // Cancelled: nothing written, the pending rotation stays.
  {
    test::TempHome home;
    const QString desktop = home.make_folder(QStringLiteral("Desktop"));
    w._save_id_photo();
    // It starts where the import dialog does, not in the working folder.
    EXPECT_EQ(h.save_start, QDir(desktop).filePath(QStringLiteral("身份证.jpg")));
  }
  EXPECT_EQ(h.save_dialogs, 1);
  EXPECT_EQ(w.state.active().rotate_angle, 30.0);

  h.save_answer = h.dir.filePath(QStringLiteral("id"));  // written as typed, no extension added
  w._save_id_photo();
  QFile file(h.save_answer);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  const cv::Mat back = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_COLOR);
  EXPECT_EQ(back.size(), cv::Size(358, 441));
  const double kb = bytes.size() / 1024.0;
  EXPECT_GE(kb, 20.0);
  EXPECT_LE(kb, 50.0);
  EXPECT_EQ(h.status(), QStringLiteral("已导出优待证照片: ") + h.save_answer + QStringLiteral("  (") +
                            QString::number(kb, 'f', 1) + QStringLiteral(" KB, 符合 20k-50k)"));
  EXPECT_EQ(w.state.active().rotate_angle, 30.0);
}

// A flat photo stays under 20 KB at every quality: the text gives the size and
// does not claim the window was met.
TEST(MainWindow, DocumentJpegOutsideTheWindowSaysSo) {
  Harness h;
  MainWindow& w = *h.w;
  h.load(cv::Mat(400, 300, CV_8UC3, cv::Scalar(200, 180, 160)));
  w.state.spec() = spec_named("社保卡");
  h.save_answer = h.dir.filePath(QStringLiteral("card.jpg"));
  w._save_id_photo();
  const qint64 size = QFileInfo(h.save_answer).size();
  ASSERT_GT(size, 0);
  ASSERT_LT(size, 20 * 1024);
  EXPECT_EQ(h.status(), QStringLiteral("已导出优待证照片: ") + h.save_answer + QStringLiteral("  (") +
                            QString::number(size / 1024.0, 'f', 1) + QStringLiteral(" KB, 未达到 20k-50k 要求)"));
}

TEST(MainWindow, DocumentJpegThatCannotBeWrittenReportsFailureAndKeepsTheOldFile) {
  Harness h;
  MainWindow& w = *h.w;
  h.load(noise(100, 120));
  w.state.spec() = spec_named("身份证");
  h.save_answer = h.dir.filePath(QStringLiteral("no/such/folder/id.jpg"));
  w._save_id_photo();
  EXPECT_EQ(h.status(), QStringLiteral("导出失败"));
  EXPECT_FALSE(QFileInfo::exists(h.save_answer));
}

// ---- Icon export.

TEST(MainWindow, IconExportNamesFilesByMinuteWithACounter) {
  Harness h;
  MainWindow& w = *h.w;
  h.load(noise(120, 160));
  for (int i = 0; i < 3; ++i) w._export_ico();
  EXPECT_TRUE(QFileInfo(h.day() + QStringLiteral("/0905.ico")).isFile());
  EXPECT_TRUE(QFileInfo(h.day() + QStringLiteral("/0905_1.ico")).isFile());
  EXPECT_TRUE(QFileInfo(h.day() + QStringLiteral("/0905_2.ico")).isFile());
  EXPECT_EQ(h.status(), QStringLiteral("已生成 ICO 图标: ") +
                            QDir::toNativeSeparators(h.day() + QStringLiteral("/0905_2.ico")) +
                            QStringLiteral("（分辨率: 64x64）"));

  // A gap is filled first; a folder of the wanted name counts as taken.
  QFile::remove(h.day() + QStringLiteral("/0905_1.ico"));
  QDir(h.day()).mkdir(QStringLiteral("0905_1.ico"));
  w._ico_actions[256]->setChecked(true);
  w._ico_actions[16]->setChecked(true);
  w._export_ico();
  EXPECT_EQ(h.status(), QStringLiteral("已生成 ICO 图标: ") +
                            QDir::toNativeSeparators(h.day() + QStringLiteral("/0905_3.ico")) +
                            QStringLiteral("（分辨率: 16x16、64x64、256x256）"));
  h.now = QDateTime(QDate(2026, 3, 5), QTime(0, 7));
  w._export_ico();
  EXPECT_TRUE(QFileInfo(h.day() + QStringLiteral("/0007.ico")).isFile());
}

TEST(MainWindow, IconExportRefusals) {
  QTemporaryDir blocked;
  QFile file(blocked.filePath(QStringLiteral("file")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  Harness h(blocked.filePath(QStringLiteral("file/archive")));  // a folder cannot be made under a file
  MainWindow& w = *h.w;

  for (QAction* a : w._ico_actions) a->setChecked(false);
  w._export_ico();
  EXPECT_EQ(h.status(), QStringLiteral("请先勾选至少一个图标分辨率"));
  w._ico_actions[64]->setChecked(true);
  w._export_ico();
  EXPECT_EQ(h.status(), QStringLiteral("没有可导出的图片"));
  h.load(noise(64, 64));
  w._export_ico();
  EXPECT_EQ(h.status(), QStringLiteral("生成 ICO 图标失败"));
}

TEST(MainWindow, IconExportKeepsThePendingRotationAndDrawsTheStamp) {
  Harness h;
  MainWindow& w = *h.w;
  h.load(cv::Mat(256, 256, CV_8UC3, cv::Scalar(40, 40, 40)));
  w.state.active().rotate_angle = 12.0;
  w.text_panel->chk_time_watermark->setChecked(true);
  w._ico_actions[256]->setChecked(true);
  w._export_ico();
  EXPECT_EQ(w.state.active().rotate_angle, 12.0);
  const QString path = h.day() + QStringLiteral("/0905.ico");
  ASSERT_TRUE(QFileInfo(path).isFile());
  // The 256 entry is the last PNG of the file; the stamp lightens the corner.
  QFile ico(path);
  ASSERT_TRUE(ico.open(QIODevice::ReadOnly));
  const QByteArray all = ico.readAll();
  const int png = all.lastIndexOf(QByteArray("\x89PNG", 4));
  ASSERT_GE(png, 0);
  const QByteArray last = all.mid(png);
  const cv::Mat big = cv::imdecode(std::vector<uchar>(last.begin(), last.end()), cv::IMREAD_COLOR);
  ASSERT_EQ(big.size(), cv::Size(256, 256));
  double max_v = 0.0;
  cv::minMaxLoc(big(cv::Rect(128, 200, 128, 56)), nullptr, &max_v);
  EXPECT_GT(max_v, 200.0);
}

// ---- Help.

TEST(MainWindow, AboutLinksGoOnlyThroughTheWindow) {
  Harness h;
  MainWindow& w = *h.w;
  w._show_about();
  ASSERT_EQ(h.dialogs.size(), 1);
  EXPECT_TRUE(h.dialogs[0].startsWith(QStringLiteral("关于 Tessaly\n")));
  EXPECT_TRUE(h.dialogs[0].contains(QStringLiteral("OpenCV")));

  w._on_about_link(QUrl(QStringLiteral("LICENSE-USER")));
  ASSERT_EQ(h.dialogs.size(), 2);
  // The agreement rendered: headings, no Markdown marks.
  EXPECT_TRUE(h.dialogs[1].startsWith(QStringLiteral("用户许可协议与免责声明\n")));
  EXPECT_TRUE(h.dialogs[1].contains(QStringLiteral("Tessaly 用户许可协议与免责声明</")));
  EXPECT_TRUE(h.dialogs[1].contains(QStringLiteral("<h2")));
  for (const char* mark : {"# Tessaly", "## 1.", "- 所有照片"})
    EXPECT_FALSE(h.dialogs[1].contains(QString::fromUtf8(mark))) << mark;

  for (const char* link : {"file:///etc/passwd", "javascript:alert(1)", "LICENSE-USER.md", "ftp://example.com/"})
    w._on_about_link(QUrl(QString::fromLatin1(link)));
  w._on_about_link(QUrl(QStringLiteral("https://example.com/")));
  EXPECT_EQ(h.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/"))});
  EXPECT_EQ(h.dialogs.size(), 2);
}

// ---- The whole road, as a user takes it, with the real engine.

namespace {

// A poppler tool's standard output, or a failure when it is missing.
QString run_tool(const char* name, const QStringList& args) {
  const QString tool = QStandardPaths::findExecutable(QString::fromLatin1(name));
  if (tool.isEmpty()) {
    ADD_FAILURE() << name << " not found: install poppler-utils (./scripts/setup.sh --tests)";
    return QString();
  }
  QProcess p;
  p.start(tool, args);
  EXPECT_TRUE(p.waitForFinished(60000));
  return QString::fromUtf8(p.readAllStandardOutput());
}

// A printer that prints into the PDF file `pdf`, its dialog accepted at once.
PrintHooks pdf_printing(const QString& pdf) {
  PrintHooks hooks;
  hooks.printer_names = [] { return QStringList{QStringLiteral("PDF")}; };
  hooks.make_printer = [pdf] {
    auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
    p->setOutputFormat(QPrinter::PdfFormat);
    p->setOutputFileName(pdf);
    return p;
  };
  hooks.run_dialog = [](QPrinter&, QWidget*) { return int(QDialog::Accepted); };
  return hooks;
}

}  // namespace

TEST(MainWindowRoad, ImportOneClickComposePrintAndArchive) {
  Harness h;
  MainWindow& w = *h.w;
  const QString portrait = QString::fromStdString(test::testdata_path("portraits/astronaut.png"));
  w.upload_grid->set_file_chooser([&](QWidget*, const QString&, const QString&, const QString&) { return portrait; });

  // Import into slot 1 through its tile.
  QTest::mouseClick(w.upload_grid->cells[0], Qt::LeftButton);
  ASSERT_TRUE(w.state.slot_list[0].has_image());
  EXPECT_EQ(h.status(), QStringLiteral("照片 1 已导入，可进行裁切"));

  // One click: 一寸 on blue, the cutout in its worker.
  QPushButton* blue = nullptr;
  for (QPushButton* b : w.auto_panel->btns)
    if (b->text() == QStringLiteral("一寸蓝底")) blue = b;
  ASSERT_NE(blue, nullptr);
  QSignalSpy done(w.auto_panel, &AutoPanel::cutout_done);
  blue->click();
  ASSERT_TRUE(done.count() == 1 || done.wait(120000)) << h.status().toStdString();
  const Slot& slot = w.state.active();
  EXPECT_EQ(slot.spec.name(), QStringLiteral("一寸"));
  EXPECT_FALSE(slot.cropped.empty());
  ASSERT_TRUE(slot.background_color.has_value());
  EXPECT_TRUE(w.color_panel->isEnabled());  // the slot has its spec-sized crop now
  EXPECT_TRUE(w.view->text().isEmpty());

  // The sheet on 6寸, previewed on the canvas.
  LayoutPanel& sheet = *w.layout_panel;
  sheet.paper_combo->setCurrentIndex(sheet.paper_combo->findText(QStringLiteral("6寸"), Qt::MatchStartsWith));
  ASSERT_EQ(sheet.selected_paper().name(), QStringLiteral("6寸"));
  sheet.btn_compose->click();
  ASSERT_FALSE(sheet.composed().empty());

  // Print to a PDF through the panel's printing seam; the archive gets HHMM.jpg.
  const QString pdf = h.dir.filePath(QStringLiteral("sheet.pdf"));
  sheet.set_print_hooks(pdf_printing(pdf));
  sheet.set_clock([&] { return h.now; });
  sheet.btn_print->click();
  EXPECT_TRUE(h.status().contains(QStringLiteral("已自动保存"))) << h.status().toStdString();
  EXPECT_TRUE(QFileInfo(h.day() + QStringLiteral("/0905.jpg")).isFile());

  // The page is 6寸 (102 x 152 mm = 289.1 x 430.9 pt) and carries the photos:
  // blue backgrounds on white paper.
  const QString info = run_tool("pdfinfo", {pdf});
  EXPECT_TRUE(info.contains(QStringLiteral("Pages:           1"))) << info.toStdString();
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+) pts")).match(info);
  ASSERT_TRUE(m.hasMatch()) << info.toStdString();
  EXPECT_NEAR(m.captured(1).toDouble(), 102 / 25.4 * 72, 1.0);
  EXPECT_NEAR(m.captured(2).toDouble(), 152 / 25.4 * 72, 1.0);
  const QString prefix = h.dir.filePath(QStringLiteral("page"));
  run_tool("pdftoppm", {"-r", "50", "-png", "-singlefile", pdf, prefix});
  const cv::Mat page = cv::imread((prefix + QStringLiteral(".png")).toStdString(), cv::IMREAD_COLOR);
  ASSERT_FALSE(page.empty());
  const BGR blue_bg = *slot.background_color;
  cv::Mat near_blue;
  cv::inRange(page, cv::Scalar(blue_bg[0] - 40, blue_bg[1] - 40, blue_bg[2] - 40),
              cv::Scalar(blue_bg[0] + 40, blue_bg[1] + 40, blue_bg[2] + 40), near_blue);
  EXPECT_GT(cv::countNonZero(near_blue), page.total() / 10) << "no blue photo backgrounds on the page";
}

namespace {

// The project's astronaut as a tilted snapshot: a narrow head-and-shoulders
// frame with the head placed low (the top filled from the picture's own top
// row), turned by 9 degrees with the corners filled from the edge too, and
// its darkest colours lifted to 48 (the suit's black collar included), so
// that any black in a result was invented.
cv::Mat tilted_low_portrait() {
  const cv::Mat a = cv::imread(test::testdata_path("portraits/astronaut.png"), cv::IMREAD_COLOR);
  if (a.empty()) return a;
  cv::Mat low;
  cv::copyMakeBorder(a(cv::Rect(140, 0, 170, 300)), low, 150, 0, 0, 0, cv::BORDER_REPLICATE);
  low = cv::max(low, cv::Scalar::all(48));
  const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(low.cols / 2.0f, low.rows / 2.0f), 9.0, 1.0);
  cv::Mat out;
  cv::warpAffine(low, out, m, low.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return out;
}

// The longest run of black pixels (no channel above 24) along the four edges
// of `rect` in `img`.
int longest_black_edge_run(const cv::Mat& img, const cv::Rect& rect) {
  const cv::Mat r = img(rect);
  int longest = 0;
  for (const cv::Mat& edge :
       {cv::Mat(r.row(0)), cv::Mat(r.row(r.rows - 1)), cv::Mat(r.col(0).t()), cv::Mat(r.col(r.cols - 1).t())}) {
    int run = 0;
    for (int i = 0; i < edge.cols; ++i) {
      const cv::Vec3b p = edge.at<cv::Vec3b>(0, i);
      run = std::max({p[0], p[1], p[2]}) <= 24 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
  }
  return longest;
}

// The largest difference of any channel from `bgr` at the two top corners of
// `rect` in `img`: the mean of a 5 x 5 patch `inset` pixels inside each (the
// bottom corners of a head-and-shoulders photo are clothing).
int top_corner_difference(const cv::Mat& img, const cv::Rect& rect, const BGR& bgr, int inset) {
  int worst = 0;
  for (const int x : {rect.x + inset, rect.x + rect.width - inset - 5}) {
    const cv::Scalar mean = cv::mean(img(cv::Rect(x, rect.y + inset, 5, 5)));
    for (int c = 0; c < 3; ++c) worst = std::max(worst, int(std::lround(std::abs(mean[c] - bgr[c]))));
  }
  return worst;
}

}  // namespace

// A tilted snapshot with the head low: straightening turns it onto a larger
// canvas and the 一寸 frame reaches into the corners the turn leaves
// uncovered. The finished photo (after viewing another slot), the archive
// JPEG and the printed page carry no black along any edge, and the preset
// blue at the top corners.
TEST(MainWindowRoad, TiltedPortraitOneClickSaveAndPrintHaveNoBlackEdges) {
  Harness h;
  MainWindow& w = *h.w;
  const cv::Mat tilted = tilted_low_portrait();
  ASSERT_FALSE(tilted.empty());
  ASSERT_EQ(longest_black_edge_run(tilted, cv::Rect(0, 0, tilted.cols, tilted.rows)), 0);
  const QString portrait = h.dir.filePath(QStringLiteral("tilted.png"));
  ASSERT_TRUE(cv::imwrite(portrait.toStdString(), tilted));
  h.load(noise(120, 160), 1);
  w.upload_grid->set_file_chooser([&](QWidget*, const QString&, const QString&, const QString&) { return portrait; });
  QTest::mouseClick(w.upload_grid->cells[0], Qt::LeftButton);
  ASSERT_EQ(w.state.active_index, 0);

  QSignalSpy done(w.auto_panel, &AutoPanel::cutout_done);
  for (QPushButton* b : w.auto_panel->btns)
    if (b->text() == QStringLiteral("一寸蓝底")) b->click();
  ASSERT_TRUE(done.count() == 1 || done.wait(120000)) << h.status().toStdString();
  const BGR blue = *background_color(QStringLiteral("蓝色"));
  ASSERT_EQ(w.state.active().background_color, blue);

  // Another slot and back.
  w.upload_grid->cells[1]->cellClicked(1);
  w.upload_grid->cells[0]->cellClicked(0);
  ASSERT_EQ(w.state.active_index, 0);

  // The archive JPEG.
  LayoutPanel& sheet = *w.layout_panel;
  sheet.set_clock([&] { return h.now; });
  sheet.btn_save->click();
  const cv::Mat saved = cv::imread((h.day() + QStringLiteral("/0905.jpg")).toStdString(), cv::IMREAD_COLOR);
  ASSERT_FALSE(saved.empty()) << h.status().toStdString();
  const cv::Rect whole(0, 0, saved.cols, saved.rows);
  EXPECT_LT(longest_black_edge_run(saved, whole), 3);
  EXPECT_LE(top_corner_difference(saved, whole, blue, 0), 2);

  // Where the copies lie on the 6寸 sheet: the blocks that are neither the
  // white paper nor the grey cut lines.
  sheet.btn_compose->click();
  const cv::Mat& composed = sheet.composed();
  cv::Mat paper, lines, photos;
  cv::inRange(composed, cv::Scalar::all(255), cv::Scalar::all(255), paper);
  cv::inRange(composed, SHEET_LINE_COLOR, SHEET_LINE_COLOR, lines);
  cv::bitwise_not(paper | lines, photos);
  cv::Mat labels, boxes, centres;
  const int found = cv::connectedComponentsWithStats(photos, labels, boxes, centres);
  std::vector<cv::Rect> copies;
  for (int i = 1; i < found; ++i)
    if (boxes.at<int>(i, cv::CC_STAT_AREA) > 20000)
      copies.emplace_back(boxes.at<int>(i, cv::CC_STAT_LEFT), boxes.at<int>(i, cv::CC_STAT_TOP),
                          boxes.at<int>(i, cv::CC_STAT_WIDTH), boxes.at<int>(i, cv::CC_STAT_HEIGHT));
  ASSERT_EQ(copies.size(), 9u);

  // The printed page at 300 dpi, pixel for pixel the sheet.
  const QString pdf = h.dir.filePath(QStringLiteral("sheet.pdf"));
  sheet.set_print_hooks(pdf_printing(pdf));
  sheet.btn_print->click();
  ASSERT_TRUE(h.status().startsWith(QStringLiteral("已打印到文件：") + pdf)) << h.status().toStdString();
  const QString prefix = h.dir.filePath(QStringLiteral("page"));
  run_tool("pdftoppm", {"-r", "300", "-png", "-singlefile", pdf, prefix});
  const cv::Mat page = cv::imread((prefix + QStringLiteral(".png")).toStdString(), cv::IMREAD_COLOR);
  ASSERT_EQ(page.cols, 1205);
  ASSERT_NEAR(page.rows, 1795, 1);  // the page's 430.87 pt, rounded by the renderer
  for (const cv::Rect& at : copies) {
    SCOPED_TRACE(testing::Message() << "copy at " << at);
    EXPECT_EQ(at.size(), cv::Size(295, 413));
    // One pixel in from each side: the page's resampling may blend the copy's
    // outermost pixels with the white paper.
    const cv::Rect copy(at.x + 1, at.y + 1, at.width - 2, at.height - 2);
    EXPECT_LT(longest_black_edge_run(page, copy), 3);
    EXPECT_LE(top_corner_difference(page, copy, blue, 4), 2);
  }
}
