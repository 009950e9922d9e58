/*
 * Checks the settings and folders the platform layer reports. The update host is read from
 * TESSALY_UPDATE_HOST on every call, returned verbatim and has no built-in default. Photo specs
 * come from their variable or from built-in JSON, and the archive root from its variable or a
 * fixed folder under home. Dialogs start in an existing Desktop, else Pictures, else home. Some
 * texts differ off Windows, and the running executable path is checked.
 */
#include "app/platform/platform.h"
#include "app/version.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include <cstdlib>

namespace tessaly {
namespace {

TEST(PlatformSettings, EnvironmentOverridesAndUpdateHostIsReadOnEveryCall) {
  unsetenv("TESSALY_UPDATE_HOST");
  EXPECT_EQ(update_host(), QString());  // no host is built in
  setenv("TESSALY_UPDATE_HOST", "https://updates.example.test:8443", 1);
  EXPECT_EQ(update_host(), QStringLiteral("https://updates.example.test:8443"));
  setenv("TESSALY_UPDATE_HOST", " untouched/ ", 1);
  EXPECT_EQ(update_host(), QStringLiteral(" untouched/ "));  // as supplied, nothing trimmed
  unsetenv("TESSALY_UPDATE_HOST");

  // The variable's JSON is returned exactly; once unset, a built-in JSON text is used instead.
  setenv("TESSALY_PHOTO_SPECS", "[{\"name\": \"x\"}]", 1);
  EXPECT_EQ(platform::photo_specs_json(), QStringLiteral("[{\"name\": \"x\"}]"));
  unsetenv("TESSALY_PHOTO_SPECS");
  EXPECT_TRUE(platform::photo_specs_json().contains(QStringLiteral("一寸")));
}

TEST(PlatformFolders, ArchiveRoot) {
  unsetenv("TESSALY_ARCHIVE_ROOT");
  // Without the variable the archive is a fixed-named folder directly under the home folder.
  EXPECT_EQ(platform::archive_root(), QDir(QDir::homePath()).filePath(QStringLiteral("证件照片存档")));
  setenv("TESSALY_ARCHIVE_ROOT", "/tmp/archive-here", 1);
  EXPECT_EQ(platform::archive_root(), QStringLiteral("/tmp/archive-here"));
  unsetenv("TESSALY_ARCHIVE_ROOT");
  // The plain temp folder is Qt's temp path, unlike the private one used by the updater.
  EXPECT_EQ(platform::temp_dir(), QDir::tempPath());
}

// Only an existing folder: a dialog handed a missing one offers its last
// name ("Desktop") as the file name.
TEST(PlatformFolders, DialogsStartInDesktopElsePicturesElseHome) {
  test::TempHome home;
  // With neither Desktop nor Pictures present, the home folder itself is returned.
  EXPECT_EQ(platform::dialog_start_dir(), home.path());
  QFile not_a_folder(QDir(home.path()).filePath(QStringLiteral("Desktop")));
  ASSERT_TRUE(not_a_folder.open(QIODevice::WriteOnly));
  not_a_folder.close();
  // A file named Desktop is not a folder, so it is skipped.
  EXPECT_EQ(platform::dialog_start_dir(), home.path());
  const QString pictures = home.make_folder(QStringLiteral("Pictures"));
  // Pictures is chosen while Desktop is still only a file.
  EXPECT_EQ(platform::dialog_start_dir(), pictures);
  ASSERT_TRUE(not_a_folder.remove());
  // Once Desktop is a real folder it wins over Pictures.
  EXPECT_EQ(platform::dialog_start_dir(), home.make_folder(QStringLiteral("Desktop")));
}

TEST(PlatformTexts, NoWindowsOnlyNamesElsewhere) {
#ifndef _WIN32
  // Off Windows the program produces PDFs without a printer and names no Windows-only product or
  // system.
  EXPECT_TRUE(platform::pdf_without_printer());
  EXPECT_FALSE(platform::no_printer_hint().contains(QStringLiteral("Microsoft")));
  EXPECT_TRUE(platform::desktop_system_name().isEmpty());
#else
  EXPECT_EQ(platform::desktop_system_name(), QStringLiteral("Windows"));
#endif
}

TEST(PlatformProgram, RunningExecutablePathIsThisTest) {
  // The path of the running test binary ends in its own name.
  EXPECT_TRUE(platform::running_executable_path().endsWith(QStringLiteral("platform_test")));
}

}  // namespace
}  // namespace tessaly
