// Multi-level foreground (and background) colour estimation, coarse to fine,
// with a few Jacobi sweeps of a per-pixel 2 × 2 system at each level. All
// arithmetic is in 32-bit floats. Memory: the sweeps run in place on the one
// full-size F and B the result is made of, keeping only copies of a few rows.
#include "app/core/matting/internal.h"

#include "app/utils/numeric.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace tessaly {

namespace {

// Nearest-sampling map: entry i is floor(i · src / dst).
std::vector<int> nearest_map(int src, int dst) {
  std::vector<int> map(dst);
  for (int i = 0; i < dst; ++i) map[i] = int((long long)i * src / dst);
  return map;
}

// One level's image and alpha, sampled on the fly from full-size arrays.
struct LevelInput {
  const float* image;  // rows0 × cols0 × 3
  const float* alpha;  // rows0 × cols0
  int cols0;
  int h, w;
  std::vector<int> yy, xx;
};

// The previous sweep's values around one row: the rows above and below and
// the row itself (each w × 3, edges already clamped), for F and for B.
struct RowNeighbours {
  const float *f_up, *f_row, *f_down;
  const float *b_up, *b_row, *b_down;
};

// One Jacobi step for row i, written to f_out and b_out (w × 3 each). The
// outputs may alias the row's own storage: the old values it still needs are
// read from `nb`, which must not point there.
void sweep_row(const LevelInput& in, int i, const RowNeighbours& nb, float* f_out, float* b_out, float reg,
               float grad_w) {
  const int h = in.h, w = in.w;
  const int up = i > 0 ? i - 1 : i, down = i + 1 < h ? i + 1 : i;
  const std::size_t src = std::size_t(in.yy[i]) * in.cols0;
  const std::size_t src_up = std::size_t(in.yy[up]) * in.cols0;
  const std::size_t src_down = std::size_t(in.yy[down]) * in.cols0;
  for (int j = 0; j < w; ++j) {
    const int left = j > 0 ? j - 1 : j, right = j + 1 < w ? j + 1 : j;
    const float a0 = in.alpha[src + in.xx[j]];
    const float a1 = 1.0f - a0;
    // Neighbours below, above, right, left.
    const float nb_alpha[4] = {in.alpha[src_down + in.xx[j]], in.alpha[src_up + in.xx[j]], in.alpha[src + in.xx[right]],
                               in.alpha[src + in.xx[left]]};
    // The same four neighbours in F and B, in that order.
    const float *f_d = nb.f_down + j * 3, *f_u = nb.f_up + j * 3, *f_r = nb.f_row + right * 3,
                *f_l = nb.f_row + left * 3;
    const float *b_d = nb.b_down + j * 3, *b_u = nb.b_up + j * 3, *b_r = nb.b_row + right * 3,
                *b_l = nb.b_row + left * 3;
    float da[4];
    float a00 = a0 * a0, a01 = a0 * a1, a11 = a1 * a1;
    for (int k = 0; k < 4; ++k) {
      da[k] = reg + grad_w * std::fabs(a0 - nb_alpha[k]);
      a00 += da[k];
      a11 += da[k];
    }
    const float det = a00 * a11 - a01 * a01;
    const float inv_det = 1.0f / det;
    const float c00 = inv_det * a00, c01 = inv_det * a01, c11 = inv_det * a11;
    const float* I = in.image + (src + in.xx[j]) * 3;
    for (int c = 0; c < 3; ++c) {
      float b0 = a0 * I[c], b1 = a1 * I[c];
      b0 += da[0] * f_d[c];
      b0 += da[1] * f_u[c];
      b0 += da[2] * f_r[c];
      b0 += da[3] * f_l[c];
      b1 += da[0] * b_d[c];
      b1 += da[1] * b_u[c];
      b1 += da[2] * b_r[c];
      b1 += da[3] * b_l[c];
      const float f = c11 * b0 - c01 * b1;
      const float bg = c00 * b1 - c01 * b0;
      f_out[j * 3 + c] = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
      b_out[j * 3 + c] = bg < 0.0f ? 0.0f : (bg > 1.0f ? 1.0f : bg);
    }
  }
}

// Rows [r0, r1) of an in-place sweep and the copies of old rows the band
// works from. Each buffer holds one row (w × 3) of F followed by one of B.
struct Band {
  int r0 = 0, r1 = 0;
  float* above = nullptr;  // old row r0 - 1, saved before the sweep (the band above overwrites it)
  float* below = nullptr;  // old row r1, saved likewise
  float* prev = nullptr;   // rolling: old row i - 1
  float* cur = nullptr;    // rolling: old row i, copied before row i is overwritten
};

// Sweeps done in place on F and B, split into bands of rows that run in
// parallel. Instead of a second full-size F and B, each band keeps a few
// copied rows. The scratch is sized once for the largest level and reused by
// every level and sweep.
class BandedSweeps {
 public:
  BandedSweeps(int max_h, int max_w)
      : max_bands_(std::max(1, std::min(max_h, std::max(1, cv::getNumThreads()) * BANDS_PER_THREAD))),
        scratch_(new float[std::size_t(max_bands_) * ROWS_PER_BAND * std::size_t(max_w) * 3]) {}

