// Median time of one document JPEG export of a 358 x 441 photo.
// Usage: bench_jpeg [portrait image]   (default: the project's astronaut portrait)
#include "app/utils/cvimage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  // Default: the test data (TESSALY_TESTDATA, else tests/data).
  QString data_dir = qEnvironmentVariable("TESSALY_TESTDATA");
  if (data_dir.isEmpty()) data_dir = QStringLiteral(TESSALY_SRC_ROOT "/tests/data");
  const QString path =
      argc > 1 ? QString::fromLocal8Bit(argv[1]) : data_dir + QStringLiteral("/portraits/astronaut.png");
  const cv::Mat img = tessaly::imread_unicode(path);
  if (img.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.toLocal8Bit().constData());
    return 1;
  }
  constexpr int kRuns = 20;
  const cv::Size size(358, 441);
  std::vector<double> ms;
  size_t bytes = 0;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    bytes = tessaly::export_id_photo_jpeg(img, size).size();
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  const double median = (ms[kRuns / 2 - 1] + ms[kRuns / 2]) / 2.0;
  std::printf("input=%dx%d output=%dx%d bytes=%zu runs=%d\n", img.cols, img.rows, size.width, size.height, bytes,
              kRuns);
  std::printf("ms=%.3f\n", median);
  return 0;
}
