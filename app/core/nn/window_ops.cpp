// Sliding-window operators: the regular convolution as a matrix product (1x1
// directly on the NHWC rows, larger kernels through an im2col buffer);
// depthwise and transposed convolution and max pooling as direct loops
// vectorised over channels. With the set-up of CONV_2D, DEPTHWISE_CONV_2D,
// MAX_POOL_2D and MediaPipe's Convolution2DTransposeBias.

#include "app/core/nn/kernels/simd_kernels.h"
#include "app/core/nn/operators.h"
#include "app/core/nn/ops.h"
#include "app/core/nn/parallel.h"

#include <Eigen/Core>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace tessaly::nn::ops {

namespace {

using ArrayMap = Eigen::Map<Eigen::ArrayXf>;
using ConstArrayMap = Eigen::Map<const Eigen::ArrayXf>;

// True when the NHWC input already is the im2col matrix: a 1x1 kernel at stride 1 with no top or
// left padding and equal spatial sizes makes output row r read exactly input pixel r.
// conv2d_scratch_size and conv2d must both decide with this same test.
bool is_pointwise(Shape4 is, int kh, int kw, Shape4 os, const WindowParams& p) {
  return kh == 1 && kw == 1 && p.stride_h == 1 && p.stride_w == 1 && p.pad_top == 0 && p.pad_left == 0 &&
         is.h == os.h && is.w == os.w;
}

// Writes the [kh, kw, C] patch of every output pixel in rows [r0, r1) of the
// flattened (n, y, x) output; taps in the padding are zero.
void im2col(const float* in, Shape4 is, int kh, int kw, Shape4 os, const WindowParams& p, int r0, int r1, float* cols) {
  // Each output pixel gets one row of kh*kw*C floats, ordered ky, then kx, then channel. This is
  // the depth order of the filter rows that pack_conv_weights packs from the [O, kh, kw, I]
  // filter.
  const std::size_t patch = std::size_t(kh) * kw * is.c;
  const std::size_t pixel = is.c;
  for (int r = r0; r < r1; ++r) {
    // Splits the flattened output row into batch, row and column. Example: os.h=4, os.w=5, r=27
    // gives n=1, oy=(27/5)%4=1 and ox=27%5=2.
    const int n = r / (os.h * os.w);
    const int oy = (r / os.w) % os.h;
    const int ox = r % os.w;
    const int x0 = ox * p.stride_w - p.pad_left;
    // The horizontal span is the same for every ky, so it is tested once per pixel; when all kw
    // dilated taps fall inside the input, no tap needs zeroing.
    const bool row_inside = x0 >= 0 && x0 + (kw - 1) * p.dilation_w < is.w;
    // Rows are written at their absolute offset r, so scratch must hold every output pixel's row,
    // and parallel ranges fill disjoint parts of it.
    float* dst = cols + std::size_t(r) * patch;
    for (int ky = 0; ky < kh; ++ky, dst += kw * pixel) {
      const int iy = oy * p.stride_h - p.pad_top + ky * p.dilation_h;
      // A kernel row in the top or bottom padding contributes kw*C zeros.
      if (iy < 0 || iy >= is.h) {
        std::memset(dst, 0, sizeof(float) * kw * pixel);
        continue;
      }
      const float* src = in + (std::size_t(n) * is.h + iy) * is.w * pixel;
      // Without dilation the kw pixels are adjacent in NHWC, so the whole kernel row is one copy
      // of kw*C floats.
      if (row_inside && p.dilation_w == 1) {  // one contiguous run
        std::memcpy(dst, src + std::size_t(x0) * pixel, sizeof(float) * kw * pixel);
        continue;
      }
      // Edge or dilated rows go tap by tap, zeroing the taps that fall outside the input.
      for (int kx = 0; kx < kw; ++kx) {
        const int ix = x0 + kx * p.dilation_w;
        float* d = dst + kx * pixel;
        if (ix < 0 || ix >= is.w)
          std::memset(d, 0, sizeof(float) * pixel);
        else
          std::memcpy(d, src + std::size_t(ix) * pixel, sizeof(float) * pixel);
      }
    }
  }
}

}  // namespace

