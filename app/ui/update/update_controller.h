// The main window's side of updating: the start-up and on-request checks,
// the offer, the download behind its progress dialog, the install question
// and the start of the installer. The window owns one controller, forwards
// the tool bar's "检查更新" to `check_update`, shows `status` in its status
// line and calls `shutdown` when it closes.
#pragma once

#include "app/core/updater/updater.h"

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessaly {

class UpdateDownloadWorker;

struct UpdateControllerOptions {
  UpdateConnection connection;
  double check_timeout = CHECK_TIMEOUT_S;
  double download_timeout = DOWNLOAD_TIMEOUT_S;
  // The installer's signature check; empty means the system's.
  std::function<platform::SignatureCheck(const QString& path)> verify;
  // Starts the installer: the empty text once started, else the reason.
  // Empty means the system's.
  std::function<QString(const QString& path)> start_installer;
};

class UpdateController : public QObject {
  Q_OBJECT

 public:
  // `window` parents every box and dialog and is closed once the installer starts.
  explicit UpdateController(QWidget* window, UpdateControllerOptions options = {});
  ~UpdateController() override;

  // The silent check at start-up: it shows something only when a newer
  // version with a download address is offered.
  void start_auto_check();
  // The check on request: "正在检查更新…", then always a report; without
  // an update server only the report that none is configured.
  void check_update();

  void on_auto_update_result(const std::optional<UpdateResult>& result);
  void on_manual_update_result(const std::optional<UpdateResult>& result);
  // The offer box; "立即升级" with an address starts the download.
  void prompt_update(const UpdateResult& result);
  // Starts the download of `version` from `url`; refused (false, with a
  // status text) while an earlier download is still running.
  bool start_update_download(const QString& url, const QString& version);
  void on_update_progress(qint64 downloaded, qint64 total);
  void on_update_download_ok(const QString& dest_path);
  void on_update_download_failed(const QString& message);
  // The install question, then the installer's start and the window's close.
  void launch_installer(const QString& dest_path);

  // Stops the checks in flight and a running download, ends their pending
  // reads and waits for their threads; a stopped check reports nothing.
  void shutdown();

  bool download_running() const;
  UpdateDownloadWorker* update_worker() const { return update_worker_; }
  QProgressDialog* update_dlg() const { return update_dlg_; }

 signals:
  // A text for the window's status line.
  void status(const QString& text);

 private:
  // Starts a check whose result goes to `on_result` (on this thread).
  void start_check(std::function<void(std::optional<UpdateResult>)> on_result);

  QWidget* window_;
  UpdateControllerOptions options_;
  // Set by shutdown: the checks in flight stop.
  std::shared_ptr<CancelFlag> checks_abort_ = std::make_shared<CancelFlag>(false);
  std::vector<QPointer<QThread>> checks_;
  QPointer<UpdateDownloadWorker> update_worker_;
  QPointer<QProgressDialog> update_dlg_;
};

}  // namespace tessaly
