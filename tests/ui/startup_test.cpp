/*
 * Checks the start-up helpers: which of two candidate Qt plugin folders under a base path is
 * chosen, font registration from a program folder and the listing of font files by ending, the
 * style applied to the application, and loading Qt's own translation catalogue. The style and
 * translation tests cast QCoreApplication::instance() to QApplication and stop when that fails, so
 * the test program must run a QApplication. These tests act on that one shared application object,
 * changing its style sheet, font and translators.
 */
#include "app/ui/startup.h"

#include "app/platform/fonts.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>

using namespace tessaly;

// Each case creates a "platforms" subfolder in none, one or both candidates. The pick is the first
// candidate that holds one, so with both present index 0 wins, and with neither the result is an
// empty QString.
TEST(Startup, PluginFolderIsTheFirstCandidateHoldingPlatforms) {
  const struct {
    bool runtime_has_platforms;
    bool plain_has_platforms;
    int expected;  // index into the candidates, -1: none
  } cases[] = {{true, true, 0}, {false, true, 1}, {true, false, 0}, {false, false, -1}};
  for (const auto& c : cases) {
    QTemporaryDir dir;
    // The candidate order matters: it decides which folder wins when both hold "platforms", so
    // exactly two are required before the folders are made.
    const QStringList candidates = qt_plugin_candidates(dir.path());
    ASSERT_EQ(candidates.size(), 2);
    // mkpath also creates the candidate folder itself, so the candidates do not have to exist
    // beforehand.
    if (c.runtime_has_platforms) QDir().mkpath(candidates[0] + QStringLiteral("/platforms"));
    if (c.plain_has_platforms) QDir().mkpath(candidates[1] + QStringLiteral("/platforms"));
    EXPECT_EQ(pick_qt_plugin_folder(dir.path()), c.expected < 0 ? QString() : candidates[c.expected]);
  }
}

// A folder with no fonts beneath it must give an empty family list rather than fail. The source
// tree must register the shipped font under its family name.
TEST(Startup, FontsComeFromAssetsFontsAndAMissingFolderIsNoError) {
  QTemporaryDir empty;
  EXPECT_TRUE(register_program_fonts(empty.path()).isEmpty());
  // The shipped brush script registers from the source tree.
  const QStringList families = register_program_fonts(QStringLiteral(TESSALY_SRC_ROOT));
  // On failure the families that did register are printed, joined by commas.
  EXPECT_TRUE(families.contains(QStringLiteral("AR PL KaitiM GB"))) << families.join(',').toStdString();
}

// Only regular files ending in .ttf, .otf or .ttc, in any letter case, are kept. They are sorted
// by code point, so ".h.otf" (U+002E) comes before "A.TTF" (U+0041), which comes before "b.ttf"
// (U+0062). With UTF-16 units, U+1F600 would start with the surrogate D83D and sort before U+FF41.
TEST(Startup, FontFilesByEndingInCodePointOrder) {
  QTemporaryDir dir;
  const QStringList entries{QStringLiteral("b.ttf"),      QStringLiteral("A.TTF"),
                            QStringLiteral("c.txt"),      QStringLiteral("d.otf.bak"),
                            QStringLiteral("e.TTC"),      QStringLiteral(".h.otf"),
                            QStringLiteral("\uFF41.ttf"), QString::fromUcs4(U"\U0001F600.ttf")};
  for (const QString& name : entries) {
    QFile f(QDir(dir.path()).filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
  }
  // A folder named like a font file has to be skipped, just as "c.txt" and "d.otf.bak" are.
  QDir(dir.path()).mkdir(QStringLiteral("f.ttf"));  // a folder is no font file

  QStringList names;
  // Bare names are compared so that the temporary folder's path plays no part in the order check.
  for (const QString& path : platform::font_files(dir.path())) names << QFileInfo(path).fileName();
  // U+FF41 comes before U+1F600, though its UTF-16 unit is the larger one.
  const QStringList expected{QStringLiteral(".h.otf"),     QStringLiteral("A.TTF"),
                             QStringLiteral("b.ttf"),      QStringLiteral("e.TTC"),
                             QStringLiteral("\uFF41.ttf"), QString::fromUcs4(U"\U0001F600.ttf")};
  EXPECT_EQ(names.join(QLatin1Char('|')).toStdString(), expected.join(QLatin1Char('|')).toStdString());
  // The listed entries are full paths inside the folder, not bare names.
  EXPECT_EQ(platform::font_files(dir.path()).first(), QDir(dir.path()).filePath(QStringLiteral(".h.otf")));
}

// apply_style must set exactly APP_STYLE_SHEET, which holds six rule blocks (counted by their
// opening braces), together with the Fusion widget style and the interface font family.
TEST(Startup, StyleIsFusionWithTheSixRulesAndTheInterfaceFont) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  apply_style(*app);
  EXPECT_EQ(app->styleSheet(), QString::fromLatin1(APP_STYLE_SHEET));
  EXPECT_EQ(app->styleSheet().count(QLatin1Char('{')), 6);
  app->setStyleSheet(QString());  // uncovers the widget style under the sheet
  EXPECT_EQ(app->style()->name().toLower(), QStringLiteral("fusion"));
  EXPECT_EQ(QApplication::font().family(), QStringLiteral("Microsoft YaHei"));
}

// Qt draws its own file and print dialogs here: their standard texts come
// from Qt's catalogue (Debian package qt6-translations-l10n, which the set-up
// script installs).
TEST(Startup, QtsOwnButtonsSpeakChinese) {
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  // install_qt_translation reports false when the catalogue file cannot be found; the test stops
  // there instead of comparing untranslated texts.
  ASSERT_TRUE(install_qt_translation(*app)) << "Qt's " << QT_TRANSLATION << ".qm not found";
  // The box is built after the translator is installed, because standard buttons take their texts
  // when they are created.
  QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Open);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
  EXPECT_EQ(buttons.button(QDialogButtonBox::Open)->text(), QStringLiteral("打开"));
}
