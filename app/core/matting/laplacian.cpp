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

// ---- The phases of cf_unknown_system.

// What the phases share: the input, the numbering of the unknowns and the
// windows that hold one, and those windows' statistics.
struct StencilAssembly {
  const double* image = nullptr;      // h × w × 3, continuous
  const uchar* is_fg = nullptr;       // h × w, non-zero = known foreground
  const uchar* is_unknown = nullptr;  // h × w, non-zero = unknown
  int h = 0, w = 0;
  int size = 0;   // window side, 2r + 1
  int reach = 0;  // farthest apart two pixels of one window lie, 2r
  double epsilon = 0.0;

  // number_unknowns: each pixel's number among the unknowns (−1 if known)
  // and the unknowns' bounding box (empty when there are none).
  NoInitVector<int> unknown_of;
  int box_x0 = 0, box_x1 = -1, box_y0 = 0, box_y1 = -1;

  // number_windows: windows by the grid of their top-left corners
  // (corners_w × corners_h); each window holding an unknown has a number
  // (window_of, −1 for the others) and its corner (window_corner).
  int corners_w = 0, corners_h = 0;
  NoInitVector<int> window_of;
  std::vector<int> window_corner;

  // compute_window_stats: the numbered windows' statistics.
  NoInitVector<WindowStats> window_stats;
};

// At least one whole window fits in the image; a smaller image has no
// windows, so its Laplacian is zero.
bool has_whole_window(const StencilAssembly& a) {
  return a.h >= a.size && a.w >= a.size;
}

// Length of coef for nu rows: the rows go in pairs, so an odd last row gets
// a partner of zeros.
std::size_t coef_length(int nu, int stencil_size) {
  return std::size_t(nu + 1) / 2 * 2 * stencil_size;
}

// The unknowns, numbered in row-major order: counted per image row, then
// numbered in parallel. Fills sys.pixels, a.unknown_of and the bounding box.
void number_unknowns(StencilAssembly& a, UnknownSystem& sys) {
  const int h = a.h, w = a.w;
  const uchar* up = a.is_unknown;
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
  a.box_x0 = w;
  a.box_x1 = -1;
  a.box_y0 = h;
  a.box_y1 = -1;
  for (int y = 0; y < h; ++y) {
    row_start[y + 1] += row_start[y];
    if (row_x1[y] < 0) continue;
    a.box_x0 = std::min(a.box_x0, row_x0[y]);
    a.box_x1 = std::max(a.box_x1, row_x1[y]);
    a.box_y0 = std::min(a.box_y0, y);
    a.box_y1 = y;
  }
  sys.pixels.resize(row_start[h]);
  a.unknown_of.resize(std::size_t(h) * w);
  int* uidx = a.unknown_of.data();
  cv::parallel_for_(cv::Range(0, h), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y)
      for (int x = 0, k = row_start[y]; x < w; ++x) {
        const int p = y * w + x;
        uidx[p] = up[p] ? k : -1;
        if (up[p]) sys.pixels[k++] = p;
      }
  });
}

// The grid the stencils are laid on (the unknowns' bounding box widened by
// reach on every side) and each unknown's cell in it.
void lay_unknowns_on_grid(const StencilAssembly& a, UnknownSystem& sys) {
  const int nu = int(sys.pixels.size()), w = a.w, reach = a.reach;
  if (nu > 0) {
    sys.grid_w = a.box_x1 - a.box_x0 + 1 + 2 * reach;
    sys.grid_h = a.box_y1 - a.box_y0 + 1 + 2 * reach;
  }
  sys.cells.resize(nu);
  for (int k = 0; k < nu; ++k)
    sys.cells[k] = (sys.pixels[k] / w - a.box_y0 + reach) * sys.grid_w + sys.pixels[k] % w - a.box_x0 + reach;
}

