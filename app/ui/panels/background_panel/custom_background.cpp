#include "app/ui/panels/background_panel/custom_background.h"

#include "app/utils/cvimage.h"
#include "app/utils/numeric.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

// Intermediate images (turned, padded and scaled picture) up to this many
// pixels, or this many times the target, are made as they are; beyond it the
// fitting maps the target's pixels straight into the picture.
constexpr double FIT_DIRECT_PIXELS = 16.0 * 1024 * 1024;
constexpr double FIT_DIRECT_TARGET_FACTOR = 16.0;
// In the direct mapping, a picture shrunk by more than this is first reduced
// by area resampling, so that fine texture does not alias.
constexpr double FIT_PRESHRINK_BELOW = 0.5;

int round_int(double v) {
  return static_cast<int>(round_half_even(v));
}

// The rotation about the picture's centre onto the enlarged canvas, and that
// canvas's size.
cv::Mat rotation_matrix(cv::Size size, double angle, cv::Size& turned) {
  const double W = size.width, H = size.height;
  cv::Mat m =
      cv::getRotationMatrix2D(cv::Point2f(static_cast<float>(W / 2.0), static_cast<float>(H / 2.0)), angle, 1.0);
  // (The centre W / 2, H / 2 is exact in float for any picture size.)
  const double c = std::abs(m.at<double>(0, 0)), s = std::abs(m.at<double>(0, 1));
  const int nw = static_cast<int>(H * s + W * c);
  const int nh = static_cast<int>(W * s + H * c);
  m.at<double>(0, 2) += (nw - W) / 2.0;
  m.at<double>(1, 2) += (nh - H) / 2.0;
  turned = cv::Size(nw, nh);
  return m;
}

cv::Matx33d to3(const cv::Mat& m23) {
  return cv::Matx33d(m23.at<double>(0, 0), m23.at<double>(0, 1), m23.at<double>(0, 2), m23.at<double>(1, 0),
                     m23.at<double>(1, 1), m23.at<double>(1, 2), 0, 0, 1);
}

// Geometry of one fitting, computed without touching pixels.
struct FitGeometry {
  cv::Size turned;                               // the turned picture
  int left = 0, top = 0, right = 0, bottom = 0;  // padding
  int x0 = 0, y0 = 0, vw = 1, vh = 1;            // window in the padded picture
  int vw2 = 1, vh2 = 1;                          // scaled window
  int rx = 0, ry = 0;                            // cut
};

FitGeometry fit_geometry(cv::Size turned, cv::Size target, double scale) {
  FitGeometry g;
  g.turned = turned;
  int W = turned.width, H = turned.height;
  g.vw = std::max(1, round_int(W / scale));
  g.vh = std::max(1, round_int(H / scale));
  if (g.vw > W || g.vh > H) {
    g.left = std::max(0, static_cast<int>(floor_div(g.vw - W, 2)));
    g.right = std::max(0, g.vw - W - g.left);
    g.top = std::max(0, static_cast<int>(floor_div(g.vh - H, 2)));
    g.bottom = std::max(0, g.vh - H - g.top);
    W += g.left + g.right;
    H += g.top + g.bottom;
  }
  const int cx = W / 2, cy = H / 2;
  g.x0 = std::min(std::max(0, cx - g.vw / 2), std::max(0, W - g.vw));
  g.y0 = std::min(std::max(0, cy - g.vh / 2), std::max(0, H - g.vh));
  const double f = std::max(static_cast<double>(target.width) / g.vw, static_cast<double>(target.height) / g.vh);
  g.vw2 = std::max(target.width, round_int(g.vw * f));
  g.vh2 = std::max(target.height, round_int(g.vh * f));
  g.rx = std::max(0, (g.vw2 - target.width) / 2);
  g.ry = std::max(0, (g.vh2 - target.height) / 2);
  return g;
}

cv::Mat drop_alpha(const cv::Mat& img) {
  if (img.channels() != 4) return img;
  cv::Mat out;
  cv::cvtColor(img, out, cv::COLOR_BGRA2BGR);
  return out;
}

