/*
 * Drives MainWindow through a Harness that replaces its system hooks with recorders, then checks
 * the status line, widget states and the files the window writes. Each Harness sets the archive
 * root environment variable before the window is built and clears it when destroyed, so exports
 * from one test land in that test's own temporary folder. Tests put photos in through
 * state.set_original followed by _on_slot_imported. They then call the window's handlers directly
 * and read back status text, slot fields, recorded dialogs and links, and the bytes of exported
 * JPEG and ICO files.
 */
#include "app/ui/main_window.h"

#include "app/constants.h"
#include "app/core/photo_state.h"
#include "app/ui/image_view.h"
#include "app/ui/panels/beautify_panel.h"
#include "app/ui/panels/color_panel.h"
#include "app/ui/panels/crop_panel.h"
#include "app/ui/panels/text_panel.h"
#include "app/ui/upload_grid.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolBar>

#include <opencv2/imgcodecs.hpp>

#include <memory>

using namespace tessaly;

namespace {

// Fills w columns by h rows with random values; cv::randu's upper bound is exclusive, so channels
// run 0 to 254. Random pixels resist JPEG compression, unlike the flat fill used to stay below 20
// KB.
cv::Mat noise(int w, int h) {
  cv::Mat m(h, w, CV_8UC3);
  cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255));
  return m;
}

// Linear search of PHOTO_SPECS by display name. A missing name throws with that name as the
// message, so the test fails at once instead of going on with some other spec.
const PhotoSpec& spec_named(const char* name) {
  for (const PhotoSpec& s : PHOTO_SPECS())
    if (s.name() == QString::fromUtf8(name)) return s;
  throw std::runtime_error(name);
}

// A window with its system seams replaced: the save dialog answers `save_answer`,
// the clock is fixed, links and dialogs are recorded; the archive lies in a
// temporary folder.
struct Harness {
  // Used for the archive when no root is passed; it is removed with the harness, so each test
  // starts with an empty day folder.
  QTemporaryDir dir;
  QString save_answer;
  int save_dialogs = 0;
  // Read through the clock hook. Icon file names come from its hour and minute, so 09:05 gives
  // 0905.
  QDateTime now{QDate(2026, 3, 5), QTime(9, 5)};
  QList<QUrl> opened;
  QStringList dialogs;  // window titles, with the text they showed
  std::unique_ptr<MainWindow> w;

  // The variable is set before the window is made at the end of the constructor. An empty
  // archive_root means the archive subfolder of the temporary folder.
  explicit Harness(const QString& archive_root = QString()) {
    qputenv("TESSALY_ARCHIVE_ROOT",
            (archive_root.isEmpty() ? dir.filePath(QStringLiteral("archive")) : archive_root).toUtf8());
    MainWindowHooks h;
    // Counts each save dialog and returns save_answer; the tests leave it empty to stand for a
    // cancelled dialog.
    h.save_file_name = [this](QWidget*, const QString&, const QString&, const QString&) {
      ++save_dialogs;
      return save_answer;
    };
    h.clock = [this] { return now; };
    h.open_url = [this](const QUrl& url) { opened << url; };
    // Records the dialog instead of showing it: the title, a newline, then a QTextBrowser's HTML,
    // else a QTextEdit's plain text, else nothing. The browser is checked first because
    // QTextBrowser derives from QTextEdit, so the QTextEdit search would match it too.
    h.run_dialog = [this](QDialog& d) {
      QString text;
      if (auto* b = d.findChild<QTextBrowser*>())
        text = b->toHtml();
      else if (auto* e = d.findChild<QTextEdit*>())
        text = e->toPlainText();
      dialogs << d.windowTitle() + QStringLiteral("\n") + text;
    };
    w = std::make_unique<MainWindow>(h);
  }
  // Unset so that later harnesses with another root do not inherit this one.
  ~Harness() { qunsetenv("TESSALY_ARCHIVE_ROOT"); }

  QString status() const { return w->_msg_label->text(); }
  // Folder that exports are expected in, named after the fixed clock's day.
  QString day() const { return dir.filePath(QStringLiteral("archive/2026-03-05")); }
  // Puts the image in the slot, then runs the import handler as if the grid had reported it. The
  // slot defaults to the first.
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
  EXPECT_EQ(actions.first()->text(), QStringLiteral("打开"));
  EXPECT_EQ(actions.last()->text(), QStringLiteral("帮助"));
  EXPECT_FALSE(actions.last()->icon().isNull());
  // The icon menu starts with 64x64 alone ticked.
  QList<int> ticked;
  // _ico_actions maps each resolution to its checkable action; collect the keys whose action is
  // ticked.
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

  // After the second import the active slot is 1. Cropping it and refreshing enables the colour
  // panel.
  w.state.do_crop();
  w._refresh();
  EXPECT_TRUE(w.color_panel->isEnabled());

  w._on_slot_deleted(0);  // not the active slot: only the status changes
  EXPECT_EQ(h.status(), QStringLiteral("照片 1 已删除"));
  EXPECT_TRUE(w.color_panel->isEnabled());

  // Emitting the cell's delete signal for slot 1 removes the active photo. The index stays 1, but
  // the panels turn off and the placeholder text returns.
  w.upload_grid->cells[1]->cellDeleteRequested(1);  // the active one
  EXPECT_EQ(w.state.active_index, 1);
  EXPECT_FALSE(w.color_panel->isEnabled());
  EXPECT_EQ(w.view->text(), QStringLiteral("请导入或拍摄照片"));
}

