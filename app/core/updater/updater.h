// The update client: asks the update server whether a newer version exists
// and downloads the installer it names, writing each step into the update
// log. Only https addresses with a host are used; the server's certificate
// is always verified (against the system's roots, or the roots a caller puts
// into the connection), and a redirect never leads to a less safe address.
#pragma once

#include "app/core/updater/update_answer.h"
#include "app/platform/installer.h"

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tessaly {

inline constexpr double CHECK_TIMEOUT_S = 15.0;
inline constexpr double DOWNLOAD_TIMEOUT_S = 120.0;
inline constexpr qint64 DOWNLOAD_PIECE_BYTES = 65536;
inline constexpr qint64 MAX_ANSWER_BYTES = 1 << 20;
inline constexpr int LOG_EXCERPT_CHARS = 500;
inline constexpr const char* PART_SUFFIX = ".part";

// Raised by download_update when its cancel flag is set.
class CanceledError : public std::runtime_error {
 public:
  CanceledError() : std::runtime_error("download canceled by user") {}
};

// How the client reaches the server. The default trusts the system's roots
// and verifies the peer; tests give their own roots here.
struct UpdateConnection {
  QSslConfiguration tls = default_tls();
  static QSslConfiguration default_tls();
};

// Set by one thread, read by another.
using CancelFlag = std::atomic<bool>;

// Whether an update server is configured (the update host setting is not
// empty); without one there is nothing to ask.
bool has_update_server();

// Asks the server (update_host() + UPDATE_PATH) on the calling thread and
// blocks until done. `timeout` (seconds) bounds the connection set-up and
// each wait for data. Never throws: a failure gives no result and its cause
// goes to the log. An empty update host means no update server: nothing is
// asked and the log says so. `abort`, set by another thread, ends a wait for
// the server at once, without a result.
std::optional<UpdateResult> check_update(double timeout = CHECK_TIMEOUT_S, const UpdateConnection& connection = {},
                                         const CancelFlag* abort = nullptr);

// Runs check_update on a new background thread and returns that thread at
// once; the result reaches `on_result` on `receiver`'s thread, and not at all
// when `receiver` is destroyed first or `*abort` has been set. Setting
// `*abort` also ends the check's wait for the server at once. The thread
// deletes itself once finished (the pointer then turns null); until then the
// caller can wait for it. Calls may overlap.
QPointer<QThread> check_update_async(QObject* receiver, std::function<void(std::optional<UpdateResult>)> on_result,
                                     double timeout = CHECK_TIMEOUT_S, const UpdateConnection& connection = {},
                                     std::shared_ptr<const CancelFlag> abort = {});

struct DownloadOptions {
  // Called on the downloading thread after every piece written:
  // (bytes so far, announced size or 0).
  std::function<void(qint64 downloaded, qint64 total)> on_progress;
  // Checked before every read: set means stop with CanceledError.
  const CancelFlag* cancel_event = nullptr;
  // Also stops a read that is still waiting for data, at once (used when
  // the program closes during a download).
  const CancelFlag* abort_event = nullptr;
  double timeout = DOWNLOAD_TIMEOUT_S;
  UpdateConnection connection;
  // The installer's signature check; empty means the system's.
  std::function<platform::SignatureCheck(const QString& path)> verify;
};

// Downloads `url` (HTTP 200 only) into `dest_path` + ".part", tests the size
// against Content-Length, verifies the code signature and only then renames
// it to `dest_path`; returns `dest_path`. Throws CanceledError on a cancel and
// UpdateError on any other failure; the partial file is removed either way
// and an earlier file at `dest_path` is left untouched.
QString download_update(const QString& url, const QString& dest_path, const DownloadOptions& options = {});

// "Tessaly_setup_<version>.exe" directly in the per-user temp folder; any
// character of `version` that is not a letter, digit, "." , "-" or "_"
// becomes "_". The empty text when there is no per-user temp folder.
QString installer_path(const QString& version);

}  // namespace tessaly