// SAME gives ceil(in/stride) whatever the kernel. VALID counts the positions where the dilated
// kernel fits and returns 0 if it never fits. Example: in=7, kernel=3, dilation=2 gives effective
// 5; with stride 2, VALID gives (7-5)/2+1=2 and SAME gives (7+1)/2=4.
int window_output_size(Padding padding, int in, int kernel, int stride, int dilation) {
  if (padding == Padding::Same) return (in + stride - 1) / stride;
  const int effective = (kernel - 1) * dilation + 1;
  return in < effective ? 0 : (in - effective) / stride + 1;
}

// The total padding lets the last window end at the input's edge; integer halving puts the smaller
// half before. Example: SAME, in=7, kernel=3, stride=2, out=4 needs 3*2+3-7=2, so 1 before. A
// negative total is clamped to 0.
int window_pad_before(Padding padding, int in, int kernel, int stride, int dilation, int out) {
  if (padding == Padding::Valid) return 0;
  const int effective = (kernel - 1) * dilation + 1;
  return std::max((out - 1) * stride + effective - in, 0) / 2;
}

// One im2col row per output pixel across the whole batch, matching the absolute offsets im2col
// writes at.
std::size_t conv2d_scratch_size(Shape4 is, int kh, int kw, Shape4 os, const WindowParams& p) {
  if (is_pointwise(is, kh, kw, os, p)) return 0;
  return std::size_t(os.n) * os.h * os.w * kh * kw * is.c;
}

ConvWeights pack_conv_weights(const float* filter, int out_channels, int kh, int kw, int in_channels,
                              const float* bias) {
  ConvWeights w;
  w.out_channels = out_channels, w.kh = kh, w.kw = kw, w.in_channels = in_channels;
  // The filter is read as out_channels rows of depth kh*kw*in_channels, the product shape
  // simd::gemm_bias multiplies im2col rows against.
  w.panels = simd::pack_panels(filter, out_channels, kh * kw * in_channels);
  w.bias = simd::pack_bias(bias, out_channels);
  return w;
}

void conv2d(const float* in, Shape4 is, const ConvWeights& w, float* out, Shape4 os, const WindowParams& p,
            float* scratch) {
  // Rows are output pixels; depth is one patch's length and the shared dimension of the product.
  const int rows = os.n * os.h * os.w;
  const int depth = w.kh * w.kw * is.c;
  const bool direct = is_pointwise(is, w.kh, w.kw, os, p);
  // Blocks of four rows, the product kernel's height.
  const int blocks = (rows + 3) / 4;
  // Work is split into blocks of four pixel rows; the multiply-add count is passed along with the
  // block count.
  for_rows(blocks, double(rows) * depth * w.out_channels, [&](int b0, int b1) {
    // A block range maps to pixel rows [b0*4, min(b1*4, rows)), and only the last block can be
    // short. Example: rows=10 gives 3 blocks, and range [2,3) covers rows 8 and 9.
    const int r0 = b0 * 4, r1 = std::min(b1 * 4, rows);
    const float* a = in;
    // Each range fills only its own rows of scratch, so the product below reads rows no other
    // range writes.
    if (!direct) {
      im2col(in, is, w.kh, w.kw, os, p, r0, r1, scratch);
      a = scratch;
    }
    float* c = out + std::size_t(r0) * w.out_channels;
    // In the direct case depth equals C, so a + r0*depth is input pixel r0.
    simd::gemm_bias(a + std::size_t(r0) * depth, r1 - r0, depth, w.panels.data(), w.bias.data(), w.out_channels, c);
    // The fused activation runs only on the rows this range just wrote, so ranges stay
    // independent.
    apply_activation(c, std::size_t(r1 - r0) * w.out_channels, p.act);
  });
}

