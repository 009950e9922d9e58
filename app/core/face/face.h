// Face analysis: landmarks, face box and roll angle of a portrait.
//
// The face mesh and the frontal-face cascade are process-wide models, each
// created on first use (once, even when two threads ask first), remembered as
// failed when creation fails, and serving one caller at a time. Every
// function here may be called from any thread and never throws.
#pragma once

#include "app/core/nn/parallel.h"

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace tessaly {

// The 478 refined face-mesh points of the first face, x and y as fractions of
// the image's width and height (MediaPipe's numbering).
using FaceLandmarks = std::vector<cv::Point2d>;

// Landmarks of the first face of a BGR image, or none.
std::optional<FaceLandmarks> detect_landmarks(const cv::Mat& img);
// (x, y, width, height) in whole pixels, from the landmarks, else from the
// frontal-face cascade; may start at negative coordinates or reach past the image.
std::optional<cv::Rect> detect_face_box(const cv::Mat& img);
// Roll angle in degrees (positive: chin right of the forehead), or none.
std::optional<double> detect_face_angle(const cv::Mat& img);

// While an instance lives, the face models run entirely on the thread that
// made it, for a search on a thread of its own beside other parallel work
// (they gain little from OpenCV's worker threads, and two threads that both
// spread their loops over them stall each other).
using FaceModelsOnThisThread = nn::LayersOnThisThread;

}  // namespace tessaly
