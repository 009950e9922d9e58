/*
 * Checks face detection in three layers: the pure rules that turn landmarks into a box or angle
 * and pick a cascade face; how the face-mesh model is created, shared and logged on failure, using
 * injected factories; and the shipped models on a real portrait, including the cascade fallback.
 * FaceModelState points TEMP at a temporary folder, where the failure log is read back. It
 * restores the default factory after every test so that later tests get real models.
 */
#include "app/core/face/face.h"
#include "app/core/face/face_internal.h"

#include "support/in_flight.h"
#include "support/testdata.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace tessaly {
namespace {

using namespace face_detail;

// Points given in pixels of a width x height image, stored as fractions.
FaceLandmarks from_pixels(const std::vector<cv::Point2d>& px, int width, int height) {
  // Lets cases be written in pixels. Dividing by width and height gives the fractional form that
  // the rules expect.
  FaceLandmarks out;
  for (const cv::Point2d& p : px) out.emplace_back(p.x / width, p.y / height);
  return out;
}

// The expected boxes fit x = trunc(min x) and width = trunc(max x − min x). For example, 250.25 −
// 150.5 = 99.75 gives 99, not 250 − 150 = 100.
TEST(FaceBoxRule, TruncatesCornersAndDifferencesTowardZero) {
  struct Case {
    std::vector<cv::Point2d> px;
    cv::Rect box;
  } cases[] = {
      {{{10.7, 20.2}, {50.2, 80.9}, {30, 40}}, {10, 20, 39, 60}},
      {{{-3.7, 5.5}, {20.0, 9.9}}, {-3, 5, 23, 4}},  // -3.7 truncates to -3, not -4
      {{{12.9, 12.9}}, {12, 12, 0, 0}},
      {{{150.5, -0.5}, {250.25, 120.0}}, {150, 0, 99, 120}},  // reaching past the image is kept
  };
  for (const Case& c : cases) {
    const std::optional<cv::Rect> box = box_from_landmarks(from_pixels(c.px, 200, 100), 200, 100);
    ASSERT_TRUE(box);
    EXPECT_EQ(*box, c.box);
  }
  // No points, or a NaN coordinate, give no box.
  EXPECT_FALSE(box_from_landmarks({}, 200, 100));
  EXPECT_FALSE(box_from_landmarks({{NAN, 0.5}}, 200, 100));
}

// Angle = atan2(chin x − forehead x, chin y − forehead y) in degrees, so a chin 10 right and 100
// below gives atan(0.1) = 5.71.
TEST(FaceAngleRule, ChinAgainstForehead) {
  struct Case {
    cv::Point2d forehead, chin;
    double degrees, tolerance;
  } cases[] = {
      {{100, 100}, {100, 200}, 0.0, 1e-12},     {{100, 100}, {110, 200}, 5.710593, 1e-5},
      {{100, 100}, {90, 200}, -5.710593, 1e-5}, {{100, 100}, {150, 100}, 90.0, 1e-5},  // same row: dy becomes 1e-6
      {{100, 100}, {50, 100}, -90.0, 1e-5},     {{100, 100}, {100, 0}, 180.0, 1e-12},  // upside down
  };
  for (const Case& c : cases) {
    // All 478 points sit at the centre. Only point 10 (forehead) and point 152 (chin) matter.
    FaceLandmarks pts(478, {0.5, 0.5});
    pts[10] = {c.forehead.x / 200, c.forehead.y / 300};
    pts[152] = {c.chin.x / 200, c.chin.y / 300};
    const std::optional<double> a = angle_from_landmarks(pts, 200, 300);
    ASSERT_TRUE(a);
    EXPECT_NEAR(*a, c.degrees, c.tolerance) << c.chin;
  }
  // A level face stays just inside +-90, whatever tiny sign dy had.
  FaceLandmarks pts(478, {0.5, 0.5});
  pts[10] = {0.25, 0.5};
  pts[152] = {0.5, 0.5 - 1e-9};
  EXPECT_LT(*angle_from_landmarks(pts, 200, 300), 90.0);
  EXPECT_GT(*angle_from_landmarks(pts, 200, 300), 89.99);
  pts[152] = {0.0, 0.5};
  EXPECT_GT(*angle_from_landmarks(pts, 200, 300), -90.0);
  // Only 152 points, so index 152 is absent and no angle is given.
  EXPECT_FALSE(angle_from_landmarks(FaceLandmarks(152, {0.5, 0.5}), 200, 300));
}

TEST(CascadeChoice, LargestAreaAndFirstOfEqualOnes) {
  EXPECT_FALSE(largest_face({}));
  // The 10 x 10 and 20 x 5 boxes both have area 100, so the first is kept.
  EXPECT_EQ(*largest_face({{0, 0, 10, 10}, {5, 5, 20, 5}, {1, 1, 10, 10}}), cv::Rect(0, 0, 10, 10));
  EXPECT_EQ(*largest_face({{0, 0, 10, 10}, {5, 5, 20, 6}, {1, 1, 11, 10}}), cv::Rect(5, 5, 20, 6));
}

// ---- Model states, the failure log and concurrency, with stand-in models.

class FakeMesh : public FaceMeshModel {
 public:
  // process reports each call to the probe, which tracks how many callers are inside at once. It
  // then returns a fixed 478-point mesh whose point 0 reaches left of the image.
  explicit FakeMesh(test::InFlightProbe* probe) : probe_(probe) {}
  std::optional<FaceLandmarks> process(const cv::Mat&, bool) override {
    probe_->pass();
    FaceLandmarks pts(478, {0.5, 0.5});
    pts[10] = {0.4, 0.2};
    pts[152] = {0.5, 0.8};
    pts[0] = {-0.037, 0.1};
    return pts;
  }

