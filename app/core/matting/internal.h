// Internals of the matting module, for its own sources, tests and benches:
// trimap classification, the working size, the solve at that size and the
// foreground pyramid's steps. The public entries are in matting.h.
#pragma once

#include "app/core/matting/matting.h"

#include <opencv2/core.hpp>

#include <utility>
#include <vector>

namespace tessaly {

// The four masks of a trimap (CV_8U, 255 = true). A multi-channel trimap is
// classified by its channel 0.
struct TrimapMasks {
  cv::Mat is_fg, is_bg, is_known, is_unknown;
};
TrimapMasks trimap_split(const cv::Mat& trimap, double threshold = 0.1);

// Size (width, height) the solve runs at for an h × w input.
cv::Size _matting_work_size(int h, int w, int max_edge);

// The solve at the given size (options.max_edge is not looked at): image
// CV_64FC3, trimap CV_64FC1.
cv::Mat _alpha_cf(const cv::Mat& image, const cv::Mat& trimap, const MattingOptions& options,
                  MattingStats* stats = nullptr);

// One level of the foreground pyramid: columns, rows and sweeps.
struct FgLevel {
  int w = 0, h = 0, sweeps = 0;
};
std::vector<FgLevel> _fg_levels(int h0, int w0, int small_size = 32, int n_small_iterations = 10,
                                int n_big_iterations = 2);

// Nearest sampling: row i takes source row floor(i·s_h/h), column j source
// column floor(j·s_w/w). Returns src itself when it already has that size.
cv::Mat _resize_nearest(const cv::Mat& src, int h, int w);

// Each pixel takes its neighbour one step away (only the offsets' signs
// count; rows first, then columns), replicating the edge. Returns a itself
// for (0, 0).
cv::Mat _shift_clamp(const cv::Mat& a, int dy, int dx);

// n_iter sweeps at the level of image (CV_32FC3) and alpha (CV_32FC1); F and
// B (CV_32FC3) of any size are first enlarged to it by nearest sampling.
std::pair<cv::Mat, cv::Mat> _fb_jacobi_iter(const cv::Mat& image, const cv::Mat& alpha, const cv::Mat& F,
                                            const cv::Mat& B, double reg, double grad_w, int n_iter);

}  // namespace tessaly
