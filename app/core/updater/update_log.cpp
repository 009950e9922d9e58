/*
 * Builds the update log path once from the per-user temp folder and appends one timestamped line
 * per message to it. loggable_address strips user info, query and fragment so that addresses can
 * be written into the log.
 */
#include "app/core/updater/update_log.h"

#include "app/platform/secure_files.h"

#include <QDateTime>
#include <QDir>

namespace tessaly {

QString update_log_path() {
  // The static is initialized once, even when several threads call this at the same time.
  static const QString path = [] {
    const QString dir = platform::user_temp_dir();
    return dir.isEmpty() ? QString() : QDir(dir).filePath(QLatin1String(UPDATE_LOG_NAME));
  }();
  return path;
}

void log_update(const QString& message) {
  const QString path = update_log_path();
  if (path.isEmpty()) return;
  // An entry that cannot be written is lost; the caller goes on.
  platform::append_text_line(path, QLatin1Char('[') +
                                       QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                                       QStringLiteral("] ") + message);
}

QString loggable_address(const QUrl& url) {
  // The address is printed fully encoded, so the log shows the exact bytes that were sent.
  return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

}  // namespace tessaly
