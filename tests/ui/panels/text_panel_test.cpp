/*
 * Drives the text panel through its public widgets and setters with a fake clock, and uses
 * QSignalSpy on its two signals to check when a time stamp or a text overlay style is sent and
 * with which values. The fixture builds an ImageState, the panel on it and one spy per signal,
 * then installs a clock that returns the fixture's `now`, so a test moves time by assigning `now`.
 * The helpers unpack each spied argument list: the stamp signal carries text, x, y, scale and
 * colour, and the overlay signal carries one style. The drawing tests feed OpenCV images and check
 * whether the input comes back untouched or as a changed copy. The last test registers the bundled
 * fonts and substitutes and checks that every offered family covers a Chinese sample.
 */
#include "app/ui/panels/text_panel.h"

#include "app/core/photo_state.h"
#include "app/platform/fonts.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QSignalSpy>
#include <QToolButton>

namespace tessaly {
namespace {

const Rgb WHITE{255, 255, 255};

// Equal only when r, g and b all match.
bool same_rgb(const Rgb& a, const Rgb& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

// Seconds stay zero, so generated text at minute precision is fixed by the arguments alone.
QDateTime at(int y, int mo, int d, int h, int mi) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi));
}

// Fields follow the argument order that stamp_of reads from time_watermark_changed.
struct Stamp {
  QString text;
  double nx, ny, scale;
  Rgb color;
};

// Each spied list must hold at least five entries, read as text, x, y, scale and colour in that
// order.
Stamp stamp_of(const QList<QVariant>& args) {
  return {args[0].toString(), args[1].toDouble(), args[2].toDouble(), args[3].toDouble(), args[4].value<Rgb>()};
}

TextOverlayStyle style_of(const QList<QVariant>& args) {
  return args[0].value<TextOverlayStyle>();
}

class TextPanelTest : public ::testing::Test {
 protected:
  // The panel is built from `state`, so `state` is declared first: members initialise in
  // declaration order.
  ImageState state;
  TextPanel panel{state};
  // The spies attach after the panel is built, so they record only emissions from then on.
  QSignalSpy wm{&panel, &TextPanel::time_watermark_changed};
  QSignalSpy ov{&panel, &TextPanel::text_overlay_changed};
  QDateTime now = at(2026, 3, 5, 9, 5);

  // The lambda reads `now` at each call, so a later assignment to `now` changes the next generated
  // text; the clock is installed only after construction.
  void SetUp() override {
    panel.set_clock([this] { return now; });
  }
};

TEST_F(TextPanelTest, BuildsQuietlyWithTheDefaults) {
  EXPECT_EQ(wm.count(), 0);
  EXPECT_EQ(ov.count(), 0);
  EXPECT_FALSE(panel.chk_time_watermark->isChecked());
  EXPECT_EQ(panel.cmb_wm_size->currentText(), QStringLiteral("2.5%"));
  EXPECT_EQ(panel.cmb_wm_color->currentText(), QStringLiteral("白色"));
  EXPECT_EQ(panel.cmb_ov_family->currentIndex(), 0);
  EXPECT_EQ(panel.cmb_ov_stroke_color->itemText(0), QStringLiteral("黑色"));
  EXPECT_EQ(panel.cmb_ov_stroke_color->itemText(1), QStringLiteral("白色"));
  EXPECT_EQ(panel.btn_ov_orient->text(), QStringLiteral("≡"));

  const TextOverlayStyle s = panel._current_ov_style();
  EXPECT_TRUE(s.text.isNull());
  EXPECT_DOUBLE_EQ(s.nx, 0.5);
  EXPECT_DOUBLE_EQ(s.ny, 0.9);
  EXPECT_EQ(s.family, BRUSH_SCRIPT_FAMILY);
  EXPECT_DOUBLE_EQ(s.scale, 0.06);
  EXPECT_FALSE(s.italic || s.bold || s.vertical);
  EXPECT_TRUE(same_rgb(s.color, WHITE));
  EXPECT_TRUE(s.stroke);
  EXPECT_TRUE(same_rgb(s.stroke_color, Rgb{0, 0, 0}));
  EXPECT_DOUBLE_EQ(s.stroke_width, 2.0);
}

