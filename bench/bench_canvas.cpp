// Median times of one full repaint of the photo canvas (800 x 600 widget, a
// 4000 x 3000 photo, the time stamp, the text overlay and the brush ring on),
// measured at several zooms, and of one wheel-zoom step with its repaint
// (median over four passes through the whole zoom range; the slowest step,
// overall and per zoom, is printed too). The last line is
// "paint_ms=X zoom_ms=Y"; paint_ms is the slowest of the per-zoom medians.
// Usage: bench_canvas [portrait image] [--shot out.png [--zoom-steps N]]
//   --zoom-steps: wheel N steps in about a point left of and above the centre
//   before the picture is taken (the 4000 x 3000 photo then, no crop mode).
//   --shot: show the canvas with crop mode on and both overlays, save a
//   picture of the screen and print no figures.
#include "app/ui/image_view/image_view.h"

#include <opencv2/imgproc.hpp>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int WIDGET_W = 800;
constexpr int WIDGET_H = 600;
constexpr int WHEEL_NOTCH = 120;

struct Timing {
  double median = 0.0;
  double slowest = 0.0;
};

Timing time_ms(const std::function<void()>& run, int runs = 15) {
  run();  // warm-up
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return Timing{ms[ms.size() / 2], ms.back()};
}

void wheel(QWidget* w, QPointF pos, int delta) {
  QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                false);
  QApplication::sendEvent(w, &e);
}

// The portrait as stored, or a noise picture when it cannot be read.
cv::Mat read_photo(const std::string& path) {
  cv::Mat img = path.empty() ? cv::Mat() : tessaly::imread_unicode(QString::fromStdString(path));
  if (!img.empty()) img = tessaly::ensure_bgr(img);
  if (img.empty()) {
    img = cv::Mat(300, 400, CV_8UC3);
    cv::randu(img, cv::Scalar::all(0), cv::Scalar::all(255));
  }
  return img;
}

// The photo stretched to 4000 x 3000.
cv::Mat large_photo(const cv::Mat& img) {
  cv::Mat large;
  cv::resize(img, large, cv::Size(4000, 3000), 0, 0, cv::INTER_CUBIC);
  return large;
}

void set_overlays(tessaly::ImageView& view) {
  view.set_time_watermark(QStringLiteral("2026-12-17 12:00"), 0.85, 0.92, 0.025);
  tessaly::TextOverlayStyle style;
  style.text = QStringLiteral("证件照 Tessaly");
  style.nx = 0.62;
  style.ny = 0.78;
  style.scale = 0.06;
  view.set_text_overlay(style);
}

int take_shot(tessaly::ImageView& view, const cv::Mat& photo, const QString& out, int zoom_steps) {
  view.show_image(zoom_steps > 0 ? large_photo(photo) : photo);
  set_overlays(view);
  if (zoom_steps > 0) {
    for (int i = 0; i < zoom_steps; ++i) wheel(&view, QPointF(WIDGET_W * 0.4, WIDGET_H * 0.3), WHEEL_NOTCH);
  } else {
    view.set_crop_mode(true, 25.0 / 35.0);
  }
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 1500) QApplication::processEvents(QEventLoop::AllEvents, 50);
  const QRect area = view.frameGeometry();
  QPixmap shot =
      view.screen() ? view.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()) : QPixmap();
  if (shot.isNull() || shot.toImage().allGray()) shot = view.grab();  // no real screen to read
  if (!shot.save(out)) {
    std::fprintf(stderr, "cannot write %s\n", out.toLocal8Bit().constData());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  std::string image_path = TESSALY_SRC_ROOT "/tests/data/portraits/astronaut.png";
  QString shot_path;
  int zoom_steps = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--zoom-steps" && i + 1 < argc)
      zoom_steps = std::stoi(argv[++i]);
    else if (arg == "--shot" && i + 1 < argc)
      shot_path = QString::fromLocal8Bit(argv[++i]);
    else
      image_path = arg;
  }

  tessaly::ImageView view;
  view.resize(WIDGET_W, WIDGET_H);
  view.show();
  QElapsedTimer exposing;
  exposing.start();
  while (!(view.windowHandle() && view.windowHandle()->isExposed()) && exposing.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  const cv::Mat original = read_photo(image_path);
  if (!shot_path.isEmpty()) return take_shot(view, original, shot_path, zoom_steps);
  const cv::Mat photo = large_photo(original);

  view.show_image(photo);
  set_overlays(view);
  view.set_mask_brush_mode(true, QStringLiteral("add"), 20);
  QCursor::setPos(view.mapToGlobal(QPoint(WIDGET_W / 2, WIDGET_H / 2)));
  const QPointF centre(WIDGET_W / 2.0, WIDGET_H / 2.0);

  // Full repaints at zoom 1, about 2.66 and 10 (seven and ten more steps).
  double paint_ms = 0.0;
  for (int steps : {0, 7, 10}) {
    for (int i = 0; i < steps; ++i) wheel(&view, centre, WHEEL_NOTCH);
    view.repaint();  // the scaled copy for this zoom
    const double ms = time_ms([&] { view.repaint(); }).median;
    std::printf("paint_ms_at_step_%d=%.3f\n", steps, ms);
    paint_ms = std::max(paint_ms, ms);
  }

  // Wheel steps across the whole range, each with its repaint.
  view.show_image(photo);
  int direction = WHEEL_NOTCH;
  int position = 0;  // steps above zoom 1, kept within -16..16
  // The slowest step per zoom level, over four passes through the range.
  std::vector<double> slowest_at(33, 0.0);
  const Timing zoom = time_ms(
      [&] {
        if (position >= 16) direction = -WHEEL_NOTCH;
        if (position <= -16) direction = WHEEL_NOTCH;
        position += direction > 0 ? 1 : -1;
        const auto t0 = std::chrono::steady_clock::now();
        wheel(&view, centre, direction);
        view.repaint();
        const auto t1 = std::chrono::steady_clock::now();
        double& slot = slowest_at[position + 16];
        slot = std::max(slot, std::chrono::duration<double, std::milli>(t1 - t0).count());
      },
      129);
  for (int p = -16; p <= 16; p += 4) std::printf("zoom_ms_slowest_at_step_%d=%.3f\n", p, slowest_at[p + 16]);
  std::printf("zoom_ms_slowest=%.3f\n", zoom.slowest);
  std::printf("paint_ms=%.3f zoom_ms=%.3f\n", paint_ms, zoom.median);
  return 0;
}
