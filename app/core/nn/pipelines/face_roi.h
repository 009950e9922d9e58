#pragma once
// The face region the landmark network looks at, worked out from a face
// detection, and the way back from the network's crop to the image.

#include "app/core/nn/pipelines/image_to_tensor.h"
#include "app/core/nn/pipelines/ssd_decode.h"

namespace tessaly::nn {

// A turned rectangle as fractions of the image's width and height.
struct NormRect {
  float cx = 0, cy = 0, width = 0, height = 0, rotation = 0;
};

// Wraps an angle in radians into [-pi, pi).
float normalize_radians(float angle);

// The landmark region of a detection given as fractions of a width x height
// image: the detection box's centre, turned so that the line from keypoint 0
// to keypoint 1 (the eyes) lies level, made square on its longer side in
// pixels and enlarged 1.5 times.
NormRect face_roi_from_detection(const Detection& d, int width, int height);

RotatedRect to_pixels(const NormRect& r, int width, int height);

// A point given as fractions of the region (its own axes) as fractions of
// the image.
cv::Point2f project_from_roi(cv::Point2f p, const NormRect& r);

}  // namespace tessaly::nn
