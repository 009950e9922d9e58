// Data-movement and reduction operators: mean, zero padding, concatenation,
// strided slice and bilinear resize, with the set-up of those operators and
// of RESHAPE.

#include "app/core/nn/operators.h"
#include "app/core/nn/ops.h"
#include "app/core/nn/parallel.h"

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tessaly::nn::ops {

namespace {

using ArrayMap = Eigen::Map<Eigen::ArrayXf>;
using ConstArrayMap = Eigen::Map<const Eigen::ArrayXf>;

// Source sample positions along one axis of a bilinear resize.
struct Taps {
  // lo and hi are the neighbouring source indices, both clamped into the axis, and frac is the
  // weight given to hi (lo gets 1 - frac); lo equals hi when the position falls exactly on a
  // sample or past either edge.
  int lo, hi;
  float frac;
};

// For example, with half-pixel centres, scale 0.5 and out_index 0, pos is -0.25: lo and hi both
// become 0 and frac is 0.75, so the output copies the first sample.
Taps resize_taps(int out_index, int in_size, float scale, bool half_pixel_centers) {
  const float pos = half_pixel_centers ? (out_index + 0.5f) * scale - 0.5f : out_index * scale;
  const float fl = std::floor(pos);
  // The fraction is taken from the unclamped floor, so a position before the
  // first sample keeps the edge value.
  return {std::max(int(fl), 0), std::min(int(std::ceil(pos)), in_size - 1), pos - fl};
}

// With align_corners the first and last samples of input and output line up, so 4 inputs resized
// to 7 outputs step 3/6 = 0.5; otherwise the step is 4/7. A single output falls back to in/out to
// avoid dividing by zero.
float resize_scale(int in, int out, bool align_corners) {
  if (align_corners && out > 1) return float(in - 1) / float(out - 1);
  return float(in) / float(out);
}

}  // namespace

// Sums into an output whose reduced axes have size 1, then divides by the product of the reduced
// sizes. A zero output stride on every reduced axis sends all inputs along it to the same output
// element. For example, input {1,2,2,3} reducing h and w gives strides {3,0,0,1}, 3 outputs, and
// each averages 4 values.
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
  // Strides are built from the innermost axis outward; when the loop ends, s holds the output
  // element count.
  for (int i = 3; i >= 0; --i) {
    ostr[i] = reduce[i] ? 0 : s;
    s *= od[i];
  }
  std::fill(out, out + s, 0.f);
  // A kept channel axis has output stride 1, so a pixel's c input values map to c contiguous
  // outputs and can be added as one vector.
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
    // The channel axis is reduced, so every value of a pixel adds into the same output element.
    std::size_t i = 0;
    for (int n = 0; n < d[0]; ++n)
      for (int h = 0; h < d[1]; ++h)
        for (int w = 0; w < d[2]; ++w)
          for (int c = 0; c < d[3]; ++c, ++i) out[n * ostr[0] + h * ostr[1] + w * ostr[2]] += in[i];
  }
  const float inv = 1.f / float(reduced);
  for (std::size_t k = 0; k < s; ++k) out[k] *= inv;
}

// Zeroes the whole output first, then copies each input pixel's channel run to its shifted place,
// so only the padding stays zero. The shapes must already satisfy os = is plus both pads on every
// axis.
void pad(const float* in, Shape4 is, const std::array<std::array<int, 2>, 4>& pads, float* out, Shape4 os) {
  std::fill(out, out + os.size(), 0.f);
  const std::size_t row = std::size_t(is.c) * sizeof(float);
  for (int n = 0; n < is.n; ++n)
    for (int h = 0; h < is.h; ++h)
      for (int w = 0; w < is.w; ++w) {
        const std::size_t src = ((std::size_t(n) * is.h + h) * is.w + w) * is.c;
        // The leading pad of every axis, including channels, shifts the destination; trailing pads
        // only widen os.
        const std::size_t dst =
            ((std::size_t(n + pads[0][0]) * os.h + h + pads[1][0]) * os.w + w + pads[2][0]) * os.c + pads[3][0];
        std::memcpy(out + dst, in + src, row);
      }
}

