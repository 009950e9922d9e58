// Times estimate_foreground_ml on a 1024 × 1024 image with a soft alpha and
// prints: seconds=S (best of three runs).
#include "app/core/matting/matting.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

int main() {
  const int n = 1024;
  cv::Mat image(n, n, CV_64FC3), alpha(n, n, CV_64F);
  cv::RNG rng(7);
  rng.fill(image, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::GaussianBlur(image, image, cv::Size(0, 0), 3.0);
  // A disc with a soft rim of about 40 pixels.
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const double r = std::hypot(x - n / 2.0, y - n / 2.0);
      alpha.at<double>(y, x) = std::clamp((400.0 - r) / 40.0, 0.0, 1.0);
    }

  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    const cv::Mat fg = tessaly::estimate_foreground_ml(image, alpha, 0.005);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (fg.empty()) return 1;
  }
  std::printf("seconds=%.4f\n", best);
  return 0;
}
