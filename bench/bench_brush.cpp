// Times one add-brush piece (six points, radius 20) painted into a 1024-pixel
// cutout and re-blended by the incremental patch, as the cutout panel does
// during a stroke (timer left out).
//
//   bench_brush
//
// Last line: patch_ms=X, the median of 300 pieces (alternately "add" and
// "erase" over the same spot, so every piece writes).
#include "app/ui/panels/background_panel/background_panel.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir tmp;  // the brush log goes here
  qputenv("TMPDIR", tmp.path().toUtf8());
  QApplication app(argc, argv);

  tessaly::ImageState state;
  state.set_original(cv::Mat(768, 1024, CV_8UC3, cv::Scalar(40, 90, 200)));
  tessaly::BackgroundPanel panel(state);
  panel.set_cutout_function([](const cv::Mat& bgr) {
    cv::Mat out;
    cv::cvtColor(bgr, out, cv::COLOR_BGR2BGRA);
    cv::Mat alpha(bgr.size(), CV_8UC1, cv::Scalar(0));
    cv::circle(alpha, cv::Point(512, 384), 300, cv::Scalar(255), cv::FILLED);
    cv::insertChannel(alpha, out, 3);
    return out;
  });
  QEventLoop loop;
  QObject::connect(&panel, &tessaly::BackgroundPanel::changed, &loop, &QEventLoop::quit);
  panel._start_cutout();
  loop.exec();

  int patches = 0;
  QObject::connect(&panel, &tessaly::BackgroundPanel::mask_region_updated, [&] { ++patches; });
  // Six points of a drag across the cutout's edge.
  QVector<QPointF> points;
  for (int i = 0; i < 6; ++i) points << QPointF(800 + 4 * i, 384 + 2 * i);

  std::vector<double> ms;
  for (int i = 0; i < 300; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    panel.add_mask_stroke(points, i % 2 ? QStringLiteral("erase") : QStringLiteral("add"), 20.0);
    panel._flush_incremental();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  panel.mask_flush_timer()->stop();
  if (patches != 300) {
    std::fprintf(stderr, "only %d patches\n", patches);
    return 1;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("patch_ms=%.3f\n", ms[ms.size() / 2]);
  return 0;
}
