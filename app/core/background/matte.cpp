// Cutout engine: trimap from the soft person mask and closed-form matting,
// in one piece or in overlapping tiles.
#include "app/core/background/internal.h"

#include "app/core/matting/matting.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace tessaly {

AlphaSolverFn default_alpha_solver() {
  return [](const cv::Mat& image, const cv::Mat& trimap) { return estimate_alpha_cf(image, trimap); };
}

ForegroundFn default_foreground_solver() {
  return [](const cv::Mat& image, const cv::Mat& alpha) { return estimate_foreground_ml(image, alpha, 0.005); };
}

namespace {

struct Trimap {
  cv::Mat soft;     // the soft mask as CV_32F
  cv::Mat fg_mask;  // 255 = sure person
  cv::Mat bg_mask;  // 255 = sure backdrop
  cv::Mat trimap;   // 0 / 128 / 255, CV_32F
  cv::Mat unk;      // 255 = unknown
};

cv::Mat sure_mask(const cv::Mat& soft, bool person, int erode_iter) {
  cv::Mat m;
  if (person)
    cv::compare(soft, 0.996f, m, cv::CMP_GE);
  else
    cv::compare(soft, 0.04f, m, cv::CMP_LE);
  cv::erode(m, m, cv::Mat::ones(3, 3, CV_8U), cv::Point(-1, -1), erode_iter);
  return m;
}

Trimap build_trimap(const cv::Mat& soft_mask, int erode_iter) {
  Trimap t;
  soft_mask.convertTo(t.soft, CV_32F);
  t.fg_mask = sure_mask(t.soft, true, erode_iter);
  t.bg_mask = sure_mask(t.soft, false, erode_iter);
  t.trimap = cv::Mat(t.soft.size(), CV_32F, cv::Scalar(128.0));
  t.trimap.setTo(0.0f, t.bg_mask);
  t.trimap.setTo(255.0f, t.fg_mask);
  cv::compare(t.trimap, 128.0f, t.unk, cv::CMP_EQ);
  return t;
}

cv::Mat clipped(const cv::Mat& m) {
  cv::Mat out;
  cv::min(m, cv::Scalar::all(1.0), out);
  cv::max(out, cv::Scalar::all(0.0), out);
  return out;
}

// Weight of a tile pixel: 0.15 on the tile's border, rising to 1.0 at
// TILE_OVERLAP pixels inside.
cv::Mat tile_weights(int rows, int cols) {
  cv::Mat w(rows, cols, CV_32F);
  for (int r = 0; r < rows; ++r) {
    float* p = w.ptr<float>(r);
    const int yy = std::min(r, rows - 1 - r);
    for (int c = 0; c < cols; ++c) {
      const int d = std::min(yy, std::min(c, cols - 1 - c));
      p[c] = static_cast<float>(std::clamp(d / static_cast<double>(TILE_OVERLAP), 0.15, 1.0));
    }
  }
  return w;
}

std::optional<cv::Mat> tiled_alpha(const cv::Mat& img_rgb, const cv::Mat& tri01, const Trimap& t,
                                   const AlphaSolverFn& solve_alpha) {
  const cv::Mat& unk = t.unk;
  const int h = t.soft.rows, w = t.soft.cols;
  if (cv::countNonZero(unk) > TILE_MAX_UNK_TOTAL) return std::nullopt;

  cv::Mat alpha_acc = cv::Mat::zeros(h, w, CV_32F);
  cv::Mat w_acc = cv::Mat::zeros(h, w, CV_32F);
  bool solved = false;
  const int inner = TILE_EDGE - 2 * TILE_OVERLAP;
  for (int y0 = 0; y0 < h; y0 += inner) {
    for (int x0 = 0; x0 < w; x0 += inner) {
      const cv::Rect tile(x0, y0, std::min(w, x0 + TILE_EDGE) - x0, std::min(h, y0 + TILE_EDGE) - y0);
      const int n_unk = cv::countNonZero(unk(tile));
      if (n_unk == 0 || n_unk > TILE_MAX_UNK) continue;
      cv::Mat a_roi;
      try {
        // Each tile is solved as an image of its own, isolated from its surroundings.
        const cv::Mat a = solve_alpha(img_rgb(tile).clone(), tri01(tile).clone());
        if (a.size() != tile.size() || a.channels() != 1) continue;
        clipped(a).convertTo(a_roi, CV_32F);
      } catch (...) {
        warn_fallback("matting a tile", "its neighbours and the soft mask fill it");
        continue;
      }
      const cv::Mat w_roi = tile_weights(tile.height, tile.width);
      cv::Mat acc_a = alpha_acc(tile), acc_w = w_acc(tile);
      acc_a += a_roi.mul(w_roi);
      acc_w += w_roi;
      solved = true;
    }
  }
  if (!solved) return std::nullopt;

  // Sure backdrop 0, sure person 1, unknown from the tiles or else the soft mask.
  cv::Mat alpha = cv::Mat::zeros(h, w, CV_32F);
  alpha.setTo(1.0f, t.fg_mask);
  for (int y = 0; y < h; ++y) {
    const uchar* u = unk.ptr<uchar>(y);
    const float* aa = alpha_acc.ptr<float>(y);
    const float* wa = w_acc.ptr<float>(y);
    const float* s = t.soft.ptr<float>(y);
    float* out = alpha.ptr<float>(y);
    for (int x = 0; x < w; ++x)
      if (u[x]) out[x] = wa[x] > 0.05f ? aa[x] / wa[x] : s[x];
  }
  return alpha;
}

}  // namespace

