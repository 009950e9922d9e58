/*
 * Checks the image helpers: conversions between OpenCV matrices and Qt images, Unicode-path
 * reading and writing with format and size checks, text overlays and time stamps drawn with Qt
 * fonts, and the document JPEG export, whose quality search aims for a byte range. The read tests
 * feed crafted and broken files to imread_unicode and expect an empty matrix with an error text;
 * the cases that could block run in a child process with a deadline. File-scope helpers write
 * bytes, measure drawn ink and script a fake JPEG encoder, so that the search's order of tries can
 * be checked without real encoding.
 */
#include "app/utils/cvimage.h"

#include "app/platform/fonts.h"
#include "app/utils/encoded_image.h"
#include "support/file_size_limit.h"
#include "support/in_child.h"
#include "support/tiff_declaring.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <chrono>
#include <stdexcept>

namespace tessaly {
namespace {

// ---- Conversion.

TEST(BgrToQImage, EmptyGivesNullImageAndPixmap) {
  // An empty matrix yields null results rather than an exception.
  EXPECT_TRUE(bgr_to_qimage(cv::Mat()).isNull());
  EXPECT_TRUE(bgr_to_qpixmap(cv::Mat()).isNull());
}

// Three channels become RGB888 with blue and red swapped, so the stored (10, 20, 30) reads back as
// qRgb(30, 20, 10). Four channels become RGBA8888 and one becomes Grayscale8.
TEST(BgrToQImage, ChannelOrderAndFormats) {
  cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(10, 20, 30));
  QImage q = bgr_to_qimage(bgr);
  ASSERT_EQ(q.format(), QImage::Format_RGB888);
  EXPECT_EQ(q.pixel(1, 1), qRgb(30, 20, 10));

  cv::Mat bgra(2, 3, CV_8UC4, cv::Scalar(10, 20, 30, 77));
  q = bgr_to_qimage(bgra);
  ASSERT_EQ(q.format(), QImage::Format_RGBA8888);
  // Raw bytes are read here, since pixel() would convert them to ARGB.
  const uchar* p = q.constScanLine(1);
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{30, 20, 10, 77}));

  cv::Mat grey(2, 3, CV_8UC1, cv::Scalar(99));
  q = bgr_to_qimage(grey);
  ASSERT_EQ(q.format(), QImage::Format_Grayscale8);
  EXPECT_EQ(q.constScanLine(1)[2], 99);
}

// A window into a larger matrix has gaps between its rows. The image must hold its own copy, so
// clearing big afterwards must leave q equal to the copy taken from a continuous clone.
TEST(BgrToQImage, OwnsItsPixelsAndHandlesRowGaps) {
  cv::Mat big(10, 10, CV_8UC3);
  cv::randu(big, 0, 256);
  cv::Mat window = big(cv::Rect(2, 3, 5, 4));  // rows with gaps
  ASSERT_FALSE(window.isContinuous());
  const QImage q = bgr_to_qimage(window);
  const QImage expected = bgr_to_qimage(window.clone());
  big.setTo(cv::Scalar(0, 0, 0));
  EXPECT_EQ(q, expected);
}

// Only 8-bit images with 1, 3 or 4 channels are accepted, and the message names the refused
// channel count. 16-bit and float depths are refused as well.
TEST(BgrToQImage, RefusesOtherChannelCountsAndDepths) {
  try {
    bgr_to_qimage(cv::Mat(2, 2, CV_8UC2));
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "不支持的通道数: 2");
  }
  EXPECT_THROW(bgr_to_qimage(cv::Mat(2, 2, CV_16UC3, cv::Scalar(1000, 2000, 3000))), std::invalid_argument);
  EXPECT_THROW(bgr_to_qimage(cv::Mat(2, 2, CV_32FC1)), std::invalid_argument);
  EXPECT_THROW(bgr_to_qpixmap(cv::Mat(2, 2, CV_16UC1)), std::invalid_argument);
}

// The canvas's one-pass conversion gives what converting bgr_to_qimage's
// picture to RGBA gives, for each channel count and for rows with gaps.
TEST(BgrToRgbaQImage, MatchesTheTwoStepConversion) {
  // Each accepted channel count is tried twice: the whole matrix, and a sub-window whose rows have
  // gaps.
  for (int type : {CV_8UC1, CV_8UC3, CV_8UC4}) {
    cv::Mat big(9, 11, type);
    cv::randu(big, 0, 256);
    for (const cv::Mat& img : {big, big(cv::Rect(2, 3, 5, 4))}) {
      const QImage q = bgr_to_rgba_qimage(img);
      ASSERT_EQ(q.format(), QImage::Format_RGBA8888);
      EXPECT_EQ(q, bgr_to_qimage(img).convertToFormat(QImage::Format_RGBA8888)) << "channels " << img.channels();
    }
  }
  EXPECT_TRUE(bgr_to_rgba_qimage(cv::Mat()).isNull());
  EXPECT_THROW(bgr_to_rgba_qimage(cv::Mat(2, 2, CV_8UC2)), std::invalid_argument);
  EXPECT_THROW(bgr_to_rgba_qimage(cv::Mat(2, 2, CV_16UC3)), std::invalid_argument);
}

