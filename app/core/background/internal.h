// The cutout engine's stages, for its own sources and its tests: sizing, the
// model seams, the mask, matte and fallback stages, the pipeline's internals,
// the polish chain, the marked-region internals and compositing helpers. The
// size limits and face-derived lines they share are in geometry.h; the public
// entries are in background.h.
//
// Every function is a plain function without state and may run on several
// threads at once. Masks are single-channel Mats of the image's size; "none"
// is an empty cv::Mat (or an empty std::optional).
#pragma once

#include "app/core/background/background.h"
#include "app/core/background/geometry.h"

#include <opencv2/core.hpp>

#include <functional>
#include <optional>
#include <utility>

namespace tessaly {

class SelfieSegmentation;

// ---- Polish constants (pixels).
inline constexpr double RESHAPE_SD_SIGMA = 2.5;   // blur of the signed distance behind the reshaped edge
inline constexpr double RESHAPE_RAMP_HALF = 3.5;  // half width of the reshaped edge's ramp

// Size factor of an h x w image: long side / REF_EDGE clipped to 0.4..1.0.
double _edge_scale(double h, double w);
// Odd kernel size of at least `minimum`; `value` is truncated toward zero first.
int _odd_kernel(double value, int minimum = 3);

// Kernel sizes the cutout pipeline derives from the full image's size.
struct CutoutKernels {
  int near_k;      // ellipse around the person mask for hair recovery and the matting floor
  int dilate_k;    // square that keeps the soft mask to the main person piece
  int bg_k;        // square that keeps backdrop samples away from the person
  int erode_iter;  // erosions of the sure regions before matting
};
CutoutKernels _cutout_kernels(int h, int w);

// Called inside a catch block: records through qWarning that `step` failed,
// with the exception's message, and which fallback takes over.
void warn_fallback(const char* step, const char* fallback);

// ---- Internal steps of the pipeline (exposed for the pipeline and for tests).

// Seams for the models, so that the steps can run on injected results.
using FaceBoxFn = std::function<std::optional<cv::Rect>(const cv::Mat& bgr)>;
// (image RGB 0..1 CV_64F, trimap 0..1 CV_64F) -> alpha (h x w, float).
using AlphaSolverFn = std::function<cv::Mat(const cv::Mat& image, const cv::Mat& trimap)>;
// (image RGB 0..1 CV_32F, alpha) -> foreground RGB (h x w x 3, float).
using ForegroundFn = std::function<cv::Mat(const cv::Mat& image, const cv::Mat& alpha)>;

// estimate_alpha_cf / estimate_foreground_ml (regularization 0.005) with their defaults.
AlphaSolverFn default_alpha_solver();
ForegroundFn default_foreground_solver();

// Hard person mask (8-bit 0/255) and soft probability (CV_32F) of a BGR
// image from the process-wide segmenter, or two empty Mats when the model is
// unavailable, fails, or the person covers under 5 % or over 97 % of the
// picture. Never throws.
std::pair<cv::Mat, cv::Mat> _selfie_seg_foreground(const cv::Mat& img);
// The same with a given segmenter (nullptr: unavailable).
std::pair<cv::Mat, cv::Mat> _selfie_seg_foreground(const cv::Mat& img, SelfieSegmentation* model);

// Adds dark hair above and beside the top of the person mask on a bright
// backdrop. Returns (fg, soft): new arrays when pixels were added, else the
// inputs themselves. Never throws. The face box comes from detect_face_box,
// or from `face_box` (empty: no face).
std::pair<cv::Mat, cv::Mat> _recover_hair_buns(const cv::Mat& img, const cv::Mat& fg, const cv::Mat& soft,
                                               int near_kernel = 61);
std::pair<cv::Mat, cv::Mat> _recover_hair_buns(const cv::Mat& img, const cv::Mat& fg, const cv::Mat& soft,
                                               int near_kernel, const FaceBoxFn& face_box);

// Trimap of a soft mask: 0 sure backdrop (soft <= 0.04 after erosion), 255
// sure person (soft >= 0.996 after erosion), 128 unknown; CV_32F.
cv::Mat _matting_trimap(const cv::Mat& soft_mask, int erode_iter);

struct MatteResult {
  cv::Mat alpha;   // h x w, 0..1 (CV_64F from the single solve, CV_32F from tiles)
  cv::Mat fg_rgb;  // h x w x 3 RGB, 0..1
};
// Closed-form matting guided by a soft mask, in one piece up to TILE_EDGE on
// the long side, else in tiles; none when it cannot be had (a solver missing
// or failing, too many unknown pixels, no tile solved). Never throws.
std::optional<MatteResult> _matting_refine_tiled(const cv::Mat& img, const cv::Mat& soft_mask, int erode_iter = 4);
std::optional<MatteResult> _matting_refine_tiled(const cv::Mat& img, const cv::Mat& soft_mask, int erode_iter,
                                                 const AlphaSolverFn& solve_alpha,
                                                 const ForegroundFn& solve_foreground);

// Closed outline (n x 2 CV_64F points) smoothed with a wrapping Gaussian;
// fewer than 8 points come back unchanged.
cv::Mat _smooth_contour_gauss(const cv::Mat& pts, double sigma);
// Soft alpha (CV_32F 0..1) from a hard mask (person > 127): smoothed
// outlines with a ramp `width` pixels wide, solid along the image border.
// Throws on a mask that is not 8-bit single-channel.
cv::Mat _geom_alpha(const cv::Mat& fg, double width = 2.0, int up = 2, double sigma_c = 1.5);

// Hair alpha from the colour channel that best separates hair from
// backdrop. Returns (new alpha, true), or (the given alpha, false) when
// samples or contrast are lacking. Throws on mismatched inputs.
std::pair<cv::Mat, bool> _hair_alpha_channel(const cv::Mat& img, const cv::Mat& alpha, const cv::Mat& hair_region,
                                             const cv::Mat& fg, double min_contrast = 40.0, int bg_kernel = 31);

// New BGR image whose semi-transparent band (inside `hair_region`, or
// everywhere when it is empty) is blended toward colours inpainted from the
// opaque interior. Throws on mismatched inputs.
cv::Mat _decontaminate_colors(const cv::Mat& img, const cv::Mat& alpha, const cv::Mat& hair_region = cv::Mat(),
                              double strength = 1.0);

// Caps the alpha of backdrop-coloured pixels above the shoulder line.
// Returns `bgra` itself when nothing qualifies, else a copy with only the
// alpha changed. `soft` may be empty. Throws on mismatched inputs.
cv::Mat _fix_bg_color_residue_v11(const cv::Mat& img, const cv::Mat& bgra, const cv::Mat& soft,
                                  const std::optional<cv::Rect>& face_box);

// ---- Pipeline internals.

// The models the pipeline uses, replaceable for tests: segmentation (as
// _selfie_seg_foreground), face box, and matting (as _matting_refine_tiled).
struct CutoutSeams {
  std::function<std::pair<cv::Mat, cv::Mat>(const cv::Mat& seg)> segment;
  FaceBoxFn face_box;
  std::function<std::optional<MatteResult>(const cv::Mat& img, const cv::Mat& soft, int erode_iter)> matte;
};
CutoutSeams default_cutout_seams();
cv::Mat _remove_background_with(const cv::Mat& img, const CutoutOptions& options, const CutoutSeams& seams);

// Person mask (0/255) of GrabCut initialised from _grabcut_rect; an OpenCV
// error becomes CutoutError "算法抠图分割失败：" + its text.
cv::Mat _grabcut_mask(const cv::Mat& seg);
// The largest 8-connected piece of a mask (0/255); CutoutError when there is none.
cv::Mat _main_piece(const cv::Mat& fg);

// The hair zone (0/1, CV_8U): a rectangle above the eye line around the top
// of the person mask `fg` (non-empty), from the working face box.
cv::Mat _hair_zone(const cv::Mat& fg, const cv::Rect& face);

// The GrabCut rectangle of an sh x sw image: inset by 5 % on each side.
cv::Rect _grabcut_rect(int sh, int sw);

// Whether the inside of `rect` holds colours the rest of the 8-bit BGR image
// does not have (at least half a percent of its pixels): without them there is
// no person for GrabCut to separate from the backdrop.
bool _grabcut_can_split(const cv::Mat& bgr, const cv::Rect& rect);

// ---- Polish chain (each step: same-size BGRA, only channel 3 changes).

// Residue blobs, despeckling, leg gap and solid edges in that order, then for
// long sides of 1200..2500 the guided smoothing of the soft band. With no
// soft mask, `bgra` itself comes back. A cutout of another size than `img`
// throws std::invalid_argument.
cv::Mat _polish_cutout(const cv::Mat& img, const cv::Mat& bgra, const cv::Mat& soft, const FaceBox& face_box,
                       const cv::Mat& hair_region);

// Guided smoothing of the soft band (0.02 < alpha < 0.98) of a CV_32F alpha,
// with a guard that caps new islands just below one half.
cv::Mat _smooth_alpha_blocks(const cv::Mat& img, const cv::Mat& alpha);

// Grey-guided filter (He, Sun, Tang) in CV_32F, result clipped to 0..1.
cv::Mat _guided_filter(const cv::Mat& guide, const cv::Mat& src, int radius, double eps);

// Clears opaque backdrop-coloured blobs between the eye line and the shoulders
// that the soft mask calls background.
cv::Mat _clean_bg_residue_blobs(const cv::Mat& img, const cv::Mat& bgra, const cv::Mat& soft, const FaceBox& face_box);

// Closing and opening of the opaque shape below the eye line, seam
// softening, removal of detached islands under 32 pixels. Returns a new image
// unless the eye line is below the image.
cv::Mat _despeckle_alpha(const cv::Mat& img, const cv::Mat& bgra, const FaceBox& face_box);

// Makes the backdrop between the legs transparent (below the waist only).
cv::Mat _carve_leg_gap(const cv::Mat& img, const cv::Mat& bgra, const cv::Mat& soft, const FaceBox& face_box);

// Replaces the edge below the chin by a smooth ramp from the silhouette,
// sparing hair and dark regions touching the hair zone.
cv::Mat _reshape_solid_edges(const cv::Mat& img, const cv::Mat& bgra, const FaceBox& face_box,
                             const cv::Mat& hair_region);

// ---- Marked-region internals.

// Foreground likeness (CV_32F 0..1) of every base pixel from the two sample
// sets (CV_32FC3 rows of BGR): single best channel, else Lab distance from the
// backdrop. Exposed for tests.
cv::Mat _marked_alpha_map(const cv::Mat& base_bgr, const cv::Mat& fg_pix, const cv::Mat& bg_pix, double k);

// Closed-form matting of the mark's box; none when it cannot or should not
// solve (never throws). `alpha` 8-bit, `mark` 8-bit (nonzero = marked).
std::optional<MarkedRefinement> _matting_refine_marked(const cv::Mat& alpha, const cv::Mat& mark,
                                                       const cv::Mat& base_bgr, const cv::Mat& alpha_map,
                                                       int dilate_px = 8);

// Colour fix of the direct fill: the mark's band (38 < alpha < 247, `alpha`
// CV_32F on 0..255) blended toward colours inpainted from the opaque pixels;
// empty when the band is empty.
cv::Mat _decontaminate_marked(const cv::Mat& img, const cv::Mat& alpha, const cv::Mat& mark);

// ---- Compositing helpers.

// Copy of a BGRA cutout with blue, green and red zeroed where alpha is 0.
cv::Mat _zero_transparent(const cv::Mat& fg_bgra);
}  // namespace tessaly
