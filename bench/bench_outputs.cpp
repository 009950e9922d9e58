// Writes the engine's outputs on the project's test images into a folder, so
// that a change meant to keep behaviour can be checked byte for byte
// (`cmp -r` or `sha256sum` over two such folders):
//
//   bench_outputs OUTDIR
//
// cutout_NAME.png  the cutout of each composite and of the portrait
//                  (1024 pixels on the long side, as the cutout panel makes it)
// render_*.png     the active photo rendered with colour, retouch, both, and
//                  composed on a colour and on a picture
// face_*.txt       face box, roll angle and the 478 landmarks of the portrait
// dandelion_alpha.f64  the matting reference's alpha, raw doubles
// Last line: files=N seconds=S.
#include "app/core/background/background.h"
#include "app/core/crop.h"
#include "app/core/face/face.h"
#include "app/core/face/segmentation.h"
#include "app/core/matting/matting.h"
#include "app/core/photo_state.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string data_dir() {
  const char* env = std::getenv("TESSALY_TESTDATA");
  return env && *env ? env : TESSALY_SRC_ROOT "/tests/data";
}

int files = 0;

void write_png(const std::string& path, const cv::Mat& img) {
  if (!cv::imwrite(path, img)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  ++files;
}

cv::Mat read(const std::string& rel, int flags = cv::IMREAD_COLOR) {
  const std::string path = data_dir() + "/" + rel;
  cv::Mat m = cv::imread(path, flags);
  if (m.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return m;
}

void dump_cutouts(const std::string& out) {
  const char* names[][2] = {{"curly", "portraits-matte/curly.jpg"},
                            {"longhair", "portraits-matte/longhair.jpg"},
                            {"side", "portraits-matte/side.jpg"},
                            {"astronaut", "portraits/astronaut.png"}};
  for (const auto& n : names) {
    const cv::Mat img = tessaly::limit_long_side(read(n[1]), 1024).clone();
    write_png(out + "/cutout_" + n[0] + ".png", tessaly::remove_background_algorithm(img));
  }
}

void dump_face(const std::string& out) {
  const cv::Mat img = read("portraits/astronaut.png");
  std::ofstream f(out + "/face_astronaut.txt");
  f.precision(17);
  if (const auto box = tessaly::detect_face_box(img))
    f << "box " << box->x << ' ' << box->y << ' ' << box->width << ' ' << box->height << '\n';
  if (const auto angle = tessaly::detect_face_angle(img)) f << "angle " << *angle << '\n';
  if (const auto pts = tessaly::detect_landmarks(img))
    for (const auto& p : *pts) f << p.x << ' ' << p.y << '\n';
  ++files;
}

void dump_renders(const std::string& out) {
  using namespace tessaly;
  const cv::Mat img = limit_long_side(read("portraits/astronaut.png"), 1024).clone();
  ImageState st;
  st.set_original(img);
  cv::Mat blemish(img.size(), CV_8UC1, cv::Scalar(0));
  for (int i = 0; i < 6; ++i) cv::circle(blemish, {img.cols / 3 + 40 * i, img.rows / 2}, 6, cv::Scalar(255), -1);
  ColorParams& c = st.color();
  c.brightness = 10;
  c.contrast = 15;
  c.saturation = 20;
  c.sharpen = 30;
  c.white_balance = c.skin_correct = c.auto_brightness = true;
  write_png(out + "/render_color.png", st.render());
  c.auto_color = true;
  write_png(out + "/render_auto_color.png", st.render());
  c = ColorParams();
  BeautifyParams& b = st.beautify();
  b.white = 40;
  b.soften = 60;
  b.dark_circles = 50;
  b.blemish_mask = blemish;
  write_png(out + "/render_retouch.png", st.render());
  c.brightness = -20;
  c.sharpen = 50;
  write_png(out + "/render_all.png", st.render());
  b = BeautifyParams();
  c = ColorParams();
  st.cutout() = remove_background_algorithm(img);
  st.background_color() = BGR{219, 142, 67};
  write_png(out + "/render_on_colour.png", st.composite_layers());
  st.background_image() = make_gradient_bg(600, 480, {250, 200, 120}, {200, 120, 40});
  write_png(out + "/render_on_picture.png", st.composite_layers());
}

void dump_dandelion(const std::string& out) {
  cv::Mat rgb, image, trimap;
  cv::cvtColor(read("matting-reference/dandelion_source.png"), rgb, cv::COLOR_BGR2RGB);
  rgb.convertTo(image, CV_64F, 1.0 / 255.0);
  read("matting-reference/dandelion_trimap.png", cv::IMREAD_GRAYSCALE).convertTo(trimap, CV_64F, 1.0 / 255.0);
  const cv::Mat alpha = tessaly::estimate_alpha_cf(image, trimap).clone();
  std::ofstream f(out + "/dandelion_alpha.f64", std::ios::binary);
  f.write(reinterpret_cast<const char*>(alpha.data), static_cast<std::streamsize>(alpha.total() * alpha.elemSize()));
  ++files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_outputs OUTDIR\n");
    return 2;
  }
  const std::string out = argv[1];
  const auto t0 = std::chrono::steady_clock::now();
  dump_cutouts(out);
  dump_face(out);
  dump_renders(out);
  dump_dandelion(out);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("files=%d seconds=%.2f\n", files, secs);
  return 0;
}
