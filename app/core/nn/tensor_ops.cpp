// Data-movement and reduction operators: mean, zero padding, concatenation,
// strided slice and bilinear resize.

#include "app/core/nn/ops.h"
#include "app/core/nn/parallel.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessaly::nn::ops {

namespace {

using ArrayMap = Eigen::Map<Eigen::ArrayXf>;
using ConstArrayMap = Eigen::Map<const Eigen::ArrayXf>;

// Source sample positions along one axis of a bilinear resize.
struct Taps {
  int lo, hi;
  float frac;
};

Taps resize_taps(int out_index, int in_size, float scale, bool half_pixel_centers) {
  const float pos = half_pixel_centers ? (out_index + 0.5f) * scale - 0.5f : out_index * scale;
  const float fl = std::floor(pos);
  // The fraction is taken from the unclamped floor, so a position before the
  // first sample keeps the edge value.
  return {std::max(int(fl), 0), std::min(int(std::ceil(pos)), in_size - 1), pos - fl};
}

float resize_scale(int in, int out, bool align_corners) {
  if (align_corners && out > 1) return float(in - 1) / float(out - 1);
  return float(in) / float(out);
}

}  // namespace

void mean(const float* in, Shape4 is, std::array<bool, 4> reduce, float* out) {
  const std::array<int, 4> d{is.n, is.h, is.w, is.c};
  std::array<int, 4> od{};
  std::size_t reduced = 1;
  for (int i = 0; i < 4; ++i) {
    od[i] = reduce[i] ? 1 : d[i];
    if (reduce[i]) reduced *= d[i];
  }
  std::array<std::size_t, 4> ostr{};
  std::size_t s = 1;
  for (int i = 3; i >= 0; --i) {
    ostr[i] = reduce[i] ? 0 : s;
    s *= od[i];
  }
  std::fill(out, out + s, 0.f);
  if (!reduce[3]) {
    // Channels kept: accumulate whole pixels at a time.
    const std::size_t c = d[3];
    std::size_t i = 0;
    for (int n = 0; n < d[0]; ++n)
      for (int h = 0; h < d[1]; ++h)
        for (int w = 0; w < d[2]; ++w, i += c)
          ArrayMap(out + n * ostr[0] + h * ostr[1] + w * ostr[2], Eigen::Index(c)) +=
              ConstArrayMap(in + i, Eigen::Index(c));
  } else {
    std::size_t i = 0;
    for (int n = 0; n < d[0]; ++n)
      for (int h = 0; h < d[1]; ++h)
        for (int w = 0; w < d[2]; ++w)
          for (int c = 0; c < d[3]; ++c, ++i) out[n * ostr[0] + h * ostr[1] + w * ostr[2]] += in[i];
  }
  const float inv = 1.f / float(reduced);
  for (std::size_t k = 0; k < s; ++k) out[k] *= inv;
}

void pad(const float* in, Shape4 is, const std::array<std::array<int, 2>, 4>& pads, float* out, Shape4 os) {
  std::fill(out, out + os.size(), 0.f);
  const std::size_t row = std::size_t(is.c) * sizeof(float);
  for (int n = 0; n < is.n; ++n)
    for (int h = 0; h < is.h; ++h)
      for (int w = 0; w < is.w; ++w) {
        const std::size_t src = ((std::size_t(n) * is.h + h) * is.w + w) * is.c;
        const std::size_t dst =
            ((std::size_t(n + pads[0][0]) * os.h + h + pads[1][0]) * os.w + w + pads[2][0]) * os.c + pads[3][0];
        std::memcpy(out + dst, in + src, row);
      }
}

void concatenation(const std::vector<const float*>& ins, const std::vector<Shape4>& shapes, int axis, float* out,
                   Shape4 os) {
  const std::array<int, 4> od{os.n, os.h, os.w, os.c};
  std::size_t outer = 1;
  for (int i = 0; i < axis; ++i) outer *= od[i];
  std::size_t out_block = 1;
  for (int i = axis; i < 4; ++i) out_block *= od[i];
  std::size_t offset = 0;
  for (std::size_t k = 0; k < ins.size(); ++k) {
    const Shape4 s = shapes[k];
    const std::array<int, 4> d{s.n, s.h, s.w, s.c};
    std::size_t block = 1;
    for (int i = axis; i < 4; ++i) block *= d[i];
    for (std::size_t o = 0; o < outer; ++o)
      std::memcpy(out + o * out_block + offset, ins[k] + o * block, block * sizeof(float));
    offset += block;
  }
}

void strided_slice(const float* in, Shape4 is, std::array<int, 4> start, std::array<int, 4> step, float* out,
                   Shape4 os) {
  const std::array<std::ptrdiff_t, 4> str{std::ptrdiff_t(is.h) * is.w * is.c, std::ptrdiff_t(is.w) * is.c, is.c, 1};
  auto at = [&](int axis, int i) { return (start[axis] + std::ptrdiff_t(i) * step[axis]) * str[axis]; };
  std::size_t o = 0;
  for (int n = 0; n < os.n; ++n)
    for (int h = 0; h < os.h; ++h)
      for (int w = 0; w < os.w; ++w) {
        const std::ptrdiff_t base = at(0, n) + at(1, h) + at(2, w);
        for (int c = 0; c < os.c; ++c) out[o++] = in[base + at(3, c)];
      }
}

void resize_bilinear(const float* in, Shape4 is, float* out, Shape4 os, bool align_corners, bool half_pixel_centers) {
  const float sy = resize_scale(is.h, os.h, align_corners);
  const float sx = resize_scale(is.w, os.w, align_corners);
  const int c = is.c;
  const int rows = os.n * os.h;
  for_rows(rows, double(os.size()) * 4, [&](int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      const int n = r / os.h, oy = r % os.h;
      const Taps ty = resize_taps(oy, is.h, sy, half_pixel_centers);
      const float* row_lo = in + (std::size_t(n) * is.h + ty.lo) * is.w * c;
      const float* row_hi = in + (std::size_t(n) * is.h + ty.hi) * is.w * c;
      for (int ox = 0; ox < os.w; ++ox) {
        const Taps tx = resize_taps(ox, is.w, sx, half_pixel_centers);
        const ConstArrayMap a(row_lo + std::size_t(tx.lo) * c, c);
        const ConstArrayMap b(row_lo + std::size_t(tx.hi) * c, c);
        const ConstArrayMap d(row_hi + std::size_t(tx.lo) * c, c);
        const ConstArrayMap e(row_hi + std::size_t(tx.hi) * c, c);
        ArrayMap(out + ((std::size_t(n) * os.h + oy) * os.w + ox) * c, c) =
            a * ((1.f - ty.frac) * (1.f - tx.frac)) + b * ((1.f - ty.frac) * tx.frac) +
            d * (ty.frac * (1.f - tx.frac)) + e * (ty.frac * tx.frac);
      }
    }
  });
}

}  // namespace tessaly::nn::ops