// qimage_to_bgr always gives four channels, with alpha 255 for an opaque source; the colours come
// back exact.
TEST(QImageToBgr, RoundTripAddsOpaqueAlpha) {
  cv::Mat bgr(4, 5, CV_8UC3);
  cv::randu(bgr, 0, 256);
  const cv::Mat back = qimage_to_bgr(bgr_to_qimage(bgr));
  ASSERT_EQ(back.type(), CV_8UC4);
  std::vector<cv::Mat> planes;
  cv::split(back, planes);
  EXPECT_EQ(cv::countNonZero(planes[3] != 255), 0);
  cv::Mat colours;
  cv::cvtColor(back, colours, cv::COLOR_BGRA2BGR);
  EXPECT_EQ(cv::norm(colours, bgr, cv::NORM_INF), 0.0);

  // A four-channel round trip keeps the alpha values as well.
  cv::Mat bgra(3, 3, CV_8UC4);
  cv::randu(bgra, 0, 256);
  EXPECT_EQ(cv::norm(qimage_to_bgr(bgr_to_qimage(bgra)), bgra, cv::NORM_INF), 0.0);
}

// BGR input is returned without a copy (same data pointer), grey is repeated into three channels,
// and fully transparent BGRA becomes white.
TEST(EnsureBgr, ReturnsSameBgrConvertsGreyAndFlattensAlpha) {
  cv::Mat bgr(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
  EXPECT_EQ(ensure_bgr(bgr).data, bgr.data);

  const cv::Mat from_grey = ensure_bgr(cv::Mat(2, 2, CV_8UC1, cv::Scalar(42)));
  ASSERT_EQ(from_grey.type(), CV_8UC3);
  EXPECT_EQ(from_grey.at<cv::Vec3b>(1, 1), cv::Vec3b(42, 42, 42));

  const cv::Mat from_bgra = ensure_bgr(cv::Mat(2, 2, CV_8UC4, cv::Scalar(0, 0, 0, 0)));
  ASSERT_EQ(from_bgra.type(), CV_8UC3);
  EXPECT_EQ(from_bgra.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
}

TEST(AlphaCompositeWhite, Float32BlendTruncates) {
  cv::Mat bgra(1, 4, CV_8UC4);
  bgra.at<cv::Vec4b>(0, 0) = {0, 0, 0, 128};     // 126.99999... -> 126
  bgra.at<cv::Vec4b>(0, 1) = {10, 20, 30, 0};    // white
  bgra.at<cv::Vec4b>(0, 2) = {10, 20, 30, 255};  // the colour itself
  bgra.at<cv::Vec4b>(0, 3) = {200, 100, 0, 64};
  // Each channel becomes c·a/255 + 255·(1 − a/255), computed in 32-bit floats and truncated rather
  // than rounded.
  const cv::Mat out = alpha_composite_white(bgra);
  ASSERT_EQ(out.type(), CV_8UC3);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(126, 126, 126));
  EXPECT_EQ(out.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(out.at<cv::Vec3b>(0, 2), cv::Vec3b(10, 20, 30));
  // 200*0.2509804 + 255*0.7490196 = 241.196..., 100 -> 216.098..., 0 -> 191.0
  EXPECT_EQ(out.at<cv::Vec3b>(0, 3), cv::Vec3b(241, 216, 191));
}

// ---- Files.

QByteArray read_bytes(const QString& path) {
  // An unreadable file yields empty bytes, so comparisons fail instead of reading further.
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed ASSERT here returns only from this helper, not from the calling test.
void write_bytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

class CvImageFiles : public ::testing::Test {
 protected:
  // A folder whose own path holds no "." (the no-extension case needs that).
  QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/cvimage_XXXXXX")};
  QString path(const QString& name) const { return dir_.filePath(name); }
};

// PNG keeps 8-bit BGR exactly. Grey, BGRA, 16-bit and TIFF files are each read back with their
// stored type and values, not converted to BGR.
TEST_F(CvImageFiles, UnicodePathRoundTripKeepsWhatTheFileStores) {
  ASSERT_TRUE(dir_.isValid());
  cv::Mat bgr(5, 7, CV_8UC3);
  cv::randu(bgr, 0, 256);
  const QString png = path(QStringLiteral("证件照 一寸.png"));
  ASSERT_TRUE(imwrite_unicode(png, bgr));
  EXPECT_TRUE(read_bytes(png).startsWith("\x89PNG"));
  const cv::Mat back = imread_unicode(png);
  ASSERT_EQ(back.type(), CV_8UC3);
  EXPECT_EQ(cv::norm(back, bgr, cv::NORM_INF), 0.0);

  const struct {
    const char* name;
    cv::Mat img;
  } stored[] = {
      {"灰度.png", cv::Mat(3, 4, CV_8UC1, cv::Scalar(9))},
      {"透明.png", cv::Mat(3, 4, CV_8UC4, cv::Scalar(1, 2, 3, 4))},
      {"十六位.png", cv::Mat(3, 4, CV_16UC3, cv::Scalar(1000, 40000, 65535))},
      {"扫描.tiff", cv::Mat(3, 4, CV_8UC3, cv::Scalar(5, 6, 7))},
  };
  for (const auto& c : stored) {
    SCOPED_TRACE(c.name);
    const QString p = path(QString::fromUtf8(c.name));
    ASSERT_TRUE(imwrite_unicode(p, c.img));
    const cv::Mat r = imread_unicode(p);
    ASSERT_EQ(r.type(), c.img.type());
    EXPECT_EQ(cv::norm(r, c.img, cv::NORM_INF), 0.0);
  }
}

// Text bytes, a zero-length file, a missing file and a folder each give an empty matrix.
TEST_F(CvImageFiles, ReadFailuresGiveEmpty) {
  write_bytes(path(QStringLiteral("说明.png")), "not an image");
  write_bytes(path(QStringLiteral("空.png")), "");
  EXPECT_TRUE(imread_unicode(path(QStringLiteral("说明.png"))).empty());
  EXPECT_TRUE(imread_unicode(path(QStringLiteral("空.png"))).empty());
  EXPECT_TRUE(imread_unicode(path(QStringLiteral("不存在.png"))).empty());
  EXPECT_TRUE(imread_unicode(dir_.path()).empty());
}

TEST_F(CvImageFiles, ExtensionComesFromTheLastDotOfThePath) {
  const cv::Mat img(6, 6, CV_8UC3, cv::Scalar(20, 40, 60));

  // Capital letters reach the encoder as written and still pick JPEG.
  const QString jpg = path(QStringLiteral("照片.JPG"));
  ASSERT_TRUE(imwrite_unicode(jpg, img));
  EXPECT_TRUE(read_bytes(jpg).startsWith("\xFF\xD8"));

  // No "." anywhere: no encoder, nothing written.
  const QString bare = path(QStringLiteral("photo"));
  ASSERT_FALSE(bare.contains(QLatin1Char('.')));
  EXPECT_FALSE(imwrite_unicode(bare, img));
  EXPECT_FALSE(QFileInfo::exists(bare));

  // The only "." in a folder name: its text up to the end decides (".png/photo" -> PNG).
  ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("相册.png")));
  const QString in_folder = path(QStringLiteral("相册.png/photo"));
  ASSERT_TRUE(imwrite_unicode(in_folder, img));
  EXPECT_TRUE(read_bytes(in_folder).startsWith("\x89PNG"));

  // An image the encoder refuses writes nothing.
  EXPECT_FALSE(imwrite_unicode(path(QStringLiteral("空图.png")), cv::Mat()));
  EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("空图.png"))));
}

