/*
 * Checks UploadGrid, a column of photo tiles over an ImageState: its empty look, the folder where
 * its import dialog opens, importing into a clicked slot, how imports convert pixel formats, the
 * refusal of unusable files, a cancelled dialog, the reset on double click, and deletion. The
 * Column fixture replaces the file dialog through set_file_chooser: it answers with a preset path
 * and records the titles and start folders asked for, so no real dialog opens. Images are written
 * with OpenCV into temporary folders, and the grid's effects are read back from the shared
 * ImageState.
 */
#include "app/ui/upload_grid.h"

#include "app/core/photo_state.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/imgcodecs.hpp>

using namespace tessaly;

namespace {

// A column whose import dialog answers with a fixed path and records its title.
struct Column {
  // state is declared before grid so that it is constructed first; members are built in
  // declaration order, and the grid is handed a live state.
  ImageState state;
  UploadGrid grid{state};
  QString answer;
  QStringList titles;
  QStringList folders;
  Column() {
    // The default empty answer acts as a cancelled dialog, which CancelledDialogChangesNothing
    // relies on.
    grid.set_file_chooser([this](QWidget*, const QString& title, const QString& folder, const QString&) {
      titles << title;
      folders << folder;
      return answer;
    });
  }
};

// Uniform random values from 0 up to 255 in every channel.
cv::Mat noise(int w, int h, int type) {
  cv::Mat m(h, w, type);
  cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255));
  return m;
}

// EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
QString write_image(const QTemporaryDir& dir, const char* name, const cv::Mat& img) {
  const QString path = dir.filePath(QString::fromLatin1(name));
  EXPECT_TRUE(cv::imwrite(path.toStdString(), img)) << name;
  return path;
}

}  // namespace

// Every tile starts empty, shows the upload prompt, uses the empty border and measures 165 × 165.
TEST(UploadGrid, StartsWithFourEmptyTilesAndNoActiveBorder) {
  Column c;
  ASSERT_EQ(c.grid.cells.size(), 4u);
  for (ThumbCell* cell : c.grid.cells) {
    EXPECT_TRUE(cell->is_empty());
    EXPECT_EQ(cell->text(), QStringLiteral("点击上传"));
    EXPECT_TRUE(cell->styleSheet().contains(ThumbCell::EMPTY_BORDER));
    EXPECT_EQ(cell->size(), QSize(165, 165));
  }
  EXPECT_TRUE(c.grid.cells[0]->is_active());  // active in the state, but drawn with the empty look
}

// Without a Desktop folder the dialog starts in an existing folder, never in
// a missing "Desktop" (whose name Qt's dialog would offer as the file name).
TEST(UploadGrid, ImportDialogStartsInAnExistingFolder) {
  // With no Desktop folder the start folder is the home itself. Once Desktop exists, the dialog
  // starts there.
  test::TempHome home;
  Column c;
  c.grid.import_to_slot(0);
  EXPECT_EQ(c.folders, QStringList{home.path()});
  const QString desktop = home.make_folder(QStringLiteral("Desktop"));
  c.grid.import_to_slot(0);
  EXPECT_EQ(c.folders.last(), desktop);
}

// Clicking tile 2 opens the dialog titled for slot 3, a one-based number, then imports into index
// 2, activates it and switches its border.
TEST(UploadGrid, ClickOnEmptyTileImportsIntoThatSlot) {
  QTemporaryDir dir;
  Column c;
  c.answer = write_image(dir, "wide.png", noise(400, 200, CV_8UC3));
  QSignalSpy imported(&c.grid, &UploadGrid::slot_import_requested);
  QTest::mouseClick(c.grid.cells[2], Qt::LeftButton);

  ASSERT_EQ(imported.count(), 1);
  EXPECT_EQ(imported[0][0].toInt(), 2);
  EXPECT_EQ(c.titles, QStringList{QStringLiteral("选择照片（插槽 3）")});
  EXPECT_EQ(c.state.active_index, 2);
  EXPECT_EQ(c.state.slot_list[2].original.size(), cv::Size(400, 200));
  EXPECT_FALSE(c.grid.cells[2]->is_empty());
  EXPECT_TRUE(c.grid.cells[2]->is_active());
  EXPECT_TRUE(c.grid.cells[2]->styleSheet().contains(ThumbCell::ACTIVE_BORDER));
  // A landscape thumbnail is 157 pixels wide.
  EXPECT_EQ(c.grid.cells[2]->pixmap().width(), 157);
  // The 400 × 200 picture keeps its aspect ratio: 157 × 200 / 400 = 78.5, which becomes 78.
  EXPECT_EQ(c.grid.cells[2]->pixmap().height(), 78);
}

// What the import stores for each kind of file: alpha dropped with the colours
// as stored, 16-bit scaled (not cut) to 8 bits, grey kept grey.
TEST(UploadGrid, ImportNormalisesPhotosToEightBitsWithoutAlpha) {
  QTemporaryDir dir;
  // Alpha is 0 everywhere, yet the stored colours stay (10, 20, 30) rather than being flattened to
  // white.
  cv::Mat bgra(10, 12, CV_8UC4, cv::Scalar(10, 20, 30, 0));
  // Scaling by 1/257 maps 65535 to 255 and 32896 to 128, while 0 stays 0.
  cv::Mat deep(10, 12, CV_16UC3, cv::Scalar(65535, 32896, 0));
  cv::Mat grey(10, 12, CV_8UC1, cv::Scalar(77));
  struct Case {
    const char* file;
    cv::Mat img;
    int type;
    cv::Scalar first_pixel;
  } cases[] = {
      {"alpha.png", bgra, CV_8UC3, cv::Scalar(10, 20, 30)},
      {"deep.png", deep, CV_8UC3, cv::Scalar(255, 128, 0)},
      {"grey.png", grey, CV_8UC1, cv::Scalar(77)},
  };
  for (const Case& k : cases) {
    Column c;
    c.answer = write_image(dir, k.file, k.img);
    c.grid.import_to_slot(0);
    const cv::Mat& stored = c.state.slot_list[0].original;
    ASSERT_FALSE(stored.empty()) << k.file;
    EXPECT_EQ(stored.type(), k.type) << k.file;
    // The first pixel is read as one value or as three, following the stored channel count.
    const cv::Scalar px =
        stored.channels() == 1
            ? cv::Scalar(stored.at<uchar>(0, 0))
            : cv::Scalar(stored.at<cv::Vec3b>(0, 0)[0], stored.at<cv::Vec3b>(0, 0)[1], stored.at<cv::Vec3b>(0, 0)[2]);
    EXPECT_EQ(px, k.first_pixel) << k.file;
  }
}

