#pragma once
// Inner loops of the convolutions, built twice (AVX2 and baseline) and
// picked at run time by the processor's abilities.

#include <cstddef>
#include <vector>

namespace tessaly::nn::simd {

// Columns per weight panel of the matrix product.
constexpr int PANEL = 16;

// Lays out weights [cols, depth] (row-major) as column panels of PANEL,
// zero-filled past `cols`: panel p holds w[p * PANEL + j][k] at k * PANEL + j.
std::vector<float> pack_panels(const float* w, int cols, int depth);
// Bias (or zeros when null) padded to whole panels.
std::vector<float> pack_bias(const float* bias, int cols);

// c[rows, cols] = a[rows, depth] * w^T + bias, a and c row-major.
void gemm_bias(const float* a, int rows, int depth, const float* panels, const float* bias, int cols, float* c);

// out[c] = bias[c] + sum over taps t of in[t][c] * w[t][c], for `channels`
// values (bias may be null).
void depthwise_pixel(const float* const* in, const float* const* w, int taps, const float* bias, int channels,
                     float* out);

// out[i] = a[i] op b[i % period] over `count` values (count a multiple of
// period): 0 adds, 1 multiplies, 2 is PReLU (a >= 0 ? a : a * b).
void repeated_binary(int op, const float* a, const float* b, std::size_t period, float* out, std::size_t count);

}  // namespace tessaly::nn::simd
