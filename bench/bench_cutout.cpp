// Times one cutout the way the cutout panel makes it and, given the true
// alpha, scores it.
//
//   bench_cutout IMAGE [ALPHA_TRUTH] [--out FILE.png]
//
// The image is limited to 1024 pixels on its long side by area resampling
// (the truth likewise); the models are loaded before the clock starts. Last
// line: size=WxH seconds=S [sad=X mse=Y] with SAD in thousands of alpha units
// (0..1 per pixel) and MSE of alpha 0..1.
#include "app/core/background/background.h"
#include "app/core/background/internal.h"
#include "app/core/crop.h"
#include "app/core/face/face.h"
#include "app/core/face/segmentation.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> pos;
  std::string out_path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) {
      out_path = argv[++i];
    } else {
      pos.push_back(a);
    }
  }
  if (pos.empty() || pos.size() > 2) {
    std::fprintf(stderr, "usage: bench_cutout IMAGE [ALPHA_TRUTH] [--out FILE.png]\n");
    return 2;
  }
  const cv::Mat src = cv::imread(pos[0], cv::IMREAD_COLOR);
  if (src.empty()) {
    std::fprintf(stderr, "cannot read %s\n", pos[0].c_str());
    return 1;
  }
  const cv::Mat img = tessaly::limit_long_side(src, 1024).clone();

  // Load the models outside the timing.
  tessaly::get_selfie_segmentation();
  tessaly::detect_face_box(img);

  const auto t0 = std::chrono::steady_clock::now();
  cv::Mat cut;
  try {
    cut = tessaly::remove_background_algorithm(img);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cutout failed: %s\n", e.what());
    return 1;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  if (!out_path.empty() && !cv::imwrite(out_path, cut)) std::fprintf(stderr, "cannot write %s\n", out_path.c_str());

  std::string line = "size=" + std::to_string(img.cols) + "x" + std::to_string(img.rows);
  char buf[128];
  std::snprintf(buf, sizeof buf, " seconds=%.3f", secs);
  line += buf;
  if (pos.size() == 2) {
    cv::Mat truth = cv::imread(pos[1], cv::IMREAD_GRAYSCALE);
    if (truth.empty()) {
      std::fprintf(stderr, "cannot read %s\n", pos[1].c_str());
      return 1;
    }
    if (truth.size() != src.size()) cv::resize(truth, truth, src.size(), 0, 0, cv::INTER_LINEAR);
    truth = tessaly::limit_long_side(truth, 1024);
    cv::Mat a, t;
    cv::extractChannel(cut, a, 3);
    a.convertTo(a, CV_64F, 1.0 / 255.0);
    truth.convertTo(t, CV_64F, 1.0 / 255.0);
    const cv::Mat d = a - t;
    const double sad = cv::norm(d, cv::NORM_L1) / 1000.0;
    const double mse = cv::mean(d.mul(d))[0];
    std::snprintf(buf, sizeof buf, " sad=%.2f mse=%.5f", sad, mse);
    line += buf;
  }
  std::printf("%s\n", line.c_str());
  return 0;
}
