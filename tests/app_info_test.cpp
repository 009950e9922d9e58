#include "app/app_info.h"
#include "app/version.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tessaly {
namespace {

void touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

TEST(Version, IdentityTexts) {
  EXPECT_STREQ(VERSION, "1.1.9");
  EXPECT_EQ(version_text(), QStringLiteral("1.1.9"));
  EXPECT_TRUE(COPYRIGHT().startsWith(QStringLiteral("© 2026 ") + COMPANY()));
  EXPECT_EQ(COPYRIGHT().contains(QStringLiteral(" · ")), !WEBSITE().isEmpty());
}

TEST(AppInfo, DevelopmentRunUsesSourceRoot) {
  ExeFacts dev{QStringLiteral("/x/build/tessaly"), QStringLiteral("/x/build/tessaly"), false, {}};
  EXPECT_FALSE(frozen_run(dev));
  EXPECT_TRUE(exe_dir(dev).isEmpty());
  EXPECT_TRUE(QDir(resource_base()).exists(QStringLiteral("app")));
}

TEST(AppInfo, PackagedRules) {
  QTemporaryDir tmp;
  const QString root = tmp.path();
  touch(root + "/start/Tessaly.EXE");
  touch(root + "/real/Tessaly.EXE");
  touch(root + "/rec/b/Other.exe");
  touch(root + "/rec/a/Other.exe");
  touch(root + "/rec/B/nothing");

  // Upper-case ".EXE" counts as packaged; the name is taken as written; the
  // start path's folder wins over the program file's folder.
  ExeFacts both{root + "/start/Tessaly.EXE", root + "/real/Tessaly.EXE", false, {}};
  EXPECT_TRUE(frozen_run(both));
  EXPECT_EQ(exe_name(both), QStringLiteral("Tessaly.EXE"));
  EXPECT_EQ(exe_dir(both), root + "/start");

  // Started without extension: name and folder from the operating system's path.
  ExeFacts noext{QStringLiteral("tessaly"), root + "/real/Tessaly.EXE", true, {}};
  EXPECT_EQ(exe_name(noext), QStringLiteral("Tessaly.EXE"));
  EXPECT_EQ(exe_dir(noext), root + "/real");

  // Only sub-folders of the recorded folder hold the file: first in name order.
  ExeFacts rec{QStringLiteral("Other.exe"), QString(), false, root + "/rec"};
  EXPECT_EQ(exe_dir(rec), root + "/rec/a");

  // Packaged mark but no ".exe" anywhere: no name, no folder.
  ExeFacts mark{QStringLiteral("tessaly"), QStringLiteral("/usr/bin/tessaly"), true, {}};
  EXPECT_TRUE(frozen_run(mark));
  EXPECT_TRUE(exe_name(mark).isEmpty());
  EXPECT_TRUE(exe_dir(mark).isEmpty());
}

}  // namespace
}  // namespace tessaly