  // n sweeps over one level; F and B (in.h × in.w × 3) are read and overwritten.
  void run(const LevelInput& in, float* F, float* B, float reg, float grad_w, int n) {
    if (n <= 0) return;
    const std::size_t row_len = std::size_t(in.w) * 3;
    const bool parallel = std::size_t(in.h) * in.w >= MIN_PARALLEL_PIXELS;
    const int n_bands = parallel ? std::min(in.h, max_bands_) : 1;
    std::vector<Band> bands(n_bands);
    for (int k = 0; k < n_bands; ++k) {
      Band& b = bands[k];
      b.r0 = int((long long)in.h * k / n_bands);
      b.r1 = int((long long)in.h * (k + 1) / n_bands);
      float* base = scratch_.get() + std::size_t(k) * ROWS_PER_BAND * row_len;
      b.above = base;
      b.below = base + 2 * row_len;
      b.prev = base + 4 * row_len;
      b.cur = base + 6 * row_len;
    }
    for (int s = 0; s < n; ++s) {
      for (Band& b : bands) save_band_edges(b, F, B, in.h, row_len);
      if (n_bands > 1) {
        cv::parallel_for_(cv::Range(0, n_bands), [&](const cv::Range& r) {
          for (int k = r.start; k < r.end; ++k) sweep_band(in, bands[k], F, B, reg, grad_w);
        });
      } else {
        sweep_band(in, bands[0], F, B, reg, grad_w);
      }
    }
  }

 private:
  static constexpr int BANDS_PER_THREAD = 4;
  static constexpr int ROWS_PER_BAND = 8;  // above, below, prev, cur; each an F row and a B row
  static constexpr std::size_t MIN_PARALLEL_PIXELS = 16384;

  static void copy_row(const float* F, const float* B, int i, std::size_t row_len, float* dst) {
    std::copy(F + i * row_len, F + (i + 1) * row_len, dst);
    std::copy(B + i * row_len, B + (i + 1) * row_len, dst + row_len);
  }

  // The old rows just outside a band, taken before any band writes.
  static void save_band_edges(Band& b, const float* F, const float* B, int h, std::size_t row_len) {
    if (b.r0 > 0) copy_row(F, B, b.r0 - 1, row_len, b.above);
    if (b.r1 < h) copy_row(F, B, b.r1, row_len, b.below);
  }

  static void sweep_band(const LevelInput& in, Band& b, float* F, float* B, float reg, float grad_w) {
    if (b.r0 >= b.r1) return;
    const std::size_t row_len = std::size_t(in.w) * 3;
    float* prev = b.prev;
    float* cur = b.cur;
    copy_row(F, B, b.r0, row_len, cur);
    for (int i = b.r0; i < b.r1; ++i) {
      // Row i - 1 is already overwritten (or belongs to the band above):
      // take the rolling copy, or the saved edge for the band's first row.
      const float* up = i == 0 ? cur : (i == b.r0 ? b.above : prev);
      // Row i + 1 is still untouched inside the band; past its end the band
      // below may have overwritten it, so take the saved edge.
      const float* f_down = F + (i + 1) * row_len;
      const float* b_down = B + (i + 1) * row_len;
      if (i + 1 == in.h) {
        f_down = cur;
        b_down = cur + row_len;
      } else if (i + 1 == b.r1) {
        f_down = b.below;
        b_down = b.below + row_len;
      }
      const RowNeighbours nb{up, cur, f_down, up + row_len, cur + row_len, b_down};
      sweep_row(in, i, nb, F + i * row_len, B + i * row_len, reg, grad_w);
      // The copy of old row i serves as "above" for row i + 1; the freed
      // buffer takes old row i + 1 before that row is overwritten.
      std::swap(prev, cur);
      if (i + 1 < b.r1) copy_row(F, B, i + 1, row_len, cur);
    }
  }

