/*
 * Runs download_update on its own thread with two atomic flags: cancel stops it before the next
 * read, and abort also ends a read that is waiting. run adds the progress callback and both flags
 * to a copy of the settings. Results leave only through signals.
 */
#include "app/ui/update/update_download_worker.h"

namespace tessaly {

UpdateDownloadWorker::UpdateDownloadWorker(const QString& url, const QString& dest_path, QObject* parent,
                                           DownloadOptions settings)
    : QThread(parent), url_(url), dest_path_(dest_path), settings_(std::move(settings)) {}

void UpdateDownloadWorker::cancel() {
  cancel_.store(true);
}

void UpdateDownloadWorker::abort() {
  cancel_.store(true);
  abort_.store(true);
}

void UpdateDownloadWorker::run() {
  DownloadOptions options = settings_;
  // Emitted on the worker thread, once for each report download_update makes.
  options.on_progress = [this](qint64 downloaded, qint64 total) { emit progress(downloaded, total); };
  options.cancel_event = &cancel_;
  options.abort_event = &abort_;
  try {
    // succeeded carries the path that download_update returns.
    emit succeeded(download_update(url_, dest_path_, options));
  } catch (const CanceledError&) {
    // A cancel ends the download without a report.
  } catch (const std::exception& e) {
    emit failed(QString::fromUtf8(e.what()));
  }
}

}  // namespace tessaly
