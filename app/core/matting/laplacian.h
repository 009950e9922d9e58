// The matting Laplacian of 3 × 3 (generally (2r+1)²) colour windows: the full
// matrix, and the part a trimap solve needs (unknown rows and columns plus
// the right-hand side).
#pragma once

#include "app/utils/no_init_allocator.h"

#include <Eigen/Sparse>
#include <opencv2/core.hpp>

#include <vector>

namespace tessaly {

using SparseRowMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;

// Closed-form inverse (adjugate / determinant); a singular matrix gives
// infinite or NaN entries.
cv::Matx33d _inv3(const cv::Matx33d& a);

// Full n × n Laplacian (n = h·w, row-major pixel numbering) of image
// (h × w × 3, CV_64F). Windows whose pixels are all known (is_known, any
// h × w mask, non-zero = known) are skipped.
SparseRowMatrix cf_laplacian(const cv::Mat& image, double epsilon = 1e-7, int radius = 1,
                             const cv::Mat& is_known = cv::Mat());

// The unknown rows and columns L_U of the Laplacian and b = −R·α_K with the
// known foreground at 1 and background at 0, the full matrix never formed.
// Each unknown row is stored as its dense (4r+1)² stencil: the coefficients
// of the pixels within 2r rows and columns, row by row, zero where that
// pixel is not unknown. The stencils are laid on a grid (the unknowns'
// bounding box widened by 2r on every side), so the neighbour at (dy, dx)
// of an unknown lies dy·grid_w + dx cells from it. Rows go in pairs (2m,
// 2m + 1) with their entries interleaved, so that one vector register
// holds the same entry of both. The entries equal those of cf_laplacian,
// and the matrix is exactly symmetric: each lower entry is a copy of its
// upper twin.
struct UnknownSystem {
  int radius = 1;
  int grid_w = 0, grid_h = 0;
  std::vector<int> pixels;    // pixel index of each unknown, increasing
  std::vector<int> cells;     // grid cell of each unknown, increasing
  NoInitVector<double> coef;  // stencil_size() entries per row, pairs interleaved (coef_index)
  Eigen::VectorXd b;

  int span() const { return 4 * radius + 1; }
  int stencil_size() const { return span() * span(); }
  // Position in coef of entry j (row-major in the stencil) of row k.
  std::size_t coef_index(int k, int j) const { return (std::size_t(k / 2) * stencil_size() + j) * 2 + k % 2; }
  // Cell distance of stencil entry j from the row's own cell.
  long long offset(int j) const { return (long long)(j / span() - 2 * radius) * grid_w + (j % span() - 2 * radius); }
};
// image CV_64FC3; is_fg and is_unknown h × w CV_8U masks (non-zero = true).
UnknownSystem cf_unknown_system(const cv::Mat& image, const cv::Mat& is_fg, const cv::Mat& is_unknown,
                                double epsilon = 1e-7, int radius = 1);

// L_U of a system in compressed rows (for the incomplete-LU fallback and tests).
SparseRowMatrix unknown_matrix(const UnknownSystem& sys);

}  // namespace tessaly