// Month and day have no leading zero while hour and minute are padded to two digits: hour 9,
// minute 5 becomes 09:05.
TEST_F(TextPanelTest, StampTextFromTheClock) {
  struct Case {
    QDateTime when;
    const char* text;
  };
  for (const Case& c :
       {Case{at(2026, 8, 11, 19, 51), "2026年8月11日 19:51"}, Case{at(2026, 3, 5, 9, 5), "2026年3月5日 09:05"},
        Case{at(2026, 12, 31, 0, 0), "2026年12月31日 00:00"}}) {
    now = c.when;
    EXPECT_EQ(panel._gen_wm_text(), QString::fromUtf8(c.text));
  }
}

TEST_F(TextPanelTest, StampSendRules) {
  // A size chosen while the stamp is off is kept, not sent.
  panel.cmb_wm_size->setCurrentText(QStringLiteral("4.0%"));
  EXPECT_EQ(wm.count(), 0);

  panel.chk_time_watermark->setChecked(true);
  ASSERT_EQ(wm.count(), 1);
  // takeFirst removes the emission, so each later count of one covers only the newest send.
  Stamp s = stamp_of(wm.takeFirst());
  EXPECT_EQ(s.text, QStringLiteral("2026年3月5日 09:05"));
  // 0.85 and 0.92 are the default stamp anchor, sent because no position was set yet.
  EXPECT_DOUBLE_EQ(s.nx, 0.85);
  EXPECT_DOUBLE_EQ(s.ny, 0.92);
  EXPECT_DOUBLE_EQ(s.scale, 0.04);
  EXPECT_TRUE(same_rgb(s.color, WHITE));

  // A colour change later in time keeps the text made at ticking.
  now = at(2026, 3, 5, 9, 7);
  panel.cmb_wm_color->setCurrentText(QStringLiteral("黄色"));
  ASSERT_EQ(wm.count(), 1);
  s = stamp_of(wm.takeFirst());
  EXPECT_EQ(s.text, QStringLiteral("2026年3月5日 09:05"));
  EXPECT_TRUE(same_rgb(s.color, Rgb{255, 255, 0}));

  // Out-of-range positions are clamped: 1.3 becomes 1.0 and -0.2 becomes 0.0.
  panel.set_time_watermark_pos(1.3, -0.2);
  ASSERT_EQ(wm.count(), 1);
  s = stamp_of(wm.takeFirst());
  EXPECT_DOUBLE_EQ(s.nx, 1.0);
  EXPECT_DOUBLE_EQ(s.ny, 0.0);

  // Unticking sends once with a null text while keeping anchor, scale and colour.
  panel.chk_time_watermark->setChecked(false);
  ASSERT_EQ(wm.count(), 1);
  s = stamp_of(wm.takeFirst());
  EXPECT_TRUE(s.text.isNull());
  EXPECT_DOUBLE_EQ(s.nx, 1.0);
  EXPECT_DOUBLE_EQ(s.scale, 0.04);
  EXPECT_TRUE(same_rgb(s.color, Rgb{255, 255, 0}));

  // Dragged while off: stored, not sent; ticking again makes a new text.
  panel.set_time_watermark_pos(0.4, 0.6);
  EXPECT_EQ(wm.count(), 0);
  // Ticking again builds the text from the current `now`, two minutes later, and uses the position
  // stored while off.
  panel.chk_time_watermark->setChecked(true);
  ASSERT_EQ(wm.count(), 1);
  s = stamp_of(wm.takeFirst());
  EXPECT_EQ(s.text, QStringLiteral("2026年3月5日 09:07"));
  EXPECT_DOUBLE_EQ(s.nx, 0.4);
  EXPECT_DOUBLE_EQ(s.ny, 0.6);
  EXPECT_EQ(ov.count(), 0);
}

TEST_F(TextPanelTest, ApplyTimeStampDrawsOnlyWhileOn) {
  const cv::Mat img(200, 300, CV_8UC3, cv::Scalar(90, 60, 30));
  // While off, the same buffer comes back, and an empty image gives an empty result.
  EXPECT_EQ(panel.apply_time_stamp(img).data, img.data);
  EXPECT_TRUE(panel.apply_time_stamp(cv::Mat()).empty());

  panel.set_time_watermark_pos(0.95, 0.95);
  panel.chk_time_watermark->setChecked(true);
  const cv::Mat out = panel.apply_time_stamp(img);
  ASSERT_EQ(out.size(), img.size());
  EXPECT_NE(out.data, img.data);
  EXPECT_GT(cv::norm(out, img, cv::NORM_L1), 0.0);
  // The caller's image still holds its fill colour, so drawing went into a new buffer.
  EXPECT_EQ(cv::norm(img, cv::Mat(img.size(), img.type(), cv::Scalar(90, 60, 30)), cv::NORM_INF), 0.0);
}

