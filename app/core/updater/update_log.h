// The update log: "tessaly_update.log" in the per-user temp folder, one
// "[%Y-%m-%d %H:%M:%S] message" entry per line (a message may span lines),
// appended and never truncated. Writing it never fails outward.
#pragma once

#include <QString>
#include <QUrl>

namespace tessaly {

inline constexpr const char* UPDATE_LOG_NAME = "tessaly_update.log";

// Worked out on the first call and kept for the life of the process; the
// empty text when no per-user temp folder can be had.
QString update_log_path();

// Appends one entry (UTF-8); a log that cannot be written loses the entry.
void log_update(const QString& message);

// An address as the log may show it: no user name, password, query or fragment.
QString loggable_address(const QUrl& url);

}  // namespace tessaly
