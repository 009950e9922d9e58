// Which OpenCV capture back ends this system offers for cameras.
#pragma once

#include <vector>

namespace tessaly::platform {

// The back ends tried in turn when a camera is opened: DirectShow and then
// OpenCV's own choice on Windows, Video4Linux and then OpenCV's own choice
// elsewhere. Values are OpenCV's cv::VideoCaptureAPIs.
std::vector<int> camera_open_backends();

// The one back end the device probe uses (DirectShow on Windows, Video4Linux
// elsewhere).
int camera_probe_backend();

}  // namespace tessaly::platform
