// Fake cameras behind the capture seam: which devices open with which back
// end, the frames they give, and how many captures are open right now.
#pragma once

#include "app/core/camera.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace tessaly::test {

struct FakeCameras {
  std::set<int> native;        // devices that open with the system's own back end
  std::set<int> default_only;  // devices that open only with OpenCV's own choice
  std::set<int> busy;          // in `native`, but refuse to open for now
  bool fail_reads = false;
  int open_now = 0;  // captures opened and not yet released
  int frames_read = 0;
  std::vector<std::pair<int, int>> made;           // (index, back end) of every capture made
  std::vector<std::pair<int, double>> properties;  // every property asked for

  // A 64 x 48 frame, grey level 10 + n, with a red 8 x 8 marker at the left edge.
  static cv::Mat frame(int n) {
    cv::Mat f(48, 64, CV_8UC3, cv::Scalar::all(10 + n));
    cv::rectangle(f, cv::Rect(0, 20, 8, 8), cv::Scalar(0, 0, 255), cv::FILLED);
    return f;
  }

  VideoSourceFactory factory(int native_api);
};

class FakeSource : public VideoSource {
 public:
  FakeSource(FakeCameras* cams, bool opened) : cams_(cams), opened_(opened) {
    if (opened_) ++cams_->open_now;
  }
  ~FakeSource() override { release(); }
  bool is_opened() const override { return opened_; }
  bool set(int property, double value) override {
    cams_->properties.emplace_back(property, value);
    return true;
  }
  bool read(cv::Mat& frame) override {
    if (!opened_ || cams_->fail_reads) return false;
    frame = FakeCameras::frame(cams_->frames_read++);
    return true;
  }
  void release() override {
    if (opened_) --cams_->open_now;
    opened_ = false;
  }

 private:
  FakeCameras* cams_;
  bool opened_;
};

inline VideoSourceFactory FakeCameras::factory(int native_api) {
  return [this, native_api](int index, int api) -> std::unique_ptr<VideoSource> {
    made.emplace_back(index, api);
    const bool listed = native.count(index) > 0;
    bool opens = false;
    if (api == native_api)
      opens = listed && busy.count(index) == 0;
    else if (api == 0)
      opens = (listed && busy.count(index) == 0) || default_only.count(index) > 0;
    return std::make_unique<FakeSource>(this, opens);
  };
}

}  // namespace tessaly::test
