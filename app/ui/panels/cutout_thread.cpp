#include "app/ui/panels/cutout_thread.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace tessaly {

CutoutThread::CutoutThread(const cv::Mat& img, CutoutFn cutout)
    : QThread(nullptr), img_(img.clone()), cutout_(std::move(cutout)) {}

void CutoutThread::launch() {
  connect(this, &QThread::finished, this, &QObject::deleteLater);
  start();
}

void CutoutThread::abandon(CutoutThread* worker, QObject* receiver) {
  if (!worker) return;
  QObject::disconnect(worker, nullptr, receiver, nullptr);
  worker->wait();
}

void CutoutThread::run() {
  try {
    const cv::Mat out = cutout_ ? cutout_(img_) : cv::Mat();
    // A cutout is BGRA of the image's size; anything else cannot be used.
    if (out.type() != CV_8UC4 || out.size() != img_.size()) throw std::runtime_error("抠图结果无效");
    emit done(out);
  } catch (const std::exception& e) {
    emit failed(QString::fromUtf8(e.what()));
  } catch (...) {
    // An error that is no std::exception carries no message: reported with
    // the empty text, so the status line shows the failure prefix alone.
    emit failed(QString());
  }
}

}  // namespace tessaly
