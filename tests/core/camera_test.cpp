#include "app/core/camera.h"

#include "app/platform/camera_backends.h"
#include "support/fake_camera.h"

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

namespace tessaly {
namespace {

using test::FakeCameras;

const int NATIVE = platform::camera_probe_backend();

bool marker_at(const cv::Mat& f, int x) {
  const cv::Vec3b px = f.at<cv::Vec3b>(24, x);
  return px == cv::Vec3b(0, 0, 255);
}

TEST(Camera, FramesComeMirroredAndAsNewImages) {
  FakeCameras cams;
  cams.native = {0};
  Camera camera(0, cams.factory(NATIVE));
  ASSERT_TRUE(camera.open());
  const cv::Mat f = camera.read_frame();
  ASSERT_EQ(f.size(), cv::Size(64, 48));
  ASSERT_EQ(f.type(), CV_8UC3);
  EXPECT_FALSE(marker_at(f, 2));  // the marker was on the left...
  EXPECT_TRUE(marker_at(f, 61));  // ...and comes out on the right
  EXPECT_EQ(f.at<cv::Vec3b>(5, 5)[0], 10);
  EXPECT_EQ(camera.read_frame().at<cv::Vec3b>(5, 5)[0], 11);  // the next frame, not the same one
}

TEST(Camera, OpenTriesTheNativeBackEndThenTheDefaultAndAsksFor1280x720) {
  FakeCameras cams;
  cams.default_only = {3};
  Camera camera(3, cams.factory(NATIVE));
  ASSERT_TRUE(camera.open());
  EXPECT_TRUE(camera.is_open());
  EXPECT_EQ(cams.made, (std::vector<std::pair<int, int>>{{3, NATIVE}, {3, cv::CAP_ANY}}));
  EXPECT_EQ(cams.properties, (std::vector<std::pair<int, double>>{{cv::CAP_PROP_FRAME_WIDTH, 1280.0},
                                                                  {cv::CAP_PROP_FRAME_HEIGHT, 720.0}}));
  EXPECT_EQ(cams.open_now, 1);  // the failed first capture was dropped
  // The probe uses the native back end alone, so this device is not listed.
  EXPECT_TRUE(list_cameras(5, cams.factory(NATIVE)).empty());
}

TEST(Camera, ClosedFailedAndReleasedStatesGiveNoFrame) {
  FakeCameras cams;
  Camera camera(1, cams.factory(NATIVE));
  EXPECT_TRUE(camera.read_frame().empty());  // before any open
  EXPECT_EQ(camera.cap(), nullptr);
  camera.release();  // before any open: nothing happens

  EXPECT_FALSE(camera.open());       // no such device
  EXPECT_NE(camera.cap(), nullptr);  // the capture that did not open stays held
  EXPECT_FALSE(camera.is_open());
  EXPECT_TRUE(camera.read_frame().empty());

  cams.native = {1};
  ASSERT_TRUE(camera.open());
  cams.fail_reads = true;
  EXPECT_TRUE(camera.read_frame().empty());  // a failed read
  camera.release();
  camera.release();
  EXPECT_EQ(camera.cap(), nullptr);
  EXPECT_EQ(cams.open_now, 0);
  EXPECT_TRUE(camera.read_frame().empty());
}

TEST(Camera, DestructionReleasesTheCapture) {
  FakeCameras cams;
  cams.native = {0};
  {
    Camera camera(0, cams.factory(NATIVE));
    ASSERT_TRUE(camera.open());
    EXPECT_EQ(cams.open_now, 1);
  }
  EXPECT_EQ(cams.open_now, 0);
}

TEST(ListCameras, ProbesIndicesBelowTheLimitAndReleasesEach) {
  FakeCameras cams;
  cams.native = {0, 2, 4, 5};
  EXPECT_EQ(list_cameras(5, cams.factory(NATIVE)), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(cams.made.size(), 5u);  // indices 0..4, each once
  EXPECT_EQ(cams.open_now, 0);
  cams.made.clear();
  EXPECT_TRUE(list_cameras(0, cams.factory(NATIVE)).empty());
  EXPECT_TRUE(cams.made.empty());  // no device touched
}

}  // namespace
}  // namespace tessaly
