/*
 * Tests save_ico by parsing the file it writes: a 6-byte header, one 16-byte little-endian
 * directory entry per requested size, then the PNG images packed back to back in the same order.
 * The image is cropped to its centre square before scaling. Invalid arguments must return false
 * without creating or changing any file, while an unsupported channel count throws.
 */
#include "app/utils/icon_writer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <stdexcept>

namespace tessaly {
namespace {

QByteArray read_all(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

quint16 u16(const QByteArray& d, int at) {
  return qFromLittleEndian<quint16>(d.constData() + at);
}
quint32 u32(const QByteArray& d, int at) {
  return qFromLittleEndian<quint32>(d.constData() + at);
}

// Each pixel tells its column: blue = x mod 256, green = 100 * (x / 256), red = y.
cv::Mat coded_image(int w, int h) {
  cv::Mat img(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.at<cv::Vec3b>(y, x) = cv::Vec3b(x % 256, 100 * (x / 256), y);
  return img;
}

TEST(IconWriter, HeaderDirectoryAndImages) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("图标.ico"));
  ASSERT_TRUE(save_ico(path, coded_image(120, 90), {64, 16, 256, 64}));
  const QByteArray d = read_all(path);
  // 54 bytes is the 6-byte header plus three 16-byte directory entries.
  ASSERT_GE(d.size(), 54);
  // The final count is 3, so the duplicate 64 is written once and the sizes come out ascending.
  EXPECT_EQ(d.left(6), QByteArray::fromHex("000001000300"));

  const int sizes[] = {16, 64, 256};
  quint32 expected_offset = 54;
  for (int i = 0; i < 3; ++i) {
    const int e = 6 + 16 * i;
    SCOPED_TRACE(sizes[i]);
    // The width and height fields are single bytes, so 256 is stored as 0.
    const int stored = sizes[i] == 256 ? 0 : sizes[i];
    EXPECT_EQ(static_cast<quint8>(d[e]), stored);
    EXPECT_EQ(static_cast<quint8>(d[e + 1]), stored);
    EXPECT_EQ(d[e + 2], 0);
    EXPECT_EQ(d[e + 3], 0);
    // Colour planes 1 and 32 bits per pixel in every entry.
    EXPECT_EQ(u16(d, e + 4), 1);
    EXPECT_EQ(u16(d, e + 6), 32);
    const quint32 length = u32(d, e + 8), offset = u32(d, e + 12);
    EXPECT_EQ(offset, expected_offset);
    ASSERT_LE(offset + length, static_cast<quint32>(d.size()));
    const QImage png = QImage::fromData(d.mid(offset, length), "PNG");
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), QSize(sizes[i], sizes[i]));
    // Each image must start where the previous one ends, and the last one must end at the end of
    // the file.
    expected_offset = offset + length;
  }
  EXPECT_EQ(expected_offset, static_cast<quint32>(d.size()));
}

TEST(IconWriter, CentreSquareAndInputKinds) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("a.ico"));
  struct Case {
    int w, h, first_x, last_x;
  };
  // The centre crop of a 300- or 301-wide image starts at column 50 (integer division of the extra
  // width by two). Because the crop is already 200 wide, no scaling happens and the output columns
  // map exactly to source columns 50 to 249.
  for (const Case& c : {Case{301, 200, 50, 249}, Case{300, 200, 50, 249}}) {
    ASSERT_TRUE(save_ico(path, coded_image(c.w, c.h), {200}));
    const QByteArray d = read_all(path);
    // A single entry puts its image at offset 6 + 16 = 22.
    ASSERT_EQ(u32(d, 6 + 12), 22u);
    // In RGB, red carries the row (7) and blue carries the source column.
    const QImage png = QImage::fromData(d.mid(22), "PNG").convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(png.size(), QSize(200, 200));
    EXPECT_EQ(png.pixelColor(0, 7), QColor(7, 0, c.first_x)) << c.w;
    EXPECT_EQ(png.pixelColor(199, 7), QColor(7, 0, c.last_x)) << c.w;
  }

  // A 10 × 10 grey image is enlarged to 256; BGRA passes too.
  ASSERT_TRUE(save_ico(path, cv::Mat(10, 10, CV_8UC1, cv::Scalar(90)), {256}));
  QImage big = QImage::fromData(read_all(path).mid(22), "PNG");
  EXPECT_EQ(big.size(), QSize(256, 256));
  // A uniform image keeps its grey level when enlarged.
  EXPECT_EQ(qGray(big.pixel(128, 128)), 90);
  EXPECT_TRUE(save_ico(path, cv::Mat(20, 30, CV_8UC4, cv::Scalar(1, 2, 3, 255)), {16, 32}));

  // A two-channel input throws, whereas the other invalid inputs only return false.
  EXPECT_THROW(save_ico(path, cv::Mat(10, 10, CV_8UC2), {16}), std::invalid_argument);
}

TEST(IconWriter, RefusalsLeaveTheDiskAlone) {
  QTemporaryDir dir;
  const QString fresh = dir.filePath(QStringLiteral("new.ico"));
  const cv::Mat img = coded_image(40, 40);
  EXPECT_FALSE(save_ico(fresh, img, {}));
  EXPECT_FALSE(save_ico(fresh, img, {16, 0}));
  EXPECT_FALSE(save_ico(fresh, img, {16, 257}));
  EXPECT_FALSE(save_ico(fresh, cv::Mat(), {16}));
  // None of the refusals above creates the file.
  EXPECT_FALSE(QFile::exists(fresh));

  EXPECT_FALSE(save_ico(dir.filePath(QStringLiteral("missing/x.ico")), img, {16}));

  // A refused write keeps an earlier icon whole; nothing is left beside it.
  const QString kept = dir.filePath(QStringLiteral("kept.ico"));
  ASSERT_TRUE(save_ico(kept, img, {16}));
  const QByteArray before = read_all(kept);
  EXPECT_FALSE(save_ico(kept, img, {300}));
  EXPECT_EQ(read_all(kept), before);
  // No temporary file is left beside the kept icon.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("kept.ico")});
}

}  // namespace
}  // namespace tessaly
