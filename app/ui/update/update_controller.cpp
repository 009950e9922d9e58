/*
 * Drives one window's update flow. start_check launches an asynchronous check, and its result goes
 * to the auto or manual handler. A result with an update passes through prompt_update to
 * start_update_download, which pairs one UpdateDownloadWorker thread with one progress dialog and
 * routes the worker's signals back here; a good download ends in launch_installer. All checks
 * share one abort flag, which shutdown sets and the next check replaces. shutdown, also run by the
 * destructor, waits for the check threads and the download thread.
 */
#include "app/ui/update/update_controller.h"

#include "app/platform/installer.h"
#include "app/ui/update/update_download_worker.h"
#include "app/ui/update/update_offer.h"
#include "app/ui/update/update_progress.h"

#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <algorithm>

namespace tessaly {

UpdateController::UpdateController(QWidget* window, UpdateControllerOptions options)
    : QObject(window), window_(window), options_(std::move(options)) {}

UpdateController::~UpdateController() {
  shutdown();
}

void UpdateController::start_check(std::function<void(std::optional<UpdateResult>)> on_result) {
  // Earlier checks keep the set flag and stay stopped. A fresh flag is made only after a shutdown,
  // so a later check does not start already aborted.
  if (checks_abort_->load()) checks_abort_ = std::make_shared<CancelFlag>(false);  // a check after a shutdown
  // A QPointer turns null once its check thread has been deleted, so dropping those keeps the list
  // from growing with every check.
  checks_.erase(std::remove_if(checks_.begin(), checks_.end(), [](const QPointer<QThread>& t) { return t.isNull(); }),
                checks_.end());
  // The returned thread is kept only so that shutdown can wait for it.
  checks_.push_back(
      check_update_async(this, std::move(on_result), options_.check_timeout, options_.connection, checks_abort_));
}

void UpdateController::start_auto_check() {
  // This path reports nothing unless an update with a download address comes back.
  start_check([this](std::optional<UpdateResult> result) { on_auto_update_result(result); });
}

void UpdateController::check_update() {
  // Without a server no check thread starts; only the box and the status text follow.
  if (!has_update_server()) {
    QMessageBox::information(window_, QStringLiteral("检查更新"), QStringLiteral("未配置更新服务器，无法检查更新。"));
    emit status(QStringLiteral("检查更新：未配置更新服务器"));
    return;
  }
  emit status(QStringLiteral("正在检查更新…"));
  start_check([this](std::optional<UpdateResult> result) { on_manual_update_result(result); });
}

void UpdateController::on_auto_update_result(const std::optional<UpdateResult>& result) {
  // A check without an answer, a result with no update, or an empty address all stay silent.
  if (result && result->has_update && !result->update_url.isEmpty()) prompt_update(*result);
}

void UpdateController::on_manual_update_result(const std::optional<UpdateResult>& result) {
  // An empty optional means the check got no answer. The manual path reports each of its three
  // outcomes with both a box and a status text.
  if (!result) {
    QMessageBox::information(window_, QStringLiteral("检查更新"), QStringLiteral("无法连接更新服务器，请稍后重试。"));
    emit status(QStringLiteral("检查更新失败（网络不可达）"));
  } else if (result->has_update) {
    // Unlike the automatic path, an update with an empty address still shows the offer;
    // prompt_update then starts nothing.
    prompt_update(*result);
  } else {
    QMessageBox::information(window_, QStringLiteral("检查更新"),
                             QStringLiteral("当前已是最新版本 v") + result->client_version + QStringLiteral("。"));
    emit status(QStringLiteral("已是最新版本"));
  }
}

void UpdateController::prompt_update(const UpdateResult& result) {
  UpdateOfferBox offer = make_update_offer(result, window_);
  // exec blocks until the box closes. The offer's unique_ptr deletes the box when this method
  // returns.
  offer.box->exec();
  // Any other button, or closing the box, leaves the download unstarted.
  if (offer.box->clickedButton() == offer.upgrade && !result.update_url.isEmpty())
    start_update_download(result.update_url, result.current_version);
}

bool UpdateController::download_running() const {
  // The QPointer is null once the worker has been deleted, which counts as not running.
  return update_worker_ && update_worker_->isRunning();
}

bool UpdateController::start_update_download(const QString& url, const QString& version) {
  // Only one download at a time: the worker and dialog fields hold a single pair.
  if (download_running()) {
    emit status(QStringLiteral("上一次更新下载尚未结束，请稍后再试"));
    return false;
  }
  // The finished worker and dialog of the previous download are handed to deleteLater before the
  // fields are overwritten.
  if (update_worker_) update_worker_->deleteLater();
  if (update_dlg_) update_dlg_->deleteLater();

  DownloadOptions settings;
  settings.timeout = options_.download_timeout;
  settings.connection = options_.connection;
  settings.verify = options_.verify;
  // The worker is parented to this controller. installer_path(version) chooses the file the
  // installer is written to.
  auto* worker = new UpdateDownloadWorker(url, installer_path(version), this, settings);
  QProgressDialog* dialog = make_download_progress(window_);

  // cancel only stores an atomic flag, so it runs at once on the GUI thread while run() works on
  // the worker thread.
  connect(dialog, &QProgressDialog::canceled, worker, &UpdateDownloadWorker::cancel, Qt::DirectConnection);
  // progress, succeeded and failed are emitted from the worker thread, so they arrive queued on
  // this object's thread.
  connect(worker, &UpdateDownloadWorker::progress, this, &UpdateController::on_update_progress);
  connect(worker, &UpdateDownloadWorker::succeeded, this, &UpdateController::on_update_download_ok);
  connect(worker, &UpdateDownloadWorker::failed, this, &UpdateController::on_update_download_failed);
  // finished fires after success, failure and cancel alike, so the dialog closes in every case.
  connect(worker, &QThread::finished, dialog, &QWidget::close);

  update_worker_ = worker;
  update_dlg_ = dialog;
  // The dialog is shown before the thread starts, so even the first progress report has a dialog
  // to update.
  dialog->show();
  worker->start();
  return true;
}

void UpdateController::on_update_progress(qint64 downloaded, qint64 total) {
  // Reports sent before the worker saw a cancel would show the hidden dialog again.
  if (update_dlg_ && !update_dlg_->wasCanceled()) show_download_progress(update_dlg_, downloaded, total);
}

void UpdateController::on_update_download_ok(const QString& dest_path) {
  launch_installer(dest_path);
}

void UpdateController::launch_installer(const QString& dest_path) {
  InstallQuestionBox question = make_install_question(window_);
  question.box->exec();
  if (question.box->clickedButton() != question.install) {
    emit status(QStringLiteral("更新安装包已保留，可手动运行安装"));
    return;
  }
  // A start_installer given in the options replaces the platform's; an empty return means the
  // installer started.
  const QString error =
      options_.start_installer ? options_.start_installer(dest_path) : platform::start_installer(dest_path);
  if (!error.isEmpty()) {
    QMessageBox::warning(window_, QStringLiteral("安装失败"),
                         QStringLiteral("无法启动安装程序：") + error + QStringLiteral("\n可手动运行 ") + dest_path);
    return;
  }
  // The window closes only once the installer has started; after a refusal or an error it stays
  // open.
  if (window_) window_->close();
}

void UpdateController::on_update_download_failed(const QString& message) {
  QMessageBox::warning(
      window_, QStringLiteral("下载失败"),
      QStringLiteral("更新安装包下载失败：\n") + message + QStringLiteral("\n\n请稍后重试，或前往官网手动下载。"));
  emit status(QStringLiteral("更新下载失败"));
}

void UpdateController::shutdown() {
  // A stopped check ends within its abort poll; the wait is bounded by the
  // check's own time-out all the same.
  checks_abort_->store(true);
  // For example, a check_timeout of 10.0 s gives 10000 ms. Each check thread is waited for up to
  // that long, one after another.
  const auto wait_ms = static_cast<qint64>(options_.check_timeout * 1000.0);
  for (const QPointer<QThread>& check : checks_)
    if (check) check->wait(QDeadlineTimer(wait_ms));
  checks_.clear();
  if (!update_worker_) return;
  // abort also ends a read that is still waiting for data, and only then does the unbounded wait
  // follow.
  update_worker_->abort();
  update_worker_->wait();
}

}  // namespace tessaly
