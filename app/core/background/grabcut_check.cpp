// Whether GrabCut has a person to find: colours inside its rectangle that the
// backdrop outside does not have.
//
// GrabCut learns one colour model from the outside of the rectangle and one
// from the inside, then cuts between them. When every colour inside also lies
// outside (a plain, graded or two-tone backdrop with nobody in front of it)
// the two models describe the same colours: the cut is arbitrary, and the
// max-flow behind it can run for minutes (forever on a flat picture). Such a
// picture has no person to cut out.
#include "app/core/background/internal.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tessaly {

namespace {

// Colours are compared in cubes of 16 levels per channel; a cube counts as
// backdrop when it or a neighbouring cube holds backdrop pixels, so noise and
// JPEG ringing on the backdrop do not count as new colours.
constexpr int LEVELS_PER_CUBE = 16;
constexpr int CUBES = 256 / LEVELS_PER_CUBE;
// Share of the rectangle's pixels that must have colours of their own: far
// below any face or garment, far above the stray pixels of an empty backdrop.
constexpr double MIN_OWN_COLOUR_SHARE = 0.005;

int cube_of(const cv::Vec3b& p) {
  return (p[0] / LEVELS_PER_CUBE * CUBES + p[1] / LEVELS_PER_CUBE) * CUBES + p[2] / LEVELS_PER_CUBE;
}

using CubeSet = std::vector<std::uint8_t>;

CubeSet backdrop_cubes(const cv::Mat& bgr, const cv::Rect& rect) {
  CubeSet seen(CUBES * CUBES * CUBES, 0);
  for (int y = 0; y < bgr.rows; ++y) {
    const auto* row = bgr.ptr<cv::Vec3b>(y);
    const bool row_inside = y >= rect.y && y < rect.br().y;
    for (int x = 0; x < bgr.cols; ++x) {
      if (row_inside && x >= rect.x && x < rect.br().x) continue;
      seen[cube_of(row[x])] = 1;
    }
  }
  return seen;
}

// Each cube next to (or at) a backdrop cube.
CubeSet grow_by_one_cube(const CubeSet& seen) {
  CubeSet grown(seen.size(), 0);
  for (int b = 0; b < CUBES; ++b)
    for (int g = 0; g < CUBES; ++g)
      for (int r = 0; r < CUBES; ++r) {
        if (!seen[(b * CUBES + g) * CUBES + r]) continue;
        for (int db = -1; db <= 1; ++db)
          for (int dg = -1; dg <= 1; ++dg)
            for (int dr = -1; dr <= 1; ++dr) {
              const int nb = b + db, ng = g + dg, nr = r + dr;
              if (nb < 0 || ng < 0 || nr < 0 || nb >= CUBES || ng >= CUBES || nr >= CUBES) continue;
              grown[(nb * CUBES + ng) * CUBES + nr] = 1;
            }
      }
  return grown;
}

}  // namespace

bool _grabcut_can_split(const cv::Mat& bgr, const cv::Rect& rect) {
  const cv::Rect inside = rect & cv::Rect(0, 0, bgr.cols, bgr.rows);
  // Other kinds of picture, and a rectangle outside it, are GrabCut's own to refuse.
  if (inside.empty() || bgr.type() != CV_8UC3) return true;
  const CubeSet backdrop = grow_by_one_cube(backdrop_cubes(bgr, inside));
  std::int64_t own = 0;
  for (int y = inside.y; y < inside.br().y; ++y) {
    const auto* row = bgr.ptr<cv::Vec3b>(y);
    for (int x = inside.x; x < inside.br().x; ++x) own += backdrop[cube_of(row[x])] ? 0 : 1;
  }
  return own >= MIN_OWN_COLOUR_SHARE * inside.area();
}

}  // namespace tessaly