// The size limit (the old file plus 4096 bytes) is too small for the encoded noise. The write has
// to fail, leave the old bytes in place and leave no temporary file behind. The scope ends the
// limit before the final write.
TEST_F(CvImageFiles, FailedWriteKeepsTheOldFile) {
  const QString target = path(QStringLiteral("存档.png"));
  ASSERT_TRUE(imwrite_unicode(target, cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3))));
  const QByteArray old_bytes = read_bytes(target);

  cv::Mat noisy(300, 300, CV_8UC3);  // far larger than the limit below once encoded
  cv::randu(noisy, 0, 256);
  // Starting from true makes the later check prove that the call returned false.
  bool written = true;
  {
    test::FileSizeLimit limit(static_cast<rlim_t>(old_bytes.size()) + 4096);
    written = imwrite_unicode(target, noisy);
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(read_bytes(target), old_bytes);
  // Hidden entries are listed too, so a dot-named leftover file would also be caught.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("存档.png")});

  // A complete write replaces it.
  ASSERT_TRUE(imwrite_unicode(target, noisy));
  EXPECT_EQ(cv::norm(imread_unicode(target), noisy, cv::NORM_INF), 0.0);
}

// ---- Text overlay and time stamp.

// Bounding box of the pixels that differ from `base`.
cv::Rect ink_box(const cv::Mat& drawn, const cv::Mat& base) {
  // The ink box is the bounding rectangle of every pixel where any channel changed.
  cv::Mat diff;
  cv::absdiff(drawn, base, diff);
  cv::Mat grey;
  cv::cvtColor(diff, grey, cv::COLOR_BGR2GRAY);
  return cv::boundingRect(grey > 0);
}

// The text panel's default style (outlined, white) for `text` anchored at (nx, ny).
TextOverlayStyle overlay(const QString& text, double nx = 0.5, double ny = 0.92, double scale = 0.06) {
  TextOverlayStyle style;
  style.text = text;
  style.nx = nx;
  style.ny = ny;
  style.scale = scale;
  return style;
}

// The same style filled with `color` and no outline.
TextOverlayStyle unoutlined(const QString& text, double nx, double ny, double scale, Rgb color = {255, 255, 255}) {
  TextOverlayStyle style = overlay(text, nx, ny, scale);
  style.color = color;
  style.stroke = false;
  return style;
}

// Nothing to draw gives back the very same data pointer, and an empty image gives an empty result.
TEST(TextOverlay, NothingToDrawReturnsTheSameArray) {
  const cv::Mat img(50, 80, CV_8UC3, cv::Scalar(5, 5, 5));
  EXPECT_EQ(draw_text_overlay(img, overlay(QString())).data, img.data);
  EXPECT_EQ(draw_text_overlay(img, overlay(QStringLiteral(""))).data, img.data);
  EXPECT_TRUE(draw_text_overlay(cv::Mat(), overlay(QStringLiteral("文字"))).empty());
  EXPECT_EQ(draw_time_stamp(img, QString()).data, img.data);
}

