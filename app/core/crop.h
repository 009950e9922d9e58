// Crop rectangles of a document photo size around the head, and cutting and
// resampling the crop.
//
// A crop rectangle is (x0, y0, width, height) in pixels as doubles: nothing
// here rounds it until crop_region cuts it. All functions keep no state and
// never change their input; auto_crop_rect uses the shared face and person
// models (app/core/face/face.h, app/core/face/segmentation.h), which
// serialise their use.
#pragma once

#include "app/constants.h"
#include "app/core/face/face.h"
#include "app/core/face/segmentation.h"

#include <opencv2/core.hpp>

#include <optional>

namespace tessaly {

// Crop rectangle of the spec's aspect around the face: the face box is
// face_width_ratio of the width, the hair top lies top_margin_ratio of the
// height below the top edge, the face is centred across; shrunk and shifted
// into the image. Without a face, the largest centred rectangle of the aspect.
// Throws std::invalid_argument for a size without a positive width and height
// (or non-positive ratios).
cv::Rect2d auto_crop_rect(const cv::Mat& img, const PhotoSpec& spec, double face_width_ratio = 0.58,
                          double top_margin_ratio = 0.04);

// The user's frame (left, top, width, height as fractions of the image's
// width and height) in pixels, shrunk and shifted into the image. Throws
// std::invalid_argument for a frame without a finite positive width and height.
cv::Rect2d manual_crop_rect(const cv::Mat& img, const cv::Rect2d& rect_norm);

// The crop region: the pixels inside rect (corner rounded half to even, far
// corner = rounded corner + size, rounded half to even; clipped to the image),
// limited to max_side on its long side by area resampling.
//
// When nothing is downscaled the result is NOT a copy: it is a window onto
// img (or img itself when the rectangle covers no pixel), sharing its pixels.
// Anything that stores the result, writes into it or hands it to another
// thread must take its own copy (clone()).
cv::Mat crop_region(const cv::Mat& img, const cv::Rect2d& rect, std::optional<int> max_side = 1024);

// img itself when it is empty, max_side is none or its long side is at most
// max_side; else a new image whose long side is max_side (short side rounded
// half to even, at least 1), resampled with INTER_AREA.
cv::Mat limit_long_side(const cv::Mat& img, std::optional<int> max_side = 1024);

// A new image of spec.width_px() x spec.height_px(), resampled with
// INTER_CUBIC (stretched when the aspect differs). Throws
// std::invalid_argument for an empty image or a size without positive pixels.
cv::Mat resize_to_spec(const cv::Mat& img, const PhotoSpec& spec);

// ---- Building blocks of auto_crop_rect (exposed for tests).

// The largest rectangle of the aspect centred in the image (not clamped).
cv::Rect2d center_rect(const cv::Mat& img, double aspect);
// Shrinks the width, then the height, to the image keeping the aspect, then
// shifts the corner into the image.
cv::Rect2d clamp_rect(const cv::Mat& img, double x0, double y0, double cw, double ch);

// The rectangle around a face box for a given hair top (none, or a value that
// is not finite: the top of the box less 0.3 of its height), clamped to an
// image of the given size.
cv::Rect2d face_crop_rect(cv::Size image_size, const cv::Rect& face_box, std::optional<double> hair_top, double aspect,
                          double face_width_ratio = 0.58, double top_margin_ratio = 0.04);

// Hair top from the person segmenter: the first row holding a pixel of
// probability above 0.5; none when there is no such row, when it is row 0,
// when the segmenter is null or gives no mask, or on any failure.
std::optional<double> detect_hair_top(const cv::Mat& img, SelfieSegmentation* segmenter);
// The same with the process-wide segmenter.
std::optional<double> detect_hair_top(const cv::Mat& img);

// Hair top estimated from landmarks (fractions of image_size): the highest
// landmark within half the box width of the box's centre column, raised by
// 0.18 of the box height, at least 0; none without a candidate.
std::optional<double> hair_top_from_landmarks(const FaceLandmarks& landmarks, cv::Size image_size,
                                              const cv::Rect& face_box);
// The same with the landmarks detected on img.
std::optional<double> estimate_hair_top(const cv::Mat& img, const std::optional<cv::Rect>& face_box);

}  // namespace tessaly
