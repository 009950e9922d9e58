#include "app/ui/image_view/scaled_piece.h"

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessaly {

namespace {

// Work items per thread, so that unevenly busy threads even out.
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

// The consecutive photo pixels that make one pixel of a scaled axis, and
// their weights.
struct Taps {
  int first = 0;
  std::vector<float> weights;
};

// A shrinking axis: pixel i of the scaled axis averages an interval of the
// photo axis about `step` long, each photo pixel weighing by the length it
// shares with that interval. Start and length follow Qt's smooth scaling (a
// 16.16 fixed-point start, a 14-bit weight per whole pixel), so that a piece
// lines up with the whole photo scaled, far edges included.
std::vector<Taps> area_taps(int t0, int t1, int src_len, int out_len) {
  const long long step = (static_cast<long long>(src_len) << 16) / out_len;
  const long long per_pixel = ((static_cast<long long>(out_len) << 14) + src_len - 1) / src_len;
  const double length = 16384.0 / static_cast<double>(per_pixel);
  std::vector<Taps> taps(static_cast<size_t>(t1 - t0));
  for (int i = t0; i < t1; ++i) {
    const double lo = static_cast<double>(i * step) / 65536.0;
    const double hi = std::min(lo + length, static_cast<double>(src_len));
    Taps& t = taps[static_cast<size_t>(i - t0)];
    t.first = std::clamp(static_cast<int>(std::floor(lo)), 0, src_len - 1);
    const int last = std::clamp(static_cast<int>(std::ceil(hi)) - 1, t.first, src_len - 1);
    for (int j = t.first; j <= last; ++j) {
      const double shared = std::min(hi, j + 1.0) - std::max(lo, static_cast<double>(j));
      t.weights.push_back(static_cast<float>(std::max(shared, 0.0) / std::max(hi - lo, 1e-9)));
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

// A growing axis: bilinear filtering between the two photo pixels about each
// scaled pixel's centre, the edge pixels repeated beyond the photo. The
// positions step in 16.16 fixed point from the first centre, as Qt's smooth
// scaling steps them, so that a piece lines up with the whole photo scaled.
std::vector<Taps> linear_taps(int t0, int t1, int src_len, int out_len) {
  const long long step = (static_cast<long long>(src_len) << 16) / out_len;
  const long long start = 0x8000LL * src_len / out_len - 0x8000;
  std::vector<Taps> taps(static_cast<size_t>(t1 - t0));
  for (int i = t0; i < t1; ++i) {
    const long long pos = start + i * step;
    const long long whole = pos >= 0 ? pos >> 16 : -((-pos + 0xffff) >> 16);
    Taps& t = taps[static_cast<size_t>(i - t0)];
    if (whole < 0) {
      t = Taps{0, {1.0f}};
    } else if (whole >= src_len - 1) {
      t = Taps{src_len - 1, {1.0f}};
    } else {
      const float w = static_cast<float>((pos >> 8) & 0xff) / 256.0f;
      t = Taps{static_cast<int>(whole), {1.0f - w, w}};
    }
  }
  return taps;
}

std::vector<Taps> axis_taps(int t0, int t1, int src_len, int out_len) {
  return out_len < src_len ? area_taps(t0, t1, src_len, out_len) : linear_taps(t0, t1, src_len, out_len);
}

cv::Mat mat_view(const QImage& image) {
  return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                 static_cast<size_t>(image.bytesPerLine()));
}

// Rows first (into a float row of the photo columns needed), then columns,
// one scaled row at a time, spread over threads.
void resample_piece(const cv::Mat& photo, QSize scaled, const QRect& area, const ScaledPieceOptions& options,
                    cv::Mat& out) {
  const std::vector<Taps> col_taps = axis_taps(area.left(), area.left() + area.width(), photo.cols, scaled.width());
  const std::vector<Taps> row_taps = axis_taps(area.top(), area.top() + area.height(), photo.rows, scaled.height());
  int col0 = photo.cols;
  int col1 = 0;
  for (const Taps& t : col_taps) {
    col0 = std::min(col0, t.first);
    col1 = std::max(col1, t.first + static_cast<int>(t.weights.size()));
  }
  const int values = 4 * (col1 - col0);
  const int stripes = std::min(out.rows, cv::getNumThreads() * STRIPES_PER_THREAD);
  cv::parallel_for_(
      cv::Range(0, out.rows),
      [&](const cv::Range& range) {
        std::vector<float> sum(static_cast<size_t>(values));
        cv::Mat premultiplied_row;
        float px[4];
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
          for (const Taps& ct : col_taps) {
            weighted_pixel(sum.data() + 4 * (ct.first - col0), ct.weights, px);
            for (int c = 0; c < 4; ++c) *dst++ = cv::saturate_cast<uchar>(px[PIECE_CHANNEL[c]]);
          }
        }
      },
      stripes);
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
  resample_piece(mat_view(photo), scaled_size, area, options, out);
  return piece;
}

}  // namespace tessaly
