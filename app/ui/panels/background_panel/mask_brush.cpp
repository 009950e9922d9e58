/*
 * Builds a soft round brush from a stroke's points and applies it to 8-bit masks, and re-blends a
 * changed rectangle of a cutout over its background. brush_radius fixes the radius;
 * brush_footprint rounds the points, takes their extent widened by the radius and clipped to the
 * grid, and merges one dab per point into a float intensity patch through paint_dab.
 * apply_mask_brush or apply_mark_brush then write that patch into a full-grid mask at the box's
 * offset, so the mask must cover the footprint's box. brush_log_line turns the footprint's total
 * and the mask result's hit into a percentage.
 */
#include "app/ui/panels/background_panel/mask_brush.h"

#include "app/utils/numeric.h"

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

// Below and above these the add and erase brushes leave a pixel alone.
constexpr float ADD_CEILING = 250.0f;
constexpr float ERASE_FLOOR = 5.0f;

// Paints one dab (centre cx, cy in the grid) into the box's intensity.
void paint_dab(cv::Mat& intensity, const cv::Rect& box, int cx, int cy, int radius) {
  // k stretches t from [BRUSH_HARDNESS, 1] onto [0, 1]; with hardness 0.8, k is 5. The max only
  // keeps the divisor above zero if the hardness were 1.
  const double k = 1.0 / std::max(1.0 - BRUSH_HARDNESS, 1e-6);
  // Outside the radius the dab is 0, so only its square needs computing.
  const int x0 = std::max(box.x, cx - radius), x1 = std::min(box.x + box.width, cx + radius + 1);
  const int y0 = std::max(box.y, cy - radius), y1 = std::min(box.y + box.height, cy + radius + 1);
  for (int y = y0; y < y1; ++y) {
    float* row = intensity.ptr<float>(y - box.y);
    const double dy = y - cy;
    for (int x = x0; x < x1; ++x) {
      const double dx = x - cx;
      // t is the distance in radii. With radius 10, a pixel 9 away gives t 0.9, s 0.5 and value
      // 127.5. Any t of 1 or more gives s 1 and value 0, so the square's corners are visited but
      // stay 0.
      const double t = std::sqrt(dx * dx + dy * dy) / radius;
      const double s = std::clamp((t - BRUSH_HARDNESS) * k, 0.0, 1.0);
      // This is 255 times one minus the smoothstep 3s² - 2s³: s 0 gives 255 and s 1 gives 0.
      const float value = static_cast<float>(255.0 * (1.0 - s * s * (3.0 - 2.0 * s)));
      float& cell = row[x - box.x];
      // Overlapping dabs keep the per-pixel maximum rather than adding up, so no cell exceeds 255.
      // The patch starts at zero.
      if (value > cell) cell = value;
    }
  }
}

}  // namespace

int brush_radius(std::optional<double> radius, int slider_value) {
  const double r = radius.value_or(static_cast<double>(slider_value));
  // A radius is never below 1. For example, 2.5 rounds to 2 and 0.4 rounds to 0, which is raised
  // to 1. With no radius, the slider's value is used.
  return static_cast<int>(std::max<long long>(1, round_half_even(r)));
}

std::optional<BrushFootprint> brush_footprint(const QVector<QPointF>& points, int radius, cv::Size grid) {
  if (points.isEmpty()) return std::nullopt;
  std::vector<cv::Point> centres;
  centres.reserve(points.size());
  // These zeros are never read: the first centre overwrites all four bounds.
  int min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  for (const QPointF& p : points) {
    const cv::Point c(static_cast<int>(round_half_even(p.x())), static_cast<int>(round_half_even(p.y())));
    if (centres.empty()) {
      min_x = max_x = c.x;
      min_y = max_y = c.y;
    } else {
      min_x = std::min(min_x, c.x), max_x = std::max(max_x, c.x);
      min_y = std::min(min_y, c.y), max_y = std::max(max_y, c.y);
    }
    centres.push_back(c);
  }
  // x1 and y1 are exclusive. For example, points at x 3..20 with radius 5 on a grid 22 wide give
  // x0 = max(0, -2) = 0 and x1 = min(22, 26) = 22.
  const int x0 = std::max(0, min_x - radius), x1 = std::min(grid.width, max_x + radius + 1);
  const int y0 = std::max(0, min_y - radius), y1 = std::min(grid.height, max_y + radius + 1);
  // The box is empty when every point lies farther than the radius beyond one edge of the grid.
  if (x0 >= x1 || y0 >= y1) return std::nullopt;

  BrushFootprint fp;
  fp.box = cv::Rect(x0, y0, x1 - x0, y1 - y0);
  fp.intensity = cv::Mat::zeros(fp.box.size(), CV_32F);
  for (const cv::Point& c : centres) {
    if (c.x < x0 || c.x >= x1 || c.y < y0 || c.y >= y1) continue;  // a point outside paints nothing
    paint_dab(fp.intensity, fp.box, c.x, c.y, radius);
  }
  // total can be 0 when the box is not empty but every centre falls outside it.
  fp.total = cv::countNonZero(fp.intensity > 0.0f);
  return fp;
}

