// The program's private folder inside the system temp folder, and appending
// a line to a small log there.
#pragma once

#include <QString>

namespace tessaly::platform {

// A folder inside temp_dir() that belongs to the current user alone
// ("tessaly-<uid>", mode 0700, on Windows "tessaly" in the per-user temp
// folder), created when missing. It is never a link: a link, a folder of
// another owner or any other failure gives the empty text.
QString private_temp_dir();

// Appends `line` and the platform's line end to the UTF-8 text file at
// `path`, creating it (mode 0600) when missing; a link at `path` is not
// followed. False on any failure.
bool append_text_line(const QString& path, const QString& line);

}  // namespace tessaly::platform