// The fitting as described: turn, pad, window, scale, cut.
cv::Mat fit_by_steps(const cv::Mat& picture, const FitGeometry& g, cv::Size target, double scale, double angle) {
  cv::Mat bg = angle != 0.0 ? rotate_any(picture, angle) : picture;
  if (g.left || g.right || g.top || g.bottom)
    cv::copyMakeBorder(bg, bg, g.top, g.bottom, g.left, g.right, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  const cv::Mat window = bg(cv::Rect(g.x0, g.y0, g.vw, g.vh));
  cv::Mat scaled;
  cv::resize(window, scaled, cv::Size(g.vw2, g.vh2), 0, 0, scale > 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
  return drop_alpha(scaled(cv::Rect(g.rx, g.ry, target.width, target.height)).clone());
}

// The same picture by one affine map from the target's pixels into the
// picture (bilinear), with no intermediate larger than the picture.
cv::Mat fit_by_mapping(const cv::Mat& picture, const FitGeometry& g, cv::Size target, double angle) {
  const double fx = static_cast<double>(g.vw2) / g.vw, fy = static_cast<double>(g.vh2) / g.vh;
  // target pixel -> turned-picture coordinates (the resize's centre
  // convention).
  const cv::Matx33d to_turned(1.0 / fx, 0, (g.rx + 0.5) / fx - 0.5 + g.x0 - g.left,  //
                              0, 1.0 / fy, (g.ry + 0.5) / fy - 0.5 + g.y0 - g.top,   //
                              0, 0, 1);
  cv::Matx33d to_picture = to_turned;
  if (angle != 0.0) {
    cv::Size turned;
    cv::Mat inv;
    cv::invertAffineTransform(rotation_matrix(picture.size(), angle, turned), inv);
    to_picture = to3(inv) * to_turned;
  }
  cv::Mat src = picture;
  const double shrink = std::min(fx, fy);
  if (shrink < FIT_PRESHRINK_BELOW) {
    const cv::Size small(std::max(1, round_int(picture.cols * shrink)), std::max(1, round_int(picture.rows * shrink)));
    cv::resize(picture, src, small, 0, 0, cv::INTER_AREA);
    const double kx = static_cast<double>(small.width) / picture.cols;
    const double ky = static_cast<double>(small.height) / picture.rows;
    const cv::Matx33d to_small(kx, 0, 0.5 * kx - 0.5, 0, ky, 0.5 * ky - 0.5, 0, 0, 1);
    to_picture = to_small * to_picture;
  }
  const cv::Matx23d map(to_picture(0, 0), to_picture(0, 1), to_picture(0, 2), to_picture(1, 0), to_picture(1, 1),
                        to_picture(1, 2));
  cv::Mat out;
  cv::warpAffine(src, out, map, target, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                 cv::Scalar::all(0));
  return drop_alpha(out);
}

}  // namespace

cv::Mat to_background_bgr(const cv::Mat& picture) {
  if (picture.empty()) return cv::Mat();
  cv::Mat img = picture;
  if (img.depth() == CV_16U) {
    img.convertTo(img, CV_8U, 1.0 / 257.0);
  } else if (img.depth() != CV_8U) {
    return cv::Mat();
  }
  switch (img.channels()) {
    case 1:
      cv::cvtColor(img, img, cv::COLOR_GRAY2BGR);
      return img;
    case 3:
      return img;
    case 4:
      cv::cvtColor(img, img, cv::COLOR_BGRA2BGR);
      return img;
    default:
      return cv::Mat();
  }
}

cv::Mat read_background_picture(const QString& path) {
  return to_background_bgr(imread_unicode(path));
}

cv::Mat rotate_any(const cv::Mat& bg, double angle) {
  cv::Size turned;
  const cv::Mat m = rotation_matrix(bg.size(), angle, turned);
  cv::Mat out;
  cv::warpAffine(bg, out, m, turned, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  return out;
}

cv::Mat fit_custom_background(const cv::Mat& picture, cv::Size target, double scale, double angle) {
  if (picture.empty() || target.width <= 0 || target.height <= 0) return cv::Mat();
  angle = std::fmod(angle, 360.0);
  if (angle < 0.0) angle += 360.0;
  cv::Size turned = picture.size();
  if (angle != 0.0) rotation_matrix(picture.size(), angle, turned);
  const FitGeometry g = fit_geometry(turned, target, scale);

  const double padded = static_cast<double>(turned.width + g.left + g.right) * (turned.height + g.top + g.bottom);
  const double intermediate = (angle != 0.0 ? padded : 0.0) + padded + static_cast<double>(g.vw2) * g.vh2;
  const double budget =
      std::max(FIT_DIRECT_PIXELS, FIT_DIRECT_TARGET_FACTOR * target.width * target.height) + picture.total();
  if (intermediate <= budget) return fit_by_steps(picture, g, target, scale, angle);
  return fit_by_mapping(picture, g, target, angle);
}

}  // namespace tessaly
