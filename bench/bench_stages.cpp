// Times the cutout's early stages on one composite and scores the matte.
//
//   bench_stages IMAGE ALPHA_TRUTH
//
// The image and its true alpha are scaled to 1024 pixels on the long side;
// the person mask, the hair recovery and the tiled matting run as the cutout
// runs them. Last line: mse=X seg_ms=… hair_ms=… matting_ms=… soft_mse=Y, where
// soft_mse scores the soft person mask itself (the matte's starting point).
#include "app/core/background/internal.h"
#include "app/utils/numeric.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <limits>

namespace {

cv::Mat to_long_side(const cv::Mat& m, int edge) {
  const double s = static_cast<double>(edge) / std::max(m.rows, m.cols);
  const cv::Size size(static_cast<int>(tessaly::round_half_even(m.cols * s)),
                      static_cast<int>(tessaly::round_half_even(m.rows * s)));
  cv::Mat out;
  cv::resize(m, out, size, 0, 0, s < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
  return out;
}

template <typename F>
double timed_ms(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessaly;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IMAGE ALPHA_TRUTH\n", argv[0]);
    return 2;
  }
  const cv::Mat src = cv::imread(argv[1], cv::IMREAD_COLOR);
  const cv::Mat truth_src = cv::imread(argv[2], cv::IMREAD_GRAYSCALE);
  if (src.empty() || truth_src.empty() || src.size() != truth_src.size()) {
    std::fprintf(stderr, "cannot read the image and its alpha (or their sizes differ)\n");
    return 2;
  }
  const cv::Mat img = to_long_side(src, 1024);
  cv::Mat truth;
  to_long_side(truth_src, 1024).convertTo(truth, CV_64F, 1.0 / 255.0);
  const CutoutKernels k = _cutout_kernels(img.rows, img.cols);

  std::pair<cv::Mat, cv::Mat> masks;
  const double seg_ms = timed_ms([&] { masks = _selfie_seg_foreground(img); });
  double hair_ms = 0.0, matting_ms = 0.0;
  std::optional<MatteResult> matte;
  if (masks.first.empty()) {
    std::fprintf(stderr, "the segmenter gave no person mask\n");
  } else {
    hair_ms = timed_ms([&] { masks = _recover_hair_buns(img, masks.first, masks.second, k.near_k); });
    matting_ms = timed_ms([&] { matte = _matting_refine_tiled(img, masks.second, k.erode_iter); });
    if (!matte) std::fprintf(stderr, "the matting gave no result\n");
  }

  const auto mse_of = [&](const cv::Mat& alpha) {
    if (alpha.empty()) return std::numeric_limits<double>::quiet_NaN();
    cv::Mat a, diff;
    alpha.convertTo(a, CV_64F);
    cv::subtract(a, truth, diff);
    return cv::mean(diff.mul(diff))[0];
  };
  std::printf("mse=%.6f seg_ms=%.1f hair_ms=%.1f matting_ms=%.1f soft_mse=%.6f\n",
              mse_of(matte ? matte->alpha : cv::Mat()), seg_ms, hair_ms, matting_ms, mse_of(masks.second));
  return matte ? 0 : 1;
}
