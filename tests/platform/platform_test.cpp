#include "app/platform/platform.h"
#include "app/version.h"

#include <gtest/gtest.h>
#include <QDir>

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

  setenv("TESSALY_PHOTO_SPECS", "[{\"name\": \"x\"}]", 1);
  EXPECT_EQ(platform::photo_specs_json(), QStringLiteral("[{\"name\": \"x\"}]"));
  unsetenv("TESSALY_PHOTO_SPECS");
  EXPECT_TRUE(platform::photo_specs_json().contains(QStringLiteral("一寸")));
}

TEST(PlatformFolders, ArchiveRoot) {
  unsetenv("TESSALY_ARCHIVE_ROOT");
  EXPECT_EQ(platform::archive_root(), QDir(QDir::homePath()).filePath(QStringLiteral("证件照片存档")));
  setenv("TESSALY_ARCHIVE_ROOT", "/tmp/archive-here", 1);
  EXPECT_EQ(platform::archive_root(), QStringLiteral("/tmp/archive-here"));
  unsetenv("TESSALY_ARCHIVE_ROOT");
  EXPECT_EQ(platform::temp_dir(), QDir::tempPath());
}

TEST(PlatformProgram, RunningExecutablePathIsThisTest) {
  EXPECT_TRUE(platform::running_executable_path().endsWith(QStringLiteral("platform_test")));
}

}  // namespace
}  // namespace tessaly