TEST_F(TextPanelTest, TextSendRules) {
  // Ticked with an empty box: a style with no text.
  panel.chk_add_text->setChecked(true);
  ASSERT_EQ(ov.count(), 1);
  EXPECT_TRUE(style_of(ov.takeFirst()).text.isNull());
  panel.chk_add_text->setChecked(false);
  // Clears the emission from unticking so the next counts start at zero.
  ov.clear();

  panel.edit_add_text->setText(QStringLiteral("毕业留影"));
  EXPECT_EQ(ov.count(), 0);
  panel.chk_add_text->setChecked(true);
  ASSERT_EQ(ov.count(), 1);
  TextOverlayStyle s = style_of(ov.takeFirst());
  EXPECT_EQ(s.text, QStringLiteral("毕业留影"));
  EXPECT_DOUBLE_EQ(s.nx, 0.5);
  EXPECT_DOUBLE_EQ(s.ny, 0.9);
  EXPECT_DOUBLE_EQ(s.scale, 0.06);
  EXPECT_EQ(s.family, BRUSH_SCRIPT_FAMILY);
  EXPECT_TRUE(s.stroke);
  EXPECT_DOUBLE_EQ(s.stroke_width, 2.0);

  // Trimmed; blanks alone are no text; every keystroke sends.
  panel.edit_add_text->setText(QStringLiteral("  生日 留影 "));
  ASSERT_EQ(ov.count(), 1);
  EXPECT_EQ(style_of(ov.takeFirst()).text, QStringLiteral("生日 留影"));
  panel.edit_add_text->setText(QStringLiteral("   "));
  ASSERT_EQ(ov.count(), 1);
  EXPECT_TRUE(style_of(ov.takeFirst()).text.isNull());

  // Style controls send while ticked, even with no text.
  panel.cmb_ov_size->setCurrentText(QStringLiteral("12%"));
  ASSERT_EQ(ov.count(), 1);
  s = style_of(ov.takeFirst());
  EXPECT_TRUE(s.text.isNull());
  EXPECT_DOUBLE_EQ(s.scale, 0.12);

  // Puts the text back before clearing, so the three style changes below give exactly three sends
  // and the last carries all of them.
  panel.edit_add_text->setText(QStringLiteral("毕业留影"));
  ov.clear();
  panel.cmb_ov_stroke_color->setCurrentText(QStringLiteral("红色"));
  panel.cmb_ov_stroke_width->setCurrentText(QStringLiteral("10px"));
  panel.chk_ov_stroke->setChecked(false);
  ASSERT_EQ(ov.count(), 3);
  s = style_of(ov.last());
  EXPECT_FALSE(s.stroke);
  EXPECT_TRUE(same_rgb(s.stroke_color, Rgb{255, 0, 0}));
  EXPECT_DOUBLE_EQ(s.stroke_width, 10.0);
  ov.clear();

  panel.btn_ov_orient->setChecked(true);
  // The button label switches with its checked state.
  EXPECT_EQ(panel.btn_ov_orient->text(), QStringLiteral("‖"));
  ASSERT_EQ(ov.count(), 1);
  EXPECT_TRUE(style_of(ov.takeFirst()).vertical);
  panel.btn_ov_italic->setChecked(true);
  panel.btn_ov_bold->setChecked(true);
  ASSERT_EQ(ov.count(), 2);
  s = style_of(ov.last());
  EXPECT_TRUE(s.italic && s.bold);
  ov.clear();

  // Unticked: the label follows the button, nothing is sent.
  panel.chk_add_text->setChecked(false);
  ASSERT_EQ(ov.count(), 1);
  EXPECT_TRUE(style_of(ov.takeFirst()).text.isNull());
  panel.btn_ov_orient->setChecked(false);
  EXPECT_EQ(panel.btn_ov_orient->text(), QStringLiteral("≡"));
  panel.edit_add_text->setText(QStringLiteral("不发送"));
  EXPECT_EQ(ov.count(), 0);
  EXPECT_EQ(wm.count(), 0);
}

