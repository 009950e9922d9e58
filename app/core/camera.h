// One camera reached through OpenCV's video capture, and the probe that
// lists the cameras present. Every frame handed out is mirrored left-right.
// User-interface thread only; nothing here raises or shows a text.
#pragma once

#include <opencv2/core.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace tessaly {

// The capture seam: one opened (or failed) capture of one device.
class VideoSource {
 public:
  virtual ~VideoSource() = default;
  virtual bool is_opened() const = 0;
  // Asks for a capture property (cv::CAP_PROP_*); the device may refuse.
  virtual bool set(int property, double value) = 0;
  // Grabs and decodes the next frame into `frame`; false on failure.
  virtual bool read(cv::Mat& frame) = 0;
  virtual void release() = 0;
};

// Makes the capture of device `index` with the back end `api`
// (cv::VideoCaptureAPIs, cv::CAP_ANY for OpenCV's own choice).
using VideoSourceFactory = std::function<std::unique_ptr<VideoSource>(int index, int api)>;

// The real cameras, through cv::VideoCapture.
VideoSourceFactory opencv_video_sources();

class Camera {
 public:
  static constexpr int FRAME_WIDTH = 1280;
  static constexpr int FRAME_HEIGHT = 720;

  // No device is touched; an empty `sources` means the real cameras.
  explicit Camera(int index = 0, VideoSourceFactory sources = {});
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // The device index; change it only while no capture is open.
  int index = 0;

  // Opens device `index` with each of the system's back ends in turn and
  // asks for 1280 x 720 frames; true when a capture is open. A capture that
  // did not open stays held until the next open or release.
  bool open();
  // The next frame mirrored left-right (a new BGR image), or an empty Mat.
  cv::Mat read_frame();
  // Closes and drops the capture, if one is held.
  void release();
  // A capture is held and it is open.
  bool is_open() const;
  // The held capture (null after construction and release).
  const VideoSource* cap() const { return cap_.get(); }

 private:
  VideoSourceFactory sources_;
  std::unique_ptr<VideoSource> cap_;
};

// The device indices below `max_index` that open with the system's probe
// back end, ascending; each probed capture is released at once.
std::vector<int> list_cameras(int max_index = 5, const VideoSourceFactory& sources = {});

}  // namespace tessaly