// Every window holding an unknown pixel, numbered in row-major order of its
// top-left corner (y0, x0): flagged and counted per row of corners, then
// numbered.
void number_windows(StencilAssembly& a) {
  const int w = a.w, size = a.size;
  const int gw = w - a.reach, gh = a.h - a.reach;
  const uchar* up = a.is_unknown;
  a.corners_w = gw;
  a.corners_h = gh;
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
  a.window_of.resize(std::size_t(gw) * gh);
  a.window_corner.resize(win_start[gh]);
  int* win_idx = a.window_of.data();
  int* win_pos = a.window_corner.data();
  cv::parallel_for_(cv::Range(0, gh), [&](const cv::Range& r) {
    for (int y0 = r.start; y0 < r.end; ++y0)
      for (int x0 = 0, i = win_start[y0]; x0 < gw; ++x0) {
        const std::size_t pos = std::size_t(y0) * gw + x0;
        win_idx[pos] = needed[pos] ? i : -1;
        if (needed[pos]) win_pos[i++] = int(pos);
      }
  });
}

// Mean colour and inverse regularised covariance of each numbered window.
void compute_window_stats(StencilAssembly& a) {
  const int n = int(a.window_corner.size()), gw = a.corners_w;
  a.window_stats.resize(n);
  const int* win_pos = a.window_corner.data();
  WindowStats* stats = a.window_stats.data();
  cv::parallel_for_(cv::Range(0, n), [&](const cv::Range& r) {
    for (int i = r.start; i < r.end; ++i)
      window_stats(a.image, a.w, win_pos[i] / gw, win_pos[i] % gw, a.size, a.epsilon, stats[i]);
  });
}

// Each row sums its windows' entries for the pixels within reach; an entry
// towards an earlier unknown is left for mirror_lower_entries. The entries
// towards known foreground make b.
void assemble_upper_stencils(const StencilAssembly& a, UnknownSystem& sys) {
  const int h = a.h, w = a.w, size = a.size, reach = a.reach, gw = a.corners_w;
  const int span = sys.span(), stencil_size = sys.stencil_size(), nu = int(sys.pixels.size());
  const double area = double(size) * size;
  const double* I = a.image;
  const uchar* fgp = a.is_fg;
  const int* uidx = a.unknown_of.data();
  const int* win_idx = a.window_of.data();
  const WindowStats* stats = a.window_stats.data();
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
      // unknown, 0 elsewhere (mirror_lower_entries fills those towards
      // earlier ones).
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
}

// Lower entries: copies of their upper twins, so that L_U is exactly
// symmetric. The entries before a stencil's own cell (its first half) are
// those towards earlier pixels.
void mirror_lower_entries(const StencilAssembly& a, UnknownSystem& sys) {
  const int w = a.w, reach = a.reach;
  const int span = sys.span(), stencil_size = sys.stencil_size(), nu = int(sys.pixels.size());
  const int* uidx = a.unknown_of.data();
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
  const int h = img.rows, w = img.cols;
  const cv::Mat fg = as_mask(is_fg, h, w), unk = as_mask(is_unknown, h, w);
  StencilAssembly a;
  a.image = img.ptr<double>();
  a.is_fg = fg.ptr<uchar>();
  a.is_unknown = unk.ptr<uchar>();
  a.h = h;
  a.w = w;
  a.size = 2 * radius + 1;
  a.reach = 2 * radius;
  a.epsilon = epsilon;

  UnknownSystem sys;
  sys.radius = radius;
  number_unknowns(a, sys);
  lay_unknowns_on_grid(a, sys);
  const int nu = int(sys.pixels.size());
  sys.b = Eigen::VectorXd::Zero(nu);
  if (nu == 0 || !has_whole_window(a)) {
    sys.coef.assign(coef_length(nu, sys.stencil_size()), 0.0);
    return sys;
  }
  sys.coef.resize(coef_length(nu, sys.stencil_size()));
  if (nu % 2)  // the missing partner of the last row
    for (int j = 0; j < sys.stencil_size(); ++j) sys.coef[sys.coef_index(nu, j)] = 0.0;

  number_windows(a);
  compute_window_stats(a);
  assemble_upper_stencils(a, sys);
  mirror_lower_entries(a, sys);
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
