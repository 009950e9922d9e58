// Multi-level foreground (and background) colour estimation, coarse to fine,
// with a few Jacobi sweeps of a per-pixel 2 × 2 system at each level. All
// arithmetic is in 32-bit floats.
#include "app/core/matting/internal.h"

#include "app/utils/numeric.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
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

// One sweep over rows [r0, r1): reads F and B, writes Fn and Bn (all h × w × 3).
void sweep_rows(const LevelInput& in, const float* F, const float* B, float* Fn, float* Bn, float reg, float grad_w,
                int r0, int r1) {
  const int h = in.h, w = in.w;
  for (int i = r0; i < r1; ++i) {
    const int up = i > 0 ? i - 1 : i, down = i + 1 < h ? i + 1 : i;
    const std::size_t src = std::size_t(in.yy[i]) * in.cols0;
    const std::size_t src_up = std::size_t(in.yy[up]) * in.cols0;
    const std::size_t src_down = std::size_t(in.yy[down]) * in.cols0;
    for (int j = 0; j < w; ++j) {
      const int left = j > 0 ? j - 1 : j, right = j + 1 < w ? j + 1 : j;
      const float a0 = in.alpha[src + in.xx[j]];
      const float a1 = 1.0f - a0;
      // Neighbours below, above, right, left.
      const float nb_alpha[4] = {in.alpha[src_down + in.xx[j]], in.alpha[src_up + in.xx[j]],
                                 in.alpha[src + in.xx[right]], in.alpha[src + in.xx[left]]};
      const std::size_t nb[4] = {(std::size_t(down) * w + j) * 3, (std::size_t(up) * w + j) * 3,
                                 (std::size_t(i) * w + right) * 3, (std::size_t(i) * w + left) * 3};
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
      const std::size_t o = (std::size_t(i) * w + j) * 3;
      for (int c = 0; c < 3; ++c) {
        float b0 = a0 * I[c], b1 = a1 * I[c];
        for (int k = 0; k < 4; ++k) {
          b0 += da[k] * F[nb[k] + c];
          b1 += da[k] * B[nb[k] + c];
        }
        const float f = c11 * b0 - c01 * b1;
        const float bg = c00 * b1 - c01 * b0;
        Fn[o + c] = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
        Bn[o + c] = bg < 0.0f ? 0.0f : (bg > 1.0f ? 1.0f : bg);
      }
    }
  }
}

// n sweeps at one level. F and B hold the level's start values and get the
// result; Ft and Bt are scratch of at least the same size.
void run_sweeps(const LevelInput& in, float*& F, float*& B, float*& Ft, float*& Bt, float reg, float grad_w, int n) {
  const bool parallel = std::size_t(in.h) * in.w >= 16384;
  for (int s = 0; s < n; ++s) {
    if (parallel) {
      cv::parallel_for_(cv::Range(0, in.h),
                        [&](const cv::Range& r) { sweep_rows(in, F, B, Ft, Bt, reg, grad_w, r.start, r.end); });
    } else {
      sweep_rows(in, F, B, Ft, Bt, reg, grad_w, 0, in.h);
    }
    std::swap(F, Ft);
    std::swap(B, Bt);
  }
}

