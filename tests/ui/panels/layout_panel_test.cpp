#include "app/ui/panels/layout_panel.h"

#include "app/core/photo_state.h"
#include "app/platform/platform.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>

namespace tessaly {
namespace {

const cv::Scalar PHOTO_BLUE(200, 40, 20);
const QString NO_PHOTO = QStringLiteral("请先完成照片处理");
const QString COMPOSED = QStringLiteral("排版已生成（预览）");

QDateTime at(int h, int m, int s, int ms = 0) {
  return QDateTime(QDate(2026, 3, 5), QTime(h, m, s, ms));
}

QStringList texts(const QSignalSpy& spy) {
  QStringList out;
  for (const QList<QVariant>& args : spy) out << args[0].toString();
  return out;
}

// Copies of a solid blue photo on the sheet: blue connected areas.
int count_copies(const cv::Mat& sheet) {
  cv::Mat blue;
  cv::inRange(sheet, cv::Scalar(150, 0, 0), cv::Scalar(255, 90, 90), blue);
  cv::Mat labels;
  return cv::connectedComponents(blue, labels) - 1;
}

double mean_abs_diff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  return cv::mean(d).val[0];
}

// A panel on a photo state with one cropped solid photo of the given size,
// its archive in a temporary folder and a fixed clock.
class LayoutPanelTest : public ::testing::Test {
 protected:
  QTemporaryDir archive;
  ImageState state;
  std::unique_ptr<LayoutPanel> panel;
  std::unique_ptr<QSignalSpy> status;
  std::unique_ptr<QSignalSpy> previews;
  QDateTime now = at(10, 0, 0);

  void SetUp() override {
    setenv("TESSALY_ARCHIVE_ROOT", archive.filePath(QStringLiteral("证件照片存档")).toUtf8().constData(), 1);
    panel = std::make_unique<LayoutPanel>(state);
    panel->set_clock([this] { return now; });
    status = std::make_unique<QSignalSpy>(panel.get(), &LayoutPanel::status);
    previews = std::make_unique<QSignalSpy>(panel.get(), &LayoutPanel::preview);
  }
  void TearDown() override { unsetenv("TESSALY_ARCHIVE_ROOT"); }

