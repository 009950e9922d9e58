/*
 * Supplies the values that differ per system: build-time settings an environment variable can
 * override, the running program's path, the start folder for file dialogs, the archive root and
 * the no-printer behaviour. The settings helper reads the variable through env_text and falls back
 * to the build value only when the variable is unset. Windows and the other systems are told apart
 * by preprocessor branches, not at run time.
 */
#include "app/platform/platform.h"

#include "build_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tessaly::platform {

namespace {

// An environment variable as UTF-8 text; nullopt-like null QString when unset.
QString env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? QString::fromUtf8(v) : QString();
}

QString setting(const char* env_name, const char* build_value) {
  QString v = env_text(env_name);
  // Only an unset variable, which env_text returns as a null QString, falls back to the build-time
  // value.
  return v.isNull() ? QString::fromUtf8(build_value) : v;
}

}  // namespace

bool packaged_mark() {
  // Either mark is enough. The variable counts only when its text is exactly "1", so "true" or
  // "yes" does not mark the program as packaged.
  return build::PACKAGED || env_text("TESSALY_PACKAGED") == QLatin1String("1");
}

QString running_executable_path() {
#ifdef _WIN32
  // GetModuleFileNameW returns the buffer size when it truncates, so n equal to the size is
  // treated as failure, just like 0.
  wchar_t buf[32768];
  DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  if (n == 0 || n >= std::size(buf)) return QString();
  return QString::fromWCharArray(buf, static_cast<int>(n));
#else
  // /proc/self/exe is a link to the running file. symLinkTarget gives the empty text when the link
  // cannot be read, which matches the documented empty result.
  QFileInfo link(QStringLiteral("/proc/self/exe"));
  QString target = link.symLinkTarget();
  return target;
#endif
}

QString recorded_program_folder() {
  return QString();
}

QString company() {
  return setting("TESSALY_COMPANY", build::COMPANY);
}
QString website() {
  return setting("TESSALY_WEBSITE", build::WEBSITE);
}
QString update_host() {
  return setting("TESSALY_UPDATE_HOST", build::UPDATE_HOST);
}
QString photo_specs_json() {
  return setting("TESSALY_PHOTO_SPECS", build::PHOTO_SPECS_JSON);
}

QString temp_dir() {
  return QDir::tempPath();
}

QString first_existing_folder(const QStringList& candidates) {
  for (const QString& folder : candidates) {
    // The list order is the order of preference, and an empty entry, such as writableLocation can
    // return, is passed over.
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
  }
  return QString();
}

QString dialog_start_dir() {
  const QString found =
      first_existing_folder({QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
                             QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), QDir::homePath()});
  // The home folder is also the last candidate. This fallback returns it even when it is not an
  // existing folder, so the result is never empty.
  return found.isEmpty() ? QDir::homePath() : found;
}

QString archive_root() {
#ifdef _WIN32
  return QStringLiteral("D:\\证件照片存档");
#else
  // Here an empty TESSALY_ARCHIVE_ROOT counts as unset, unlike the settings above, which test only
  // for null.
  QString over = env_text("TESSALY_ARCHIVE_ROOT");
  if (!over.isEmpty()) return over;
  return QDir(QDir::homePath()).filePath(QStringLiteral("证件照片存档"));
#endif
}

bool pdf_without_printer() {
#ifdef _WIN32
  return false;
#else
  return true;
#endif
}

QString no_printer_hint() {
#ifdef _WIN32
  return QStringLiteral("未检测到打印机，请先在系统添加打印机（如『Microsoft Print to PDF』）再打印");
#else
  return QStringLiteral("未检测到打印机，可将排版另存为 PDF 文件");
#endif
}

QString desktop_system_name() {
#ifdef _WIN32
  return QStringLiteral("Windows");
#else
  return QString();
#endif
}

}  // namespace tessaly::platform
