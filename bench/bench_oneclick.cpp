// Times the one-click road (一寸蓝底: straighten, crop around the head, cut
// out, compose on blue) on one portrait.
//
//   bench_oneclick IMAGE [WxH]
//
// With WxH the image is first resized to that size (e.g. 4000x3000 for a
// 12-megapixel portrait). The models are loaded before the clock starts.
// Last line: size=WxH seconds=S, the median of three runs.
#include "app/core/crop.h"
#include "app/core/face/face.h"
#include "app/core/face/segmentation.h"
#include "app/core/one_click.h"
#include "app/core/photo_state.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: bench_oneclick IMAGE [WxH]\n");
    return 2;
  }
  cv::Mat img = cv::imread(argv[1], cv::IMREAD_COLOR);
  if (img.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  if (argc == 3) {
    int w = 0, h = 0;
    if (std::sscanf(argv[2], "%dx%d", &w, &h) != 2 || w <= 0 || h <= 0) {
      std::fprintf(stderr, "bad size %s\n", argv[2]);
      return 2;
    }
    cv::resize(img, img, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
  }
  const tessaly::AutoPreset* preset = tessaly::find_auto_preset(QStringLiteral("一寸蓝底"));
  if (preset == nullptr) return 1;

  // Load the models outside the timing.
  tessaly::get_selfie_segmentation();
  tessaly::detect_face_box(img);
  tessaly::detect_face_angle(img);

  std::vector<double> times;
  for (int run = 0; run < 3; ++run) {
    tessaly::ImageState state;
    state.set_original(img);
    const auto t0 = std::chrono::steady_clock::now();
    try {
      tessaly::run_one_click(state, *preset, tessaly::default_cutout_function());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "one-click failed: %s\n", e.what());
      return 1;
    }
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("size=%dx%d seconds=%.3f\n", img.cols, img.rows, times[1]);
  return 0;
}