void depthwise_conv2d(const float* in, Shape4 is, const float* filter, int kh, int kw, const float* bias, float* out,
                      Shape4 os, const WindowParams& p) {
  // The output channel count equals the input's, since set_up_conv accepts only a depth multiplier
  // of 1.
  const int c = os.c;
  const int rows = os.n * os.h;
  // Taps of a window wholly inside the input, relative to its first tap.
  const int all = kh * kw;
  // Fixed arrays sized by MAX_DEPTHWISE_TAPS; set_up_conv rejects kh*kw above it.
  std::ptrdiff_t offsets[MAX_DEPTHWISE_TAPS];
  const float* weights[MAX_DEPTHWISE_TAPS];
  for (int ky = 0, t = 0; ky < kh; ++ky)
    for (int kx = 0; kx < kw; ++kx, ++t) {
      // Tap t = ky*kw+kx of a window wholly inside the input sits at a fixed element offset from
      // the window's first pixel, and its weights are at filter + t*c.
      offsets[t] = (std::ptrdiff_t(ky) * p.dilation_h * is.w + std::ptrdiff_t(kx) * p.dilation_w) * c;
      weights[t] = filter + std::size_t(t) * c;
    }
  // Parallel over (n, oy) output rows; each range writes only its own rows.
  for_rows(rows, double(os.size()) * kh * kw, [&](int r0, int r1) {
    const float* taps_in[MAX_DEPTHWISE_TAPS];
    const float* taps_w[MAX_DEPTHWISE_TAPS];
    for (int r = r0; r < r1; ++r) {
      const int n = r / os.h, oy = r % os.h;
      const int y0 = oy * p.stride_h - p.pad_top;
      // The vertical test is shared by every pixel of the output row; only the horizontal test
      // varies per pixel.
      const bool rows_inside = y0 >= 0 && y0 + (kh - 1) * p.dilation_h < is.h;
      float* out_row = out + (std::size_t(n) * os.h + oy) * os.w * c;
      for (int ox = 0; ox < os.w; ++ox) {
        const int x0 = ox * p.stride_w - p.pad_left;
        float* o = out_row + std::size_t(ox) * c;
        // Fast path: every tap is inside the input, so the precomputed offsets apply unchanged.
        if (rows_inside && x0 >= 0 && x0 + (kw - 1) * p.dilation_w < is.w) {
          const float* base = in + ((std::size_t(n) * is.h + y0) * is.w + x0) * c;
          for (int t = 0; t < all; ++t) taps_in[t] = base + offsets[t];
          simd::depthwise_pixel(taps_in, weights, all, bias, c, o);
          continue;
        }
        // Edge path: only taps inside the input are gathered, each with its own weights, so
        // padding adds nothing and depthwise_pixel gets the reduced tap count.
        int taps = 0;
        for (int ky = 0; ky < kh; ++ky) {
          const int iy = y0 + ky * p.dilation_h;
          if (iy < 0 || iy >= is.h) continue;
          const float* in_row = in + (std::size_t(n) * is.h + iy) * is.w * c;
          for (int kx = 0; kx < kw; ++kx) {
            const int ix = x0 + kx * p.dilation_w;
            if (ix < 0 || ix >= is.w) continue;
            taps_in[taps] = in_row + std::size_t(ix) * c;
            taps_w[taps++] = weights[ky * kw + kx];
          }
        }
        simd::depthwise_pixel(taps_in, taps_w, taps, bias, c, o);
      }
      // The activation runs once per output row, after all of its pixels are written.
      apply_activation(out_row, std::size_t(os.w) * c, p.act);
    }
  });
}