  int max_bands_;
  std::unique_ptr<float[]> scratch_;
};

// Nearest enlargement of an sh × sw × 3 image to h × w × 3 (h ≥ sh, w ≥ sw)
// within the same buffer. Every pixel's source lies at or before its own
// position, so walking backwards never overwrites a source still to be read.
// A row that repeats the source row of the row below is a copy of that
// (already written) row.
void enlarge_nearest_in_place(float* buf, int sh, int sw, int h, int w) {
  const std::vector<int> yy = nearest_map(sh, h), xx = nearest_map(sw, w);
  const std::size_t row_len = std::size_t(w) * 3;
  for (int i = h - 1; i >= 0; --i) {
    float* d = buf + i * row_len;
    if (i + 1 < h && yy[i + 1] == yy[i]) {
      std::copy(d + row_len, d + 2 * row_len, d);
      continue;
    }
    const float* s = buf + std::size_t(yy[i]) * sw * 3;
    for (int j = w - 1; j >= 0; --j) {
      const float* p = s + std::size_t(xx[j]) * 3;
      const float c0 = p[0], c1 = p[1], c2 = p[2];
      d[j * 3] = c0;
      d[j * 3 + 1] = c1;
      d[j * 3 + 2] = c2;
    }
  }
}

// m as one continuous CV_32F block: m itself when it already is one (it is
// only read), else a converted copy.
cv::Mat to_f32(const cv::Mat& m) {
  if (m.depth() == CV_32F && m.isContinuous()) return m;
  cv::Mat out;
  m.convertTo(out, CV_32F);
  return out.isContinuous() ? out : out.clone();
}

// src enlarged to h × w as a continuous CV_32F block of its own, since the
// sweeps overwrite it. Copies only when the enlargement did not already make
// a new CV_32F block.
cv::Mat level_start(const cv::Mat& src, int h, int w) {
  cv::Mat m = _resize_nearest(src, h, w);
  if (m.depth() == CV_32F && m.data != src.data) return m;
  cv::Mat out;
  m.convertTo(out, CV_32F);
  return out.isContinuous() ? out : out.clone();
}

void check_inputs(const cv::Mat& image, const cv::Mat& alpha) {
  if (image.empty()) throw std::invalid_argument("前景估计图像为空");
  if (image.channels() != 3) throw std::invalid_argument("前景估计图像必须是三通道");
  if (alpha.channels() != 1 || alpha.size() != image.size()) throw std::invalid_argument("透明度尺寸与图像不符");
}

// Mean colours of the sure foreground (alpha > 0.9) and the sure background
// (alpha < 0.1), each (0, 0, 0) when it has no pixel; one pass for both.
struct StartColours {
  cv::Vec3f foreground, background;
};
StartColours start_colours(const cv::Mat& image, const cv::Mat& alpha) {
  cv::Vec3d f_sum(0, 0, 0), b_sum(0, 0, 0);
  long long f_count = 0, b_count = 0;
  const float* I = image.ptr<float>();
  const float* a = alpha.ptr<float>();
  const std::size_t n = alpha.total();
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] > 0.9f) {
      f_sum += cv::Vec3d(I[3 * i], I[3 * i + 1], I[3 * i + 2]);
      ++f_count;
    }
    if (a[i] < 0.1f) {
      b_sum += cv::Vec3d(I[3 * i], I[3 * i + 1], I[3 * i + 2]);
      ++b_count;
    }
  }
  return {f_count ? cv::Vec3f(f_sum / double(f_count)) : cv::Vec3f(0, 0, 0),
          b_count ? cv::Vec3f(b_sum / double(b_count)) : cv::Vec3f(0, 0, 0)};
}

}  // namespace

std::vector<FgLevel> _fg_levels(int h0, int w0, int small_size, int n_small_iterations, int n_big_iterations) {
  if (h0 <= 0 || w0 <= 0) throw std::invalid_argument("前景估计图像为空");
  const int n_levels = std::max(1, int(std::ceil(std::log2(double(std::max(w0, h0))))));
  std::vector<FgLevel> levels;
  for (int i = 0; i <= n_levels; ++i) {
    const double e = double(i) / n_levels;
    FgLevel lv;
    lv.w = int(std::max(1LL, round_half_even(std::pow(double(w0), e))));
    lv.h = int(std::max(1LL, round_half_even(std::pow(double(h0), e))));
    lv.sweeps = (lv.w <= small_size && lv.h <= small_size) ? n_small_iterations : n_big_iterations;
    levels.push_back(lv);
  }
  return levels;
}

