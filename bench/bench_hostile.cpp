// Runs hostile inputs through the public entries, each in its own process,
// and prints per case its time and peak memory; the last line is
// worst_seconds=S worst_mb=M.
//
//   bench_hostile
//
// Cases: a flat 512 x 512 picture and an empty 6000 x 4000 graded backdrop
// through the cutout, matting with one NaN pixel, a PNG, a JPEG and a TIFF
// whose headers claim huge pictures, a named pipe and a link to /dev/zero
// picked as photos, a 5000 x 5000 mm photo size. For scale, a 6000 x 4000
// portrait's cutout is printed first (not counted as hostile).
#include "app/constants.h"
#include "app/core/background/background.h"
#include "app/core/crop.h"
#include "app/core/matting/matting.h"
#include "app/utils/cvimage.h"
#include "support/tiff_declaring.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tessaly;

// What a case ended with, for the line it prints.
std::string outcome_of(const std::function<void()>& run) {
  try {
    run();
    return "returned";
  } catch (const std::exception& e) {
    return std::string("refused: ") + e.what();
  }
}

void cutout_flat() {
  remove_background_algorithm(cv::Mat(512, 512, CV_8UC3, cv::Scalar(255, 255, 255)));
}

void cutout_empty_backdrop() {
  cv::Mat img(4000, 6000, CV_8UC3);
  for (int y = 0; y < img.rows; ++y)
    img.row(y).setTo(cv::Scalar(230 - y * 60 / img.rows, 200, 150 + y * 40 / img.rows));
  remove_background_algorithm(img);
}

// Not hostile, but the largest ordinary work: a 24-megapixel portrait.
void cutout_large_portrait() {
  const cv::Mat small = cv::imread(TESSALY_SRC_ROOT "/tests/data/portraits/astronaut.png");
  cv::Mat img;
  cv::resize(small, img, {6000, 4000}, 0, 0, cv::INTER_CUBIC);
  remove_background_algorithm(img);
}

void matting_with_nan() {
  cv::Mat image(200, 200, CV_64FC3, cv::Scalar(0.5, 0.4, 0.3));
  cv::randu(image, 0.0, 1.0);
  image.at<cv::Vec3d>(100, 100)[1] = std::numeric_limits<double>::quiet_NaN();
  cv::Mat trimap(200, 200, CV_64F, cv::Scalar(0.5));
  trimap.colRange(0, 40).setTo(0.0);
  trimap.colRange(160, 200).setTo(1.0);
  estimate_alpha_cf(image, trimap);
}

// A small picture of `ext` whose header then claims w x h.
QString bomb(const QString& dir, const std::string& ext, int w, int h) {
  std::vector<uchar> bytes;
  cv::imencode(ext, cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)), bytes);
  const auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bytes[at + i] = uchar(v >> (8 * (n - 1 - i)));
  };
  if (ext == ".png") {
    put(16, w, 4);
    put(20, h, 4);
  } else {
    std::size_t sof = 2;
    while (!(bytes[sof] == 0xFF && bytes[sof + 1] == 0xC0)) sof += 2 + (bytes[sof + 2] << 8 | bytes[sof + 3]);
    put(sof + 5, h, 2);
    put(sof + 7, w, 2);
  }
  const QString path = dir + QStringLiteral("/bomb") + QString::fromStdString(ext);
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  return path;
}

// A tiny TIFF whose header declares w x h.
QString tiff_bomb(const QString& dir, std::uint32_t w, std::uint32_t h) {
  const std::vector<uchar> t = tessaly::test::tiff_declaring(w, h);
  const QString path = dir + QStringLiteral("/bomb.tiff");
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(reinterpret_cast<const char*>(t.data()), static_cast<qint64>(t.size()));
  return path;
}

// A named pipe nobody writes to.
QString fifo(const QString& dir) {
  const QString path = dir + QStringLiteral("/pipe.jpg");
  mkfifo(QFile::encodeName(path).constData(), 0600);
  return path;
}

// A link to the endless device.
QString zero_link(const QString& dir) {
  const QString path = dir + QStringLiteral("/zero.png");
  QFile::link(QStringLiteral("/dev/zero"), path);
  return path;
}

void read_or_throw(const QString& path) {
  QString error;
  if (imread_unicode(path, &error).empty()) throw std::runtime_error(error.toStdString());
}

struct Figures {
  double seconds = 0.0;
  double mb = 0.0;
};

// Runs `body` in a child process: its wall time and peak resident memory.
Figures in_child(const std::string& name, const std::function<void()>& body) {
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::printf("case=%s %s\n", name.c_str(), outcome_of(body).c_str());
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Figures f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.mb = usage.ru_maxrss / 1024.0;
  std::printf("case=%s seconds=%.2f mb=%.0f exit=%d\n", name.c_str(), f.seconds, f.mb,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  std::fflush(stdout);
  return f;
}

}  // namespace

int main() {
  QTemporaryDir dir;
  const QString png = bomb(dir.path(), ".png", 80000, 60000);
  const QString jpg = bomb(dir.path(), ".jpg", 30000, 20000);
  const QString tif = tiff_bomb(dir.path(), 20000, 20000);
  const QString pipe = fifo(dir.path());
  const QString zero = zero_link(dir.path());
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"flat_cutout", cutout_flat},
      {"empty_backdrop_cutout", cutout_empty_backdrop},
      {"matting_nan", matting_with_nan},
      {"png_bomb", [&] { read_or_throw(png); }},
      {"jpeg_bomb", [&] { read_or_throw(jpg); }},
      {"tiff_bomb", [&] { read_or_throw(tif); }},
      {"fifo", [&] { read_or_throw(pipe); }},
      {"dev_zero_link", [&] { read_or_throw(zero); }},
      {"photo_5000mm",
       [] { resize_to_spec(cv::Mat(100, 80, CV_8UC3), PhotoSpec(QStringLiteral("巨幅"), 5000, 5000)); }},
  };
  in_child("large_portrait_cutout", cutout_large_portrait);  // for scale: not one of the hostile cases
  Figures worst;
  for (const auto& [name, body] : cases) {
    const Figures f = in_child(name, body);
    worst.seconds = std::max(worst.seconds, f.seconds);
    worst.mb = std::max(worst.mb, f.mb);
  }
  std::printf("worst_seconds=%.2f worst_mb=%.0f\n", worst.seconds, worst.mb);
  return 0;
}
