/*
 * Builds the networks' input tensors and maps points back out of them. roi_to_tensor samples a
 * turned pixel rectangle with one inverse affine warp, then converts the channel order and value
 * range. letterbox_whole_image gives a rectangle that keeps the picture's aspect, and
 * point_from_roi maps tensor-relative points back to pixels.
 */
#include "app/core/nn/pipelines/image_to_tensor.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace tessaly::nn {

void roi_to_tensor(const cv::Mat& img, const RotatedRect& roi, int tw, int th, float lo, float hi, Border border,
                   bool bgr, float* out) {
  CV_Assert(!img.empty() && img.depth() == CV_8U);
  CV_Assert(img.channels() == 1 || img.channels() == 3 || img.channels() == 4);
  CV_Assert(tw > 0 && th > 0 && roi.width > 0 && roi.height > 0);

  // Tensor pixel (u, v) -> image: centre + R * ((u / tw - 0.5) * w, (v / th - 0.5) * h).
  const double c = std::cos(double(roi.rotation)), s = std::sin(double(roi.rotation));
  // Image pixels per tensor pixel along each of the rectangle's own axes.
  const double sx = double(roi.width) / tw, sy = double(roi.height) / th;
  const double hw = roi.width * 0.5, hh = roi.height * 0.5;
  // Maps a tensor pixel to an image point; tensor (0, 0) lands on centre + R * (-w/2, -h/2), the
  // rectangle's corner. WARP_INVERSE_MAP makes warpAffine use this destination-to-source matrix as
  // given.
  cv::Matx23d m(c * sx, -s * sy, roi.cx - c * hw + s * hh, s * sx, c * sy, roi.cy - s * hw - c * hh);

  cv::Mat small;
  // The border mode matters only where the rectangle reaches outside the image.
  cv::warpAffine(img, small, m, cv::Size(tw, th), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 border == Border::zero ? cv::BORDER_CONSTANT : cv::BORDER_REPLICATE, cv::Scalar::all(0));

  // Linear map of 0..255 onto lo..hi; for lo -1 and hi 1, 0 becomes -1 and 255 becomes 1.
  const float scale = (hi - lo) / 255.0f;
  const int ch = small.channels();
  // With a BGR source, red sits at channel 2. With 4 channels the fourth is skipped, because p
  // advances by ch.
  const int r = (ch >= 3 && bgr) ? 2 : 0, b = (ch >= 3 && bgr) ? 0 : 2;
  for (int y = 0; y < th; ++y) {
    const uchar* p = small.ptr<uchar>(y);
    float* o = out + std::size_t(y) * tw * 3;
    for (int x = 0; x < tw; ++x, p += ch, o += 3) {
      if (ch == 1) {
        // Grey input is written to all three channels.
        o[0] = o[1] = o[2] = p[0] * scale + lo;
      } else {
        o[0] = p[r] * scale + lo;
        o[1] = p[1] * scale + lo;
        o[2] = p[b] * scale + lo;
      }
    }
  }
}

Letterbox letterbox_whole_image(int width, int height, int tw, int th) {
  Letterbox lb;
  lb.roi = {width * 0.5f, height * 0.5f, float(width), float(height), 0.0f};
  const float tensor_aspect = float(th) / tw;
  const float roi_aspect = float(height) / width;
  // When the tensor is relatively taller, the height grows. Example: 640 x 480 into 128 x 128
  // gives a height of 640 and pad_y (1 - 0.75) / 2 = 0.125.
  if (tensor_aspect > roi_aspect) {
    lb.roi.height = width * tensor_aspect;
    lb.pad_y = (1.0f - roi_aspect / tensor_aspect) / 2.0f;
  } else {
    lb.roi.width = height / tensor_aspect;
    lb.pad_x = (1.0f - tensor_aspect / roi_aspect) / 2.0f;
  }
  return lb;
}

cv::Point2f point_from_roi(cv::Point2f p, const RotatedRect& roi) {
  const float c = std::cos(roi.rotation), s = std::sin(roi.rotation);
  const float x = (p.x - 0.5f) * roi.width, y = (p.y - 0.5f) * roi.height;
  return {roi.cx + c * x - s * y, roi.cy + s * x + c * y};
}

}  // namespace tessaly::nn
