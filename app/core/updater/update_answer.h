// The update server's answer to a check, read into an UpdateResult.
#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace tessaly {

// The outcome of a successful check.
struct UpdateResult {
  bool has_update = false;
  QString current_version;  // the newest version as the server names it
  QString client_version;   // always the running VERSION
  QString changelog;        // escaped "\n" turned into line breaks
  QString update_url;       // where the installer comes from; may be empty
};

// Any failure of a check or a download other than a cancel. `kind` names
// the failure in the log's trace lines.
class UpdateError : public std::runtime_error {
 public:
  explicit UpdateError(const QString& text, const char* kind = "UpdateError")
      : std::runtime_error(text.toStdString()), kind_(kind) {}
  const char* kind() const { return kind_; }

 private:
  const char* kind_;
};

// Reads the decoded answer text: a JSON object whose "data" object (when
// there is one) is searched first for "has_update", "current_version",
// "changelog" and "update_url", then the top level. A text that is not a
// JSON object (a leading byte-order mark included) throws UpdateError.
// A newer `current_version` than the running one turns `has_update` on.
UpdateResult parse_update_answer(const QString& text);

}  // namespace tessaly
