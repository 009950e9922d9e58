// The cutout's geometry: the size limits of its stages, the lines it draws
// from the face box (eye line, chin, shoulders, waist), the face box assumed
// when none was found, the main piece of a labelled mask and the rule that
// recolours semi-transparent edges. Each rule is written here once; the
// stages only use it.
#pragma once

#include "app/core/background/background.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <vector>

namespace tessaly {

// ---- Size limits (pixels).
inline constexpr int ALGO_MAX_EDGE = 2000;  // long side above which segmentation runs on a shrunk copy
inline constexpr int REF_EDGE = 1000;       // long side at which edge_scale reaches 1.0
// The polish's guided smoothing runs only for long sides GF_MIN_EDGE..GF_MAX_EDGE.
inline constexpr int GF_MIN_EDGE = 1200;
inline constexpr int GF_MAX_EDGE = 2500;
inline constexpr int TILE_EDGE = 1200;             // largest side matted in one piece; tile side above that
inline constexpr int TILE_OVERLAP = 24;            // tile origins are TILE_EDGE - 2 * TILE_OVERLAP apart
inline constexpr int TILE_MAX_UNK = 250000;        // unknown pixels one solve may hold (more: not solved)
inline constexpr int TILE_MAX_UNK_TOTAL = 900000;  // unknown pixels per image (more: no matte)

// ---- Lines from the face box, as fractions of its height.
inline constexpr double EYE_LINE = 0.45;       // below the box's top
inline constexpr double CHIN_LINE = 0.85;      // below the box's top
inline constexpr double SHOULDER_DROP = 0.15;  // below the box's bottom
inline constexpr double WAIST_LINE = 3.5;      // below the box's top

// The fallback face box of an h x w image: (0.3w, 0.2h, 0.4w, 0.4h) truncated.
cv::Rect _fallback_face_box(int h, int w);
// The face box the cutout works with: the detected one, else the fallback.
cv::Rect working_face_box(const FaceBox& face_box, int h, int w);

// Rows of the lines; eye and chin line may lie outside the image, the
// shoulder and waist lines are at most h - 1 (but may lie above row 0).
int eye_line(const cv::Rect& face);
int chin_line(const cv::Rect& face);
int shoulder_line(const cv::Rect& face, int h);
int waist_line(const cv::Rect& face, int h);

// ---- Extent of the person mask.

// Indices of the rows and of the columns of an 8-bit mask that hold a
// non-zero pixel, each in increasing order.
struct PersonLines {
  std::vector<int> rows;
  std::vector<int> cols;
};
PersonLines person_lines(const cv::Mat& fg);

// ---- Main piece.

// The label of the largest area among labels 1..n_labels-1 of the stats of
// connectedComponentsWithStats (the lowest label on ties); needs n_labels >= 2.
int largest_label(const cv::Mat& stats, int n_labels);

// ---- Recolouring of semi-transparent edges (8-bit alpha).

// The band that is recoloured: RECOLOUR_MIN_ALPHA < alpha < RECOLOUR_MAX_ALPHA.
inline constexpr int RECOLOUR_MIN_ALPHA = 38;
inline constexpr int RECOLOUR_MAX_ALPHA = 247;
// Weight of the new colour: RECOLOUR_MIX_FLOOR up to alpha 38 + 120 x 0.15 = 56,
// rising linearly to 1.0 at 38 + RECOLOUR_MIX_RAMP = 158.
inline constexpr int RECOLOUR_MIX_RAMP = 120;
inline constexpr double RECOLOUR_MIX_FLOOR = 0.15;
static_assert(static_cast<float>(RECOLOUR_MIX_FLOOR) == 0.15f);

// The weight in the precision T of the caller's blend (float or double).
template <typename T>
T recolour_mix(int a8) {
  return std::clamp((static_cast<T>(a8) - static_cast<T>(RECOLOUR_MIN_ALPHA)) / static_cast<T>(RECOLOUR_MIX_RAMP),
                    static_cast<T>(RECOLOUR_MIX_FLOOR), static_cast<T>(1));
}

}  // namespace tessaly