// The pixel size is the shorter side times the scale, truncated, with a floor of 10. For example,
// 800 × 0.06 = 48, 419 × 0.1 = 41.9 gives 41, and 100 × 0.025 = 2.5 rises to 10. An empty family
// falls back to DEFAULT_OVERLAY_FAMILY.
TEST(TextOverlay, FontSizeFollowsTheShorterSideWithAFloorOfTen) {
  EXPECT_EQ(detail::text_overlay_font(1000, 800, QString(), 0.06, false, false).pixelSize(), 48);
  EXPECT_EQ(detail::text_overlay_font(100, 100, QString(), 0.025, false, false).pixelSize(), 10);
  EXPECT_EQ(detail::text_overlay_font(100, 419, QString(), 0.1, false, false).pixelSize(), 10);
  EXPECT_EQ(detail::text_overlay_font(419, 1000, QString(), 0.1, false, false).pixelSize(), 41);
  const QFont f = detail::text_overlay_font(100, 100, QString(), 0.5, true, true);
  EXPECT_EQ(f.family(), DEFAULT_OVERLAY_FAMILY);
  EXPECT_TRUE(f.italic());
  EXPECT_TRUE(f.bold());
}

// After the substitutes are installed, each of these Windows Chinese family names must resolve to
// an installed font whose family contains "CJK".
TEST(TextOverlay, WindowsChineseFamiliesResolveToInstalledCjkFonts) {
  platform::install_font_substitutes();
  for (const char* family : {"Microsoft YaHei", "微软雅黑", "SimHei", "宋体", "KaiTi"}) {
    SCOPED_TRACE(family);
    const QFontInfo info(QFont(QString::fromUtf8(family)));
    EXPECT_TRUE(info.family().contains(QStringLiteral("CJK"))) << info.family().toStdString();
  }
}

// Each glyph must light more than 300 pixels, differ from the other glyph, and differ from a
// private-use character's rendering, so that a fallback box does not pass as text.
TEST(TextOverlay, ChineseTextRendersRealGlyphs) {
  const cv::Mat img(200, 200, CV_8UC3, cv::Scalar(0, 0, 0));
  auto glyph = [&](const QString& t) {
    const cv::Mat out = draw_text_overlay(img, unoutlined(t, 0.9, 0.9, 0.6));
    cv::Mat grey;
    cv::cvtColor(out, grey, cv::COLOR_BGR2GRAY);
    return cv::Mat(grey > 0);
  };
  const cv::Mat zhong = glyph(QStringLiteral("中"));
  const cv::Mat guo = glyph(QStringLiteral("国"));
  const cv::Mat tofu = glyph(QString(QChar(0xE000)));  // private use: no font draws it
  EXPECT_GT(cv::countNonZero(zhong), 300);
  EXPECT_GT(cv::countNonZero(guo), 300);
  EXPECT_GT(cv::countNonZero(zhong != guo), 300);
  EXPECT_GT(cv::countNonZero(zhong != tofu), 300);
  EXPECT_GT(cv::countNonZero(guo != tofu), 300);
}

TEST(TextOverlay, BoxBottomRightSitsAtTheAnchor) {
  const cv::Mat img(800, 1000, CV_8UC3, cv::Scalar(0, 0, 0));
  const QString text = QStringLiteral("HEH");
  const cv::Mat out = draw_text_overlay(img, unoutlined(text, 0.5, 0.5, 0.06));
  // The metrics come from the font the overlay uses for a 1000 × 800 picture at 0.06, that is 48
  // pixels.
  const QFontMetrics m(detail::text_overlay_font(1000, 800, QString(), 0.06, false, false));
  const cv::Rect ink = ink_box(out, img);
  // Right edge at nx * w (less the last glyph's side bearing), baseline at ny * h - descent.
  EXPECT_LE(ink.x + ink.width, 500);
  EXPECT_GE(ink.x + ink.width, 500 - 10);
  EXPECT_GE(ink.x, 500 - m.horizontalAdvance(text));
  EXPECT_NEAR(ink.y + ink.height, 400 - m.descent(), 1);

  // Vertical: one cell of metrics height per character, bottom cell's baseline at ny * h - descent.
  TextOverlayStyle vertical = unoutlined(QStringLiteral("HE"), 0.5, 0.5, 0.06);
  vertical.vertical = true;
  const cv::Mat vert = draw_text_overlay(img, vertical);
  const cv::Rect vink = ink_box(vert, img);
  EXPECT_NEAR(vink.y + vink.height, 400 - m.descent(), 1);
  // The two cells reach 2·height above the bottom. H's ink starts at cap height above the top
  // cell's baseline, which lowers the column top by height − descent − capHeight.
  EXPECT_NEAR(vink.y, 400 - 2 * m.height() + (m.height() - m.descent() - m.capHeight()), 2);
  EXPECT_GE(vink.x, 500 - m.maxWidth());
  EXPECT_LT(vink.x, 500 - m.maxWidth() + 10);  // starts at the box's left edge, not centred
}