  void give_photo(const PhotoSpec& spec, bool cropped = true) {
    const cv::Mat photo(420, 300, CV_8UC3, PHOTO_BLUE);
    state.set_original(photo);
    state.spec() = spec;
    if (cropped) state.cropped() = photo.clone();
  }
  cv::Mat last_preview() const { return previews->last()[0].value<cv::Mat>(); }
  QString day_folder(const QString& day) const {
    return QDir(archive.filePath(QStringLiteral("证件照片存档"))).filePath(day);
  }
};

const PhotoSpec ONE_INCH(QStringLiteral("一寸"), 25, 35);

TEST_F(LayoutPanelTest, BuildsWithTheDefaults) {
  EXPECT_EQ(panel->paper_combo->count(), 3);
  EXPECT_EQ(panel->paper_combo->currentText(), QStringLiteral("6寸 (102×152mm)"));
  EXPECT_EQ(panel->selected_paper().name(), QStringLiteral("6寸"));
  EXPECT_EQ(panel->spin_count->value(), 0);
  EXPECT_EQ(panel->spin_gap->value(), 4);
  EXPECT_TRUE(panel->chk_lines->isChecked() && panel->chk_hcenter->isChecked() && panel->chk_vcenter->isChecked());
  EXPECT_TRUE(state.draw_crop_lines);
  EXPECT_TRUE(panel->composed().empty());
  EXPECT_EQ(status->count() + previews->count(), 0);
}

TEST_F(LayoutPanelTest, SheetFigures) {
  give_photo(ONE_INCH);
  panel->_compose();
  EXPECT_EQ(texts(*status), QStringList{COMPOSED});
  ASSERT_EQ(previews->count(), 1);
  cv::Mat sheet = last_preview();
  EXPECT_EQ(sheet.cols, 1205);
  EXPECT_EQ(sheet.rows, 1795);
  EXPECT_EQ(count_copies(sheet), 9);

  // More copies than cells gives the grid; fewer gives that many.
  panel->spin_count->setValue(40);
  panel->_compose();
  EXPECT_EQ(count_copies(last_preview()), 9);
  panel->spin_count->setValue(4);
  panel->_compose();
  EXPECT_EQ(count_copies(last_preview()), 4);
}

TEST_F(LayoutPanelTest, PhotoThatCannotRenderKeepsTheEarlierSheet) {
  give_photo(ONE_INCH);
  panel->_compose();
  ASSERT_EQ(previews->count(), 1);
  // A cutout over a background picture the compositing refuses (grey).
  state.cutout() = cv::Mat(420, 300, CV_8UC4, cv::Scalar(1, 2, 3, 255));
  state.background_image() = cv::Mat(420, 300, CV_8UC1, cv::Scalar(9));
  panel->_compose();
  EXPECT_EQ(previews->count(), 1);
  EXPECT_TRUE(texts(*status).last().startsWith(QStringLiteral("排版失败: ")));
}

TEST_F(LayoutPanelTest, PhotoLargerThanPaper) {
  give_photo(PhotoSpec(QStringLiteral("大"), 100, 150));
  panel->_compose();
  EXPECT_EQ(texts(*status), QStringList{QStringLiteral("照片大于相纸，请选择更大的相纸规格")});
  EXPECT_EQ(previews->count(), 0);
  EXPECT_TRUE(panel->composed().empty());

  panel->spin_gap->setValue(0);
  panel->_compose();
  ASSERT_EQ(previews->count(), 1);
  EXPECT_EQ(count_copies(last_preview()), 1);
}

TEST_F(LayoutPanelTest, LandscapeAndUncroppedNotesComeFirst) {
  give_photo(PhotoSpec(QStringLiteral("横版"), 50, 35), /*cropped=*/false);
  panel->_compose();
  EXPECT_EQ(texts(*status),
            (QStringList{QStringLiteral("建议先裁切到证件照规格再排版"),
                         QStringLiteral("照片为横向，排版与打印已自动按横向处理（6寸 (152×102mm)）"), COMPOSED}));
  ASSERT_EQ(previews->count(), 1);
  EXPECT_EQ(last_preview().cols, 1795);
  EXPECT_EQ(last_preview().rows, 1205);
}

TEST_F(LayoutPanelTest, RecomposeRules) {
  // Before any sheet only the cut-line switch changes.
  panel->chk_lines->setChecked(false);
  EXPECT_FALSE(state.draw_crop_lines);
  panel->chk_hcenter->setChecked(false);
  panel->set_time_watermark(QStringLiteral("2026年3月5日 10:00"));
  EXPECT_EQ(status->count() + previews->count(), 0);

  give_photo(ONE_INCH);
  panel->_compose();
  ASSERT_EQ(previews->count(), 1);
  const cv::Mat stamped = last_preview();

  // Paper, copies and gap wait for the next composition.
  panel->spin_gap->setValue(0);
  panel->paper_combo->setCurrentIndex(2);
  EXPECT_EQ(previews->count(), 1);

  panel->chk_vcenter->setChecked(false);
  ASSERT_EQ(previews->count(), 2);
  EXPECT_EQ(last_preview().cols, 2480);  // A4 now

  panel->set_time_watermark(QString());
  ASSERT_EQ(previews->count(), 3);
  panel->chk_lines->setChecked(true);
  EXPECT_TRUE(state.draw_crop_lines);
  ASSERT_EQ(previews->count(), 4);

  // With the slot emptied, a recomposition reports and keeps the last sheet.
  const cv::Mat kept = panel->composed();
  state.active().clear();
  status->clear();
  panel->set_time_watermark(QStringLiteral("x"));
  EXPECT_EQ(texts(*status), QStringList{NO_PHOTO});
  EXPECT_EQ(previews->count(), 4);
  EXPECT_EQ(panel->composed().data, kept.data);
  EXPECT_FALSE(stamped.empty());
}

TEST_F(LayoutPanelTest, TimeStampSettingsAreClamped) {
  panel->set_time_watermark(QStringLiteral("t"), 1.5, -2.0, 0.3, Rgb{12.7, 300, -5});
  EXPECT_EQ(panel->wm_text(), QStringLiteral("t"));
  EXPECT_DOUBLE_EQ(panel->wm_nx(), 1.0);
  EXPECT_DOUBLE_EQ(panel->wm_ny(), 0.0);
  EXPECT_DOUBLE_EQ(panel->wm_scale(), 0.15);
  EXPECT_DOUBLE_EQ(panel->wm_color().r, 12.0);
  panel->set_time_watermark(QStringLiteral(""), 0.5, 0.5, 0.001);
  EXPECT_TRUE(panel->wm_text().isNull());
  EXPECT_DOUBLE_EQ(panel->wm_scale(), 0.005);
}

// Typing sends one style per keystroke: the shown sheet follows once, after
// a short pause, carrying the last text.
TEST_F(LayoutPanelTest, TextOverlayRecomposesAfterAPause) {
  give_photo(ONE_INCH);
  panel->_compose();
  const cv::Mat plain = last_preview();
  previews->clear();

  TextOverlayStyle style;
  style.ny = 0.5;
  style.scale = 0.2;
  for (const char* typed : {"毕", "毕业", "毕业留", "毕业留影"}) {
    style.text = QString::fromUtf8(typed);
    panel->set_text_overlay(style);
  }
  EXPECT_EQ(previews->count(), 0);
  EXPECT_TRUE(panel->recompose_pending());
  EXPECT_EQ(panel->overlay_style()->text,
            QStringLiteral("毕业留影"));  // stored at once
  ASSERT_TRUE(previews->wait(5000));
  EXPECT_EQ(previews->count(), 1);
  const cv::Mat with_text = last_preview();
  EXPECT_EQ(cv::norm(with_text, panel->_build_composed(state.composite_layers()), cv::NORM_INF), 0.0);
  EXPECT_GT(mean_abs_diff(with_text, plain), 0.0);

  // An empty text clears the overlay.
  style.text = QString();
  panel->set_text_overlay(style);
  EXPECT_FALSE(panel->overlay_style().has_value());
  ASSERT_TRUE(previews->wait(5000));
  EXPECT_EQ(cv::norm(last_preview(), plain, cv::NORM_INF), 0.0);
}

TEST_F(LayoutPanelTest, ArchiveSaveNamesAndTheSixtySecondRule) {
  EXPECT_EQ(panel->_auto_save().status, ArchiveSave::Status::Empty);
  panel->_save();
  EXPECT_EQ(texts(*status).last(), NO_PHOTO);

  give_photo(ONE_INCH);
  now = at(23, 59, 30);
  panel->_save();
  const QString first = QDir::toNativeSeparators(QDir(day_folder("2026-03-05")).filePath("2359.jpg"));
  EXPECT_EQ(texts(*status).last(), QStringLiteral("已保存: ") + first);
  ASSERT_TRUE(QFile::exists(first));
  const cv::Mat saved = imread_unicode(first);
  EXPECT_EQ(saved.size(), cv::Size(300, 420));  // the single photo, not a sheet
  EXPECT_LT(mean_abs_diff(saved, cv::Mat(420, 300, CV_8UC3, PHOTO_BLUE)), 2.0);
  const double saved_at = panel->last_saved_at();
  EXPECT_DOUBLE_EQ(saved_at, static_cast<double>(now.toMSecsSinceEpoch()) / 1000.0);

  now = at(23, 59, 30).addMSecs(59900);
  panel->_save();
  EXPECT_EQ(texts(*status).last(), QStringLiteral("1 分钟内已保存过，本次跳过"));
  EXPECT_DOUBLE_EQ(panel->last_saved_at(), saved_at);

  now = at(23, 59, 30).addSecs(60);  // 00:00:30 the next day
  EXPECT_EQ(panel->_auto_save().path, QDir::toNativeSeparators(QDir(day_folder("2026-03-06")).filePath("0000.jpg")));

  // A clock set back is less than 60 s on: skipped.
  now = at(12, 0, 0);
  EXPECT_EQ(panel->_auto_save().status, ArchiveSave::Status::Skipped);
}

// The 60 seconds only keep the photo saved last from being saved again: a
// save within them writes any other finished photo at once.
TEST_F(LayoutPanelTest, SixtySecondRuleSkipsOnlyThePhotoSavedLast) {
  const cv::Mat blue(420, 300, CV_8UC3, PHOTO_BLUE);
  const cv::Mat green(420, 300, CV_8UC3, cv::Scalar(0, 200, 0));
  for (int slot : {0, 2}) state.set_original(blue, slot);
  state.set_original(green, 1);
  state.set_active(0);
  const struct {
    const char* step;
    std::function<void()> change;
    ArchiveSave::Status expected;
  } steps[] = {
      {"photo 1", [] {}, ArchiveSave::Status::Saved},
      {"photo 1 again", [] {}, ArchiveSave::Status::Skipped},
      {"photo 2", [&] { state.set_active(1); }, ArchiveSave::Status::Saved},
      {"photo 3, the same pixels as photo 1", [&] { state.set_active(2); }, ArchiveSave::Status::Saved},
      {"photo 3 again", [] {}, ArchiveSave::Status::Skipped},
      {"photo 3 after a colour change", [&] { state.color().brightness = 30; }, ArchiveSave::Status::Saved},
      {"photo 3 with a time stamp drawn", [&] { panel->set_time_watermark(QStringLiteral("2026.03.05")); },
       ArchiveSave::Status::Saved},
      {"photo 3 again", [] {}, ArchiveSave::Status::Skipped},
      {"back to photo 1", [&] { state.set_active(0); }, ArchiveSave::Status::Saved},
  };
  int second = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    s.change();
    now = at(10, 0, second += 5);
    EXPECT_EQ(panel->_auto_save().status, s.expected);
  }
  panel->_save();
  EXPECT_EQ(texts(*status).last(), QStringLiteral("1 分钟内已保存过，本次跳过"));
}

