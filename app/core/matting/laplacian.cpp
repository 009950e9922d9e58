#include "app/core/matting/laplacian.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <stdexcept>

namespace tessaly {

namespace {

// Mean colour and inverse regularised covariance of one window.
struct WindowStats {
  double mu[3];
  double inv[9];
};

void window_stats(const double* img, int w, int y0, int x0, int size, double epsilon, WindowStats& ws) {
  const double area = double(size) * size;
  double sum[3] = {0.0, 0.0, 0.0};
  for (int y = y0; y < y0 + size; ++y)
    for (int x = x0; x < x0 + size; ++x) {
      const double* I = img + 3 * (std::size_t(y) * w + x);
      for (int c = 0; c < 3; ++c) sum[c] += I[c];
    }
  for (int c = 0; c < 3; ++c) ws.mu[c] = sum[c] / area;
  double cov[9] = {};
  for (int y = y0; y < y0 + size; ++y)
    for (int x = x0; x < x0 + size; ++x) {
      const double* I = img + 3 * (std::size_t(y) * w + x);
      const double d[3] = {I[0] - ws.mu[0], I[1] - ws.mu[1], I[2] - ws.mu[2]};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) cov[3 * i + j] += d[i] * d[j];
    }
  cv::Matx33d a;
  for (int i = 0; i < 9; ++i) a.val[i] = (cov[i] + (i % 4 == 0 ? epsilon : 0.0)) / area;
  const cv::Matx33d inv = _inv3(a);
  std::copy(inv.val, inv.val + 9, ws.inv);
}

// X = (I_a − μ)ᵀ · A⁻¹ for the window pixel a.
inline void window_x(const WindowStats& ws, const double* Ia, double X[3]) {
  const double d[3] = {Ia[0] - ws.mu[0], Ia[1] - ws.mu[1], Ia[2] - ws.mu[2]};
  for (int j = 0; j < 3; ++j) X[j] = d[0] * ws.inv[j] + d[1] * ws.inv[3 + j] + d[2] * ws.inv[6 + j];
}

// The window's entry (a, b): δ_ab − (1 + X_a·(I_b − μ)) / area.
inline double window_entry(const WindowStats& ws, const double X[3], const double* Ib, bool same, double area) {
  const double t = X[0] * (Ib[0] - ws.mu[0]) + X[1] * (Ib[1] - ws.mu[1]) + X[2] * (Ib[2] - ws.mu[2]);
  return (same ? 1.0 : 0.0) - (1.0 + t) / area;
}

cv::Mat as_rgb64(const cv::Mat& image) {
  if (image.channels() != 3 || image.dims != 2) throw std::invalid_argument("抠图图像必须是三通道");
  if (image.type() == CV_64FC3 && image.isContinuous()) return image;
  cv::Mat out;
  image.convertTo(out, CV_64F);
  return out.isContinuous() ? out : out.clone();
}

cv::Mat as_mask(const cv::Mat& mask, int h, int w) {
  if (mask.empty()) return cv::Mat::zeros(h, w, CV_8U);
  if (mask.total() * mask.channels() != std::size_t(h) * w) throw std::invalid_argument("掩码尺寸与图像不符");
  cv::Mat m = mask.isContinuous() ? mask : mask.clone();
  return m.reshape(1, h) != 0;
}

}  // namespace

cv::Matx33d _inv3(const cv::Matx33d& m) {
  const double a = m(0, 0), b = m(0, 1), c = m(0, 2);
  const double d = m(1, 0), e = m(1, 1), f = m(1, 2);
  const double g = m(2, 0), h = m(2, 1), i = m(2, 2);
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  const double inv_det = 1.0 / det;
  return cv::Matx33d((e * i - f * h) * inv_det, (c * h - b * i) * inv_det, (b * f - c * e) * inv_det,
                     (f * g - d * i) * inv_det, (a * i - c * g) * inv_det, (c * d - a * f) * inv_det,
                     (d * h - e * g) * inv_det, (b * g - a * h) * inv_det, (a * e - b * d) * inv_det);
}