// A box wholly outside the picture returns the same array. A box whose right or bottom edge is
// exactly 0 counts as inside: the result is a new array with no visible change. Text wider than
// the picture is cut at the left edge.
TEST(TextOverlay, BoxPlacementAgainstThePhotoEdges) {
  cv::Mat img(400, 1000, CV_8UC3);
  cv::randu(img, 0, 256);
  const QString wide = QStringLiteral("很长很长很长很长很长很长很长很长很长很长的文字");

  // Wholly right of the photo: the same array comes back.
  EXPECT_EQ(draw_text_overlay(img, overlay(QStringLiteral("测试"), 1.5, 0.5)).data, img.data);
  EXPECT_EQ(draw_text_overlay(img, overlay(QStringLiteral("测试"), 0.5, 1.5)).data, img.data);
  // With nx = −0.01 the box's right edge lies left of the picture, so the box is wholly outside.
  EXPECT_EQ(draw_text_overlay(img, overlay(QStringLiteral("测试"), -0.01, 0.5)).data, img.data);

  // Right or bottom edge exactly 0 is not outside: a new array, nothing visible drawn.
  for (auto [nx, ny] : {std::pair{0.0, 0.5}, std::pair{0.5, 0.0}}) {
    const cv::Mat out = draw_text_overlay(img, overlay(QStringLiteral("测试"), nx, ny));
    EXPECT_NE(out.data, img.data);
    EXPECT_EQ(cv::norm(out, img, cv::NORM_INF), 0.0);
  }

  // Wider than the photo at nx = 1: cut at the left edge, never wrapped; untouched pixels keep their values.
  const cv::Mat out = draw_text_overlay(img, overlay(wide, 1.0, 0.5, 0.2));
  const cv::Rect ink = ink_box(out, img);
  EXPECT_EQ(ink.x, 0);
  EXPECT_GT(ink.x + ink.width, 990);
  // The random background must survive unchanged above and below the one line of ink.
  EXPECT_EQ(cv::norm(out.rowRange(ink.y + ink.height, 400), img.rowRange(ink.y + ink.height, 400), cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(out.rowRange(0, ink.y), img.rowRange(0, ink.y), cv::NORM_INF), 0.0);
}

// Colour values are clamped and truncated: 300 becomes 255, −5 becomes 0 and 12.7 becomes 12.
// Stroke widths below 1 act as 1, and 2.9 acts as 2.
TEST(TextOverlay, ColoursAndStrokeWidthsAreTruncatedAndClamped) {
  const cv::Mat img(120, 200, CV_8UC3, cv::Scalar(0, 0, 0));
  auto fill = [&](Rgb c) { return draw_text_overlay(img, unoutlined(QStringLiteral("红字"), 0.9, 0.9, 0.4, c)); };
  const cv::Mat odd = fill({300, -5, 12.7});
  EXPECT_EQ(cv::norm(odd, fill({255, 0, 12}), cv::NORM_INF), 0.0);
  // Red reaches the red channel of the BGR result.
  cv::Mat planes[3];
  cv::split(odd, planes);
  // Rgb is given in red-green-blue order, so red lands in plane 2 of the BGR result. An empty
  // green plane shows that no other colour was drawn.
  EXPECT_GT(cv::countNonZero(planes[2] > 200), 50);
  EXPECT_EQ(cv::countNonZero(planes[1]), 0);

  auto outlined = [&](double width) {
    TextOverlayStyle style = overlay(QStringLiteral("描边"), 0.9, 0.9, 0.4);
    style.stroke_color = {0, 255, 0};
    style.stroke_width = width;
    return draw_text_overlay(img, style);
  };
  const cv::Mat one = outlined(1);
  EXPECT_EQ(cv::norm(outlined(0), one, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(outlined(0.5), one, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(outlined(2.9), outlined(2), cv::NORM_INF), 0.0);
  EXPECT_NE(cv::norm(outlined(2), one, cv::NORM_INF), 0.0);
}

// Grey input comes back as BGR with three equal planes and some inked pixels. Fully transparent
// input is flattened to white before the black text is drawn.
TEST(TextOverlay, GreyAndTransparentInputsComeBackAsBgr) {
  const cv::Mat grey(100, 100, CV_8UC1, cv::Scalar(40));
  const cv::Mat from_grey = draw_text_overlay(grey, overlay(QStringLiteral("灰"), 0.9, 0.9, 0.5));
  ASSERT_EQ(from_grey.type(), CV_8UC3);
  cv::Mat g[3];
  cv::split(from_grey, g);
  EXPECT_EQ(cv::norm(g[0], g[1], cv::NORM_INF) + cv::norm(g[1], g[2], cv::NORM_INF), 0.0);
  EXPECT_GT(cv::countNonZero(g[0] != 40), 0);

  const cv::Mat clear(100, 100, CV_8UC4, cv::Scalar(0, 0, 255, 0));
  const cv::Mat from_bgra = draw_text_overlay(clear, unoutlined(QStringLiteral("透"), 0.9, 0.9, 0.5, {0, 0, 0}));
  ASSERT_EQ(from_bgra.type(), CV_8UC3);
  EXPECT_EQ(from_bgra.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
  EXPECT_GT(cv::countNonZero(from_bgra.reshape(1) < 100), 0);
}

// ---- Document JPEG.

struct RecordingEncoder {
  std::vector<int> tried;
  std::function<long(int)> bytes_at;  // fake encoding size per quality; null = real encoder
  int fail_at = -1;                   // the call index (0-based) that reports failure

  detail::JpegEncoder fn() {
    // Each call records its quality before the failure check, so a failed try still shows in
    // tried. The fake output is bytes_at(q) bytes, all equal to q, so the result's first byte
    // tells which try was returned.
    return [this](const cv::Mat& img, int q, std::vector<uchar>& out) {
      const int call = static_cast<int>(tried.size());
      tried.push_back(q);
      if (call == fail_at) return false;
      if (!bytes_at) return detail::encode_jpeg(img, q, out);
      out.assign(static_cast<size_t>(bytes_at(q)), static_cast<uchar>(q));
      return true;
    };
  }
};

// An empty image, or one with zero rows, gives no bytes.
TEST(IdPhotoJpeg, EmptyImageGivesNoBytes) {
  EXPECT_TRUE(export_id_photo_jpeg(cv::Mat(), {358, 441}).empty());
  EXPECT_TRUE(export_id_photo_jpeg(cv::Mat(0, 5, CV_8UC3), {358, 441}).empty());
}

// The byte range is 20.0 × 1024 = 20480 to 50.0 × 1024 = 51200, bounds included. The tries halve
// between 20 and 95: 57 = (20 + 95) / 2; too small moves up to (58 + 95) / 2 = 76, and too large
// moves down to (20 + 56) / 2 = 38. When no try fits, the last one is kept: 95 or 20.
TEST(IdPhotoJpeg, QualitySearchSequences) {
  const cv::Mat dummy(1, 1, CV_8UC3);
  const struct {
    const char* what;
    std::function<long(int)> bytes_at;
    std::vector<int> tried;
    int result_q;
  } cases[] = {
      {"always small", [](int) { return 100L; }, {57, 76, 86, 91, 93, 94, 95}, 95},
      {"always large", [](int) { return 900000L; }, {57, 38, 28, 23, 21, 20}, 20},
      {"first try fits", [](int) { return 35L * 1024; }, {57}, 57},
      {"lower bound inclusive", [](int) { return 20480L; }, {57}, 57},
      {"upper bound inclusive", [](int) { return 51200L; }, {57}, 57},
      {"one byte over", [](int q) { return q == 57 ? 51201L : 30000L; }, {57, 38}, 38},
      {"over then under", [](int q) { return q >= 57 ? 60000L : (q == 38 ? 1000L : 30000L); }, {57, 38, 47}, 47},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Aggregate order: tried starts empty, bytes_at is set, and fail_at stays −1, so no call
    // fails.
    RecordingEncoder enc{{}, c.bytes_at};
    const std::vector<uchar> out = detail::search_jpeg_quality(dummy, 20.0, 50.0, enc.fn());
    EXPECT_EQ(enc.tried, c.tried);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], c.result_q);
  }
}

// A failure on the first try gives nothing. A failure on the third try (86) keeps the best result
// so far, the output at 76.
TEST(IdPhotoJpeg, EncoderFailureEndsTheSearch) {
  const cv::Mat dummy(1, 1, CV_8UC3);
  RecordingEncoder first{{}, [](int) { return 100L; }, 0};
  EXPECT_TRUE(detail::search_jpeg_quality(dummy, 20.0, 50.0, first.fn()).empty());
  EXPECT_EQ(first.tried, (std::vector<int>{57}));

  RecordingEncoder third{{}, [](int) { return 100L; }, 2};
  const std::vector<uchar> out = detail::search_jpeg_quality(dummy, 20.0, 50.0, third.fn());
  EXPECT_EQ(third.tried, (std::vector<int>{57, 76, 86}));
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], 76);
}

