// Shows the camera dialog fed by a synthetic camera (two shots taken), the
// dialog on a machine without a camera, and the update offer, and saves each
// as a PNG for a look at the layout.
// Usage: demo_camera_update OUT_DIR
#include "app/core/camera.h"
#include "app/ui/camera_dialog/camera_dialog.h"
#include "app/ui/update/update_offer.h"

#include <opencv2/imgproc.hpp>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

// A painted scene: a head and shoulders, and a word on the left that the
// mirror moves to the right.
class SceneSource : public tessaly::VideoSource {
 public:
  bool is_opened() const override { return open_; }
  bool set(int, double) override { return true; }
  bool read(cv::Mat& frame) override {
    frame = cv::Mat(720, 1280, CV_8UC3, cv::Scalar(170, 140, 110));
    cv::ellipse(frame, {640, 760}, {330, 200}, 0, 180, 360, cv::Scalar(60, 60, 140), cv::FILLED);
    cv::ellipse(frame, {640, 360}, {150, 190}, 0, 0, 360, cv::Scalar(150, 180, 225), cv::FILLED);
    cv::putText(frame, "LEFT", {60, 140}, cv::FONT_HERSHEY_SIMPLEX, 3.0, cv::Scalar(255, 255, 255), 8);
    cv::putText(frame, std::to_string(++n_), {60, 660}, cv::FONT_HERSHEY_SIMPLEX, 3.0, cv::Scalar(0, 220, 255), 8);
    return true;
  }
  void release() override { open_ = false; }

 private:
  bool open_ = true;
  int n_ = 0;
};

// Lets the event loop run for `ms` (the preview timer ticks meanwhile).
void settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setStyle(QStringLiteral("Fusion"));
  const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
  const tessaly::VideoSourceFactory scene = [](int, int) { return std::make_unique<SceneSource>(); };

  tessaly::CameraDialog camera(nullptr, scene);
  camera.show();
  camera.btn_open()->click();
  camera.btn_shot()->click();
  camera.btn_shot()->click();
  settle(400);
  const QString camera_png = out.filePath(QStringLiteral("camera.png"));
  camera.grab().save(camera_png);

  // No device opens: the dialog as it meets a machine without a camera.
  struct NoDevice : tessaly::VideoSource {
    bool is_opened() const override { return false; }
    bool set(int, double) override { return false; }
    bool read(cv::Mat&) override { return false; }
    void release() override {}
  };
  tessaly::CameraDialog no_camera(nullptr, [](int, int) { return std::make_unique<NoDevice>(); });
  no_camera.show();
  settle(300);
  const QString no_camera_png = out.filePath(QStringLiteral("camera-none.png"));
  no_camera.grab().save(no_camera_png);

  tessaly::UpdateResult result;
  result.has_update = true;
  result.current_version = QStringLiteral("1.2.0");
  result.client_version = QStringLiteral("1.1.9");
  result.changelog = QStringLiteral("1. 新增一键换底预设\n2. 修复打印偏移");
  result.update_url = QStringLiteral("https://updates.example/setup.exe");
  tessaly::UpdateOfferBox offer = tessaly::make_update_offer(result, nullptr);
  offer.box->show();
  settle(300);
  const QString update_png = out.filePath(QStringLiteral("update.png"));
  offer.box->grab().save(update_png);

  std::printf("camera_png=%s camera_none_png=%s update_png=%s\n", qPrintable(camera_png), qPrintable(no_camera_png),
              qPrintable(update_png));
  return 0;
}