ConvWeights pack_transpose_conv_weights(const float* filter, int out_channels, int kh, int kw, int in_channels,
                                        const float* bias) {
  // Rows (o, ky, kx) of depth I: one product gives every tap of a pixel.
  ConvWeights w;
  w.out_channels = out_channels, w.kh = kh, w.kw = kw, w.in_channels = in_channels;
  // Rows are (o, ky, kx) and depth is in_channels. Multiplying one input pixel's C values by these
  // panels gives that pixel's contribution to each output channel at each kernel offset.
  w.panels = simd::pack_panels(filter, out_channels * kh * kw, in_channels);
  // The bias stays unpacked because the gather copies it into each output pixel; a null bias
  // becomes zeros.
  w.bias = bias ? std::vector<float>(bias, bias + out_channels) : std::vector<float>(std::size_t(out_channels), 0.f);
  return w;
}

std::size_t transpose_conv2d_scratch_size(Shape4 is, const ConvWeights& w) {
  // cols is the number of taps per input pixel.
  const std::size_t cols = std::size_t(w.out_channels) * w.kh * w.kw;
  // Taps of every input pixel, then zero bias for the product.
  return is.size() / is.c * cols + (cols + simd::PANEL - 1) / simd::PANEL * simd::PANEL;
}

void transpose_conv2d_bias(const float* in, Shape4 is, const ConvWeights& w, float* out, Shape4 os,
                           const WindowParams& p, float* scratch) {
  const int co = os.c, kh = w.kh, kw = w.kw;
  const int cols = co * kh * kw;
  const int pixels = is.n * is.h * is.w;
  float* taps = scratch;
  // The zero bias vector sits right after the tap block, as transpose_conv2d_scratch_size
  // reserves.
  float* zero = scratch + std::size_t(pixels) * cols;
  // Filled to the same PANEL-rounded length the scratch size reserves, before any product reads
  // it.
  std::fill(zero, zero + (cols + simd::PANEL - 1) / simd::PANEL * simd::PANEL, 0.f);
  const int blocks = (pixels + 3) / 4;
  // Phase one: one product per block of four input pixels writes every tap of those pixels into
  // scratch.
  for_rows(blocks, double(pixels) * cols * is.c, [&](int b0, int b1) {
    const int r0 = b0 * 4, r1 = std::min(b1 * 4, pixels);
    simd::gemm_bias(in + std::size_t(r0) * is.c, r1 - r0, is.c, w.panels.data(), zero, cols,
                    taps + std::size_t(r0) * cols);
  });
  // Gather per output row: pixel (iy, ix) feeds (iy * s - pad + ky, ix * s - pad + kx).
  const int rows = os.n * os.h;
  // Phase two gathers into each output pixel instead of scattering from inputs, so each range
  // writes only its own output rows and no two threads add to the same pixel.
  for_rows(rows, double(os.size()) * kh * kw, [&](int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      const int n = r / os.h, oy = r % os.h;
      for (int ox = 0; ox < os.w; ++ox) {
        float* o = out + ((std::size_t(n) * os.h + oy) * os.w + ox) * co;
        std::copy(w.bias.begin(), w.bias.end(), o);
        for (int ky = 0; ky < kh; ++ky) {
          // Input row iy reaches output row oy through tap ky when iy*stride - pad_top + ky == oy,
          // that is when ty is a non-negative multiple of the stride. Example: stride 2, pad_top
          // 1, oy=4: ky=1 gives ty=4 and iy=2, while ky=0 gives ty=5, which is skipped.
          const int ty = oy + p.pad_top - ky;
          if (ty < 0 || ty % p.stride_h) continue;
          const int iy = ty / p.stride_h;
          if (iy >= is.h) continue;
          for (int kx = 0; kx < kw; ++kx) {
            const int tx = ox + p.pad_left - kx;
            if (tx < 0 || tx % p.stride_w) continue;
            const int ix = tx / p.stride_w;
            if (ix >= is.w) continue;
            // Taps of input pixel (n, iy, ix) in the (o, ky, kx) order set by
            // pack_transpose_conv_weights.
            const float* t = taps + ((std::size_t(n) * is.h + iy) * is.w + ix) * cols;
            for (int k = 0; k < co; ++k) o[k] += t[(k * kh + ky) * kw + kx];
          }
        }
      }
      // The activation runs after the whole output row has been gathered.
      apply_activation(out + (std::size_t(n) * os.h + oy) * os.w * co, std::size_t(os.w) * co, p.act);
    }
  });
}

