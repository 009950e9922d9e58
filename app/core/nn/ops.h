#pragma once
// The runner's kernels: plain functions over float32 NHWC buffers whose
// shapes were checked when the model was prepared. None of them allocates;
// the ones that need working memory take it as an argument (sized by the
// matching *_scratch_size function). Large layers split their rows over
// OpenCV's thread pool.

#include <array>
#include <cstddef>
#include <vector>

namespace tessaly::nn::ops {

// A 4-D NHWC shape. Lower-rank tensors are right-aligned into it
// (a [468, 3] tensor is {1, 1, 468, 3}).
struct Shape4 {
  int n = 1, h = 1, w = 1, c = 1;
  std::size_t size() const { return std::size_t(n) * h * w * c; }
  bool operator==(const Shape4& o) const { return n == o.n && h == o.h && w == o.w && c == o.c; }
};
// Right-aligns a shape of rank <= 4 into four dimensions.
Shape4 to_shape4(const std::vector<int>& shape);

enum class Activation { None, Relu, ReluN1To1, Relu6 };
void apply_activation(float* data, std::size_t count, Activation act);

enum class Padding { Same, Valid };
// Output extent of a window of `kernel` taps `dilation` apart moved by
// `stride` over `in` samples.
int window_output_size(Padding padding, int in, int kernel, int stride, int dilation);
// Samples added before the first one (TensorFlow's SAME puts the odd one after).
int window_pad_before(Padding padding, int in, int kernel, int stride, int dilation, int out);

struct WindowParams {
  int stride_h = 1, stride_w = 1;
  int dilation_h = 1, dilation_w = 1;
  int pad_top = 0, pad_left = 0;
  Activation act = Activation::None;
};

// Convolution weights laid out for the matrix product, prepared once.
struct ConvWeights {
  int out_channels = 0, kh = 1, kw = 1, in_channels = 0;
  std::vector<float> panels, bias;
};
// filter is [O, KH, KW, I], bias [O] (may be null).
ConvWeights pack_conv_weights(const float* filter, int out_channels, int kh, int kw, int in_channels,
                              const float* bias);

std::size_t conv2d_scratch_size(Shape4 in, int kh, int kw, Shape4 out, const WindowParams& p);
void conv2d(const float* in, Shape4 is, const ConvWeights& w, float* out, Shape4 os, const WindowParams& p,
            float* scratch);

// Depthwise convolution with depth multiplier 1; filter is [1, KH, KW, C],
// at most MAX_DEPTHWISE_TAPS taps.
constexpr int MAX_DEPTHWISE_TAPS = 64;
void depthwise_conv2d(const float* in, Shape4 is, const float* filter, int kh, int kw, const float* bias, float* out,
                      Shape4 os, const WindowParams& p);

// Transposed convolution plus bias (MediaPipe's Convolution2DTransposeBias):
// each input pixel adds its products with the [O, KH, KW, I] filter to the
// output window at (y * stride - pad_top, x * stride - pad_left).
ConvWeights pack_transpose_conv_weights(const float* filter, int out_channels, int kh, int kw, int in_channels,
                                        const float* bias);
std::size_t transpose_conv2d_scratch_size(Shape4 in, const ConvWeights& w);
void transpose_conv2d_bias(const float* in, Shape4 is, const ConvWeights& w, float* out, Shape4 os,
                           const WindowParams& p, float* scratch);

// Max pooling; taps outside the input are ignored.
void max_pool2d(const float* in, Shape4 is, int kh, int kw, float* out, Shape4 os, const WindowParams& p);

// Element-wise a op b with NumPy-style broadcasting of the two shapes to `os`.
enum class BinaryOp { Add = 0, Mul = 1, Prelu = 2 /* a >= 0 ? a : a * b */ };
void binary(BinaryOp op, const float* a, Shape4 as, const float* b, Shape4 bs, float* out, Shape4 os, Activation act);

enum class UnaryOp { Relu, HardSwish, Logistic };
void unary(UnaryOp op, const float* in, float* out, std::size_t count);

// Mean over the axes flagged in `reduce` (NHWC order); `os` has those axes as 1.
void mean(const float* in, Shape4 is, std::array<bool, 4> reduce, float* out);

// Zero padding: pads[axis] = {before, after}.
void pad(const float* in, Shape4 is, const std::array<std::array<int, 2>, 4>& pads, float* out, Shape4 os);

// Concatenation along NHWC axis `axis` (0..3).
void concatenation(const std::vector<const float*>& ins, const std::vector<Shape4>& shapes, int axis, float* out,
                   Shape4 os);

// Strided slice with resolved start and step per NHWC axis; `os` holds the
// element counts taken along each axis.
void strided_slice(const float* in, Shape4 is, std::array<int, 4> start, std::array<int, 4> step, float* out,
                   Shape4 os);

void resize_bilinear(const float* in, Shape4 is, float* out, Shape4 os, bool align_corners, bool half_pixel_centers);

// ---- MediaPipe's custom operators (version 2 of each).

struct LandmarksToMatrixParams {
  std::vector<int> subset;  // landmark indices whose rotated bounding box is taken
  int left_rotation_idx = 0, right_rotation_idx = 0;
  float target_rotation_radians = 0.f;
  int output_height = 1, output_width = 1;
  float scale_x = 1.f, scale_y = 1.f;
};
// landmarks: [count, 3] (x, y, z); writes a row-major 4x4 matrix mapping
// output-grid coordinates to landmark coordinates.
void landmarks_to_transform_matrix(const float* landmarks, int count, const LandmarksToMatrixParams& p, float* matrix);

// Samples `in` at the points the 4x4 matrix maps each output pixel to
// (pixel-centre corrected); points outside the input give 0.
void transform_tensor_bilinear(const float* in, Shape4 is, const float* matrix, float* out, Shape4 os);

// Applies the 4x4 matrix's affine part to `count` points of `dims` (2 or 3)
// values each; a third value is copied.
void transform_landmarks(const float* in, int count, int dims, const float* matrix, float* out);

}  // namespace tessaly::nn::ops
