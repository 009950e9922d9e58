// Closed-form alpha matting and multi-level foreground estimation.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tessaly {

// Long-side limit above which the solve runs on a reduced copy.
inline constexpr int MAX_MATTING_EDGE = 1200;

// Raised when the conjugate-gradient solve does not converge; its message is
// "CG 求解未收敛 (info=" + status + ")".
class MattingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a solve did, for benches and tests.
struct MattingStats {
  int unknown = 0;            // unknown pixels at the working size
  int iterations = 0;         // iterations of the conjugate-gradient run that gave the result
  int status = 0;             // 0 converged, else the iteration limit
  bool ilu_fallback = false;  // the incomplete-LU preconditioned run was needed
  cv::Size work_size;         // size the solve ran at
  int threads = 0;            // threads the conjugate-gradient solve started with (0: none ran)
  int rounds = 0;             // its rounds of one thread count each (1: the count never changed)
};

// The settings of a closed-form solve.
struct MattingOptions {
  double epsilon = 1e-7;            // regularisation of each window's colour covariance
  int radius = 1;                   // windows of (2·radius + 1)² pixels
  int maxiter = 10000;              // conjugate-gradient iteration limit
  double rtol = 1e-7;               // conjugate-gradient relative residual tolerance
  int max_edge = MAX_MATTING_EDGE;  // long-side limit of the solve; 0 switches the reduction off
  int threads = 0;                  // threads of the solve: 0 fits them to the CPUs that are free
};

// image: h × w × 3, floating point, values 0..1 (converted to 64-bit without
// scaling); trimap: h × w, floating point 0..1 (≥ 0.9 foreground, ≤ 0.1
// background, both inclusive) or 8-bit 0/128/255, which is scaled to 0..1.
// Returns alpha h × w, CV_64F, within 0..1. Throws std::invalid_argument
// (Chinese message) at once for an empty or wrongly typed input, a value that
// is not finite or outside 0..1, sizes that differ, or options that cannot
// solve (maxiter or radius below 1); MattingError when the solve does not converge.
cv::Mat estimate_alpha_cf(const cv::Mat& image, const cv::Mat& trimap, const MattingOptions& options = {},
                          MattingStats* stats = nullptr);

// Foreground colours F (h × w × 3, CV_32F) for an image and its alpha; with
// return_background also the background colours B.
cv::Mat estimate_foreground_ml(const cv::Mat& image, const cv::Mat& alpha, double regularization = 1e-5,
                               int n_small_iterations = 10, int n_big_iterations = 2, int small_size = 32,
                               double gradient_weight = 1.0);
std::pair<cv::Mat, cv::Mat> estimate_foreground_background_ml(const cv::Mat& image, const cv::Mat& alpha,
                                                              double regularization = 1e-5, int n_small_iterations = 10,
                                                              int n_big_iterations = 2, int small_size = 32,
                                                              double gradient_weight = 1.0);

}  // namespace tessaly