// Files that cannot become a photo change nothing and say why in the status line.
TEST(UploadGrid, UnusableFilesAreReportedAndChangeNothing) {
  // Three unusable inputs: bytes that are no picture, a 32-bit float TIFF, and a path with no
  // file.
  QTemporaryDir dir;
  QFile junk(dir.filePath(QStringLiteral("junk.png")));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write("not a picture");
  junk.close();
  const QString floating = write_image(dir, "float.tiff", cv::Mat(8, 8, CV_32FC3, cv::Scalar::all(0.5)));
  for (const QString& path : {junk.fileName(), floating, dir.filePath(QStringLiteral("missing.png"))}) {
    Column c;
    // Slot 1 already holds a photo and is active, so the test can show that a failed import leaves
    // both alone.
    c.state.set_original(noise(20, 20, CV_8UC3), 1);
    const cv::Mat before = c.state.slot_list[1].original;
    c.answer = path;
    QSignalSpy imported(&c.grid, &UploadGrid::slot_import_requested);
    QSignalSpy status(&c.grid, &UploadGrid::status);
    c.grid.import_to_slot(0);
    EXPECT_EQ(imported.count(), 0) << path.toStdString();
    ASSERT_EQ(status.count(), 1) << path.toStdString();
    EXPECT_TRUE(status[0][0].toString().startsWith(QStringLiteral("无法导入照片: "))) << path.toStdString();
    EXPECT_TRUE(c.state.slot_list[0].original.empty());
    EXPECT_EQ(c.state.active_index, 1);
    // Comparing data pointers shows that slot 1's matrix was not replaced, not merely left equal.
    EXPECT_EQ(c.state.slot_list[1].original.data, before.data);
  }
}

// The empty answer cancels the import into slot 3: no signal is sent, and slot 0 stays active.
TEST(UploadGrid, CancelledDialogChangesNothing) {
  Column c;
  QSignalSpy imported(&c.grid, &UploadGrid::slot_import_requested);
  QSignalSpy status(&c.grid, &UploadGrid::status);
  c.grid.import_to_slot(3);
  EXPECT_EQ(imported.count() + status.count(), 0);
  EXPECT_EQ(c.state.active_index, 0);
}

// Slot 1 gets a crop, a brightness change, a background name and a spec. The double click must
// clear the crop and colour edits and keep the photo, the spec and the background.
TEST(UploadGrid, DoubleClickActivatesAndResetsEditsKeepingSizeAndPhoto) {
  Column c;
  c.state.set_original(noise(30, 40, CV_8UC3), 1);
  c.state.set_active(0);
  c.grid.refresh_all();
  Slot& slot = c.state.slot_list[1];
  slot.cropped = noise(10, 10, CV_8UC3);
  slot.color.brightness = 30;
  slot.bg_name = QStringLiteral("红色");
  const PhotoSpec spec = PHOTO_SPECS()[1];
  slot.spec = spec;

  QSignalSpy activated(&c.grid, &UploadGrid::slot_activated);
  // A double click as the window system delivers it: press, release, press,
  // double click, release.
  ThumbCell* cell = c.grid.cells[1];
  QTest::mousePress(cell, Qt::LeftButton);
  QTest::mouseRelease(cell, Qt::LeftButton);
  QTest::mousePress(cell, Qt::LeftButton);
  // The double-click event is built by hand and sent synchronously between the presses and
  // releases.
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(10, 10), cell->mapToGlobal(QPointF(10, 10)), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(cell, &dbl);
  QTest::mouseRelease(cell, Qt::LeftButton);
  EXPECT_EQ(activated.count(), 3);  // two presses and the double click
  EXPECT_EQ(c.state.active_index, 1);
  EXPECT_TRUE(slot.cropped.empty());
  EXPECT_EQ(slot.color.brightness, 0);
  EXPECT_FALSE(slot.original.empty());
  EXPECT_EQ(slot.spec, spec);
  EXPECT_EQ(slot.bg_name, QStringLiteral("红色"));
}

// The delete request is emitted directly on the tile. The slot loses its image and returns to the
// upload prompt, but stays the active one.
TEST(UploadGrid, DeletingTheActiveSlotKeepsItActiveAndEmpty) {
  Column c;
  c.state.set_original(noise(30, 40, CV_8UC3), 2);
  c.grid.refresh_all();
  QSignalSpy deleted(&c.grid, &UploadGrid::slot_deleted);
  emit c.grid.cells[2]->cellDeleteRequested(2);
  ASSERT_EQ(deleted.count(), 1);
  EXPECT_EQ(c.state.active_index, 2);
  EXPECT_FALSE(c.state.slot_list[2].has_image());
  EXPECT_TRUE(c.grid.cells[2]->is_empty());
  EXPECT_EQ(c.grid.cells[2]->text(), QStringLiteral("点击上传"));
}