// With the real encoder, a flat picture stays under 20480 bytes even at 95. A 900 × 900 noise
// picture stays over 51200 bytes even at 20.
TEST(IdPhotoJpeg, RealEncodingsOfPlainAndNoisyPhotos) {
  RecordingEncoder plain;
  const cv::Mat flat(441, 358, CV_8UC3, cv::Scalar(200, 180, 160));
  const std::vector<uchar> small = detail::search_jpeg_quality(flat, 20.0, 50.0, plain.fn());
  EXPECT_EQ(plain.tried, (std::vector<int>{57, 76, 86, 91, 93, 94, 95}));
  EXPECT_LT(small.size(), 20480u);

  RecordingEncoder noisy;
  cv::Mat noise(900, 900, CV_8UC3);
  cv::randu(noise, 0, 256);
  const std::vector<uchar> large = detail::search_jpeg_quality(noise, 20.0, 50.0, noisy.fn());
  EXPECT_EQ(noisy.tried, (std::vector<int>{57, 38, 28, 23, 21, 20}));
  EXPECT_GT(large.size(), 51200u);
}

// Transparent BGRA is flattened to white and grey becomes three channels; either way the result is
// resized to exactly 358 × 441.
TEST(IdPhotoJpeg, ResultHasTheRequestedSizeForEveryInputKind) {
  cv::Mat bgra(300, 200, CV_8UC4, cv::Scalar(0, 0, 0, 0));  // transparent: white after flattening
  cv::Mat grey(50, 60, CV_8UC1);
  cv::randu(grey, 0, 256);
  for (const cv::Mat& img : {bgra, grey}) {
    const std::vector<uchar> bytes = export_id_photo_jpeg(img, {358, 441});
    const cv::Mat decoded = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(decoded.type(), CV_8UC3);
    EXPECT_EQ(decoded.size(), cv::Size(358, 441));
    cv::Mat p[3];
    cv::split(decoded, p);
    EXPECT_LE(cv::norm(p[0], p[2], cv::NORM_INF), 2.0);  // grey and white stay neutral
  }
  const cv::Mat white = cv::imdecode(export_id_photo_jpeg(bgra, {358, 441}), cv::IMREAD_UNCHANGED);
  EXPECT_GE(cv::mean(white)[0], 254.0);
}

}  // namespace
}  // namespace tessaly

