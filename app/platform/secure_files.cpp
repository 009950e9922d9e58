/*
 * Opens files by native handle or descriptor so that checks run on the very file later read or
 * written. The handle is inspected, and only a plain file is wrapped into a QFile, which then owns
 * it and closes it. On Windows, the write openers open a reparse point itself and refuse it, while
 * reading follows links but refuses anything that is not a disk file. Elsewhere, writing uses
 * O_NOFOLLOW and reading checks the type both before and after opening. Each public function picks
 * its system's branch, and every failure comes back as text in OpenedFile.error with a null file.
 */
#include "app/platform/secure_files.h"

#include <QDir>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#endif

namespace tessaly::platform {

namespace {

#ifdef _WIN32

QString last_error_text() {
  return QStringLiteral("Windows error %1").arg(static_cast<qulonglong>(GetLastError()));
}

// Wraps a Windows handle into an open QFile (which then owns it).
OpenedFile wrap_handle(HANDLE h, int crt_flags, const QString& path) {
  OpenedFile out;
  // The handle is tested before any other call, so last_error_text still sees CreateFileW's own
  // error code.
  if (h == INVALID_HANDLE_VALUE) {
    out.error = path + QStringLiteral(": ") + last_error_text();
    return out;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // Because of FILE_FLAG_OPEN_REPARSE_POINT, a link at the path is opened as itself and shows up
  // here as a reparse point. Refusing it keeps the write from landing on the link's target.
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    CloseHandle(h);
    out.error = path + QStringLiteral(": not a plain file");
    return out;
  }
  // On success, the C runtime descriptor owns the handle and closing fd closes h. Only when this
  // fails is h still the caller's to close.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crt_flags);
  if (fd < 0) {
    CloseHandle(h);
    out.error = path + QStringLiteral(": cannot wrap the file handle");
    return out;
  }
  auto file = std::make_unique<QFile>();
  // _O_APPEND is mirrored into the QFile mode. The append opener gets WriteOnly|Append, and
  // create_new_no_follow gets plain WriteOnly.
  const QIODevice::OpenMode mode =
      (crt_flags & _O_APPEND) ? (QIODevice::WriteOnly | QIODevice::Append) : QIODevice::WriteOnly;
  // With AutoCloseHandle the QFile closes fd when destroyed. A failed open never took fd, so it is
  // closed here by hand.
  if (!file->open(fd, mode, QFileDevice::AutoCloseHandle)) {
    _close(fd);
    out.error = path + QStringLiteral(": ") + file->errorString();
    return out;
  }
  out.file = std::move(file);
  return out;
}

OpenedFile open_windows(const QString& path, DWORD access, DWORD disposition, int crt_flags) {
  // Sharing read and write lets other handles use the file at the same time.
  HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return wrap_handle(h, crt_flags, path);
}

// Links are followed; a folder cannot be opened without backup semantics, and
// a pipe or a device is not a disk file.
OpenedFile open_windows_for_reading(const QString& path) {
  OpenedFile out;
  HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    out.error = path + QStringLiteral(": ") + last_error_text();
    return out;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // The || short-circuits. A pipe or device fails the GetFileType test first, and the information
  // call is not made for it.
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    CloseHandle(h);
    out.error = path + QStringLiteral(": not a plain file");
    // not_plain is set only for a refusal by type. A failed open leaves it false, so a caller can
    // tell a wrong kind of file from one that could not be opened.
    out.not_plain = true;
    return out;
  }
  // Binary mode keeps the C runtime from translating line ends in the bytes read.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    out.error = path + QStringLiteral(": cannot wrap the file handle");
    return out;
  }
  auto file = std::make_unique<QFile>();
  if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    _close(fd);
    out.error = path + QStringLiteral(": ") + file->errorString();
    return out;
  }
  out.file = std::move(file);
  return out;
}

#else

QString errno_text(const QString& path) {
  // Reads errno, so each failure path calls it straight after the failing call, before anything
  // else can change errno.
  return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

// Opens with open(2) and the given flags and wraps the descriptor into a QFile.
OpenedFile open_posix(const QString& path, int flags, QIODevice::OpenMode mode) {
  OpenedFile out;
  const QByteArray native = QFile::encodeName(path);
  // O_NOFOLLOW makes open fail when the last part of the path is a link. Mode 0600 applies only
  // when O_CREAT creates the file. O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::open(native.constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    out.error = errno_text(path);
    return out;
  }
  struct stat st {};
  // fstat checks the file actually opened, not whatever the name leads to by now.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    out.error = path + QStringLiteral(": not a plain file");
    return out;
  }
  auto file = std::make_unique<QFile>();
  if (!file->open(fd, mode, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    out.error = path + QStringLiteral(": ") + file->errorString();
    return out;
  }
  out.file = std::move(file);
  return out;
}

