/*
 * Gives the program a folder in the system temp folder that only the current user can use, and
 * appends log lines there. On Windows it relies on the per-user temp folder and a QFile append.
 * Elsewhere, the folder is checked and tightened through a descriptor opened with O_NOFOLLOW, and
 * lines go out through raw write calls that retry when interrupted.
 */
#include "app/platform/temp_files.h"

#include "app/platform/platform.h"

#include <QDir>
#include <QFile>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tessaly::platform {

#ifdef _WIN32

QString private_temp_dir() {
  // The temp folder of a Windows account already lies in its own profile.
  const QString path = QDir(temp_dir()).filePath(QStringLiteral("tessaly"));
  // mkpath also succeeds when the folder already exists, so repeated calls give the same path.
  return QDir().mkpath(path) ? path : QString();
}

bool append_text_line(const QString& path, const QString& line) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) return false;
  const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
  return f.write(bytes) == bytes.size();
}

#else

QString private_temp_dir() {
  const QString path = QDir(temp_dir()).filePath(QStringLiteral("tessaly-%1").arg(::getuid()));
  const QByteArray native = QFile::encodeName(path);
  // mkdir never follows a link at the path: an existing link makes it fail
  // with EEXIST, and the check below refuses it.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return QString();
  // O_DIRECTORY with O_NOFOLLOW refuses a link or a non-folder at the name, and the checks below
  // run on this same opened folder.
  const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return QString();
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
  // A folder of ours that others can open is narrowed rather than refused. At mode 0755, 0755 &
  // 077 is 055, so fchmod sets 0700 through the descriptor.
  if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return ok ? path : QString();
}

bool append_text_line(const QString& path, const QString& line) {
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    // A write interrupted before writing anything is retried. A result of 0 or any other error
    // ends the loop, and the count check below then reports failure.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  ::close(fd);
  // After a partial write, the bytes already written stay in the file, and only the result reports
  // failure.
  return done == bytes.size();
}

#endif

}  // namespace tessaly::platform