SparseRowMatrix cf_laplacian(const cv::Mat& image, double epsilon, int radius, const cv::Mat& is_known) {
  const cv::Mat img = as_rgb64(image);
  const int h = img.rows, w = img.cols, size = 2 * radius + 1;
  const long long n = (long long)h * w;
  const cv::Mat known = as_mask(is_known, h, w);
  SparseRowMatrix L(n, n);
  if (h < size || w < size) return L;

  const double area = double(size) * size;
  const double* I = img.ptr<double>();
  const uchar* kn = known.ptr<uchar>();
  std::vector<Eigen::Triplet<double>> triplets;
  std::vector<int> idx(std::size_t(size) * size);
  WindowStats ws;
  for (int y0 = 0; y0 + size <= h; ++y0)
    for (int x0 = 0; x0 + size <= w; ++x0) {
      bool skip = true;
      for (int k = 0; k < size * size; ++k) {
        idx[k] = (y0 + k / size) * w + x0 + k % size;
        skip = skip && kn[idx[k]];
      }
      if (skip) continue;
      window_stats(I, w, y0, x0, size, epsilon, ws);
      for (int a : idx) {
        double X[3];
        window_x(ws, I + 3 * std::size_t(a), X);
        for (int b : idx) triplets.emplace_back(a, b, window_entry(ws, X, I + 3 * std::size_t(b), a == b, area));
      }
    }
  L.setFromTriplets(triplets.begin(), triplets.end());
  L.makeCompressed();
  return L;
}

