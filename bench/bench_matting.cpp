// Times estimate_alpha_cf on an image and a trimap (or a trimap made from an
// alpha matte) and prints:
//   unknown=N iterations=N seconds=S [mean_abs_diff=D] threads=T rounds=R
// T is the thread count the solve started with, R its rounds of one count
// each (1: the count never changed). --threads N fixes the count; without
// it the solve fits it to the CPUs that are free.
//
//   bench_matting [--resize WxH] [--threads N] [--trimap-from-alpha] IMAGE TRIMAP|ALPHA [REFERENCE_ALPHA]
#include "app/core/matting/matting.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int usage() {
  std::fprintf(
      stderr,
      "usage: bench_matting [--resize WxH] [--threads N] [--trimap-from-alpha] IMAGE TRIMAP [REFERENCE_ALPHA]\n");
  return 2;
}

cv::Mat read(const std::string& path, int flags, cv::Size size) {
  cv::Mat m = cv::imread(path, flags);
  if (m.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  if (!size.empty() && m.size() != size) cv::resize(m, m, size, 0, 0, cv::INTER_AREA);
  return m;
}

// ≥ 254 eroded four times = foreground, ≤ 10 eroded likewise = background,
// the rest unknown (128/255).
cv::Mat trimap_from_alpha(const cv::Mat& alpha8) {
  const cv::Mat kernel = cv::Mat::ones(3, 3, CV_8U);
  cv::Mat fg, bg;
  cv::erode(alpha8 >= 254, fg, kernel, cv::Point(-1, -1), 4);
  cv::erode(alpha8 <= 10, bg, kernel, cv::Point(-1, -1), 4);
  cv::Mat trimap(alpha8.size(), CV_64F, cv::Scalar(128.0 / 255.0));
  trimap.setTo(1.0, fg);
  trimap.setTo(0.0, bg);
  return trimap;
}

}  // namespace

int main(int argc, char** argv) {
  cv::Size size;
  tessaly::MattingOptions options;
  bool from_alpha = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--trimap-from-alpha") {
      from_alpha = true;
    } else if (arg == "--resize" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &size.width, &size.height) != 2) return usage();
    } else if (arg == "--threads" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%d", &options.threads) != 1 || options.threads < 1) return usage();
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.size() < 2 || paths.size() > 3) return usage();

  cv::Mat bgr = read(paths[0], cv::IMREAD_COLOR, size), rgb, image;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  rgb.convertTo(image, CV_64F, 1.0 / 255.0);
  const cv::Mat second = read(paths[1], cv::IMREAD_GRAYSCALE, size);
  cv::Mat trimap;
  if (from_alpha)
    trimap = trimap_from_alpha(second);
  else
    second.convertTo(trimap, CV_64F, 1.0 / 255.0);

  tessaly::MattingStats stats;
  const auto t0 = std::chrono::steady_clock::now();
  const cv::Mat alpha = tessaly::estimate_alpha_cf(image, trimap, options, &stats);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  std::printf("unknown=%d iterations=%d seconds=%.3f", stats.unknown, stats.iterations, seconds);
  if (paths.size() == 3) {
    cv::Mat ref;
    read(paths[2], cv::IMREAD_GRAYSCALE, size).convertTo(ref, CV_64F, 1.0 / 255.0);
    std::printf(" mean_abs_diff=%.6f", cv::mean(cv::abs(alpha - ref))[0]);
  }
  std::printf(" threads=%d rounds=%d\n", stats.threads, stats.rounds);
  return 0;
}
