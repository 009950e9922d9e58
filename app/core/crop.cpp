/*
 * Works out crop rectangles in image pixels, then cuts and scales the photo to a spec's pixel
 * size. auto_crop_rect validates the spec and ratios and looks for a face; without one it falls
 * back to a centred crop of the spec's aspect. With a face, the hair line comes from person
 * segmentation, else from landmarks, else a default 0.3 face heights above the box; face_crop_rect
 * sizes the crop from it and clamp_to fits it into the image. crop_region turns a rectangle into
 * an image view, which limit_long_side may shrink. Bad specs, ratios or rectangles throw
 * std::invalid_argument.
 */
#include "app/core/crop.h"

#include "app/utils/exception_reason.h"
#include "app/utils/numeric.h"

#include <opencv2/imgproc.hpp>

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace tessaly {

namespace {

// A size whose aspect is 0, infinite or whose pixel size is 0 would give
// divisions by zero or empty resamplings further on.
void require_valid_size(const PhotoSpec& spec) {
  if (spec.is_too_large()) {
    throw std::invalid_argument("照片尺寸过大: " + spec.name().toStdString() + " 超过 1 亿像素，请检查照片尺寸表");
  }
  if (!spec.has_valid_size() || !std::isfinite(spec.aspect())) {
    throw std::invalid_argument("照片尺寸无效: " + spec.name().toStdString() + " 的宽度和高度必须大于 0");
  }
}

// Only the image's size matters to the clamp.
cv::Rect2d clamp_to(cv::Size size, double x0, double y0, double cw, double ch) {
  const double W = size.width, H = size.height;
  // Shrinks the crop keeping its aspect. Example: image 100 x 80, crop 200 x 100 becomes 100 x 50,
  // which fits the height, so the second test leaves it.
  if (cw > W) {
    ch = ch * (W / cw);
    cw = W;
  }
  if (ch > H) {
    cw = cw * (H / ch);
    ch = H;
  }
  // The upper bound is floored at 0 so that the min and max stay in order; the result keeps the
  // crop inside the image.
  x0 = std::min(std::max(x0, 0.0), std::max(W - cw, 0.0));
  y0 = std::min(std::max(y0, 0.0), std::max(H - ch, 0.0));
  return {x0, y0, cw, ch};
}

}  // namespace

cv::Rect2d center_rect(const cv::Mat& img, double aspect) {
  const double W = img.cols, H = img.rows;
  double width, height;
  // An image wider than the aspect keeps its full height. Example: 400 x 300 with aspect 1 gives a
  // 300 x 300 crop at x 50, y 0.
  if (W / H > aspect) {
    height = H;
    width = H * aspect;
  } else {
    width = W;
    height = W / aspect;
  }
  return {(W - width) / 2.0, (H - height) / 2.0, width, height};
}

cv::Rect2d clamp_rect(const cv::Mat& img, double x0, double y0, double cw, double ch) {
  return clamp_to(img.size(), x0, y0, cw, ch);
}

cv::Rect2d face_crop_rect(cv::Size image_size, const cv::Rect& face_box, std::optional<double> hair_top, double aspect,
                          double face_width_ratio, double top_margin_ratio) {
  const double fx = face_box.x, fy = face_box.y, fw = face_box.width, fh = face_box.height;
  const double face_cx = fx + fw / 2.0;
  // A hair line that is not a number counts as none.
  const double top = hair_top && std::isfinite(*hair_top) ? *hair_top : fy - 0.3 * fh;
  // Example: face width 100, ratio 0.5 gives crop width 200; aspect 0.75 gives height 266.67;
  // margin 0.1 puts the top 26.67 pixels above the hair line, and the crop is centred on the face.
  const double crop_w = fw / face_width_ratio;
  const double crop_h = crop_w / aspect;
  const double y0 = top - crop_h * top_margin_ratio;
  const double x0 = face_cx - crop_w / 2.0;
  return clamp_to(image_size, x0, y0, crop_w, crop_h);
}

std::optional<double> detect_hair_top(const cv::Mat& img, SelfieSegmentation* segmenter) {
  if (!segmenter) return std::nullopt;
  try {
    cv::Mat rgb;
    // The segmenter is given an RGB copy of the BGR input.
    cv::cvtColor(img, rgb, cv::COLOR_BGR2RGB);
    cv::Mat mask = segmenter->process(rgb);
    if (mask.empty() || mask.channels() != 1) return std::nullopt;
    // The conversion does not rescale, so the 0.5 threshold below applies to the mask's own
    // values.
    if (mask.depth() != CV_32F) mask.convertTo(mask, CV_32F);
    // Scans top-down; the first row holding any pixel above 0.5 is taken as the top of the hair.
    for (int y = 0; y < mask.rows; ++y) {
      const float* row = mask.ptr<float>(y);
      for (int x = 0; x < mask.cols; ++x) {
        if (row[x] > 0.5f) {
          // A person touching the top edge may have the hair cut off.
          if (y == 0) return std::nullopt;
          return static_cast<double>(y);
        }
      }
    }
  } catch (...) {
    // The documented "none on any failure", after saying why.
    qWarning("hair top detection failed: %s", current_exception_reason().c_str());
  }
  return std::nullopt;
}

std::optional<double> detect_hair_top(const cv::Mat& img) {
  return detect_hair_top(img, get_selfie_segmentation());
}

std::optional<double> hair_top_from_landmarks(const FaceLandmarks& landmarks, cv::Size image_size,
                                              const cv::Rect& face_box) {
  const double W = image_size.width, H = image_size.height;
  const double half_w = face_box.width / 2.0;
  const double cx = face_box.x + half_w;
  std::optional<double> top_y;
  for (const cv::Point2d& p : landmarks) {
    // Landmarks are in 0..1 of the image, so they are scaled to pixels; non-finite ones are
    // skipped.
    const double px = p.x * W, py = p.y * H;
    if (!std::isfinite(px) || !std::isfinite(py)) continue;
    // Only points within the face box's horizontal span count, and the smallest y among them wins.
    if (std::abs(px - cx) <= half_w && (!top_y || py < *top_y)) top_y = py;
  }
  if (!top_y) return std::nullopt;
  const double hair_thickness = 0.18 * face_box.height;
  return std::max(*top_y - hair_thickness, 0.0);
}

std::optional<double> estimate_hair_top(const cv::Mat& img, const std::optional<cv::Rect>& face_box) {
  const std::optional<FaceLandmarks> landmarks = detect_landmarks(img);
  if (!landmarks || !face_box) return std::nullopt;
  return hair_top_from_landmarks(*landmarks, img.size(), *face_box);
}

cv::Rect2d auto_crop_rect(const cv::Mat& img, const PhotoSpec& spec, double face_width_ratio, double top_margin_ratio) {
  require_valid_size(spec);
  // The negated comparison also rejects NaN, zero and negative ratios.
  if (!(face_width_ratio > 0.0) || !std::isfinite(face_width_ratio) || !std::isfinite(top_margin_ratio)) {
    throw std::invalid_argument("裁切比例无效: 人脸宽度比例必须大于 0");
  }
  const std::optional<cv::Rect> box = detect_face_box(img);
  if (!box) return center_rect(img, spec.aspect());
  // Segmentation is preferred; landmarks are only tried when it finds nothing.
  std::optional<double> hair_top = detect_hair_top(img);
  if (!hair_top) hair_top = estimate_hair_top(img, box);
  return face_crop_rect(img.size(), *box, hair_top, spec.aspect(), face_width_ratio, top_margin_ratio);
}

cv::Rect2d manual_crop_rect(const cv::Mat& img, const cv::Rect2d& rect_norm) {
  const bool finite = std::isfinite(rect_norm.x) && std::isfinite(rect_norm.y) && std::isfinite(rect_norm.width) &&
                      std::isfinite(rect_norm.height);
  if (!finite || !(rect_norm.width > 0.0) || !(rect_norm.height > 0.0)) {
    throw std::invalid_argument("裁剪框无效: 宽度和高度必须为正数");
  }
  const double W = img.cols, H = img.rows;
  // Normalized to pixels; for example x 0.25 on an 800-wide image becomes 200, and the clamp then
  // fits the rectangle inside the image.
  return clamp_rect(img, rect_norm.x * W, rect_norm.y * H, rect_norm.width * W, rect_norm.height * H);
}

cv::Mat limit_long_side(const cv::Mat& img, std::optional<int> max_side) {
  if (!max_side || img.empty()) return img;
  const int h = img.rows, w = img.cols;
  const int longest = std::max(h, w);
  // Never enlarges.
  if (longest <= *max_side) return img;
  const double scale = static_cast<double>(*max_side) / longest;
  // Example: 4000 x 3000 with max_side 1000 gives scale 0.25 and 1000 x 750; each side is at least
  // 1.
  const int new_w = static_cast<int>(std::max(1LL, round_half_even(w * scale)));
  const int new_h = static_cast<int>(std::max(1LL, round_half_even(h * scale)));
  cv::Mat out;
  cv::resize(img, out, cv::Size(new_w, new_h), 0, 0, cv::INTER_AREA);
  return out;
}

cv::Mat crop_region(const cv::Mat& img, const cv::Rect2d& rect, std::optional<int> max_side) {
  // A non-finite rectangle covers no pixel.
  if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.width) || !std::isfinite(rect.height)) {
    return img;
  }
  // Half to even (the default rounding mode, as round_half_even), kept in
  // double so that huge rectangles cannot overflow.
  const double x0r = std::nearbyint(rect.x), y0r = std::nearbyint(rect.y);
  // The end is rounded from the rounded start. Example: x 10.5 rounds to 10, and 10 + 5.5 = 15.5
  // rounds to 16.
  const double x1r = std::nearbyint(x0r + rect.width), y1r = std::nearbyint(y0r + rect.height);
  const double x0 = std::max(x0r, 0.0), y0 = std::max(y0r, 0.0);
  const double x1 = std::min(x1r, static_cast<double>(img.cols)), y1 = std::min(y1r, static_cast<double>(img.rows));
  // No pixel covered (NaN fails these tests too): the source itself.
  if (!(x1 > x0) || !(y1 > y0)) return img;
  // An ROI that shares img's pixels; it is returned as is unless limit_long_side has to shrink it.
  const cv::Mat region =
      img(cv::Range(static_cast<int>(y0), static_cast<int>(y1)), cv::Range(static_cast<int>(x0), static_cast<int>(x1)));
  return limit_long_side(region, max_side);
}

cv::Mat resize_to_spec(const cv::Mat& img, const PhotoSpec& spec) {
  require_valid_size(spec);
  if (img.empty()) throw std::invalid_argument("裁切图像为空, 无法缩放到照片尺寸");
  cv::Mat out;
  // Stretches to exactly the spec's pixel size, so a crop of another aspect is distorted.
  cv::resize(img, out, cv::Size(spec.width_px(), spec.height_px()), 0, 0, cv::INTER_CUBIC);
  return out;
}

}  // namespace tessaly