// Treats each tensor as `outer` rows, where outer is the product of the output dims before the
// axis. Each output row takes every input's row in input order. For example, joining c=2 and c=3
// on axis 3 gives rows of 5, with the second input copied at offset 2.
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

// start and step are element indices per axis, already resolved by the set-up. Offsets are signed
// because a negative step walks backwards through the input.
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

// Each output row (one batch item and one oy) depends only on the input, so rows are handed out in
// [r0, r1) ranges to the for_rows callback.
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
        // The four weights are products of the row and column fractions and always sum to 1, so
        // flat regions keep their value.
        ArrayMap(out + ((std::size_t(n) * os.h + oy) * os.w + ox) * c, c) =
            a * ((1.f - ty.frac) * (1.f - tx.frac)) + b * ((1.f - ty.frac) * tx.frac) +
            d * (ty.frac * (1.f - tx.frac)) + e * (ty.frac * tx.frac);
      }
    }
  });
}

}  // namespace tessaly::nn::ops

namespace tessaly::nn {

namespace {

using ops::Shape4;

// Bounds on sizes read from a file, far above any real network's, so that
// the shapes computed from them cannot overflow an int.
constexpr std::int64_t MAX_PADDING = 1 << 20;        // samples added on one side
constexpr std::int64_t MAX_RESIZE_EXTENT = 1 << 16;  // output height or width
// Upper bound on the number of inputs accepted by one concatenation.
constexpr int MAX_CONCATENATED_INPUTS = 1 << 16;

// Axis of a rank-`rank` tensor in its right-aligned 4-D form.
int axis4(OpReader& r, std::int64_t axis, int rank) {
  // A negative axis counts from the end, so axis -1 of a rank-3 tensor becomes 2, then 3 in 4-D
  // form.
  if (axis < 0) axis += rank;
  r.require(axis >= 0 && axis < rank, "axis out of range");
  return int(axis) + 4 - rank;
}

// RESHAPE: the same values under the output's shape.
Step set_up_reshape(OpReader& r) {
  r.expect_counts(1, 2, 1);
  TensorSlot* in = r.input(0);
  TensorSlot* out = r.output(0);
  // Only the element count is checked; values are copied unchanged in their flat order.
  r.expect_elements(out, in->elements());
  const std::size_t bytes = in->elements() * sizeof(float);
  // The lambda captures slot pointers and reads their data fields when run, not at set-up.
  return r.finish([=] { std::memcpy(out->data, in->data, bytes); });
}

Step set_up_mean(OpReader& r) {
  r.expect_counts(2, 2, 1);
  TensorSlot* in = r.input(0);
  TensorSlot* out = r.output(0);
  const int rank = int(in->shape.size());
  const Shape4 is = r.shape4(in);
  std::array<bool, 4> reduce{};
  // Axes come from input 1 and are mapped to 4-D; a repeated axis just sets the same flag again.
  for (std::int64_t a : r.ints(1)) reduce[axis4(r, a, rank)] = true;
  std::size_t count = 1;
  const std::vector<int> d = dims_of(is);
  for (int i = 0; i < 4; ++i)
    if (!reduce[i]) count *= d[i];
  // Only the element count is checked, so the output may either keep the reduced axes as size 1 or
  // drop them.
  r.expect_elements(out, count);
  return r.finish([=] { ops::mean(in->data, is, reduce, out->data); });
}

Step set_up_pad(OpReader& r) {
  r.expect_counts(2, 2, 1);
  TensorSlot* in = r.input(0);
  TensorSlot* out = r.output(0);
  const int rank = int(in->shape.size());
  const auto& p = r.ints(1);
  // Paddings are flat (before, after) pairs, one pair per input axis.
  r.require(p.size() == std::size_t(rank) * 2 && rank <= 4, "paddings do not match the input");
  std::array<std::array<int, 2>, 4> pads{};
  std::vector<int> expected = in->shape;
  for (int i = 0; i < rank; ++i) {
    r.require(p[2 * i] >= 0 && p[2 * i + 1] >= 0 && p[2 * i] < MAX_PADDING && p[2 * i + 1] < MAX_PADDING,
              "invalid padding");
    // Pairs are right-aligned into 4-D; for example, shape {3,4} with pairs {1,1,0,2} gives
    // pads[2]={1,1}, pads[3]={0,2} and an expected output of {5,6}.
    pads[i + 4 - rank] = {int(p[2 * i]), int(p[2 * i + 1])};
    expected[i] += int(p[2 * i] + p[2 * i + 1]);
  }
  r.expect_shape(out, expected);
  const Shape4 is = r.shape4(in), os = r.shape4(out);
  return r.finish([=] { ops::pad(in->data, is, pads, out->data, os); });
}

Step set_up_concatenation(OpReader& r) {
  r.expect_counts(1, MAX_CONCATENATED_INPUTS, 1);
  const auto* o = r.options(r.op().builtin_options_as_ConcatenationOptions());
  TensorSlot* out = r.output(0);
  const int rank = int(out->shape.size());
  // The axis is resolved against the output rank; every input must have that same rank.
  const int axis = axis4(r, o->axis(), rank);
  const ops::Activation act = r.activation(o->fused_activation_function());
  std::vector<TensorSlot*> ins;
  std::vector<Shape4> shapes;
  std::vector<int> expected;
  for (int i = 0; i < r.input_count(); ++i) {
    TensorSlot* t = r.input(i);
    r.require(t->shape.size() == std::size_t(rank), "inputs differ in rank");
    std::vector<int> d = dims_of(r.shape4(t));
    // The first input sets the reference dims; each later one must match them off the axis and
    // adds its size along it.
    if (expected.empty()) {
      expected = d;
    } else {
      for (int k = 0; k < 4; ++k) r.require(k == axis || d[k] == expected[k], "inputs differ off the axis");
      expected[axis] += d[axis];
    }
    ins.push_back(t);
    shapes.push_back(r.shape4(t));
  }
  const Shape4 os = r.shape4(out);
  r.require(dims_of(os) == expected, "output shape does not match the inputs");
  // The pointer vector is built once and reused on every run, refilled from the slots each time.
  return r.finish([=, data = std::vector<const float*>(ins.size())]() mutable {
    for (std::size_t i = 0; i < ins.size(); ++i) data[i] = ins[i]->data;
    ops::concatenation(data, shapes, axis, out->data, os);
    // The fused activation runs over the whole output after all inputs are copied.
    ops::apply_activation(out->data, os.size(), act);
  });
}

Step set_up_resize_bilinear(OpReader& r) {
  r.expect_counts(2, 2, 1);
  const auto* o = r.options(r.op().builtin_options_as_ResizeBilinearOptions());
  TensorSlot* in = r.input(0);
  TensorSlot* out = r.output(0);
  r.require(in->shape.size() == 4, "expects a 4-D input");
  const auto& size = r.ints(1);
  // Input 1 holds {height, width}; the batch and channel sizes come from the input.
  r.require(
      size.size() == 2 && size[0] > 0 && size[1] > 0 && size[0] < MAX_RESIZE_EXTENT && size[1] < MAX_RESIZE_EXTENT,
      "invalid size");
  const Shape4 is = r.shape4(in);
  r.expect_shape(out, {is.n, int(size[0]), int(size[1]), is.c});
  const Shape4 os = r.shape4(out);
  const bool align = o->align_corners(), half = o->half_pixel_centers();
  return r.finish([=] { ops::resize_bilinear(in->data, is, out->data, os, align, half); });
}

Step set_up_strided_slice(OpReader& r) {
  r.expect_counts(4, 4, 1);
  const auto* o = r.options(r.op().builtin_options_as_StridedSliceOptions());
  // Masks are bit fields with bit i for axis i; only begin, end and shrink masks are handled.
  r.require(o->ellipsis_mask() == 0 && o->new_axis_mask() == 0, "ellipsis and new-axis masks are not supported");
  TensorSlot* in = r.input(0);
  TensorSlot* out = r.output(0);
  const int rank = int(in->shape.size());
  const auto &begin = r.ints(1), &end = r.ints(2), &strides = r.ints(3);
  r.require(rank <= 4 && begin.size() == std::size_t(rank) && end.size() == std::size_t(rank) &&
                strides.size() == std::size_t(rank),
            "begin, end and strides must match the input rank");
  std::array<int, 4> start{0, 0, 0, 0}, step{1, 1, 1, 1};
  std::array<int, 4> count{1, 1, 1, 1};
  std::vector<int> expected;
  for (int i = 0; i < rank; ++i) {
    const std::int64_t dim = in->shape[i], s = strides[i];
    r.require(s != 0, "zero stride");
    auto resolve = [&](std::int64_t v, bool masked, bool is_begin) {
      // A masked begin starts at the first element walked (0 forward, dim - 1 backward), and a
      // masked end runs past the last one (dim forward, -1 backward).
      if (masked) return is_begin ? (s > 0 ? 0 : dim - 1) : (s > 0 ? dim : -1);
      if (v < 0) v += dim;
      // A negative index wraps once, then is clamped so that a backward walk can still end just
      // before index 0.
      return s > 0 ? std::clamp<std::int64_t>(v, 0, dim) : std::clamp<std::int64_t>(v, -1, dim - 1);
    };
    const bool shrink = (o->shrink_axis_mask() >> i) & 1;
    std::int64_t b = resolve(begin[i], (o->begin_mask() >> i) & 1, true);
    // With offset set, end is taken relative to begin.
    std::int64_t e = o->offset() ? begin[i] + end[i] : end[i];
    e = resolve(e, (o->end_mask() >> i) & 1, false);
    // A shrunk axis keeps exactly the one element at begin and is left out of the expected output
    // shape.
    if (shrink) {
      b = begin[i] < 0 ? begin[i] + dim : begin[i];
      r.require(b >= 0 && b < dim, "shrunk index out of range");
      e = b + (s > 0 ? 1 : -1);
    }
    // This is the ceiling of the distance over the stride. For example, dim 10, b=1, e=8, s=3
    // gives 3 elements (1, 4, 7); b=9, e=-1, s=-2 gives 5 (9, 7, 5, 3, 1).
    const std::int64_t n = s > 0 ? (e - b + s - 1) / s : (b - e - s - 1) / -s;
    const int k = i + 4 - rank;
    start[k] = int(b);
    step[k] = int(s);
    // An end at or behind begin in the walking direction gives a negative count, treated as an
    // empty axis.
    count[k] = int(std::max<std::int64_t>(n, 0));
    if (!shrink) expected.push_back(count[k]);
  }
  r.expect_shape(out, expected);
  const Shape4 is = r.shape4(in);
  // Shrunk axes count as 1 here, so this 4-D shape covers the same elements, in the same order, as
  // the checked output shape.
  const Shape4 os{count[0], count[1], count[2], count[3]};
  return r.finish([=] { ops::strided_slice(in->data, is, start, step, out->data, os); });
}

}  // namespace

// Lists each builtin operator code handled in this file with the function that checks its tensors
// and builds its step.
std::vector<OperatorEntry> tensor_operators() {
  return {
      {fb::BuiltinOperator_RESHAPE, nullptr, ANY_VERSION, set_up_reshape},
      {fb::BuiltinOperator_MEAN, nullptr, ANY_VERSION, set_up_mean},
      {fb::BuiltinOperator_PAD, nullptr, ANY_VERSION, set_up_pad},
      {fb::BuiltinOperator_CONCATENATION, nullptr, ANY_VERSION, set_up_concatenation},
      {fb::BuiltinOperator_RESIZE_BILINEAR, nullptr, ANY_VERSION, set_up_resize_bilinear},
      {fb::BuiltinOperator_STRIDED_SLICE, nullptr, ANY_VERSION, set_up_strided_slice},
  };
}

}  // namespace tessaly::nn
