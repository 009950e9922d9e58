/*
 * Wraps cv::VideoCapture behind the VideoSource interface, so Camera and list_cameras get their
 * captures from a factory that can be replaced. Camera::open tries each platform back end until
 * one opens, then asks for 1280 x 720. read_frame returns mirrored copies, and release or the
 * destructor closes the capture. list_cameras opens each index with the probe back end and
 * releases it at once.
 */
#include "app/core/camera.h"

#include "app/platform/camera_backends.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace tessaly {

namespace {

class OpenCvSource : public VideoSource {
 public:
  OpenCvSource(int index, int api) : cap_(index, api) {}
  bool is_opened() const override { return cap_.isOpened(); }
  bool set(int property, double value) override { return cap_.set(property, value); }
  bool read(cv::Mat& frame) override { return cap_.read(frame); }
  void release() override { cap_.release(); }

 private:
  cv::VideoCapture cap_;
};

const VideoSourceFactory& or_real(const VideoSourceFactory& sources) {
  // Built once on first use and kept for the program's life, so the returned reference stays valid
  // even when `sources` is an empty temporary.
  static const VideoSourceFactory real = opencv_video_sources();
  return sources ? sources : real;
}

}  // namespace

VideoSourceFactory opencv_video_sources() {
  return [](int index, int api) -> std::unique_ptr<VideoSource> { return std::make_unique<OpenCvSource>(index, api); };
}

Camera::Camera(int device, VideoSourceFactory sources) : index(device), sources_(std::move(sources)) {
  if (!sources_) sources_ = opencv_video_sources();
}

Camera::~Camera() {
  release();
}

bool Camera::open() {
  for (int api : platform::camera_open_backends()) {
    cap_ = sources_(index, api);  // drops (and so closes) the one held before
    // Stops at the first back end that opens. When none does, cap_ keeps the last failed source
    // and is_open still reports false.
    if (cap_ && cap_->is_opened()) break;
  }
  if (!is_open()) return false;
  // The results are ignored: a device that refuses keeps its own frame size.
  cap_->set(cv::CAP_PROP_FRAME_WIDTH, FRAME_WIDTH);
  cap_->set(cv::CAP_PROP_FRAME_HEIGHT, FRAME_HEIGHT);
  return true;
}

cv::Mat Camera::read_frame() {
  if (!is_open()) return cv::Mat();
  cv::Mat frame;
  if (!cap_->read(frame) || frame.empty()) return cv::Mat();
  cv::Mat mirrored;
  cv::flip(frame, mirrored, 1);
  return mirrored;
}

void Camera::release() {
  if (!cap_) return;
  cap_->release();
  cap_.reset();
}

bool Camera::is_open() const {
  return cap_ && cap_->is_opened();
}

std::vector<int> list_cameras(int max_index, const VideoSourceFactory& sources) {
  const VideoSourceFactory& make = or_real(sources);
  const int api = platform::camera_probe_backend();
  std::vector<int> found;
  for (int i = 0; i < max_index; ++i) {
    std::unique_ptr<VideoSource> cap = make(i, api);
    if (cap && cap->is_opened()) {
      found.push_back(i);
      cap->release();
    }
  }
  return found;
}

}  // namespace tessaly
