// Cutout engine: removes the backdrop from a portrait, refines a
// user-marked region and composes a cutout on a colour, a gradient or a
// picture. This is the engine's public face; its stages are declared in
// internal.h beside it (for the engine's own sources and its tests):
//
//   pipeline.cpp      remove_background_algorithm, CutoutError
//   geometry.h/.cpp   size limits, face-derived lines, fallback face box,
//                     main piece, edge recolouring rule
//   sizing.cpp        sizing helpers
//   mask.cpp          person mask from the segmenter, hair recovery above the head
//   grabcut_check.cpp whether GrabCut has a person to find in its rectangle
//   matte.cpp         trimap and tiled closed-form matting
//   fallback.cpp      the road taken without a matte: geometric alpha, hair alpha
//                     from the best channel, colour decontamination, residue cap
//   polish.cpp        the polish chain: guided smoothing, residue blobs,
//                     despeckling, leg-gap carving, solid-edge reshaping
//   marked.cpp        refine_marked_region and its matting / colour fix
//   compose.cpp       compose_solid, compose_image, make_gradient_bg
//   warn.cpp          the warning left when a stage fails and its fallback takes over
//   sample_stats.h/.cpp  median and percentile of a sample
//
// Every function is a plain function without state and never modifies its
// inputs. Masks are single-channel Mats of the image's size; "none" is an
// empty cv::Mat or an empty std::optional. Working alpha is CV_32F 0..1 and
// returns to 8 bits by truncation; pixels a step leaves alone keep their
// 8-bit alpha exactly. A step with nothing to change may return the very Mat
// it was given (sharing pixels): copy a result before editing it in place.
#pragma once

#include "app/constants.h"

#include <opencv2/core.hpp>

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tessaly {

// (x, y, width, height) in whole pixels, or none; may reach past the image.
using FaceBox = std::optional<cv::Rect>;

// The cutout's only error: raised when no cutout can be made at all (image
// too small, segmentation failed, no person found). what() is the
// user-facing message.
class CutoutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Pipeline.

// How the road without matting finds the alpha of the hair.
enum class HairMethod {
  CHANNEL,    // from the colour channel that best separates hair from the backdrop
  SOFT_MASK,  // the segmenter's soft mask as it is
};

struct CutoutOptions {
  HairMethod hair_method = HairMethod::CHANNEL;
  bool defringe = true;  // clean the edge colours on the road without matting
};

// BGRA cutout (new image, same size) of an 8-bit BGR portrait (a 16-bit one
// is scaled to 8 bits first). Throws CutoutError for an image under 20 pixels
// on a side or too narrow to shrink for segmentation, one of another kind,
// a failed GrabCut and a picture without a person; other errors of the image
// operations propagate.
cv::Mat remove_background_algorithm(const cv::Mat& img, const CutoutOptions& options = {});

// ---- Marked-region refinement (user-interface thread).

struct MarkedRefinement {
  cv::Mat alpha;      // new 8-bit alpha of the whole cutout
  cv::Mat color_fix;  // BGR copy of the base with recoloured edge pixels, or empty
};

// Re-estimates the alpha inside the mark (values > 0) from backdrop samples of
// a ring around it and foreground samples inside it. A base of another size,
// an empty mark or too few backdrop samples give the unchanged alpha back.
// Throws std::invalid_argument (Chinese message) for a mark mask whose size
// differs from the cutout's, inputs of the wrong type, a negative dilation or
// a k that is not finite.
MarkedRefinement refine_marked_region(const cv::Mat& cutout_bgra, const cv::Mat& mark_mask, const cv::Mat& base_bgr,
                                      int dilate_px = 8, double k = 3.0);

// ---- Compositing (new BGR images).

// The cutout over a plain colour; components outside 0..255 saturate.
cv::Mat compose_solid(const cv::Mat& bgra, const BGR& color_bgr);
// The cutout over a picture (3 or 4 channels, stretched to the cutout's size,
// its own alpha ignored). Throws std::invalid_argument for other channel counts.
cv::Mat compose_image(const cv::Mat& bgra, const cv::Mat& background);
// Vertical two-colour gradient with a smoothstep between the two fractions of
// the height, plus normal noise of noise_std (seeded the same on every call).
cv::Mat make_gradient_bg(int height, int width, const BGR& top_bgr, const BGR& bottom_bgr,
                         double transition_start = 0.0, double transition_end = 1.0, double noise_std = 0.0);

}  // namespace tessaly