// Nearest enlargement of an sh × sw × 3 buffer into an h × w × 3 one.
void resize_nearest_into(const float* src, int sh, int sw, float* dst, int h, int w) {
  const std::vector<int> yy = nearest_map(sh, h), xx = nearest_map(sw, w);
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      const float* s = src + (std::size_t(yy[i]) * sw + xx[j]) * 3;
      float* d = dst + (std::size_t(i) * w + j) * 3;
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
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

void check_inputs(const cv::Mat& image, const cv::Mat& alpha) {
  if (image.empty()) throw std::invalid_argument("前景估计图像为空");
  if (image.channels() != 3) throw std::invalid_argument("前景估计图像必须是三通道");
  if (alpha.channels() != 1 || alpha.size() != image.size()) throw std::invalid_argument("透明度尺寸与图像不符");
}

// Mean colour of the pixels whose alpha passes `select`, (0, 0, 0) when none does.
template <typename Select>
cv::Vec3f masked_mean(const cv::Mat& image, const cv::Mat& alpha, Select select) {
  cv::Vec3d sum(0, 0, 0);
  long long count = 0;
  const float* I = image.ptr<float>();
  const float* a = alpha.ptr<float>();
  for (std::size_t i = 0; i < alpha.total(); ++i)
    if (select(a[i])) {
      sum += cv::Vec3d(I[3 * i], I[3 * i + 1], I[3 * i + 2]);
      ++count;
    }
  return count ? cv::Vec3f(sum / double(count)) : cv::Vec3f(0, 0, 0);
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
  const cv::Vec3f f_mean = masked_mean(img, a, [](float v) { return v > 0.9f; });
  const cv::Vec3f b_mean = masked_mean(img, a, [](float v) { return v < 0.1f; });

  // Two full-size pairs, reused by every level.
  cv::Mat bufs[4];
  for (cv::Mat& m : bufs) m.create(h0, w0, CV_32FC3);
  float* F = bufs[0].ptr<float>();
  float* B = bufs[1].ptr<float>();
  float* Ft = bufs[2].ptr<float>();
  float* Bt = bufs[3].ptr<float>();
  std::copy(f_mean.val, f_mean.val + 3, F);
  std::copy(b_mean.val, b_mean.val + 3, B);

  const float reg = float(regularization), grad_w = float(gradient_weight);
  int cur_h = 1, cur_w = 1;
  for (const FgLevel& lv : _fg_levels(h0, w0, small_size, n_small_iterations, n_big_iterations)) {
    if (lv.h != cur_h || lv.w != cur_w) {
      resize_nearest_into(F, cur_h, cur_w, Ft, lv.h, lv.w);
      resize_nearest_into(B, cur_h, cur_w, Bt, lv.h, lv.w);
      std::swap(F, Ft);
      std::swap(B, Bt);
      cur_h = lv.h;
      cur_w = lv.w;
    }
    const LevelInput in{img.ptr<float>(), a.ptr<float>(), w0, lv.h, lv.w, nearest_map(h0, lv.h), nearest_map(w0, lv.w)};
    run_sweeps(in, F, B, Ft, Bt, reg, grad_w, lv.sweeps);
  }
  // The last level is full size: the buffers holding F and B are the result.
  cv::Mat f_out, b_out;
  for (cv::Mat& m : bufs) {
    if (m.ptr<float>() == F) f_out = m;
    if (m.ptr<float>() == B) b_out = m;
  }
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
  cv::Mat out = a.clone();
  const int h = a.rows, w = a.cols;
  if (dy > 0 && h > 1) a.rowRange(0, h - 1).copyTo(out.rowRange(1, h));
  if (dy < 0 && h > 1) a.rowRange(1, h).copyTo(out.rowRange(0, h - 1));
  const cv::Mat rows = out.clone();
  if (dx > 0 && w > 1) rows.colRange(0, w - 1).copyTo(out.colRange(1, w));
  if (dx < 0 && w > 1) rows.colRange(1, w).copyTo(out.colRange(0, w - 1));
  return out;
}

std::pair<cv::Mat, cv::Mat> _fb_jacobi_iter(const cv::Mat& image, const cv::Mat& alpha, const cv::Mat& F,
                                            const cv::Mat& B, double reg, double grad_w, int n_iter) {
  check_inputs(image, alpha);
  const cv::Mat img = to_f32(image), a = to_f32(alpha);
  const int h = img.rows, w = img.cols;
  cv::Mat f = to_f32(_resize_nearest(F, h, w)).clone(), b = to_f32(_resize_nearest(B, h, w)).clone();
  if (n_iter <= 0) return {f, b};
  cv::Mat ft(h, w, CV_32FC3), bt(h, w, CV_32FC3);
  float* Fp = f.ptr<float>();
  float* Bp = b.ptr<float>();
  float* Ftp = ft.ptr<float>();
  float* Btp = bt.ptr<float>();
  const LevelInput in{img.ptr<float>(), a.ptr<float>(), w, h, w, nearest_map(h, h), nearest_map(w, w)};
  run_sweeps(in, Fp, Bp, Ftp, Btp, float(reg), float(grad_w), n_iter);
  return {Fp == f.ptr<float>() ? f : ft, Bp == b.ptr<float>() ? b : bt};
}

}  // namespace tessaly
