// Cutout engine: trimap from the soft person mask and closed-form matting,
// in one piece or in overlapping tiles.
#include "app/core/background/internal.h"

#include "app/core/matting/matting.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>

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

// The same within m's own pixels, for a result this stage owns.
void clip_in_place(cv::Mat& m) {
  cv::min(m, cv::Scalar::all(1.0), m);
  cv::max(m, cv::Scalar::all(0.0), m);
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

// The image as the alpha solver takes it: RGB, 0..1, CV_64F.
cv::Mat solver_rgb(const cv::Mat& bgr) {
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  rgb.convertTo(rgb, CV_64F, 1.0 / 255.0);
  return rgb;
}

// The trimap as the alpha solver takes it: 0..1, CV_64F.
cv::Mat solver_trimap(const cv::Mat& trimap) {
  cv::Mat tri01;
  trimap.convertTo(tri01, CV_64F, 1.0 / 255.0);
  return tri01;
}

// The image as the foreground estimation takes it: RGB, 0..1, CV_32F. Each
// value is v / 255 computed in double and rounded to 32 bits, exactly what
// narrowing solver_rgb would give, without its 64-bit copy of the image.
cv::Mat foreground_rgb(const cv::Mat& bgr) {
  std::array<float, 256> unit;
  for (int v = 0; v < 256; ++v) unit[v] = static_cast<float>(v * (1.0 / 255.0));
  cv::Mat rgb(bgr.size(), CV_32FC3);
  cv::parallel_for_(cv::Range(0, bgr.rows), [&](const cv::Range& r) {
    for (int y = r.start; y < r.end; ++y) {
      const cv::Vec3b* s = bgr.ptr<cv::Vec3b>(y);
      cv::Vec3f* d = rgb.ptr<cv::Vec3f>(y);
      for (int x = 0; x < bgr.cols; ++x) d[x] = cv::Vec3f(unit[s[x][2]], unit[s[x][1]], unit[s[x][0]]);
    }
  });
  return rgb;
}

// Alpha of the tiles, blended over their overlaps; none when the image holds
// too many unknown pixels or no tile was solved. Each tile converts its own
// pixels for the solver, so no full-size 64-bit copy of the image exists.
std::optional<cv::Mat> tiled_alpha(const cv::Mat& img, const Trimap& t, const AlphaSolverFn& solve_alpha) {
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
        const cv::Mat a = solve_alpha(solver_rgb(img(tile)), solver_trimap(t.trimap(tile)));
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

  // Sure backdrop 0, sure person 1, unknown from the tiles or else the soft
  // mask. The accumulated alpha becomes the result in place.
  cv::Mat& alpha = alpha_acc;
  for (int y = 0; y < h; ++y) {
    const uchar* u = unk.ptr<uchar>(y);
    const uchar* f = t.fg_mask.ptr<uchar>(y);
    const float* wa = w_acc.ptr<float>(y);
    const float* s = t.soft.ptr<float>(y);
    float* out = alpha.ptr<float>(y);
    for (int x = 0; x < w; ++x) out[x] = u[x] ? (wa[x] > 0.05f ? out[x] / wa[x] : s[x]) : (f[x] ? 1.0f : 0.0f);
  }
  return alpha;
}

// The matted alpha of the soft mask: one solve up to TILE_EDGE on the long
// side, else the tiles; none when it cannot be had. The trimap lives only
// while the alpha is solved.
std::optional<cv::Mat> matte_alpha(const cv::Mat& img, const cv::Mat& soft_mask, int erode_iter,
                                   const AlphaSolverFn& solve_alpha) {
  const Trimap t = build_trimap(soft_mask, erode_iter);
  if (std::max(img.rows, img.cols) <= TILE_EDGE) return solve_alpha(solver_rgb(img), solver_trimap(t.trimap));
  return tiled_alpha(img, t, solve_alpha);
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
    std::optional<cv::Mat> alpha = matte_alpha(img, soft_mask, erode_iter, solve_alpha);
    if (!alpha || alpha->size() != img.size() || alpha->channels() != 1) return std::nullopt;
    MatteResult r;
    r.alpha = std::move(*alpha);
    r.fg_rgb = solve_foreground(foreground_rgb(img), r.alpha);
    if (r.fg_rgb.size() != img.size() || r.fg_rgb.channels() != 3) return std::nullopt;
    clip_in_place(r.alpha);
    clip_in_place(r.fg_rgb);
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
