#include "app/platform/secure_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tessaly::platform {
namespace {

#ifndef _WIN32
// The private folder is refused when a link stands in its place, and a log
// line is never written through a link.
TEST(SecureFilesTest, PrivateFolderAndLogRefuseLinks) {
  QTemporaryDir tmp, elsewhere;
  qputenv("TMPDIR", tmp.path().toUtf8());
  const QString dir = user_temp_dir();
  ASSERT_FALSE(dir.isEmpty());
  EXPECT_EQ(QFileInfo(dir).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
  const QString log = QDir(dir).filePath("a.log");
  EXPECT_TRUE(append_text_line(log, QStringLiteral("一")));
  EXPECT_TRUE(append_text_line(log, QStringLiteral("二")));
  QFile f(log);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("一\n二\n"));

  const QString target = QDir(elsewhere.path()).filePath("target");
  ASSERT_TRUE(QFile::link(target, QDir(dir).filePath("b.log")));
  EXPECT_FALSE(append_text_line(QDir(dir).filePath("b.log"), QStringLiteral("x")));
  EXPECT_FALSE(QFile::exists(target));

  ASSERT_TRUE(QDir(dir).removeRecursively());
  ASSERT_TRUE(QFile::link(elsewhere.path(), dir));
  EXPECT_TRUE(user_temp_dir().isEmpty());
}
#endif

}  // namespace
}  // namespace tessaly::platform
