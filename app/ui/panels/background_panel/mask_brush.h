// The soft round brush of the cutout panel's mask and mark brushes, and the
// re-blend of a changed rectangle: plain functions over images, no widgets.
//
// A brush piece is a few points in the cutout's pixel grid with a whole
// radius. Each point paints a dab that is 255 out to BRUSH_HARDNESS x radius,
// falls along a smoothstep to 0 at the radius and is 0 beyond; dabs of one
// piece take the per-pixel maximum. Only points whose rounded position lies
// inside the grid paint.
#pragma once

#include <QPointF>
#include <QString>
#include <QVector>

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace tessaly {

// Fraction of the radius painted at full strength.
inline constexpr double BRUSH_HARDNESS = 0.8;

// The radius a piece paints with: `radius` (none: the slider's value)
// rounded half to even, at least 1.
int brush_radius(std::optional<double> radius, int slider_value);

// The intensity of one piece over its box.
struct BrushFootprint {
  cv::Rect box;       // in the grid, never empty
  cv::Mat intensity;  // CV_32F over the box, 0..255
  int total = 0;      // pixels of the box with intensity above 0
};

// The piece's box (the points' rounded extent widened by the radius,
// clipped to the grid) and intensity; none when the box is empty. A
// footprint whose total is 0 is returned too (the caller decides).
std::optional<BrushFootprint> brush_footprint(const QVector<QPointF>& points, int radius, cv::Size grid);

// What an add or erase piece did to a cutout mask.
struct MaskBrushResult {
  int hit = 0;            // eligible pixels (written, changed or not)
  cv::Rect changed_box;   // their bounding box (empty when hit is 0)
  std::vector<int> rows;  // their rows and columns in the grid
  std::vector<int> cols;
};

// Applies a footprint to an 8-bit mask in place. "add" (add true): pixels
// under 250 take the larger of their value and the intensity; "erase":
// pixels above 5 take the smaller of their value and 255 - intensity.
MaskBrushResult apply_mask_brush(cv::Mat& mask, const BrushFootprint& fp, bool add);

// Applies a footprint to an 8-bit mark mask in place: "mark-add" (add true)
// keeps the larger of the value and the intensity, "mark-erase" the smaller
// of the value and 255 - intensity, everywhere the intensity is above 0.
void apply_mark_brush(cv::Mat& mark, const BrushFootprint& fp, bool add);

// The brush log line (without line end): "op=add radius=10 total=305 hit=305
// (100%)".
QString brush_log_line(const QString& op, int radius, int total, int hit);

// The re-blend of a rectangle: colour x a + background x (1 - a) with
// a = alpha / 255 in 32-bit float, truncated. `bgra` and `bg` are the
// rectangle's views of the cutout (BGRA) and of the full-size background (BGR).
cv::Mat blend_patch(const cv::Mat& bgra, const cv::Mat& bg);

// Gives `bgra` (BGRA) the colour-fix layer's colours wherever the layer's
// coverage channel is set, keeping its alpha; both are views of one size.
void overlay_fix_colours(cv::Mat& bgra, const cv::Mat& fix);

}  // namespace tessaly