cv::Mat _matting_trimap(const cv::Mat& soft_mask, int erode_iter) {
  return build_trimap(soft_mask, erode_iter).trimap;
}

std::optional<MatteResult> _matting_refine_tiled(const cv::Mat& img, const cv::Mat& soft_mask, int erode_iter,
                                                 const AlphaSolverFn& solve_alpha,
                                                 const ForegroundFn& solve_foreground) {
  if (!solve_alpha || !solve_foreground) return std::nullopt;
  try {
    if (soft_mask.dims != 2 || soft_mask.channels() != 1 || soft_mask.size() != img.size()) return std::nullopt;
    cv::Mat img_rgb;
    cv::cvtColor(img, img_rgb, cv::COLOR_BGR2RGB);
    img_rgb.convertTo(img_rgb, CV_64F, 1.0 / 255.0);
    const Trimap t = build_trimap(soft_mask, erode_iter);
    const cv::Mat& soft = t.soft;
    cv::Mat tri01;
    t.trimap.convertTo(tri01, CV_64F, 1.0 / 255.0);

    MatteResult r;
    if (std::max(soft.rows, soft.cols) <= TILE_EDGE) {
      r.alpha = solve_alpha(img_rgb, tri01);
    } else {
      const auto alpha = tiled_alpha(img_rgb, tri01, t, solve_alpha);
      if (!alpha) return std::nullopt;
      r.alpha = *alpha;
    }
    if (r.alpha.size() != soft.size() || r.alpha.channels() != 1) return std::nullopt;
    r.fg_rgb = solve_foreground(img_rgb, r.alpha);
    if (r.fg_rgb.size() != soft.size() || r.fg_rgb.channels() != 3) return std::nullopt;
    r.alpha = clipped(r.alpha);
    r.fg_rgb = clipped(r.fg_rgb);
    return r;
  } catch (...) {
    warn_fallback("matting", "the cutout takes the road without matting");
    return std::nullopt;
  }
}

std::optional<MatteResult> _matting_refine_tiled(const cv::Mat& img, const cv::Mat& soft_mask, int erode_iter) {
  return _matting_refine_tiled(img, soft_mask, erode_iter, default_alpha_solver(), default_foreground_solver());
}

}  // namespace tessaly
