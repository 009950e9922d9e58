// The model runner against OpenCV's dnn module on the same face detector
// network (the ONNX conversion of the short-range detector), in one process,
// same input, same thread count.
//
//   bench_runner [--threads N]
//
// Prints `ours_ms=A dnn_ms=B ratio=R` (medians of 50 runs, R = A / B) and,
// last, `max_abs_diff=D`: the largest difference between the two networks'
// outputs on a real face. The ONNX file comes from
// `scripts/fetch_models.sh --bench`.

#include "app/core/nn/model.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int INPUT_SIZE = 128;
constexpr int RUNS = 50;
constexpr int WARMUP = 5;

const std::string SRC_ROOT = TESSALY_SRC_ROOT;
const std::string OURS_MODEL = SRC_ROOT + "/assets/models/face_detection_short_range.tflite";
const std::string ONNX_MODEL = SRC_ROOT + "/assets/models/bench/face_detection_front_128x128_barracuda.onnx";

std::string face_path() {
  const char* env = std::getenv("TESSALY_TESTDATA");
  const std::string dir = env && *env ? env : SRC_ROOT + "/tests/data";
  return dir + "/portraits/astronaut.png";
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// Median times of two jobs run in alternation, so that both see the same
// machine load.
template <class F, class G>
std::pair<double, double> median_ms(F&& f, G&& g) {
  for (int i = 0; i < WARMUP; ++i) f(), g();
  std::vector<double> a, b;
  auto time = [](auto&& job) {
    const auto t0 = std::chrono::steady_clock::now();
    job();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  for (int i = 0; i < RUNS; ++i) {
    a.push_back(time(f));
    b.push_back(time(g));
  }
  return {median(a), median(b)};
}

// RGB image letterboxed into 128x128 and scaled to -1..1, as the detector expects.
cv::Mat detector_input(const std::string& path) {
  const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  if (bgr.empty()) return {};
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  const double s = double(INPUT_SIZE) / std::max(rgb.cols, rgb.rows);
  const int w = std::max(1, int(std::lround(rgb.cols * s)));
  const int h = std::max(1, int(std::lround(rgb.rows * s)));
  cv::Mat resized;
  cv::resize(rgb, resized, {w, h}, 0, 0, cv::INTER_AREA);
  cv::Mat box(INPUT_SIZE, INPUT_SIZE, CV_8UC3, cv::Scalar::all(0));
  resized.copyTo(box(cv::Rect((INPUT_SIZE - w) / 2, (INPUT_SIZE - h) / 2, w, h)));
  cv::Mat f;
  box.convertTo(f, CV_32FC3, 1.0 / 127.5, -1.0);
  return f;
}

struct Outputs {
  std::vector<float> scores, boxes;  // 896 and 896 x 16, anchors in the detector's order
};

Outputs run_ours(tessaly::nn::Model& m, const cv::Mat& input) {
  std::memcpy(m.input(0), input.ptr<float>(), sizeof(float) * INPUT_SIZE * INPUT_SIZE * 3);
  m.run();
  const float* s = m.output(m.output_index("classificators"));
  const float* b = m.output(m.output_index("regressors"));
  return {{s, s + 896}, {b, b + 896 * 16}};
}

// The ONNX network splits its outputs by feature map: 16x16x2 anchors, then 8x8x6.
Outputs run_dnn(cv::dnn::Net& net, const cv::Mat& input) {
  const int dims[] = {1, INPUT_SIZE, INPUT_SIZE, 3};
  net.setInput(cv::Mat(4, dims, CV_32F, const_cast<float*>(input.ptr<float>())));
  std::vector<cv::Mat> outs;
  net.forward(outs, std::vector<cv::String>{"Identity:0", "Identity_1:0", "Identity_2:0", "Identity_3:0"});
  Outputs o;
  for (int i : {0, 1}) o.scores.insert(o.scores.end(), outs[i].ptr<float>(), outs[i].ptr<float>() + outs[i].total());
  for (int i : {2, 3}) o.boxes.insert(o.boxes.end(), outs[i].ptr<float>(), outs[i].ptr<float>() + outs[i].total());
  return o;
}

double max_abs_diff(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return INFINITY;
  double d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, double(std::fabs(a[i] - b[i])));
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = cv::getNumThreads();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--threads N]\n", argv[0]);
      return 2;
    }
  }
  cv::setNumThreads(threads);

  cv::dnn::Net net;
  try {
    net = cv::dnn::readNetFromONNX(ONNX_MODEL);
  } catch (const cv::Exception&) {
    std::fprintf(stderr, "bench_runner: %s is missing; run scripts/fetch_models.sh --bench\n", ONNX_MODEL.c_str());
    return 1;
  }
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  tessaly::nn::Model ours(OURS_MODEL);

  cv::Mat noise(INPUT_SIZE, INPUT_SIZE, CV_32FC3);
  cv::RNG(20240611).fill(noise, cv::RNG::UNIFORM, -1.0, 1.0);
  const auto [ours_ms, dnn_ms] = median_ms([&] { run_ours(ours, noise); }, [&] { run_dnn(net, noise); });

  const cv::Mat face = detector_input(face_path());
  if (face.empty()) {
    std::fprintf(stderr, "bench_runner: cannot read %s\n", face_path().c_str());
    return 1;
  }
  const Outputs a = run_ours(ours, face), b = run_dnn(net, face);
  const double diff = std::max(max_abs_diff(a.scores, b.scores), max_abs_diff(a.boxes, b.boxes));

  std::fprintf(stderr, "threads=%d\n", threads);
  std::printf("ours_ms=%.3f dnn_ms=%.3f ratio=%.3f\n", ours_ms, dnn_ms, ours_ms / dnn_ms);
  std::printf("max_abs_diff=%.6g\n", diff);
  return 0;
}