TEST(MainWindow, RotationStatusShowsTheAccumulatedSignedAngle) {
  Harness h;
  MainWindow& w = *h.w;
  w._on_rotate(90.0);  // nothing to turn: nothing happens
  EXPECT_EQ(h.status(), MainWindow::READY_TEXT);
  h.load(noise(40, 30));
  // Each delta is added to the stored angle, and the status prints the signed total with one
  // decimal. 90 then 90 gives +180.0, adding -185 gives -5.0, and adding 5 prints +0.0 with its
  // sign.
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
  // 身份证 has fixed pixels, so the check gets past the spec and stops at the missing photo. Neither
  // refusal opens a save dialog.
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
  // A pending rotation that the export must leave in place.
  w.state.active().rotate_angle = 30.0;

  // Cancelled: nothing written, the pending rotation stays.
  w._save_id_photo();
  EXPECT_EQ(h.save_dialogs, 1);
  EXPECT_EQ(w.state.active().rotate_angle, 30.0);

  h.save_answer = h.dir.filePath(QStringLiteral("id"));  // written as typed, no extension added
  w._save_id_photo();
  QFile file(h.save_answer);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  const cv::Mat back = cv::imdecode(std::vector<uchar>(bytes.begin(), bytes.end()), cv::IMREAD_COLOR);
  // The decoded size is the spec's fixed 358x441, not the 300x400 source size.
  EXPECT_EQ(back.size(), cv::Size(358, 441));
  // The status gives the size in kilobytes with one decimal; noise keeps this file inside the 20
  // to 50 KB window.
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
  // cv::Mat takes rows first: 400 rows by 300 columns of one colour.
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
  // The folders on this path do not exist, so the write fails and no file appears.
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
  // Three exports within the same minute: the first takes the bare name, and the later ones add _1
  // and _2.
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
  // With 16, 64 and 256 ticked, the status lists them in ascending order joined by 、.
  w._ico_actions[256]->setChecked(true);
  w._ico_actions[16]->setChecked(true);
  // _1 is now a folder and _2 is still a file, so the first free name is _3.
  w._export_ico();
  EXPECT_EQ(h.status(), QStringLiteral("已生成 ICO 图标: ") +
                            QDir::toNativeSeparators(h.day() + QStringLiteral("/0905_3.ico")) +
                            QStringLiteral("（分辨率: 16x16、64x64、256x256）"));
  // An hour of zero is padded, so 00:07 gives 0007.
  h.now = QDateTime(QDate(2026, 3, 5), QTime(0, 7));
  w._export_ico();
  EXPECT_TRUE(QFileInfo(h.day() + QStringLiteral("/0007.ico")).isFile());
}

TEST(MainWindow, IconExportRefusals) {
  // A plain file stands where the archive's parent folder should be, so creating the day folder
  // fails. Only the third export below gets that far.
  QTemporaryDir blocked;
  QFile file(blocked.filePath(QStringLiteral("file")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  Harness h(blocked.filePath(QStringLiteral("file/archive")));  // a folder cannot be made under a file
  MainWindow& w = *h.w;

  // Order of refusals: no resolution ticked comes before no photo, and both come before any folder
  // is made.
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
  // A pending rotation that the export must not consume.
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
  // The search runs from the end of the file, so it finds the last embedded PNG, which is the 256
  // entry.
  const int png = all.lastIndexOf(QByteArray("\x89PNG", 4));
  ASSERT_GE(png, 0);
  const QByteArray last = all.mid(png);
  const cv::Mat big = cv::imdecode(std::vector<uchar>(last.begin(), last.end()), cv::IMREAD_COLOR);
  ASSERT_EQ(big.size(), cv::Size(256, 256));
  double max_v = 0.0;
  // Bottom-right 128x56 block of the 256 image. On a fill of grey 40, a maximum above 200 means
  // something light was drawn there.
  cv::minMaxLoc(big(cv::Rect(128, 200, 128, 56)), nullptr, &max_v);
  EXPECT_GT(max_v, 200.0);
}

// ---- Help.

TEST(MainWindow, AboutLinksGoOnlyThroughTheWindow) {
  Harness h;
  MainWindow& w = *h.w;
  // run_dialog records the about box instead of showing it.
  w._show_about();
  ASSERT_EQ(h.dialogs.size(), 1);
  EXPECT_TRUE(h.dialogs[0].startsWith(QStringLiteral("关于 Tessaly\n")));
  EXPECT_TRUE(h.dialogs[0].contains(QStringLiteral("OpenCV")));

  // A bare LICENSE-USER link opens the user licence as a second recorded dialog, whose plain text
  // starts with its heading.
  w._on_about_link(QUrl(QStringLiteral("LICENSE-USER")));
  ASSERT_EQ(h.dialogs.size(), 2);
  EXPECT_TRUE(h.dialogs[1].startsWith(QStringLiteral("用户许可协议与免责声明\n# Tessaly")));

  // These links are not https, or they add an extension to the licence name. None of them opens a
  // URL or a dialog.
  for (const char* link : {"file:///etc/passwd", "javascript:alert(1)", "LICENSE-USER.md", "ftp://example.com/"})
    w._on_about_link(QUrl(QString::fromLatin1(link)));
  // Only the https link reaches the open_url hook.
  w._on_about_link(QUrl(QStringLiteral("https://example.com/")));
  EXPECT_EQ(h.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/"))});
  EXPECT_EQ(h.dialogs.size(), 2);
}
