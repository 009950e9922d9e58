// Median times of rendering the active photo (1024 pixels on its long side)
// with every setting off, colour only, retouch only and everything on, and of
// composing a cutout on a colour and on a picture.
// Usage: bench_render [portrait image]   (default: the project's astronaut portrait)
#include "app/core/background/background.h"
#include "app/core/face/face.h"
#include "app/core/photo_state.h"
#include "app/utils/cvimage.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Runs once untimed, then `runs` timed runs, sorts them and takes the middle element; with the
// default 15 that is the 8th fastest (index 7), and with an even count it would be the upper of
// the two middle values.
double median_ms(const std::function<void()>& run, int runs = 15) {
  run();  // warm-up: models, thread pool, caches
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    run();
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The photo with an opaque soft-edged ellipse of the person.
cv::Mat synthetic_cutout(const cv::Mat& img) {
  // The ellipse's centre sits at 6/10 of the height and its vertical half-axis is half the height,
  // so it runs off the bottom edge: on 1024 x 1024 the centre is (512, 614) and the bottom reaches
  // row 1126, like a torso leaving the frame.
  cv::Mat alpha(img.size(), CV_8UC1, cv::Scalar(0));
  cv::ellipse(alpha, {img.cols / 2, img.rows * 6 / 10}, {img.cols * 3 / 10, img.rows / 2}, 0, 0, 360, cv::Scalar(255),
              -1);
  // The blur turns the hard rim into a ramp of partial alpha, so compositing blends edge pixels
  // rather than only copying or skipping them.
  cv::GaussianBlur(alpha, alpha, {0, 0}, 4);
  cv::Mat bgra;
  cv::cvtColor(img, bgra, cv::COLOR_BGR2BGRA);
  // mixChannels writes alpha's channel 0 into bgra's channel 3, replacing the opaque alpha that
  // cvtColor filled in.
  cv::Mat channels[] = {alpha};
  int from_to[] = {0, 3};
  cv::mixChannels(channels, 1, &bgra, 1, from_to, 1);
  return bgra;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessaly;
  QString data_dir = qEnvironmentVariable("TESSALY_TESTDATA");
  if (data_dir.isEmpty()) data_dir = QStringLiteral(TESSALY_SRC_ROOT "/tests/data");
  const QString path =
      argc > 1 ? QString::fromLocal8Bit(argv[1]) : data_dir + QStringLiteral("/portraits/astronaut.png");
  const cv::Mat raw = imread_unicode(path);
  if (raw.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.toLocal8Bit().constData());
    return 1;
  }
  // Brings the long side to exactly 1024: a 512 x 512 portrait gets scale 2 and cubic upsampling,
  // a 4000 x 3000 one gets 0.256 and area averaging.
  const double scale = 1024.0 / std::max(raw.cols, raw.rows);
  cv::Mat img;
  cv::resize(raw, img, {}, scale, scale, scale > 1 ? cv::INTER_CUBIC : cv::INTER_AREA);

  ImageState st;
  st.set_original(img);
  // Six filled discs of radius 6, 40 pixels apart on the middle row, starting a third of the way
  // across.
  cv::Mat blemish(img.size(), CV_8UC1, cv::Scalar(0));
  for (int i = 0; i < 6; ++i) cv::circle(blemish, {img.cols / 3 + 40 * i, img.rows / 2}, 6, cv::Scalar(255), -1);

  // Each call first resets every colour setting, so nothing from an earlier case carries into the
  // next.
  const auto colour = [&](bool on) {
    ColorParams& c = st.color();
    c = ColorParams();
    if (!on) return;
    c.brightness = 10;
    c.contrast = 15;
    c.saturation = 20;
    c.sharpen = 30;
    c.white_balance = c.skin_correct = c.auto_brightness = true;  // auto_color would skip these three
  };
  const auto retouch = [&](bool on) {
    BeautifyParams& b = st.beautify();
    b = BeautifyParams();
    if (!on) return;
    b.white = 40;
    b.soften = 60;
    b.dark_circles = 50;  // includes the face search
    b.blemish_mask = blemish;
  };
  const auto render = [&] { st.render(); };

  // Each median_ms call does its own untimed warm-up, so the first render after a settings change
  // is never counted.
  colour(false), retouch(false);
  const double off = median_ms(render);
  colour(true);
  const double colour_ms = median_ms(render);
  colour(false), retouch(true);
  const double retouch_ms = median_ms(render);
  colour(true);
  const double all = median_ms(render);

  colour(false), retouch(false);
  st.cutout() = synthetic_cutout(img);
  st.background_color() = BGR{255, 255, 255};
  const double composite_colour = median_ms([&] { st.composite_layers(); });
  st.background_image() = make_gradient_bg(600, 480, {250, 200, 120}, {200, 120, 40});
  const double composite_picture = median_ms([&] { st.composite_layers(); });

  // The retouch figures include a face search, so the printed line says whether a face was found.
  const bool face_found = detect_face_box(img).has_value();
  std::printf("image=%dx%d face=%s\n", img.cols, img.rows, face_found ? "found" : "none");
  std::printf(
      "off_ms=%.2f color_ms=%.2f retouch_ms=%.2f all_ms=%.2f composite_color_ms=%.2f "
      "composite_picture_ms=%.2f\n",
      off, colour_ms, retouch_ms, all, composite_colour, composite_picture);
  return 0;
}