std::pair<cv::Mat, cv::Mat> estimate_foreground_background_ml(const cv::Mat& image, const cv::Mat& alpha,
                                                              double regularization, int n_small_iterations,
                                                              int n_big_iterations, int small_size,
                                                              double gradient_weight) {
  check_inputs(image, alpha);
  const cv::Mat img = to_f32(image), a = to_f32(alpha);
  const int h0 = img.rows, w0 = img.cols;
  const StartColours start = start_colours(img, a);

  // One full-size F and B; every level works in their leading lv.h × lv.w
  // pixels, enlarged in place from the level before.
  cv::Mat f_out(h0, w0, CV_32FC3), b_out(h0, w0, CV_32FC3);
  float* F = f_out.ptr<float>();
  float* B = b_out.ptr<float>();
  std::copy(start.foreground.val, start.foreground.val + 3, F);
  std::copy(start.background.val, start.background.val + 3, B);

  const float reg = float(regularization), grad_w = float(gradient_weight);
  BandedSweeps sweeps(h0, w0);
  int cur_h = 1, cur_w = 1;
  for (const FgLevel& lv : _fg_levels(h0, w0, small_size, n_small_iterations, n_big_iterations)) {
    if (lv.h != cur_h || lv.w != cur_w) {
      enlarge_nearest_in_place(F, cur_h, cur_w, lv.h, lv.w);
      enlarge_nearest_in_place(B, cur_h, cur_w, lv.h, lv.w);
      cur_h = lv.h;
      cur_w = lv.w;
    }
    const LevelInput in{img.ptr<float>(), a.ptr<float>(), w0, lv.h, lv.w, nearest_map(h0, lv.h), nearest_map(w0, lv.w)};
    sweeps.run(in, F, B, reg, grad_w, lv.sweeps);
  }
  // The last level is full size.
  return {f_out, b_out};
}

cv::Mat estimate_foreground_ml(const cv::Mat& image, const cv::Mat& alpha, double regularization,
                               int n_small_iterations, int n_big_iterations, int small_size, double gradient_weight) {
  return estimate_foreground_background_ml(image, alpha, regularization, n_small_iterations, n_big_iterations,
                                           small_size, gradient_weight)
      .first;
}

cv::Mat _resize_nearest(const cv::Mat& src, int h, int w) {
  if (src.rows == h && src.cols == w) return src;
  const std::vector<int> yy = nearest_map(src.rows, h), xx = nearest_map(src.cols, w);
  cv::Mat out(h, w, src.type());
  const std::size_t es = src.elemSize();
  for (int i = 0; i < h; ++i) {
    const uchar* s = src.ptr<uchar>(yy[i]);
    uchar* d = out.ptr<uchar>(i);
    for (int j = 0; j < w; ++j) std::copy(s + xx[j] * es, s + (xx[j] + 1) * es, d + j * es);
  }
  return out;
}

cv::Mat _shift_clamp(const cv::Mat& a, int dy, int dx) {
  if (dy == 0 && dx == 0) return a;
  const int sy = (dy > 0) - (dy < 0), sx = (dx > 0) - (dx < 0);
  const int h = a.rows, w = a.cols;
  const std::size_t es = a.elemSize(), row_bytes = w * es;
  cv::Mat out(h, w, a.type());
  for (int i = 0; i < h; ++i) {
    // Row i takes source row i - sy and column j source column j - sx, the
    // edge row and column repeating.
    const uchar* s = a.ptr<uchar>(std::clamp(i - sy, 0, h - 1));
    uchar* d = out.ptr<uchar>(i);
    if (sx == 0) {
      std::copy(s, s + row_bytes, d);
    } else if (sx > 0) {
      std::copy(s, s + es, d);
      std::copy(s, s + row_bytes - es, d + es);
    } else {
      std::copy(s + es, s + row_bytes, d);
      std::copy(s + row_bytes - es, s + row_bytes, d + row_bytes - es);
    }
  }
  return out;
}

std::pair<cv::Mat, cv::Mat> _fb_jacobi_iter(const cv::Mat& image, const cv::Mat& alpha, const cv::Mat& F,
                                            const cv::Mat& B, double reg, double grad_w, int n_iter) {
  check_inputs(image, alpha);
  const cv::Mat img = to_f32(image), a = to_f32(alpha);
  const int h = img.rows, w = img.cols;
  cv::Mat f = level_start(F, h, w), b = level_start(B, h, w);
  const LevelInput in{img.ptr<float>(), a.ptr<float>(), w, h, w, nearest_map(h, h), nearest_map(w, w)};
  BandedSweeps(h, w).run(in, f.ptr<float>(), b.ptr<float>(), float(reg), float(grad_w), n_iter);
  return {f, b};
}

}  // namespace tessaly