TEST_F(TextPanelTest, LineEditRefusesTheFortyFirstCharacter) {
  // Forty-five copies of one character; the box keeps only MAX_OVERLAY_CHARS of them.
  panel.edit_add_text->setText(QString(45, QChar(0x5B57)));
  EXPECT_EQ(panel.edit_add_text->text().size(), MAX_OVERLAY_CHARS);
}

TEST_F(TextPanelTest, TextAnchorStoredAlwaysSentOnlyWithText) {
  // Clamped and stored but not sent, since nothing is ticked.
  panel.set_text_overlay_pos(-0.4, 1.7);
  EXPECT_EQ(ov.count(), 0);
  panel.chk_add_text->setChecked(true);  // no text yet
  ov.clear();
  panel.set_text_overlay_pos(0.3, 0.4);
  EXPECT_EQ(ov.count(), 0);
  EXPECT_DOUBLE_EQ(panel._current_ov_style().nx, 0.3);

  panel.set_text_overlay_pos(-0.4, 1.7);
  panel.edit_add_text->setText(QStringLiteral("毕业留影"));
  ov.clear();
  // Setting the same position again still sends once, clamped to 0.0 and 1.0.
  panel.set_text_overlay_pos(-0.4, 1.7);
  ASSERT_EQ(ov.count(), 1);
  const TextOverlayStyle s = style_of(ov.takeFirst());
  EXPECT_DOUBLE_EQ(s.nx, 0.0);
  EXPECT_DOUBLE_EQ(s.ny, 1.0);
}

TEST_F(TextPanelTest, ApplyTextOverlayDrawsOnlyWhileTickedWithText) {
  const cv::Mat img(240, 320, CV_8UC3, cv::Scalar(40, 80, 120));
  panel.edit_add_text->setText(QStringLiteral("毕业留影"));
  // Text alone is not enough: unticked, the input buffer is returned.
  EXPECT_EQ(panel.apply_text_overlay(img).data, img.data);
  panel.chk_add_text->setChecked(true);
  const cv::Mat out = panel.apply_text_overlay(img);
  ASSERT_EQ(out.size(), img.size());
  EXPECT_GT(cv::norm(out, img, cv::NORM_L1), 0.0);
  EXPECT_TRUE(panel.apply_text_overlay(cv::Mat()).empty());
}

// Every family the panel offers resolves to a font that holds Chinese glyphs:
// the shipped brush script itself, the Windows names through the platform's
// substitutes.
TEST(TextFonts, EveryFamilyDrawsChinese) {
  // TESSALY_SRC_ROOT comes from the build, so the bundled font folder is found wherever the test
  // runs.
  const QStringList registered =
      platform::register_font_folder(QStringLiteral(TESSALY_SRC_ROOT) + QStringLiteral("/assets/fonts"));
  EXPECT_TRUE(registered.contains(BRUSH_SCRIPT_FAMILY)) << registered.join(QLatin1Char(',')).toStdString();
  // Substitutes must be installed before the QFontInfo and QFontMetrics lookups below resolve
  // names.
  platform::install_font_substitutes();

  ASSERT_EQ(TEXT_FONT_FAMILIES().size(), 9u);
  EXPECT_EQ(TEXT_FONT_FAMILIES()[0].family, BRUSH_SCRIPT_FAMILY);
  EXPECT_EQ(QFontInfo(QFont(BRUSH_SCRIPT_FAMILY)).family(), BRUSH_SCRIPT_FAMILY);
  const QString sample = QStringLiteral("毕业留影年月日");
  for (const FontChoice& f : TEXT_FONT_FAMILIES()) {
    const QFont font(f.family);
    const QFontMetrics metrics(font);
    // The failure message names the family Qt resolved to, to show which substitute lacked a
    // glyph.
    for (const QChar ch : sample)
      EXPECT_TRUE(metrics.inFont(ch)) << f.family.toStdString() << " lacks " << QString(ch).toStdString()
                                      << " (resolved to " << QFontInfo(font).family().toStdString() << ")";
  }
  // This name reaches the brush script only through the installed substitutes.
  EXPECT_EQ(QFontInfo(QFont(QStringLiteral("楷体"))).family(), BRUSH_SCRIPT_FAMILY);
}

}  // namespace
}  // namespace tessaly