// ---- Hostile files.

namespace tessaly {
namespace {

class HostileFiles : public ::testing::Test {
 protected:
  QTemporaryDir dir_;
  // EXPECT rather than ASSERT, since the helper returns the path.
  QString write(const QString& name, const std::vector<uchar>& bytes) {
    const QString p = dir_.filePath(name);
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return p;
  }
};

// Writes a big-endian 16- or 32-bit number.
void put_be(std::vector<uchar>& b, std::size_t at, std::uint32_t v, int bytes) {
  // The most significant byte comes first; for example, 80000 = 0x13880 is written as 00 01 38 80.
  for (int i = 0; i < bytes; ++i) b[at + i] = uchar(v >> (8 * (bytes - 1 - i)));
}

TEST_F(HostileFiles, HeadersClaimingHugePicturesAreRefusedUndecoded) {
  const cv::Mat small(8, 8, CV_8UC3, cv::Scalar(10, 20, 30));
  std::vector<uchar> png, jpg;
  ASSERT_TRUE(cv::imencode(".png", small, png));
  ASSERT_TRUE(cv::imencode(".jpg", small, jpg));
  // In a PNG the IHDR width starts at offset 16 (the 8-byte signature, then the chunk's 4-byte
  // length and 4-byte type), and the height follows at 20.
  put_be(png, 16, 80000, 4);  // IHDR width, height: 80000 x 60000 = 4.8 gigapixels
  put_be(png, 20, 60000, 4);
  // Starting after the 2-byte start marker, each segment is skipped by its marker (2 bytes) plus
  // its big-endian length, until the baseline frame marker FF C0 is reached.
  std::size_t sof = 2;  // walk to the frame header
  while (!(jpg[sof] == 0xFF && jpg[sof + 1] == 0xC0)) sof += 2 + (jpg[sof + 2] << 8 | jpg[sof + 3]);
  // In the frame header, the marker, length and precision take 5 bytes, so the height sits at +5
  // and the width at +7.
  put_be(jpg, sof + 5, 20000, 2);  // height, width: 30000 x 20000 = 600 megapixels
  put_be(jpg, sof + 7, 30000, 2);

  for (const auto& [name, bytes] :
       {std::pair{QStringLiteral("炸弹.png"), png}, std::pair{QStringLiteral("炸弹.jpg"), jpg}}) {
    QString error;
    EXPECT_TRUE(imread_unicode(write(name, bytes), &error).empty()) << name.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("图片尺寸过大"))) << error.toStdString();
  }
}

// A JPEG cut at half, one cut at 90%, and one with 300 bytes overwritten in the middle must each
// be refused with the damage message. The intact file must read with its error left null.
TEST_F(HostileFiles, BrokenJpegIsRefusedNotSmearedGrey) {
  cv::Mat img(240, 320, CV_8UC3);
  cv::randu(img, 0, 256);
  std::vector<uchar> jpg;
  ASSERT_TRUE(cv::imencode(".jpg", img, jpg));
  std::vector<uchar> garbled = jpg;
  // i × 37 gives varying bytes across the overwritten stretch.
  for (std::size_t i = jpg.size() / 2; i < jpg.size() / 2 + 300; ++i) garbled[i] = uchar(i * 37);
  const std::vector<std::vector<uchar>> broken = {
      {jpg.begin(), jpg.begin() + jpg.size() / 2}, {jpg.begin(), jpg.begin() + jpg.size() * 9 / 10}, garbled};
  for (std::size_t i = 0; i < broken.size(); ++i) {
    QString error;
    EXPECT_TRUE(imread_unicode(write(QStringLiteral("坏%1.jpg").arg(i), broken[i]), &error).empty()) << i;
    EXPECT_EQ(error, QStringLiteral("图片文件不完整或已损坏")) << i;
  }
  QString error;
  EXPECT_FALSE(imread_unicode(write(QStringLiteral("好.jpg"), jpg), &error).empty());
  // isNull shows that the error was never set, not merely set to an empty string.
  EXPECT_TRUE(error.isNull());
}