MaskBrushResult apply_mask_brush(cv::Mat& mask, const BrushFootprint& fp, bool add) {
  MaskBrushResult out;
  // The bounds start inverted, so the first hit sets them. They are read only when hit is above 0.
  int bx0 = fp.box.x + fp.box.width, by0 = fp.box.y + fp.box.height, bx1 = -1, by1 = -1;
  for (int r = 0; r < fp.box.height; ++r) {
    const float* in = fp.intensity.ptr<float>(r);
    std::uint8_t* m = mask.ptr<std::uint8_t>(fp.box.y + r) + fp.box.x;
    for (int c = 0; c < fp.box.width; ++c) {
      const float strength = in[c];
      // The negated test also skips NaN, not just zero.
      if (!(strength > 0.0f)) continue;
      const float a = m[c];
      // Add leaves pixels at 250 or more alone, and erase leaves pixels at 5 or less alone. Every
      // other pixel under the footprint counts as a hit even if its value does not change, such as
      // an add whose strength is below the pixel's value.
      if (add ? !(a < ADD_CEILING) : !(a > ERASE_FLOOR)) continue;
      // Erase example: a = 200 with strength 255 gives min(200, 0) = 0, while strength 127.5 gives
      // 127.5, stored as 127.
      m[c] = trunc_u8(add ? std::max(a, strength) : std::min(a, 255.0f - strength));
      const int y = fp.box.y + r, x = fp.box.x + c;
      out.rows.push_back(y);
      out.cols.push_back(x);
      bx0 = std::min(bx0, x), bx1 = std::max(bx1, x);
      by0 = std::min(by0, y), by1 = std::max(by1, y);
    }
  }
  out.hit = static_cast<int>(out.rows.size());
  // The width and height are inclusive: a single hit at (4, 7) gives Rect(4, 7, 1, 1).
  if (out.hit > 0) out.changed_box = cv::Rect(bx0, by0, bx1 - bx0 + 1, by1 - by0 + 1);
  return out;
}

// Unlike the cutout mask, the mark mask has no 250/5 thresholds and yields no result: every pixel
// with intensity above 0 is written.
void apply_mark_brush(cv::Mat& mark, const BrushFootprint& fp, bool add) {
  for (int r = 0; r < fp.box.height; ++r) {
    const float* in = fp.intensity.ptr<float>(r);
    std::uint8_t* m = mark.ptr<std::uint8_t>(fp.box.y + r) + fp.box.x;
    for (int c = 0; c < fp.box.width; ++c) {
      const float strength = in[c];
      if (!(strength > 0.0f)) continue;
      const float old = m[c];
      m[c] = trunc_u8(add ? std::max(old, strength) : std::min(old, 255.0f - strength));
    }
  }
}

QString brush_log_line(const QString& op, int radius, int total, int hit) {
  // A total of 0 reports 0% instead of dividing by zero. For example, total 305 with hit 61 gives
  // 20.
  const double pct = total > 0 ? static_cast<double>(hit) / total * 100.0 : 0.0;
  return QStringLiteral("op=%1 radius=%2 total=%3 hit=%4 (%5%)")
      .arg(op)
      .arg(radius)
      .arg(total)
      .arg(hit)
      .arg(round_half_even(pct));
}

cv::Mat blend_patch(const cv::Mat& bgra, const cv::Mat& bg) {
  CV_Assert(bgra.type() == CV_8UC4 && bg.type() == CV_8UC3 && bgra.size() == bg.size());
  cv::Mat out(bgra.size(), CV_8UC3);
  for (int y = 0; y < bgra.rows; ++y) {
    const std::uint8_t* f = bgra.ptr<std::uint8_t>(y);
    const std::uint8_t* b = bg.ptr<std::uint8_t>(y);
    std::uint8_t* o = out.ptr<std::uint8_t>(y);
    for (int x = 0; x < bgra.cols; ++x, f += 4, b += 3, o += 3) {
      // With alpha 128, a ≈ 0.502, so foreground 200 over background 100 gives 150.2, stored as
      // 150.
      const float a = f[3] / 255.0f;
      const float ia = 1.0f - a;
      for (int ch = 0; ch < 3; ++ch) o[ch] = trunc_u8(f[ch] * a + b[ch] * ia);
    }
  }
  return out;
}

void overlay_fix_colours(cv::Mat& bgra, const cv::Mat& fix) {
  for (int y = 0; y < bgra.rows; ++y) {
    const cv::Vec4b* f = fix.ptr<cv::Vec4b>(y);
    cv::Vec4b* c = bgra.ptr<cv::Vec4b>(y);
    for (int x = 0; x < bgra.cols; ++x)
      if (f[x][3] > 0) c[x] = cv::Vec4b(f[x][0], f[x][1], f[x][2], c[x][3]);
  }
}

}  // namespace tessaly