void max_pool2d(const float* in, Shape4 is, int kh, int kw, float* out, Shape4 os, const WindowParams& p) {
  const int c = os.c;
  const int rows = os.n * os.h;
  // Pooling has no dilation; set_up_max_pool computes its sizes with a dilation of 1.
  for_rows(rows, double(os.size()) * kh * kw, [&](int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      const int n = r / os.h, oy = r % os.h;
      for (int ox = 0; ox < os.w; ++ox) {
        // The running maximum is built directly in the output pixel.
        ArrayMap acc(out + ((std::size_t(n) * os.h + oy) * os.w + ox) * c, c);
        // The first tap inside the input initialises the maximum, so padding never takes part in
        // the comparison.
        bool any = false;
        for (int ky = 0; ky < kh; ++ky) {
          const int iy = oy * p.stride_h - p.pad_top + ky;
          if (iy < 0 || iy >= is.h) continue;
          for (int kx = 0; kx < kw; ++kx) {
            const int ix = ox * p.stride_w - p.pad_left + kx;
            if (ix < 0 || ix >= is.w) continue;
            const ConstArrayMap v(in + ((std::size_t(n) * is.h + iy) * is.w + ix) * c, c);
            if (any)
              acc = acc.max(v);
            else
              acc = v;
            any = true;
          }
        }
        // A window with no tap inside the input gives zeros.
        if (!any) acc.setZero();
      }
      apply_activation(out + (std::size_t(n) * os.h + oy) * os.w * c, std::size_t(os.w) * c, p.act);
    }
  });
}

}  // namespace tessaly::nn::ops