UnknownSystem cf_unknown_system(const cv::Mat& image, const cv::Mat& is_fg, const cv::Mat& is_unknown, double epsilon,
                                int radius) {
  const cv::Mat img = as_rgb64(image);
  const int h = img.rows, w = img.cols, size = 2 * radius + 1, reach = 2 * radius;
  const cv::Mat fg = as_mask(is_fg, h, w), unk = as_mask(is_unknown, h, w);
  const uchar* fgp = fg.ptr<uchar>();
  const uchar* up = unk.ptr<uchar>();

  // The unknowns, numbered in row-major order: counted per image row, then
  // numbered in parallel. uidx holds each pixel's number, −1 if known.
  UnknownSystem sys;
  sys.radius = radius;
  std::vector<int> row_start(std::size_t(h) + 1, 0), row_x0(h, w), row_x1(h, -1);
  cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y)
      for (int x = 0; x < w; ++x)
        if (up[std::size_t(y) * w + x]) {
          ++row_start[y + 1];
          row_x0[y] = std::min(row_x0[y], x);
          row_x1[y] = x;
        }
  });
  int bx0 = w, bx1 = -1, by0 = h, by1 = -1;
  for (int y = 0; y < h; ++y) {
    row_start[y + 1] += row_start[y];
    if (row_x1[y] < 0) continue;
    bx0 = std::min(bx0, row_x0[y]);
    bx1 = std::max(bx1, row_x1[y]);
    by0 = std::min(by0, y);
    by1 = y;
  }
  const int nu = row_start[h];
  sys.pixels.resize(nu);
  NoInitVector<int> uidx(std::size_t(h) * w);
  cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y)
      for (int x = 0, k = row_start[y]; x < w; ++x) {
        const int p = y * w + x;
        uidx[p] = up[p] ? k : -1;
        if (up[p]) sys.pixels[k++] = p;
      }
  });
  const int span = sys.span(), stencil_size = sys.stencil_size();
  if (nu > 0) {
    sys.grid_w = bx1 - bx0 + 1 + 2 * reach;
    sys.grid_h = by1 - by0 + 1 + 2 * reach;
  }
  sys.cells.resize(nu);
  for (int k = 0; k < nu; ++k)
    sys.cells[k] = (sys.pixels[k] / w - by0 + reach) * sys.grid_w + sys.pixels[k] % w - bx0 + reach;
  sys.b = Eigen::VectorXd::Zero(nu);
  if (nu == 0 || h < size || w < size) {
    sys.coef.assign(std::size_t(nu + 1) / 2 * 2 * stencil_size, 0.0);
    return sys;
  }
  sys.coef.resize(std::size_t(nu + 1) / 2 * 2 * stencil_size);
  if (nu % 2)  // the missing partner of the last row
    for (int j = 0; j < stencil_size; ++j) sys.coef[sys.coef_index(nu, j)] = 0.0;

  // Every window holding an unknown pixel, numbered in row-major order of
  // its top-left corner (y0, x0): flagged and counted per window row, then
  // numbered.
  const int gw = w - reach, gh = h - reach;
  std::vector<uchar> needed(std::size_t(gw) * gh);
  std::vector<int> win_start(std::size_t(gh) + 1, 0);
  cv::parallel_for_(cv::Range(0, gh), [&](const cv::Range& r) {
    std::vector<uchar> column(w);
    for (int y0 = r.start; y0 < r.end; ++y0) {
      std::fill(column.begin(), column.end(), uchar(0));
      for (int y = y0; y < y0 + size; ++y)
        for (int x = 0; x < w; ++x) column[x] |= up[std::size_t(y) * w + x];
      uchar* row = &needed[std::size_t(y0) * gw];
      for (int x0 = 0; x0 < gw; ++x0) {
        uchar any = 0;
        for (int x = x0; x < x0 + size; ++x) any |= column[x];
        row[x0] = any;
        win_start[y0 + 1] += any ? 1 : 0;
      }
    }
  });
  for (int y0 = 0; y0 < gh; ++y0) win_start[y0 + 1] += win_start[y0];
  NoInitVector<int> win_idx(std::size_t(gw) * gh);
  std::vector<int> win_pos(win_start[gh]);
  cv::parallel_for_(cv::Range(0, gh), [&](const cv::Range& r) {
    for (int y0 = r.start; y0 < r.end; ++y0)
      for (int x0 = 0, i = win_start[y0]; x0 < gw; ++x0) {
        const std::size_t pos = std::size_t(y0) * gw + x0;
        win_idx[pos] = needed[pos] ? i : -1;
        if (needed[pos]) win_pos[i++] = int(pos);
      }
  });
  const double* I = img.ptr<double>();
  NoInitVector<WindowStats> stats(win_pos.size());
  cv::parallel_for_(cv::Range(0, int(win_pos.size())), [&](const cv::Range& r) {
    for (int i = r.start; i < r.end; ++i) window_stats(I, w, win_pos[i] / gw, win_pos[i] % gw, size, epsilon, stats[i]);
  });

  // Each row sums its windows' entries for the pixels within `reach`; an
  // entry towards an earlier unknown is left for the copy below. The
  // entries towards known foreground make b.
  const double area = double(size) * size;
  cv::parallel_for_(cv::Range(0, nu), [&](const cv::Range& r) {
    std::vector<double> stencil(stencil_size);
    for (int k = r.start; k < r.end; ++k) {
      const int p = sys.pixels[k], py = p / w, px = p % w;
      std::fill(stencil.begin(), stencil.end(), 0.0);
      const double* Ip = I + 3 * std::size_t(p);
      for (int y0 = std::max(0, py - reach); y0 <= std::min(py, h - size); ++y0)
        for (int x0 = std::max(0, px - reach); x0 <= std::min(px, w - size); ++x0) {
          const WindowStats& ws = stats[win_idx[std::size_t(y0) * gw + x0]];
          double X[3];
          window_x(ws, Ip, X);
          for (int y = y0; y < y0 + size; ++y) {
            double* row = &stencil[std::size_t(y - py + reach) * span + (x0 - px + reach)];
            for (int x = x0; x < x0 + size; ++x) {
              const int q = y * w + x;
              if (q < p && uidx[q] >= 0) continue;
              row[x - x0] += window_entry(ws, X, I + 3 * std::size_t(q), q == p, area);
            }
          }
        }
      // Every entry is written: the stencil's value towards a later
      // unknown, 0 elsewhere (the copy fills those towards earlier ones).
      double fg_sum = 0.0;
      for (int j = 0; j < stencil_size; ++j) {
        const int y = py + j / span - reach, x = px + j % span - reach;
        double& out = sys.coef[sys.coef_index(k, j)];
        out = 0.0;
        if (y < 0 || y >= h || x < 0 || x >= w) continue;
        const int q = y * w + x;
        if (uidx[q] >= 0) {
          if (q >= p) out = stencil[j];
        } else if (fgp[q]) {
          fg_sum += stencil[j];
        }
      }
      sys.b[k] = -fg_sum;
    }
  });
  // Lower entries: copies of their upper twins, so that L_U is exactly symmetric.
  cv::parallel_for_(cv::Range(0, nu), [&](const cv::Range& r) {
    for (int k = r.start; k < r.end; ++k) {
      const int py = sys.pixels[k] / w, px = sys.pixels[k] % w;
      for (int j = 0; j < stencil_size / 2; ++j) {
        const int y = py + j / span - reach, x = px + j % span - reach;
        if (y < 0 || x < 0 || x >= w) continue;
        const int other = uidx[y * w + x];
        if (other >= 0) sys.coef[sys.coef_index(k, j)] = sys.coef[sys.coef_index(other, stencil_size - 1 - j)];
      }
    }
  });
  return sys;
}

SparseRowMatrix unknown_matrix(const UnknownSystem& sys) {
  const int nu = int(sys.pixels.size()), stencil_size = sys.stencil_size();
  std::vector<int> at(std::size_t(sys.grid_w) * sys.grid_h, -1);
  for (int k = 0; k < nu; ++k) at[sys.cells[k]] = k;
  SparseRowMatrix A(nu, nu);
  std::vector<int> count(nu, 0);
  for (int k = 0; k < nu; ++k)
    for (int j = 0; j < stencil_size; ++j) count[k] += at[sys.cells[k] + sys.offset(j)] >= 0 ? 1 : 0;
  A.reserve(count);
  for (int k = 0; k < nu; ++k)
    for (int j = 0; j < stencil_size; ++j) {
      const int col = at[sys.cells[k] + sys.offset(j)];
      if (col >= 0) A.insert(k, col) = sys.coef[sys.coef_index(k, j)];
    }
  A.makeCompressed();
  return A;
}

}  // namespace tessaly