TEST_F(LayoutPanelTest, SameMinuteKeepsTheEarlierPhoto) {
  give_photo(ONE_INCH);
  now = at(9, 5, 10);
  const ArchiveSave a = panel->_auto_save();
  ASSERT_EQ(a.status, ArchiveSave::Status::Saved);
  const QByteArray first_bytes = [&] {
    QFile f(a.path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();

  // A second program run in the same minute (its own 60 s clock).
  LayoutPanel other(state);
  other.set_clock([] { return at(9, 5, 50); });
  state.cropped().setTo(cv::Scalar(0, 200, 0));
  EXPECT_EQ(other._auto_save().path, QDir::toNativeSeparators(QDir(day_folder("2026-03-05")).filePath("0905_1.jpg")));
  EXPECT_DOUBLE_EQ(other.last_saved_at(), static_cast<double>(at(9, 5, 50).toMSecsSinceEpoch()) / 1000.0);
  LayoutPanel third(state);
  third.set_clock([] { return at(9, 5, 59); });
  EXPECT_TRUE(third._auto_save().path.endsWith(QStringLiteral("0905_2.jpg")));

  QFile f(a.path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), first_bytes);
}

TEST_F(LayoutPanelTest, FolderThatCannotBeMadeIsAFailedSave) {
  give_photo(ONE_INCH);
  // The archive root is taken by a file: no day folder can be made there.
  const QString root = archive.filePath(QStringLiteral("证件照片存档"));
  {
    QFile blocker(root);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  panel->_save();
  EXPECT_EQ(texts(*status).last(), QStringLiteral("保存失败"));
  EXPECT_EQ(panel->last_saved_at(), 0.0);

  // The next press tries again at once.
  ASSERT_TRUE(QFile::remove(root));
  panel->_save();
  EXPECT_TRUE(texts(*status).last().startsWith(QStringLiteral("已保存: ")));
  const QStringList left = QDir(day_folder("2026-03-05")).entryList(QDir::Files);
  EXPECT_EQ(left, QStringList{QStringLiteral("1000.jpg")});  // no partial or temporary file
}

// A headless printing system: one printer that writes a PDF, a dialog that
// accepts or cancels, message boxes that are only recorded; with no printer,
// a PDF save dialog (unless `offers_pdf` is off) that answers `pdf_answer`.
struct FakePrinting {
  QTemporaryDir dir;
  QString pdf = dir.filePath(QStringLiteral("sheet.pdf"));
  QStringList names{QStringLiteral("测试打印机")};
  int dialog_result = QDialog::Accepted;
  int dialogs = 0;
  QStringList boxes;
  bool offers_pdf = true;
  QString pdf_answer;

  void install(LayoutPanel& panel) {
    PrintHooks h;
    h.printer_names = [this] { return names; };
    h.make_printer = [this] {
      auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
      p->setOutputFormat(QPrinter::PdfFormat);
      p->setOutputFileName(pdf);
      return p;
    };
    h.run_dialog = [this](QPrinter&, QWidget*) {
      ++dialogs;
      return dialog_result;
    };
    if (offers_pdf) h.choose_pdf_file = [this](QWidget*, const QString&) { return pdf_answer; };
    panel.set_print_hooks(h);
    PanelNotices n;
    n.information = [this](QWidget*, const QString& title, const QString& text) {
      boxes << QStringLiteral("information:") + title + QStringLiteral(":") + text;
    };
    n.warning = [this](QWidget*, const QString& title, const QString& text) {
      boxes << QStringLiteral("warning:") + title + QStringLiteral(":") + text;
    };
    panel.set_notices(n);
  }
};

TEST_F(LayoutPanelTest, PrintOutcomes) {
  FakePrinting sys;
  sys.install(*panel);

  panel->_print();  // no photo
  EXPECT_EQ(sys.boxes, QStringList{QStringLiteral("information:提示:请先完成照片处理再打印。")});
  EXPECT_EQ(status->count(), 0);
  EXPECT_EQ(sys.dialogs, 0);

  give_photo(ONE_INCH);
  sys.boxes.clear();
  sys.dialog_result = QDialog::Rejected;
  panel->_print();
  EXPECT_EQ(texts(*status), QStringList{QStringLiteral("已取消打印")});
  EXPECT_TRUE(sys.boxes.isEmpty());
  EXPECT_EQ(panel->last_saved_at(), 0.0);
  EXPECT_FALSE(QFileInfo::exists(day_folder("2026-03-05")));

  sys.names.clear();
  sys.offers_pdf = false;  // a system that sends the user to add a printer
  sys.install(*panel);
  panel->_print();
  const QString no_printer = platform::no_printer_hint();
  EXPECT_EQ(texts(*status).last(), no_printer);
  EXPECT_EQ(sys.boxes, QStringList{QStringLiteral("warning:打印:") + no_printer});
  EXPECT_EQ(panel->last_saved_at(), 0.0);
  EXPECT_TRUE(panel->composed().empty());  // printing keeps no sheet
  EXPECT_EQ(previews->count(), 0);
}

// With no printer listed, the sheet goes into the PDF file the user picks,
// and the message names that file.
TEST_F(LayoutPanelTest, WithoutAPrinterTheSheetBecomesAPdfFile) {
  FakePrinting sys;
  sys.install(*panel);
  sys.names.clear();
  sys.pdf_answer = sys.dir.filePath(QStringLiteral("排版.pdf"));
  give_photo(ONE_INCH);
  panel->_print();
  ASSERT_EQ(status->count(), 1);
  const QString text = texts(*status).last();
  EXPECT_TRUE(text.startsWith(QStringLiteral("已打印到文件：") + sys.pdf_answer + QStringLiteral("，已自动保存: ")))
      << text.toStdString();
  EXPECT_EQ(sys.dialogs, 0);
  EXPECT_TRUE(sys.boxes.isEmpty());
  QFile pdf(sys.pdf_answer);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  EXPECT_TRUE(pdf.read(5) == "%PDF-");
}

// A size given in pixels only has no printed size: composing and printing
// refuse it with the reason instead of a blank sheet reported as made or
// printed.
TEST_F(LayoutPanelTest, PixelOnlySizeIsRefusedWithItsReason) {
  FakePrinting sys;
  sys.install(*panel);
  give_photo(PhotoSpec(QStringLiteral("证件"), 0, 0, 300, std::make_pair(600, 600)));
  const QString reason =
      QStringLiteral("证件 (600×600px) 没有毫米尺寸，无法按实际大小排版打印，请选择带毫米尺寸的规格");

  panel->_compose();
  EXPECT_EQ(texts(*status), QStringList{reason});
  EXPECT_EQ(previews->count(), 0);
  EXPECT_TRUE(panel->composed().empty());

  panel->_print();
  EXPECT_EQ(texts(*status).last(), reason);
  EXPECT_EQ(sys.boxes, QStringList{QStringLiteral("warning:打印:") + reason});
  EXPECT_EQ(sys.dialogs, 0);
  EXPECT_FALSE(QFileInfo::exists(sys.pdf));
  EXPECT_EQ(panel->last_saved_at(), 0.0);  // nothing archived
}

// After a print the archive holds the photo that went onto the sheet: with
// the slot's pending rotation applied and the overlays drawn.
TEST_F(LayoutPanelTest, SuccessfulPrintSavesThePrintedPhoto) {
  FakePrinting sys;
  sys.install(*panel);
  give_photo(ONE_INCH);
  state.active().rotate_angle = 90.0;
  panel->set_time_watermark(QStringLiteral("2026年3月5日 10:00"), 0.9, 0.9, 0.05);
  TextOverlayStyle style;
  style.text = QStringLiteral("毕业留影");
  panel->set_text_overlay(style);

  panel->_print();
  ASSERT_EQ(status->count(), 1);
  const QString path = QDir::toNativeSeparators(QDir(day_folder("2026-03-05")).filePath("1000.jpg"));
  const QString text = texts(*status).last();
  EXPECT_TRUE(text.startsWith(QStringLiteral("已打印到文件：") + sys.pdf)) << text.toStdString();
  EXPECT_TRUE(text.endsWith(QStringLiteral("，已自动保存: ") + path)) << text.toStdString();
  EXPECT_GT(QFileInfo(sys.pdf).size(), 0);
  EXPECT_TRUE(sys.boxes.isEmpty());

  const cv::Mat expected = panel->_draw_overlays(state.composite_layers(cv::Mat(), true));
  const cv::Mat saved = imread_unicode(path);
  ASSERT_EQ(saved.size(), expected.size());
  EXPECT_EQ(saved.size(), cv::Size(420, 300));  // turned
  EXPECT_LT(mean_abs_diff(saved, expected), 3.0);
  EXPECT_GT(mean_abs_diff(expected, state.composite_layers(cv::Mat(), true)),
            0.5);  // overlays drawn

  // The 60 seconds are shared with the save button.
  now = now.addSecs(30);
  panel->_save();
  EXPECT_EQ(texts(*status).last(), QStringLiteral("1 分钟内已保存过，本次跳过"));
  panel->_print();
  EXPECT_TRUE(texts(*status).last().endsWith(QStringLiteral("（1 分钟内已保存过，自动保存跳过）")));
}

// A photo the render refuses (a cutout over a grey background picture) is a
// failed save and a print error, reported like the others; nothing escapes
// the button's handler.
TEST_F(LayoutPanelTest, PhotoThatCannotRenderFailsTheSaveAndThePrint) {
  FakePrinting sys;
  sys.install(*panel);
  give_photo(ONE_INCH);
  state.cutout() = cv::Mat(420, 300, CV_8UC4, cv::Scalar(1, 2, 3, 255));
  state.background_image() = cv::Mat(420, 300, CV_8UC1, cv::Scalar(9));

  EXPECT_NO_THROW(panel->_save());
  EXPECT_EQ(texts(*status).last(), QStringLiteral("保存失败"));
  EXPECT_EQ(panel->last_saved_at(), 0.0);

  EXPECT_NO_THROW(panel->_print());
  const QString text = texts(*status).last();
  EXPECT_TRUE(text.startsWith(QStringLiteral("打印出错："))) << text.toStdString();
  EXPECT_EQ(sys.boxes, QStringList{QStringLiteral("warning:打印:") + text});
  EXPECT_EQ(sys.dialogs, 0);
  EXPECT_FALSE(QFileInfo::exists(day_folder("2026-03-05")));
}

TEST_F(LayoutPanelTest, FailedAutoSaveAfterPrint) {
  FakePrinting sys;
  sys.install(*panel);
  give_photo(ONE_INCH);
  QFile blocker(archive.filePath(QStringLiteral("证件照片存档")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  panel->_print();
  EXPECT_TRUE(texts(*status).last().endsWith(QStringLiteral("，照片自动保存失败")));
  EXPECT_GT(QFileInfo(sys.pdf).size(), 0);  // the print went out all the same
}

}  // namespace
}  // namespace tessaly
