// Files in the per-user temp folder (the update and mask-brush logs, the
// partly downloaded installer), opened so that a planted link cannot redirect
// what is written; and picture files opened for reading only when they are
// plain files, so that a pipe or a device picked as a photo cannot block or
// flood the reader.
#pragma once

#include <QFile>
#include <QString>

#include <memory>

namespace tessaly::platform {

// The per-user temp folder: the user's own temp folder on Windows; elsewhere
// "tessaly-<uid>" under the system temp folder, created with mode 0700 and
// accepted only when it is a real folder (no link) owned by this user and
// closed to others. The empty text when no such folder can be had.
QString user_temp_dir();

// A file opened, or the reason it could not be.
struct OpenedFile {
  std::unique_ptr<QFile> file;  // open; null on failure
  QString error;
  bool not_plain = false;  // refused because the path leads to a folder, pipe, device or socket
};

// Opens `path` for appending, creating it (mode 0600) when missing; refuses
// a link or anything but a plain file at `path`.
OpenedFile open_append_no_follow(const QString& path);

// Appends `line` and a line break, in UTF-8, to the text file at `path`
// through open_append_no_follow. False on any failure.
bool append_text_line(const QString& path, const QString& line);

// Creates `path` as a new empty file (mode 0600) for writing; fails when
// anything, a link included, already has that name.
OpenedFile create_new_no_follow(const QString& path);

// Opens `path` for reading, following links, when it leads to a plain file.
// A folder, named pipe, device or socket is refused (`not_plain`) after a
// look at its type, without being opened: nothing waits for a writer.
OpenedFile open_plain_file_for_reading(const QString& path);

// Gives `from` the name `to`, replacing a file of that name in one step.
// Returns the empty text on success, else the reason.
QString replace_file(const QString& from, const QString& to);

}  // namespace tessaly::platform