namespace tessaly::nn {

namespace {

using ops::Shape4;

// Words of Convolution2DTransposeBias' options: a raw {padding, stride_w,
// stride_h} record of 32-bit integers, padding 1 for SAME and 2 for VALID.
constexpr std::size_t TRANSPOSE_CONV_OPTION_WORDS = 3;

// Every value except VALID is treated as SAME.
ops::Padding padding(fb::Padding p) {
  return p == fb::Padding_VALID ? ops::Padding::Valid : ops::Padding::Same;
}

// CONV_2D and DEPTHWISE_CONV_2D: the same window, different options and
// weights.
Step set_up_conv(OpReader& r, bool depthwise) {
  // The bias is the optional third input; filter and input are required.
  r.expect_counts(2, 3, 1);
  TensorSlot* in = r.input(0);
  TensorSlot* filter = r.input(1);
  TensorSlot* bias = r.has_input(2) ? r.input(2) : nullptr;
  TensorSlot* out = r.output(0);
  r.require(in->shape.size() == 4 && filter->shape.size() == 4, "expects 4-D input and filter");
  const Shape4 is = r.shape4(in);
  // The filter is [O, kh, kw, I], or [1, kh, kw, C] for depthwise.
  const int kh = filter->shape[1], kw = filter->shape[2];
  int out_c = 0, stride_h, stride_w, dil_h, dil_w;
  fb::Padding pad;
  ops::Activation act;
  if (depthwise) {
    const auto* o = r.options(r.op().builtin_options_as_DepthwiseConv2DOptions());
    r.require(filter->shape[0] == 1 && filter->shape[3] == is.c, "only a depth multiplier of 1 is supported");
    r.require(kh * kw <= ops::MAX_DEPTHWISE_TAPS, "depthwise window too large");
    out_c = is.c;
    stride_h = o->stride_h(), stride_w = o->stride_w();
    dil_h = o->dilation_h_factor(), dil_w = o->dilation_w_factor();
    pad = o->padding();
    act = r.activation(o->fused_activation_function());
  } else {
    const auto* o = r.options(r.op().builtin_options_as_Conv2DOptions());
    r.require(filter->shape[3] == is.c, "filter depth differs from the input's");
    out_c = filter->shape[0];
    stride_h = o->stride_h(), stride_w = o->stride_w();
    dil_h = o->dilation_h_factor(), dil_w = o->dilation_w_factor();
    pad = o->padding();
    act = r.activation(o->fused_activation_function());
  }
  // Zero or negative strides and dilations are rejected before they reach the size division.
  r.require(kh > 0 && kw > 0 && stride_h > 0 && stride_w > 0 && dil_h > 0 && dil_w > 0, "invalid window");
  if (bias) r.expect_elements(bias, std::size_t(out_c));
  const int oh = ops::window_output_size(padding(pad), is.h, kh, stride_h, dil_h);
  const int ow = ops::window_output_size(padding(pad), is.w, kw, stride_w, dil_w);
  r.expect_shape(out, {is.n, oh, ow, out_c});
  const Shape4 os = r.shape4(out);
  ops::WindowParams p;
  p.stride_h = stride_h, p.stride_w = stride_w, p.dilation_h = dil_h, p.dilation_w = dil_w;
  // Padding comes from the output size just computed, so the windows line up with the expected
  // output shape.
  p.pad_top = ops::window_pad_before(padding(pad), is.h, kh, stride_h, dil_h, oh);
  p.pad_left = ops::window_pad_before(padding(pad), is.w, kw, stride_w, dil_w, ow);
  p.act = act;
  // The closure keeps the slot pointers and reads ->data only when the step runs, so the depthwise
  // filter is used as stored and need not be constant.
  if (depthwise)
    return r.finish([=] {
      ops::depthwise_conv2d(in->data, is, filter->data, kh, kw, bias ? bias->data : nullptr, out->data, os, p);
    });
  // The regular convolution packs its weights once at set-up, so the filter and bias values must
  // already be fixed.
  r.require(filter->is_const && (!bias || bias->is_const), "filter and bias must be constant");
  // The shared pointer keeps the packed weights alive for every copy of the closure.
  auto weights = std::make_shared<const ops::ConvWeights>(
      ops::pack_conv_weights(filter->values.data(), out_c, kh, kw, is.c, bias ? bias->values.data() : nullptr));
  // The scratch pointer is dereferenced when the step runs, using the buffer in place at that
  // moment.
  float* const* scratch = r.scratch();
  return r.finish([=] { ops::conv2d(in->data, is, *weights, out->data, os, p, *scratch); },
                  ops::conv2d_scratch_size(is, kh, kw, os, p));
}

Step set_up_max_pool(OpReader& r) {
  r.expect_counts(1, 1, 1);
  const auto* o = r.options(r.op().builtin_options_as_Pool2DOptions());
  TensorSlot* in = r.input(0);
  TensorSlot* out = r.output(0);
  r.require(in->shape.size() == 4, "expects a 4-D input");
  const Shape4 is = r.shape4(in);
  const int kh = o->filter_height(), kw = o->filter_width();
  r.require(kh > 0 && kw > 0 && o->stride_h() > 0 && o->stride_w() > 0, "invalid window");
  const ops::Padding pad = padding(o->padding());
  // Pooling windows are not dilated.
  const int oh = ops::window_output_size(pad, is.h, kh, o->stride_h(), 1);
  const int ow = ops::window_output_size(pad, is.w, kw, o->stride_w(), 1);
  r.expect_shape(out, {is.n, oh, ow, is.c});
  ops::WindowParams p;
  p.stride_h = o->stride_h(), p.stride_w = o->stride_w();
  p.pad_top = ops::window_pad_before(pad, is.h, kh, p.stride_h, 1, oh);
  p.pad_left = ops::window_pad_before(pad, is.w, kw, p.stride_w, 1, ow);
  p.act = r.activation(o->fused_activation_function());
  const Shape4 os = r.shape4(out);
  return r.finish([=] { ops::max_pool2d(in->data, is, kh, kw, out->data, os, p); });
}

// MediaPipe's Convolution2DTransposeBias.
Step set_up_transpose_conv_bias(OpReader& r) {
  // All three inputs are required: input, filter and bias.
  r.expect_counts(3, 3, 1);
  TensorSlot* in = r.input(0);
  TensorSlot* filter = r.input(1);
  TensorSlot* bias = r.input(2);
  TensorSlot* out = r.output(0);
  const auto* bytes = r.op().custom_options();
  std::int32_t raw[TRANSPOSE_CONV_OPTION_WORDS];
  r.require(bytes && bytes->size() == sizeof raw, "malformed custom options");
  // The options are copied into aligned words rather than read through a cast of the byte buffer.
  std::memcpy(raw, bytes->data(), sizeof raw);
  const int stride_w = raw[1], stride_h = raw[2];
  r.require(raw[0] == 1 || raw[0] == 2, "unknown padding");
  r.require(stride_w > 0 && stride_h > 0, "invalid stride");
  r.require(in->shape.size() == 4 && filter->shape.size() == 4, "expects 4-D input and filter");
  const Shape4 is = r.shape4(in);
  const int co = filter->shape[0], kh = filter->shape[1], kw = filter->shape[2];
  r.require(filter->shape[3] == is.c && kh > 0 && kw > 0, "filter does not match the input");
  r.expect_elements(bias, std::size_t(co));
  const bool same = raw[0] == 1;
  // SAME trims the kernel overhang beyond the last stride. Example: is.h=16, stride 2, kh=4 gives
  // pad 4-1-1=2 and output height 2*15+4-2=32, which is 16*2.
  const int pad_h = same ? std::max(0, kh - (is.h - 1) % stride_h - 1) : 0;
  const int pad_w = same ? std::max(0, kw - (is.w - 1) % stride_w - 1) : 0;
  r.expect_shape(out, {is.n, stride_h * (is.h - 1) + kh - pad_h, stride_w * (is.w - 1) + kw - pad_w, co});
  ops::WindowParams p;
  p.stride_h = stride_h, p.stride_w = stride_w;
  // The smaller half of the trim comes from the top and left, the rest from the bottom and right.
  p.pad_top = pad_h / 2, p.pad_left = pad_w / 2;
  const Shape4 os = r.shape4(out);
  r.require(filter->is_const && bias->is_const, "filter and bias must be constant");
  auto weights = std::make_shared<const ops::ConvWeights>(
      ops::pack_transpose_conv_weights(filter->values.data(), co, kh, kw, is.c, bias->values.data()));
  float* const* scratch = r.scratch();
  return r.finish([=] { ops::transpose_conv2d_bias(in->data, is, *weights, out->data, os, p, *scratch); },
                  ops::transpose_conv2d_scratch_size(is, *weights));
}

}  // namespace

// Each entry names a builtin operator, or CUSTOM with its custom name, with a set-up function for
// any version.
std::vector<OperatorEntry> window_operators() {
  return {
      {fb::BuiltinOperator_CONV_2D, nullptr, ANY_VERSION, [](OpReader& r) { return set_up_conv(r, false); }},
      {fb::BuiltinOperator_DEPTHWISE_CONV_2D, nullptr, ANY_VERSION, [](OpReader& r) { return set_up_conv(r, true); }},
      {fb::BuiltinOperator_MAX_POOL_2D, nullptr, ANY_VERSION, set_up_max_pool},
      // Its kernel is a sliding window like the ones above, so it lives here
      // rather than with MediaPipe's other custom operators.
      {fb::BuiltinOperator_CUSTOM, "Convolution2DTransposeBias", ANY_VERSION, set_up_transpose_conv_bias},
  };
}

}  // namespace tessaly::nn
