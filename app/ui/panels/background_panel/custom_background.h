// The user's background picture behind a cutout: reading it into 8-bit BGR,
// turning it, and fitting it (zoomed and turned) to the cutout's size.
// Plain functions over images, no widgets.
#pragma once

#include <QString>

#include <opencv2/core.hpp>

namespace tessaly {

// Zoom limits and steps of the picture buttons.
inline constexpr double BG_ZOOM_STEP = 1.2;
inline constexpr double BG_ZOOM_MIN = 0.2;
inline constexpr double BG_ZOOM_MAX = 8.0;

// The picture as 8-bit BGR: grey becomes three equal channels, an alpha
// channel is dropped, 16-bit samples are scaled to 8 bits. Empty for an
// empty image or one of another kind (two channels, signed or float samples).
cv::Mat to_background_bgr(const cv::Mat& picture);

// The picture of that file as 8-bit BGR (to_background_bgr of the decoded
// file); empty when it cannot be read.
cv::Mat read_background_picture(const QString& path);

// The picture turned by angle degrees (positive: counter-clockwise) about its
// centre onto a canvas just large enough (sizes truncated), corners black.
cv::Mat rotate_any(const cv::Mat& bg, double angle);

// The picture fitted to a cutout of `target` size: turned by `angle`
// degrees, a centred window of its size / scale (padded with black when
// larger than the picture) scaled to cover the target and cut to it,
// centred. The result has the target's size; a four-channel result loses its
// alpha. Only the part of the scaled window that survives the cut is ever
// made, so a picture of extreme aspect ratio costs no more than the target.
cv::Mat fit_custom_background(const cv::Mat& picture, cv::Size target, double scale, double angle);

}  // namespace tessaly
