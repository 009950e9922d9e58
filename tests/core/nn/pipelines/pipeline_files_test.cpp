// Model files that are missing, corrupt or of the wrong network make the
// pipelines' construction fail with an exception, never a crash.
#include "app/core/nn/pipelines/face_mesh.h"
#include "app/core/nn/pipelines/selfie_segmenter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tessaly::nn {
namespace {

std::string shipped(const char* name) {
  return std::string(TESSALY_SRC_ROOT) + "/assets/models/" + name;
}

TEST(PipelineFiles, BadFilesThrowRuntimeError) {
  QTemporaryDir temp;
  const std::string corrupt = temp.filePath("corrupt.tflite").toStdString();
  {
    QFile f(QString::fromStdString(corrupt));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    QFile real(QString::fromStdString(shipped("face_detection_short_range.tflite")));
    ASSERT_TRUE(real.open(QIODevice::ReadOnly));
    f.write(real.read(4096));  // a truncated copy
  }
  const std::string missing = temp.filePath("missing.tflite").toStdString();
  const std::string detector = shipped("face_detection_short_range.tflite");
  const std::string landmarks = shipped("face_landmark_with_attention.tflite");
  const std::string segmenter = shipped("selfie_segmentation_landscape.tflite");

  EXPECT_THROW(FaceMesh(missing, landmarks), std::runtime_error);
  EXPECT_THROW(FaceMesh(corrupt, landmarks), std::runtime_error);
  EXPECT_THROW(FaceMesh(segmenter, landmarks), std::runtime_error);  // not a detector
  EXPECT_THROW(FaceMesh(detector, detector), std::runtime_error);    // not the landmark network
  EXPECT_THROW(SelfieSegmenter{missing}, std::runtime_error);
  EXPECT_THROW(SelfieSegmenter{detector}, std::runtime_error);
  EXPECT_NO_THROW(FaceMesh(detector, landmarks));
  EXPECT_NO_THROW(SelfieSegmenter{segmenter});
}

}  // namespace
}  // namespace tessaly::nn