// The type is looked at before the open (opening a device can act on it, and
// opening a pipe waits for a writer), and again on the descriptor, in case
// another file took the name in between; O_NONBLOCK keeps that open from
// waiting.
OpenedFile open_posix_for_reading(const QString& path) {
  OpenedFile out;
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  // stat rather than lstat, because reading follows links and the target's type decides.
  if (::stat(native.constData(), &st) != 0) {
    out.error = errno_text(path);
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.error = path + QStringLiteral(": not a plain file");
    out.not_plain = true;
    return out;
  }
  // O_NONBLOCK matters only if a FIFO took the name after the stat. Reads of a regular file behave
  // the same with it.
  const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    out.error = errno_text(path);
    return out;
  }
  // This second check on the descriptor catches a name that was replaced between the stat and the
  // open.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    out.error = path + QStringLiteral(": not a plain file");
    out.not_plain = true;
    return out;
  }
  auto file = std::make_unique<QFile>();
  if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    out.error = path + QStringLiteral(": ") + file->errorString();
    return out;
  }
  out.file = std::move(file);
  return out;
}

#endif

}  // namespace

QString user_temp_dir() {
#ifdef _WIN32
  return QDir::tempPath();  // GetTempPath: the user's own folder
#else
  // For example, uid 1000 with temp path /tmp gives /tmp/tessaly-1000.
  const QString dir =
      QDir(QDir::tempPath()).filePath(QStringLiteral("tessaly-%1").arg(static_cast<qulonglong>(getuid())));
  const QByteArray native = QFile::encodeName(dir);
  // EEXIST is accepted so that an existing folder is reused. mkdir does not follow a link at the
  // name, and the lstat below decides whether the existing entry is accepted.
  if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return QString();
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0) return QString();
  // lstat does not follow a link, so the entry must itself be a folder owned by this user with no
  // group or other bits. 0700 passes, but 0750 fails because 0750 & 077 is 050.
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) return QString();
  return dir;
#endif
}

OpenedFile open_append_no_follow(const QString& path) {
#ifdef _WIN32
  // With only FILE_APPEND_DATA access, every write goes to the end of the file. OPEN_ALWAYS
  // creates the file when it is missing.
  return open_windows(path, FILE_APPEND_DATA, OPEN_ALWAYS, _O_APPEND | _O_BINARY);
#else
  return open_posix(path, O_WRONLY | O_APPEND | O_CREAT, QIODevice::WriteOnly | QIODevice::Append);
#endif
}

bool append_text_line(const QString& path, const QString& line) {
  const OpenedFile log = open_append_no_follow(path);
  if (!log.file) return false;
  // The line break is added before encoding, so the line and its break go out in one write.
  const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
  // A short write counts as failure. flush pushes QFile's buffer out before log closes the file at
  // the end of the scope.
  return log.file->write(bytes) == bytes.size() && log.file->flush();
}

OpenedFile create_new_no_follow(const QString& path) {
#ifdef _WIN32
  // CREATE_NEW fails when any entry already has the name, a link included.
  return open_windows(path, GENERIC_WRITE, CREATE_NEW, _O_BINARY);
#else
  // O_CREAT|O_EXCL fails when the name exists, even as a dangling link, so an existing entry is
  // never opened.
  return open_posix(path, O_WRONLY | O_CREAT | O_EXCL, QIODevice::WriteOnly);
#endif
}

OpenedFile open_plain_file_for_reading(const QString& path) {
#ifdef _WIN32
  return open_windows_for_reading(path);
#else
  return open_posix_for_reading(path);
#endif
}

QString replace_file(const QString& from, const QString& to) {
#ifdef _WIN32
  // With MOVEFILE_WRITE_THROUGH the call returns only once the move has been written to disk.
  if (MoveFileExW(reinterpret_cast<const wchar_t*>(from.utf16()), reinterpret_cast<const wchar_t*>(to.utf16()),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return QString();
  return to + QStringLiteral(": ") + last_error_text();
#else
  // rename replaces an existing `to` in one step, but both names must be on the same file system.
  if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return QString();
  return errno_text(to);
#endif
}

}  // namespace tessaly::platform
