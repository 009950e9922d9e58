/*
 * Picks the platform's native OpenCV capture back end at compile time; opening a camera tries it
 * before CAP_ANY, while the probe uses only the native one.
 */
#include "app/platform/camera_backends.h"

#include <opencv2/videoio.hpp>

namespace tessaly::platform {

namespace {

#ifdef _WIN32
constexpr int NATIVE_CAMERA_BACKEND = cv::CAP_DSHOW;
#else
constexpr int NATIVE_CAMERA_BACKEND = cv::CAP_V4L2;
#endif

}  // namespace

std::vector<int> camera_open_backends() {
  return {NATIVE_CAMERA_BACKEND, cv::CAP_ANY};
}

int camera_probe_backend() {
  return NATIVE_CAMERA_BACKEND;
}

}  // namespace tessaly::platform