 private:
  test::InFlightProbe* probe_;
};

class FaceModelState : public ::testing::Test {
 protected:
  // TEMP is saved, including whether it was set at all, and pointed at temp_ so the failure log
  // lands there.
  void SetUp() override {
    ASSERT_TRUE(temp_.isValid());
    had_temp_ = qEnvironmentVariableIsSet("TEMP");
    old_temp_ = qgetenv("TEMP");
    qputenv("TEMP", QFile::encodeName(temp_.path()));
    img_ = cv::Mat(100, 200, CV_8UC3, cv::Scalar::all(128));
  }
  void TearDown() override {
    if (had_temp_)
      qputenv("TEMP", old_temp_);
    else
      qunsetenv("TEMP");
    reset_face_mesh(default_face_mesh_factory());
  }
  QString log_text() const {
    QFile f(temp_.filePath("tessaly_mediapipe.log"));
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
  }

  QTemporaryDir temp_;
  bool had_temp_ = false;
  QByteArray old_temp_;
  cv::Mat img_;
};

using test::on_threads;

TEST_F(FaceModelState, FailedCreationIsLoggedOnceAndFinal) {
  // The factory sleeps before throwing, so the four threads overlap during creation. A count of 1
  // shows that creation is attempted once and that the failure is not retried by later calls.
  std::atomic<int> made{0};
  reset_face_mesh([&]() -> std::unique_ptr<FaceMeshModel> {
    ++made;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    throw std::runtime_error("cannot open face_landmark_with_attention.tflite");
  });
  on_threads(4, [&] { EXPECT_FALSE(detect_landmarks(img_)); });
  EXPECT_FALSE(detect_face_angle(img_));
  EXPECT_FALSE(detect_landmarks(img_));
  EXPECT_EQ(get_face_mesh(), nullptr);
  EXPECT_EQ(made.load(), 1);

  const QString log = log_text();
  EXPECT_EQ(log.count(QStringLiteral("=== mediapipe FaceMesh 初始化失败 ===")), 1);
  EXPECT_TRUE(
      log.startsWith(QStringLiteral("=== mediapipe FaceMesh 初始化失败 ===\n"
                                    "type: std::runtime_error\n"
                                    "msg: cannot open face_landmark_with_attention.tflite\n")))
      << log.toStdString();
  // The log ends with "type: message" followed by a blank line.
  EXPECT_TRUE(log.endsWith(QStringLiteral("std::runtime_error: cannot open face_landmark_with_attention.tflite\n\n")))
      << log.toStdString();
}

TEST_F(FaceModelState, LogGoesToTheWorkingFolderWithoutTempAndNowhereForAMissingFolder) {
  auto failing = []() -> std::unique_ptr<FaceMeshModel> { throw std::runtime_error("no model"); };

  // With TEMP unset, the log goes to the working folder, which is set to temp_ here and restored
  // right after.
  const QString old_cwd = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(temp_.path()));
  qunsetenv("TEMP");
  reset_face_mesh(failing);
  EXPECT_FALSE(detect_landmarks(img_));
  QDir::setCurrent(old_cwd);
  EXPECT_TRUE(log_text().contains(QStringLiteral("msg: no model\n")));

