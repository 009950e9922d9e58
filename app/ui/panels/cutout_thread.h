// A worker thread that cuts one portrait out, off the user-interface thread.
//
// The worker keeps its own copy of the image, runs the cutout function once
// and reports exactly one of `done` (the BGRA cutout) and `failed` (the
// error's text, possibly empty); both reach a receiver on the user-interface
// thread queued. Started with launch(), it deletes itself once its thread
// has finished, so its maker holds it in a QPointer and never deletes it.
#pragma once

#include "app/core/one_click.h"

#include <QPointer>
#include <QString>
#include <QThread>

#include <opencv2/core.hpp>

namespace tessaly {

class CutoutThread : public QThread {
  Q_OBJECT

 public:
  CutoutThread(const cv::Mat& img, CutoutFn cutout);

  const cv::Mat& img() const { return img_; }

  // Arranges the deletion once the thread has finished, then starts it.
  void launch();

  // For a maker that is going away: cuts every connection to `receiver`,
  // so no result reaches it, and waits for a running cutout to end (it
  // cannot be interrupted; the thread object deletes itself afterwards). A
  // worker left running would go on using the engine's models while the
  // process tears them down.
  static void abandon(CutoutThread* worker, QObject* receiver);

 signals:
  void done(const cv::Mat& cutout);
  void failed(const QString& message);

 protected:
  void run() override;

 private:
  cv::Mat img_;
  CutoutFn cutout_;
};

}  // namespace tessaly