// PNG keeps the 16 bits. A JPEG write and the document export both scale to 8 bits (32896 / 257 =
// 128). A float picture cannot be written as JPEG.
TEST_F(HostileFiles, SixteenBitPicturesAreScaledWhereEightBitsAreWritten) {
  cv::Mat deep(20, 30, CV_16UC3, cv::Scalar(65535, 32896, 0));  // 32896 = 128 * 257
  const QString png = dir_.filePath(QStringLiteral("深.png"));
  ASSERT_TRUE(imwrite_unicode(png, deep));
  EXPECT_EQ(imread_unicode(png).depth(), CV_16U);  // kept as stored

  const QString jpg = dir_.filePath(QStringLiteral("深.jpg"));
  ASSERT_TRUE(imwrite_unicode(jpg, deep));
  const cv::Scalar mean = cv::mean(imread_unicode(jpg));
  EXPECT_NEAR(mean[0], 255, 2);
  EXPECT_NEAR(mean[1], 128, 2);
  EXPECT_NEAR(mean[2], 0, 2);

  const std::vector<uchar> doc = export_id_photo_jpeg(deep, {358, 441});
  ASSERT_FALSE(doc.empty());
  EXPECT_NEAR(cv::mean(cv::imdecode(doc, cv::IMREAD_COLOR))[1], 128, 2);

  EXPECT_FALSE(imwrite_unicode(dir_.filePath(QStringLiteral("浮点.jpg")), cv::Mat(4, 4, CV_32FC3, cv::Scalar(0.5))));
}

// Each through the import road in a child process, so that a read that
// blocks or never ends fails here instead of hanging the suite.
TEST_F(HostileFiles, WhatCannotBeAPhotoIsRefusedBeforeReadingOrDecoding) {
  // A FIFO would block on open without a writer, a link to /dev/zero never ends, and a folder is
  // no file; all three are refused by file type.
  const QString fifo = dir_.filePath(QStringLiteral("管道.png"));
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString zero = dir_.filePath(QStringLiteral("零.jpg"));
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
  const QString folder = dir_.filePath(QStringLiteral("文件夹.png"));
  ASSERT_TRUE(QDir().mkdir(folder));
  const QString huge = dir_.filePath(QStringLiteral("巨大.jpg"));  // sparse: takes no disk
  {
    QFile f(huge);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Resizing extends the file without writing data, to one byte over MAX_IMAGE_FILE_BYTES.
    ASSERT_TRUE(f.resize(MAX_IMAGE_FILE_BYTES + 1));
  }
  // 20000 × 20000 = 400 million pixels, above the 250-million limit in the expected message.
  const QString tiff = write(QStringLiteral("炸弹.tiff"), test::tiff_declaring(20000, 20000));
  // A format the header check cannot size, declaring 20000 x 20000.
  const std::string ppm_header = "P6\n20000 20000\n255\n";
  std::vector<uchar> ppm(ppm_header.begin(), ppm_header.end());
  // 300 bytes of value 7 follow the header, far less pixel data than the header declares.
  ppm.resize(ppm.size() + 300, 7);
  const QString pnm = write(QStringLiteral("炸弹.ppm"), ppm);

  const struct {
    QString path;
    QString says;
  } cases[] = {
      {fifo, QStringLiteral("不是图片文件（文件夹、管道或设备）")},
      {zero, QStringLiteral("不是图片文件（文件夹、管道或设备）")},
      {folder, QStringLiteral("不是图片文件（文件夹、管道或设备）")},
      {huge, QStringLiteral("图片文件过大（超过 1 GB），无法打开")},
      {tiff, QStringLiteral("图片尺寸过大（20000×20000），超过 2.5 亿像素，无法打开")},
      {pnm, QStringLiteral("无法识别的图片格式（支持 PNG、JPEG、BMP、WebP），或图片文件已损坏")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    // The child has 20 seconds and reports whether the picture came back empty, followed by the
    // error text.
    const test::ChildOutcome got = test::run_in_child(
        [&] {
          QString error;
          const bool empty = imread_unicode(c.path, &error).empty();
          return std::string(empty ? "none: " : "picture: ") + error.toStdString();
        },
        std::chrono::seconds(20));
    // A child still running at the deadline is counted as a failure, and the next case goes on.
    if (!got.finished) {
      ADD_FAILURE() << "still reading at the deadline";
      continue;
    }
    // rfind from position 0 checks that the output starts with "none: ".
    EXPECT_EQ(got.output.rfind("none: ", 0), 0u) << got.output;
    EXPECT_NE(got.output.find(c.says.toStdString()), std::string::npos) << got.output;
  }
}

// A width of zero, a negative height, two channels or float pixels each give no bytes.
TEST(DocumentJpeg, RequestsItCannotMeetGiveNothing) {
  const cv::Mat img(100, 80, CV_8UC3, cv::Scalar(1, 2, 3));
  EXPECT_TRUE(export_id_photo_jpeg(img, {0, 441}).empty());
  EXPECT_TRUE(export_id_photo_jpeg(img, {358, -1}).empty());
  EXPECT_TRUE(export_id_photo_jpeg(cv::Mat(100, 80, CV_8UC2, cv::Scalar(1, 2)), {358, 441}).empty());
  EXPECT_TRUE(export_id_photo_jpeg(cv::Mat(100, 80, CV_32FC3, cv::Scalar(0.5)), {358, 441}).empty());
}

}  // namespace
}  // namespace tessaly