  // With TEMP pointing at a folder that does not exist, the call still returns nothing, no log is
  // written, and the folder is not created.
  const QString missing = temp_.filePath("missing");
  qputenv("TEMP", QFile::encodeName(missing));
  reset_face_mesh(failing);
  EXPECT_FALSE(detect_landmarks(img_));
  EXPECT_EQ(get_face_mesh(), nullptr);
  EXPECT_FALSE(QDir(missing).exists());
}

TEST_F(FaceModelState, ConcurrentFirstCallsCreateOneModelServingOneCallerAtATime) {
  std::atomic<int> made{0};
  test::InFlightProbe probe;
  reset_face_mesh([&]() -> std::unique_ptr<FaceMeshModel> {
    ++made;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return std::make_unique<FakeMesh>(&probe);
  });
  std::atomic<int> answered{0};
  // Eight threads each ask for landmarks and a box, so 16 answers are expected. A probe maximum of
  // 1 means process never ran for two callers at once.
  on_threads(8, [&] {
    if (detect_landmarks(img_)) ++answered;
    if (detect_face_box(img_)) ++answered;
  });
  EXPECT_EQ(made.load(), 1);
  EXPECT_EQ(answered.load(), 16);
  EXPECT_EQ(probe.most(), 1);
  EXPECT_TRUE(log_text().isEmpty());

  // The stand-in's landmarks run through the box and angle rules.
  EXPECT_EQ(*detect_face_box(img_), cv::Rect(-7, 10, 107, 70));  // x0 = -0.037 * 200 = -7.4
  EXPECT_NEAR(*detect_face_angle(img_), std::atan2(0.1 * 200, 0.6 * 100) * 180 / CV_PI, 1e-9);
}

// ---- The shipped models on a real portrait.

class FacePortrait : public ::testing::Test {
 protected:
  // Loaded once and shared by every test in the suite.
  static void SetUpTestSuite() { img_ = cv::imread(test::testdata_path("portraits/astronaut.png")); }
  static cv::Mat rotated(double degrees) {
    cv::Mat out;
    // getRotationMatrix2D turns counter-clockwise for positive degrees. Replicated borders avoid
    // adding dark corners.
    const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(img_.cols / 2.0f, img_.rows / 2.0f), degrees, 1.0);
    cv::warpAffine(img_, out, m, img_.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
  }
  static cv::Mat img_;
};
cv::Mat FacePortrait::img_;

TEST_F(FacePortrait, BoxAndLandmarksCoverTheFace) {
  ASSERT_FALSE(img_.empty());
  const std::optional<cv::Rect> box = detect_face_box(img_);
  ASSERT_TRUE(box);
  // The face spans roughly x 175..280, y 55..190 of the 512 x 512 portrait.
  EXPECT_TRUE(box->contains({225, 120})) << *box;
  EXPECT_GT(box->width, 80);
  EXPECT_LT(box->width, 160);
  EXPECT_GT(box->height, 100);
  EXPECT_LT(box->height, 200);
  EXPECT_TRUE(cv::Rect(0, 0, 512, 512).contains(box->tl()));

  const std::optional<FaceLandmarks> pts = detect_landmarks(img_);
  ASSERT_TRUE(pts);
  ASSERT_EQ(pts->size(), 478u);
  // Widened by one pixel because cv::Rect excludes its right and bottom edges.
  const cv::Rect2d inner(box->x, box->y, box->width + 1, box->height + 1);
  // Eye corners, irises, nose tip, lips.
  for (int i : {33, 133, 263, 362, 159, 386, 468, 473, 1, 4, 13, 14, 61, 291, 0, 17}) {
    const cv::Point2d p((*pts)[i].x * 512, (*pts)[i].y * 512);
    EXPECT_TRUE(inner.contains(p)) << "point " << i << " at " << p;
  }
  // Each iris centre lies between the corners of its own eye.
  auto x = [&](int i) { return (*pts)[i].x; };
  EXPECT_GT(x(468), std::min(x(33), x(133)));
  EXPECT_LT(x(468), std::max(x(33), x(133)));
  EXPECT_GT(x(473), std::min(x(263), x(362)));
  EXPECT_LT(x(473), std::max(x(263), x(362)));
  // Forehead above the nose above the chin.
  EXPECT_LT((*pts)[10].y, (*pts)[1].y);
  EXPECT_LT((*pts)[1].y, (*pts)[152].y);
}

