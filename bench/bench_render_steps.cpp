// Per-step times of the colour and retouch pipelines on a portrait scaled to
// 1024 pixels on its long side, with every setting on (automatic colour off,
// since it replaces the other three automatic corrections), a face box and a
// blemish mask. Medians of several runs; the last line is
// "color_ms=... beautify_ms=...".
//
// Usage: bench_render_steps [IMAGE]
#include "app/core/beautify.h"
#include "app/core/color.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace tessaly;

namespace {

// An odd run count gives a single middle element: with 21 runs the median is index 10, which has
// 10 faster and 10 slower runs around it.
constexpr int kRuns = 21;

// Calls fn kRuns times on the same input and returns the middle wall-clock time in milliseconds; a
// median ignores one-off stalls such as the first call's allocations.
double median_ms(const std::function<cv::Mat()>& fn) {
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    // Binding the result to out keeps its release outside the timed span, because out is destroyed
    // only after push_back.
    const cv::Mat out = fn();
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  // nth_element only partially orders the vector, which is enough to put the middle value at index
  // kRuns / 2.
  std::nth_element(ms.begin(), ms.begin() + kRuns / 2, ms.end());
  return ms[kRuns / 2];
}

void report(const char* name, double ms) {
  std::printf("%-22s %7.2f ms\n", name, ms);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : std::string(TESSALY_SRC_ROOT) + "/tests/data/portraits/astronaut.png";
  cv::Mat src = cv::imread(path, cv::IMREAD_COLOR);
  if (src.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  // Scales the long side to 1024. A 512x512 source gives scale 2.0, so it becomes 1024x1024 with
  // cubic upsampling; larger sources shrink with area interpolation.
  const double scale = 1024.0 / std::max(src.cols, src.rows);
  cv::Mat img;
  cv::resize(src, img, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);

  // The astronaut's face, scaled with the image; blemishes on the cheeks and forehead.
  const cv::Rect face(cvRound(170 * scale * src.cols / 512.0), cvRound(60 * scale * src.rows / 512.0),
                      cvRound(110 * scale * src.cols / 512.0), cvRound(125 * scale * src.rows / 512.0));
  // Single-channel mask of the image's size, filled with five circles of radius 8. For a 512x512
  // source the face box is 220x250 at (340, 120), so the point (0.5, 0.2) lands at (340 + 110, 120
  // + 50) = (450, 170).
  cv::Mat blemishes = cv::Mat::zeros(img.size(), CV_8U);
  for (const cv::Point2d& f : {cv::Point2d(0.3, 0.65), cv::Point2d(0.7, 0.62), cv::Point2d(0.5, 0.2),
                               cv::Point2d(0.25, 0.8), cv::Point2d(0.6, 0.85)})
    cv::circle(blemishes, cv::Point(face.x + int(f.x * face.width), face.y + int(f.y * face.height)), 8,
               cv::Scalar(255), -1);

  // These strengths repeat the single-step calls below (20, 15, 20, 40, 30, 50, 50, radius 8), so
  // step times and pipeline times can be compared directly.
  ColorParams color;
  color.brightness = 20;
  color.contrast = 15;
  color.saturation = 20;
  color.sharpen = 40;
  color.white_balance = color.skin_correct = color.auto_brightness = true;
  BeautifyParams beautify;
  beautify.white = 30;
  beautify.soften = 50;
  beautify.dark_circles = 50;
  beautify.blemish_mask = blemishes;
  beautify.blemish_radius = 8;

  std::printf("image %dx%d, face %dx%d at (%d, %d)\n", img.cols, img.rows, face.width, face.height, face.x, face.y);
  // Each step reads the same scaled image rather than the previous step's output, so every figure
  // times that step on its own.
  report("white_balance", median_ms([&] { return auto_white_balance(img); }));
  report("skin_correct", median_ms([&] { return skin_correct(img); }));
  report("auto_brightness", median_ms([&] { return auto_brightness_correct(img); }));
  report("brightness_contrast", median_ms([&] { return adjust_brightness_contrast(img, 20, 15); }));
  report("saturation", median_ms([&] { return adjust_saturation(img, 20); }));
  report("sharpen", median_ms([&] { return sharpen(img, 40); }));
  report("inpaint_blemishes", median_ms([&] { return inpaint_blemishes(img, blemishes, 8); }));
  report("whiten", median_ms([&] { return whiten(img, 30); }));
  report("lighten_dark_circles", median_ms([&] { return lighten_dark_circles(img, face, 50); }));
  report("soften_skin", median_ms([&] { return soften_skin(img, 50); }));

  // Default parameters and no face box, so this figure is the pipelines' cost with nothing
  // switched on.
  const double off = median_ms([&] {
    return apply_beautify_pipeline(apply_color_pipeline(img, ColorParams{}), BeautifyParams{}, std::nullopt);
  });
  report("both off", off);
  // The colour-corrected image is computed once outside timing, so beautify_ms covers only the
  // retouch pipeline on the input it gets in the combined run.
  const cv::Mat corrected = apply_color_pipeline(img, color);
  const double color_ms = median_ms([&] { return apply_color_pipeline(img, color); });
  const double beautify_ms = median_ms([&] { return apply_beautify_pipeline(corrected, beautify, face); });
  report("color pipeline", color_ms);
  report("beautify pipeline", beautify_ms);

  report("both on",
         median_ms([&] { return apply_beautify_pipeline(apply_color_pipeline(img, color), beautify, face); }));
  // A four-channel copy times both pipelines on BGRA input.
  cv::Mat cutout;
  cv::cvtColor(img, cutout, cv::COLOR_BGR2BGRA);
  report("both on, BGRA",
         median_ms([&] { return apply_beautify_pipeline(apply_color_pipeline(cutout, color), beautify, face); }));
  std::printf("color_ms=%.2f beautify_ms=%.2f\n", color_ms, beautify_ms);
  return 0;
}
