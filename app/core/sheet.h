// Print sheet layout: copies of one finished photo in a grid on a sheet of
// photo paper, at the paper's print resolution, with dashed grey cut lines.
#pragma once

#include "app/constants.h"

#include <opencv2/core.hpp>

#include <optional>

namespace tessaly {

struct SheetGrid {
  int cols = 0;
  int rows = 0;
  bool empty() const { return cols <= 0 || rows <= 0; }
  bool operator==(const SheetGrid& o) const { return cols == o.cols && rows == o.rows; }
};

// Colour of the cut lines (the same grey in BGR and RGB).
inline const cv::Scalar SHEET_LINE_COLOR(160, 160, 160);

// `paper` itself when it has the photo's orientation, else the paper turned
// (width and height exchanged). A square size counts as portrait.
PaperSpec match_paper_direction(const PhotoSpec& photo, const PaperSpec& paper);

// Whether a photo size has a printed size: a width and a height in
// millimetres that are finite and above 0. A size given in pixels only has
// none and cannot be laid out on paper (its grid is empty).
bool has_print_size(const PhotoSpec& photo);

// Columns and rows of copies that fit on the paper turned to the photo's
// orientation, with `gap_mm` between copies and `margin_mm` at the paper's
// edges. A photo of exactly the paper's size is one copy. Sizes that cannot be
// laid out (a photo or paper of 0 mm or less, a negative gap, non-finite
// values) give an empty grid.
SheetGrid compute_grid(const PhotoSpec& photo, const PaperSpec& paper, double gap_mm = 2.0, double margin_mm = 4.0);

// How the copies are laid out on the sheet.
struct SheetOptions {
  double gap_mm = 2.0;       // between copies; half of it is the margin at the paper's edges
  std::optional<int> count;  // copies at most; absent: as many as fit
  bool draw_border = true;   // dashed cut lines between the copies
  bool h_center = false;     // centre the block of copies across the sheet
  bool v_center = false;     // centre the block of copies down the sheet
};

// Builds the print sheet (8-bit BGR, white) for `paper` turned to the photo's
// orientation. `photo_img` is BGR or BGRA (the alpha is dropped, colours are
// kept as stored); other channel counts and an empty image throw
// std::invalid_argument, and so does a paper of more than MAX_OUTPUT_PIXELS.
// `options.count` limits the number of copies. An empty grid gives the blank
// sheet. A copy that would reach past the sheet (sizes are rounded one by
// one) throws std::runtime_error; nothing is drawn outside.
cv::Mat layout_photos(const cv::Mat& photo_img, const PhotoSpec& photo, const PaperSpec& paper,
                      const SheetOptions& options = {});

// Draws a dashed line from pt1 towards pt2 into `canvas`: dashes of `dash`
// pixels (both ends painted, so dash + 1 on) every dash + gap pixels.
void _draw_dashed_line(cv::Mat& canvas, cv::Point pt1, cv::Point pt2, const cv::Scalar& color, int thickness = 1,
                       int dash = 10, int gap = 8);

}  // namespace tessaly