TEST_F(FacePortrait, AngleFollowsTheTurnOfThePhoto) {
  // The sitter's head leans about 3 degrees clockwise: OpenCV's eye cascade puts
  // the eye centres at (202, 100) and (246.5, 103.5), an eye line of +4.5 degrees,
  // and the chin lies left of the forehead.
  constexpr double kUprightRoll = -2.7;
  const std::optional<double> upright = detect_face_angle(img_);
  ASSERT_TRUE(upright);
  EXPECT_NEAR(*upright, kUprightRoll, 1.5);
  // Turning the photo counter-clockwise brings the chin to the right: a positive angle.
  for (double turn : {10.0, -10.0, 25.0, -25.0}) {
    const std::optional<double> a = detect_face_angle(rotated(turn));
    ASSERT_TRUE(a) << turn;
    // Each turn must shift the upright angle by the same amount, within 1.5 degrees.
    EXPECT_NEAR(*a, kUprightRoll + turn, 1.5) << turn;
  }
}

TEST_F(FacePortrait, FullSizePhotoGivesTheSameFace) {
  cv::Mat big;
  // After the 8x enlargement, the boxes scaled back by 8 must match within 4 pixels in position
  // and 6 in size.
  cv::resize(img_, big, {}, 8, 8, cv::INTER_LINEAR);  // 4096 x 4096
  const std::optional<cv::Rect> small_box = detect_face_box(img_);
  const std::optional<cv::Rect> big_box = detect_face_box(big);
  ASSERT_TRUE(small_box && big_box);
  EXPECT_NEAR(big_box->x / 8.0, small_box->x, 4);
  EXPECT_NEAR(big_box->y / 8.0, small_box->y, 4);
  EXPECT_NEAR(big_box->width / 8.0, small_box->width, 6);
  EXPECT_NEAR(big_box->height / 8.0, small_box->height, 6);
}

TEST_F(FacePortrait, NoFaceGivesNone) {
  cv::Mat noise(480, 640, CV_8UC3);
  cv::randu(noise, 0, 40);
  // A flat colour and dark noise must give no landmarks, box or angle.
  for (const cv::Mat& m : {cv::Mat(480, 640, CV_8UC3, cv::Scalar(200, 180, 160)), noise}) {
    EXPECT_FALSE(detect_landmarks(m));
    EXPECT_FALSE(detect_face_box(m));
    EXPECT_FALSE(detect_face_angle(m));
  }
  EXPECT_FALSE(detect_face_box(cv::Mat()));
  EXPECT_FALSE(detect_face_angle(cv::Mat()));
}

TEST_F(FacePortrait, CascadeRoadWhenTheFaceMeshIsUnavailable) {
  QTemporaryDir temp;
  const QByteArray old_temp = qgetenv("TEMP");
  qputenv("TEMP", QFile::encodeName(temp.path()));
  // A throwing factory makes the face mesh unavailable, so detect_face_box falls back to the Haar
  // cascade. TEMP points at a throwaway folder to catch the failure log.
  reset_face_mesh([]() -> std::unique_ptr<FaceMeshModel> { throw std::runtime_error("unavailable"); });
  ASSERT_NE(get_haar(), nullptr);
  const std::optional<cv::Rect> box = detect_face_box(img_);
  // Too small for the cascade's 60-pixel minimum: no face.
  cv::Mat tiny;
  // At one tenth the size, the roughly 10-to-16-pixel face is below the cascade's 60-pixel
  // minimum.
  cv::resize(img_, tiny, {}, 0.1, 0.1, cv::INTER_AREA);
  const std::optional<cv::Rect> tiny_box = detect_face_box(tiny);
  // State is restored before the assertions, so a failed ASSERT cannot leave the throwing factory
  // in place.
  reset_face_mesh(default_face_mesh_factory());
  qputenv("TEMP", old_temp);

  ASSERT_TRUE(box);
  EXPECT_TRUE(box->contains({225, 120})) << *box;
  EXPECT_GE(box->width, 60);
  EXPECT_FALSE(tiny_box);
}

}  // namespace
}  // namespace tessaly
