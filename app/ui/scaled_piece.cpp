#include "app/ui/scaled_piece.h"

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessaly {

namespace {

// Bilinear filtering reads the pixel before and the pixel after each sample.
constexpr int FILTER_REACH = 2;
// Work items per thread of a shrink, so that uneven threads even out.
constexpr int STRIPES_PER_THREAD = 4;

// The piece is made in the 32-bit format that a pixmap keeps as it is:
// bytes B, G, R, A on a little-endian machine.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr bool NATIVE_BGRA = true;
#else
constexpr bool NATIVE_BGRA = false;
#endif
// The RGBA channel written as each byte of a piece pixel.
constexpr int PIECE_CHANNEL[4] = {NATIVE_BGRA ? 2 : 0, 1, NATIVE_BGRA ? 0 : 2, 3};

// The photo pixels that one pixel of a shrunk axis averages: pixel i of the
// scaled axis covers [i * step, (i + 1) * step) of the photo axis, and each
// photo pixel weighs by the length it shares with that interval.
struct Taps {
  int first = 0;
  std::vector<float> weights;
};

std::vector<Taps> area_taps(int t0, int t1, int src_len, int out_len) {
  const double step = static_cast<double>(src_len) / out_len;
  std::vector<Taps> taps(static_cast<size_t>(t1 - t0));
  for (int i = t0; i < t1; ++i) {
    const double lo = i * step;
    const double hi = std::min((i + 1) * step, static_cast<double>(src_len));
    Taps& t = taps[static_cast<size_t>(i - t0)];
    t.first = std::clamp(static_cast<int>(std::floor(lo)), 0, src_len - 1);
    const int last = std::clamp(static_cast<int>(std::ceil(hi)) - 1, t.first, src_len - 1);
    for (int j = t.first; j <= last; ++j) {
      const double shared = std::min(hi, j + 1.0) - std::max(lo, static_cast<double>(j));
      t.weights.push_back(static_cast<float>(std::max(shared, 0.0) / (hi - lo)));
    }
  }
  return taps;
}

// sum[0 .. values) += w * src[0 .. values), for whole pixels of 4 values.
void add_weighted_row(const uchar* src, float w, float* sum, int values) {
#if CV_SIMD128
  const cv::v_float32x4 vw = cv::v_setall_f32(w);
  for (int v = 0; v < values; v += 4) {
    const cv::v_float32x4 f = cv::v_cvt_f32(cv::v_reinterpret_as_s32(cv::v_load_expand_q(src + v)));
    cv::v_store(sum + v, cv::v_muladd(f, vw, cv::v_load(sum + v)));
  }
#else
  for (int v = 0; v < values; ++v) sum[v] += w * static_cast<float>(src[v]);
#endif
}

// The weighted sum of consecutive 4-value pixels starting at `from`.
void weighted_pixel(const float* from, const std::vector<float>& weights, float px[4]) {
#if CV_SIMD128
  cv::v_float32x4 acc = cv::v_setzero_f32();
  for (size_t k = 0; k < weights.size(); ++k, from += 4)
    acc = cv::v_muladd(cv::v_load(from), cv::v_setall_f32(weights[k]), acc);
  cv::v_store(px, acc);
#else
  std::fill(px, px + 4, 0.0f);
  for (size_t k = 0; k < weights.size(); ++k, from += 4) {
    for (int c = 0; c < 4; ++c) px[c] += weights[k] * from[c];
  }
#endif
}

cv::Mat mat_view(const QImage& image) {
  return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                 static_cast<size_t>(image.bytesPerLine()));
}

// The photo pixels as premultiplied RGBA: the same pixels when opaque, else a
// premultiplied copy.
cv::Mat premultiplied(const cv::Mat& rgba, const ScaledPieceOptions& options) {
  if (!options.has_alpha) return rgba;
  cv::Mat out;
  cv::cvtColor(rgba, out, cv::COLOR_RGBA2mRGBA);
  return out;
}

// Both axes shrink: area averaging, rows first (into a float row), then
// columns, one scaled row at a time, spread over threads.
void shrink_piece(const cv::Mat& photo, QSize scaled, const QRect& area, const ScaledPieceOptions& options,
                  cv::Mat& out) {
  const std::vector<Taps> col_taps = area_taps(area.left(), area.left() + area.width(), photo.cols, scaled.width());
  const std::vector<Taps> row_taps = area_taps(area.top(), area.top() + area.height(), photo.rows, scaled.height());
  const int col0 = col_taps.front().first;
  const int col1 = col_taps.back().first + static_cast<int>(col_taps.back().weights.size());
  const int values = 4 * (col1 - col0);
  const int stripes = std::min(out.rows, cv::getNumThreads() * STRIPES_PER_THREAD);
  cv::parallel_for_(
      cv::Range(0, out.rows),
      [&](const cv::Range& range) {
        std::vector<float> sum(static_cast<size_t>(values));
        cv::Mat premultiplied_row;
        for (int y = range.start; y < range.end; ++y) {
          const Taps& rt = row_taps[static_cast<size_t>(y)];
          std::fill(sum.begin(), sum.end(), 0.0f);
          for (size_t k = 0; k < rt.weights.size(); ++k) {
            const cv::Mat row = photo.row(rt.first + static_cast<int>(k)).colRange(col0, col1);
            const uchar* src = row.ptr<uchar>();
            if (options.has_alpha) {
              cv::cvtColor(row, premultiplied_row, cv::COLOR_RGBA2mRGBA);
              src = premultiplied_row.ptr<uchar>();
            }
            add_weighted_row(src, rt.weights[k], sum.data(), values);
          }
          uchar* dst = out.ptr<uchar>(y);
          float px[4];
          for (const Taps& ct : col_taps) {
            weighted_pixel(sum.data() + 4 * (ct.first - col0), ct.weights, px);
            for (int c = 0; c < 4; ++c) *dst++ = cv::saturate_cast<uchar>(px[PIECE_CHANNEL[c]]);
          }
        }
      },
      stripes);
}

// An axis grows: bilinear filtering with pixel centres aligned, reading only
// the photo pixels under the area (and their filter neighbours).
void enlarge_piece(const cv::Mat& photo, QSize scaled, const QRect& area, const ScaledPieceOptions& options,
                   cv::Mat& out) {
  const double sx = static_cast<double>(scaled.width()) / photo.cols;
  const double sy = static_cast<double>(scaled.height()) / photo.rows;
  // Photo positions of the first and the last pixel centre of the area.
  const double fx0 = (area.left() + 0.5) / sx - 0.5;
  const double fy0 = (area.top() + 0.5) / sy - 0.5;
  const double fx1 = (area.right() + 0.5) / sx - 0.5;
  const double fy1 = (area.bottom() + 0.5) / sy - 0.5;
  const int x0 = std::clamp(static_cast<int>(std::floor(fx0)) - FILTER_REACH, 0, photo.cols - 1);
  const int y0 = std::clamp(static_cast<int>(std::floor(fy0)) - FILTER_REACH, 0, photo.rows - 1);
  const int x1 = std::clamp(static_cast<int>(std::floor(fx1)) + FILTER_REACH + 1, x0 + 1, photo.cols);
  const int y1 = std::clamp(static_cast<int>(std::floor(fy1)) + FILTER_REACH + 1, y0 + 1, photo.rows);
  const cv::Mat src = premultiplied(photo(cv::Range(y0, y1), cv::Range(x0, x1)), options);
  const cv::Matx23d to_photo(1.0 / sx, 0.0, fx0 - x0, 0.0, 1.0 / sy, fy0 - y0);
  if (!NATIVE_BGRA) {
    cv::warpAffine(src, out, to_photo, out.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    return;
  }
  cv::Mat rgba;
  cv::warpAffine(src, rgba, to_photo, out.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
  cv::cvtColor(rgba, out, cv::COLOR_RGBA2BGRA);
}

}  // namespace

QImage scale_photo_piece(const QImage& photo, QSize scaled_size, QRect area, const ScaledPieceOptions& options) {
  if (photo.isNull() || photo.format() != QImage::Format_RGBA8888 || scaled_size.isEmpty()) return QImage();
  area = area.intersected(QRect(QPoint(0, 0), scaled_size));
  if (area.isEmpty()) return QImage();
  QImage::Format format = QImage::Format_RGBA8888_Premultiplied;
  if (NATIVE_BGRA) format = options.has_alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
  QImage piece(area.size(), format);
  if (piece.isNull()) return QImage();
  cv::Mat out(piece.height(), piece.width(), CV_8UC4, piece.bits(), static_cast<size_t>(piece.bytesPerLine()));
  const cv::Mat src = mat_view(photo);
  if (scaled_size.width() < photo.width() && scaled_size.height() < photo.height()) {
    shrink_piece(src, scaled_size, area, options, out);
  } else {
    enlarge_piece(src, scaled_size, area, options, out);
  }
  return piece;
}

}  // namespace tessaly
