// The installer download on its own thread, reporting through queued
// signals. A cancel ends it without any report.
#pragma once

#include "app/core/updater/updater.h"

#include <QThread>

namespace tessaly {

class UpdateDownloadWorker : public QThread {
  Q_OBJECT

 public:
  // `settings` supplies the connection, time-out and signature check; its
  // progress callback and flags are the worker's own.
  UpdateDownloadWorker(const QString& url, const QString& dest_path, QObject* parent = nullptr,
                       DownloadOptions settings = {});

  const QString& url() const { return url_; }
  const QString& dest_path() const { return dest_path_; }

  // Safe from any thread: the download stops before its next read.
  void cancel();
  // Cancels and also ends a read that is still waiting for data.
  void abort();

 signals:
  void progress(qint64 downloaded, qint64 total);
  void succeeded(const QString& path);
  void failed(const QString& message);

 protected:
  void run() override;

 private:
  const QString url_;
  const QString dest_path_;
  DownloadOptions settings_;
  CancelFlag cancel_{false};
  CancelFlag abort_{false};
};

}  // namespace tessaly
