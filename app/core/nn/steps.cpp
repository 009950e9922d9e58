// One prepared step per operator: options read, shapes checked against the
// file's own output shapes, kernel bound to its tensors.

#include "app/core/nn/graph.h"
#include "app/core/nn/ops.h"

#include <flatbuffers/flexbuffers.h>

#include <memory>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tessaly::nn {

using ops::Shape4;

// An empty shape (a scalar) counts as one element.
std::size_t TensorSlot::elements() const {
  std::size_t n = 1;
  for (int d : shape) n *= std::size_t(d);
  return n;
}

std::string operator_name(const fb::OperatorCode& code) {
  // A file may fill only one of the two code fields, leaving the other at 0; the larger of the two
  // is taken as the operator's code.
  const int builtin = std::max<int>(code.deprecated_builtin_code(), code.builtin_code());
  if (builtin == fb::BuiltinOperator_CUSTOM)
    return code.custom_code() ? code.custom_code()->str() : std::string("CUSTOM");
  if (builtin >= fb::BuiltinOperator_MIN && builtin <= fb::BuiltinOperator_MAX)
    return fb::EnumNameBuiltinOperator(fb::BuiltinOperator(builtin));
  return "builtin operator " + std::to_string(builtin);
}

namespace {

std::string shape_text(const std::vector<int>& s) {
  std::string t = "[";
  // Example: {1, 16, 16, 3} becomes "[1,16,16,3]".
  for (std::size_t i = 0; i < s.size(); ++i) t += (i ? "," : "") + std::to_string(s[i]);
  return t + "]";
}

std::vector<int> dims_of(Shape4 s) {
  return {s.n, s.h, s.w, s.c};
}

// Reads one operator's inputs, outputs and options, with every access checked.
class OpReader {
 public:
  // Holds a reference to the tensor table, so it must not outlive it. Every message is prefixed
  // with `what`.
  OpReader(const fb::Operator& op, std::string what, std::vector<TensorSlot>& tensors)
      : op_(op), what_(std::move(what)), tensors_(tensors) {}

  [[noreturn]] void fail(const std::string& message) const { throw std::runtime_error(what_ + ": " + message); }
  void require(bool ok, const std::string& message) const {
    if (!ok) fail(message);
  }

  // A missing list counts as zero entries.
  int input_count() const { return op_.inputs() ? int(op_.inputs()->size()) : 0; }
  int output_count() const { return op_.outputs() ? int(op_.outputs()->size()) : 0; }
  void expect_counts(int min_inputs, int max_inputs, int outputs) const {
    require(input_count() >= min_inputs && input_count() <= max_inputs, "unexpected number of inputs");
    require(output_count() == outputs, "unexpected number of outputs");
  }
  // A negative tensor index marks an omitted optional input.
  bool has_input(int i) const { return i < input_count() && op_.inputs()->Get(i) >= 0; }
  int input_index(int i) const { return index(op_.inputs(), i); }
  int output_index(int i) const { return index(op_.outputs(), i); }

  // A float tensor read by the step.
  TensorSlot* input(int i) {
    // Also records the tensor in reads_, which finish copies into the step.
    TensorSlot* t = &tensors_[input_index(i)];
    require(t->type == fb::TensorType_FLOAT32, "input " + std::to_string(i) + " is not float32");
    reads_.push_back(input_index(i));
    return t;
  }
  // An integer constant of the operator (paddings, sizes, axes ...).
  const std::vector<std::int64_t>& ints(int i) const {
    // Returns the slot's parsed integers; only constant INT32 or INT64 tensors are accepted.
    const TensorSlot& t = tensors_[input_index(i)];
    require(t.is_const && (t.type == fb::TensorType_INT32 || t.type == fb::TensorType_INT64),
            "input " + std::to_string(i) + " must be a constant integer tensor");
    return t.ints;
  }
  TensorSlot* output(int i) {
    TensorSlot* t = &tensors_[output_index(i)];
    require(t->type == fb::TensorType_FLOAT32, "output is not float32");
    require(!t->is_const, "output is a constant");
    // Recorded in writes_ for the step.
    writes_.push_back(output_index(i));
    return t;
  }

  Shape4 shape4(const TensorSlot* t) const {
    // Ranks above 4 are rejected before conversion to the right-aligned four-axis form that every
    // kernel here works on.
    require(t->shape.size() <= 4, "tensors of rank above 4 are not supported");
    return ops::to_shape4(t->shape);
  }
  // The output must have exactly the shape the operator produces.
  void expect_shape(const TensorSlot* out, const std::vector<int>& shape) const {
    // Compares rank and every dimension against the declared output shape, so a file whose output
    // shape disagrees with the operator fails at build time instead of when the step runs.
    require(out->shape == shape, "output shape " + shape_text(out->shape) + " should be " + shape_text(shape));
  }
  void expect_elements(const TensorSlot* t, std::size_t count) const {
    require(t->elements() == count, "tensor " + t->name + " has the wrong size");
  }

  ops::Activation activation(fb::ActivationFunctionType a) const {
    switch (a) {
      case fb::ActivationFunctionType_NONE:
        return ops::Activation::None;
      case fb::ActivationFunctionType_RELU:
        return ops::Activation::Relu;
      case fb::ActivationFunctionType_RELU_N1_TO_1:
        return ops::Activation::ReluN1To1;
      case fb::ActivationFunctionType_RELU6:
        return ops::Activation::Relu6;
      default:
        // fail never returns, so no value is needed after the switch.
        fail("unsupported fused activation");
    }
  }
  template <class T>
  const T* options(const T* o) const {
    // The builtin_options_as_ accessors return null when the options hold another type or are
    // absent.
    require(o != nullptr, "missing options");
    return o;
  }

  Step finish(std::function<void()> run, std::size_t scratch = 0) {
    // Packs the run function with the tensors it reads and writes and the scratch size it needs.
    return Step{std::move(run), reads_, writes_, scratch};
  }

  const fb::Operator& op() const { return op_; }

 private:
  int index(const flatbuffers::Vector<int32_t>* list, int i) const {
    // Both the list position and the tensor index are bounds-checked before use.
    require(list && i < int(list->size()), "missing tensor");
    const int t = list->Get(i);
    require(t >= 0 && t < int(tensors_.size()), "tensor index out of range");
    return t;
  }

  const fb::Operator& op_;
  std::string what_;
  std::vector<TensorSlot>& tensors_;
  std::vector<int> reads_, writes_;
};

ops::Padding padding(fb::Padding p) {
  // Every padding other than VALID is treated as SAME.
  return p == fb::Padding_VALID ? ops::Padding::Valid : ops::Padding::Same;
}

// scratch is a pointer to the shared buffer pointer, and the step dereferences it only when it
// runs. The buffer may therefore be allocated or replaced after the step is built.
Step conv_like(OpReader& r, bool depthwise, float* const* scratch) {
  r.expect_counts(2, 3, 1);
  TensorSlot* in = r.input(0);
  TensorSlot* filter = r.input(1);
  TensorSlot* bias = r.has_input(2) ? r.input(2) : nullptr;
  TensorSlot* out = r.output(0);
  r.require(in->shape.size() == 4 && filter->shape.size() == 4, "expects 4-D input and filter");
  const Shape4 is = r.shape4(in);
  // The filter layout is [out, kh, kw, in] for convolution and [1, kh, kw, channels] for the
  // depthwise case.
  const int kh = filter->shape[1], kw = filter->shape[2];
  int out_c = 0, stride_h, stride_w, dil_h, dil_w;
  fb::Padding pad;
  ops::Activation act;
  if (depthwise) {
    const auto* o = r.options(r.op().builtin_options_as_DepthwiseConv2DOptions());
    // A depth multiplier other than 1 would make the filter's last axis differ from the input's
    // channels, which is rejected here.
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
  // Zero or negative strides, dilations and kernel sizes are rejected before they reach the window
  // arithmetic.
  r.require(kh > 0 && kw > 0 && stride_h > 0 && stride_w > 0 && dil_h > 0 && dil_w > 0, "invalid window");
  // A present bias must hold exactly one value per output channel.
  if (bias) r.expect_elements(bias, std::size_t(out_c));
  const int oh = ops::window_output_size(padding(pad), is.h, kh, stride_h, dil_h);
  const int ow = ops::window_output_size(padding(pad), is.w, kw, stride_w, dil_w);
  // The declared output must match the shape computed from padding, stride and dilation.
  r.expect_shape(out, {is.n, oh, ow, out_c});
  const Shape4 os = r.shape4(out);
  ops::WindowParams p;
  p.stride_h = stride_h, p.stride_w = stride_w, p.dilation_h = dil_h, p.dilation_w = dil_w;
  p.pad_top = ops::window_pad_before(padding(pad), is.h, kh, stride_h, dil_h, oh);
  p.pad_left = ops::window_pad_before(padding(pad), is.w, kw, stride_w, dil_w, ow);
  p.act = act;
  // The depthwise kernel reads the filter's data at run time, so only the plain convolution below
  // needs a constant filter.
  if (depthwise)
    return r.finish([=] {
      ops::depthwise_conv2d(in->data, is, filter->data, kh, kw, bias ? bias->data : nullptr, out->data, os, p);
    });
  r.require(filter->is_const && (!bias || bias->is_const), "filter and bias must be constant");
  // Weights are packed once at build time. The shared_ptr lets the copyable run function share
  // them, and packing needs constant filter and bias values.
  auto weights = std::make_shared<const ops::ConvWeights>(
      ops::pack_conv_weights(filter->values.data(), out_c, kh, kw, is.c, bias ? bias->values.data() : nullptr));
  return r.finish([=] { ops::conv2d(in->data, is, *weights, out->data, os, p, *scratch); },
                  ops::conv2d_scratch_size(is, kh, kw, os, p));
}

Step max_pool(OpReader& r) {
  r.expect_counts(1, 1, 1);
  const auto* o = r.options(r.op().builtin_options_as_Pool2DOptions());
  TensorSlot* in = r.input(0);
  TensorSlot* out = r.output(0);
  r.require(in->shape.size() == 4, "expects a 4-D input");
  const Shape4 is = r.shape4(in);
  const int kh = o->filter_height(), kw = o->filter_width();
  r.require(kh > 0 && kw > 0 && o->stride_h() > 0 && o->stride_w() > 0, "invalid window");
  const ops::Padding pad = padding(o->padding());
  // Pooling has no dilation, hence 1.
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

Step binary(OpReader& r, ops::BinaryOp kind) {
  r.expect_counts(2, 2, 1);
  TensorSlot* a = r.input(0);
  TensorSlot* b = r.input(1);
  TensorSlot* out = r.output(0);
  ops::Activation act = ops::Activation::None;
  // Only ADD and MUL carry a fused activation; PRELU keeps None.
  if (kind == ops::BinaryOp::Add)
    act = r.activation(r.options(r.op().builtin_options_as_AddOptions())->fused_activation_function());
  else if (kind == ops::BinaryOp::Mul)
    act = r.activation(r.options(r.op().builtin_options_as_MulOptions())->fused_activation_function());
  const Shape4 as = r.shape4(a), bs = r.shape4(b);
  const std::vector<int> ad = dims_of(as), bd = dims_of(bs);
  std::vector<int> od(4);
  // Broadcasting works axis by axis on the four-axis forms. Example: [1,16,16,8] with [1,1,1,8]
  // gives [1,16,16,8].
  for (int i = 0; i < 4; ++i) {
    r.require(ad[i] == bd[i] || ad[i] == 1 || bd[i] == 1, "shapes do not broadcast");
    od[i] = std::max(ad[i], bd[i]);
  }
  const Shape4 os = r.shape4(out);
  r.require(dims_of(os) == od, "output shape does not match the broadcast shape");
  return r.finish([=] { ops::binary(kind, a->data, as, b->data, bs, out->data, os, act); });
}

Step unary(OpReader& r, ops::UnaryOp kind) {
  r.expect_counts(1, 1, 1);
  TensorSlot* in = r.input(0);
  TensorSlot* out = r.output(0);
  // Elementwise, so the output shape must equal the input's.
  r.expect_shape(out, in->shape);
  const std::size_t n = in->elements();
  return r.finish([=] { ops::unary(kind, in->data, out->data, n); });
}

Step reshape(OpReader& r) {
  r.expect_counts(1, 2, 1);
  TensorSlot* in = r.input(0);
  TensorSlot* out = r.output(0);
  // The optional shape input is not read; only the element count is checked, and the step copies
  // the data as is.
  r.expect_elements(out, in->elements());
  const std::size_t bytes = in->elements() * sizeof(float);
  return r.finish([=] { std::memcpy(out->data, in->data, bytes); });
}

// Axis of a rank-`rank` tensor in its right-aligned 4-D form.
int axis4(OpReader& r, std::int64_t axis, int rank) {
  if (axis < 0) axis += rank;
  r.require(axis >= 0 && axis < rank, "axis out of range");
  return int(axis) + 4 - rank;
}

Step mean(OpReader& r) {
  r.expect_counts(2, 2, 1);
  TensorSlot* in = r.input(0);
  TensorSlot* out = r.output(0);
  const int rank = int(in->shape.size());
  const Shape4 is = r.shape4(in);
  std::array<bool, 4> reduce{};
  // A repeated axis just sets the same flag twice.
  for (std::int64_t a : r.ints(1)) reduce[axis4(r, a, rank)] = true;
  std::vector<int> kept;
  std::size_t count = 1;
  const std::vector<int> d = dims_of(is);
  for (int i = 0; i < 4; ++i)
    if (!reduce[i]) count *= d[i];
  // Only the element count is checked, so outputs that keep the reduced axes as 1 and outputs that
  // drop them both fit.
  r.expect_elements(out, count);
  return r.finish([=] { ops::mean(in->data, is, reduce, out->data); });
}

Step pad(OpReader& r) {
  r.expect_counts(2, 2, 1);
  TensorSlot* in = r.input(0);
  TensorSlot* out = r.output(0);
  const int rank = int(in->shape.size());
  // The paddings come as [before, after] per axis. Example: [1,4,4,3] with [0,0,1,1,1,1,0,0] gives
  // [1,6,6,3].
  const auto& p = r.ints(1);
  r.require(p.size() == std::size_t(rank) * 2 && rank <= 4, "paddings do not match the input");
  std::array<std::array<int, 2>, 4> pads{};
  std::vector<int> expected = in->shape;
  for (int i = 0; i < rank; ++i) {
    // Each pad is bounded below 2^20 before it is narrowed to int.
    r.require(p[2 * i] >= 0 && p[2 * i + 1] >= 0 && p[2 * i] < (1 << 20) && p[2 * i + 1] < (1 << 20),
              "invalid padding");
    pads[i + 4 - rank] = {int(p[2 * i]), int(p[2 * i + 1])};
    expected[i] += int(p[2 * i] + p[2 * i + 1]);
  }
  r.expect_shape(out, expected);
  const Shape4 is = r.shape4(in), os = r.shape4(out);
  return r.finish([=] { ops::pad(in->data, is, pads, out->data, os); });
}

Step concatenation(OpReader& r) {
  // Any number of inputs from 1 to 65536.
  r.expect_counts(1, 1 << 16, 1);
  const auto* o = r.options(r.op().builtin_options_as_ConcatenationOptions());
  TensorSlot* out = r.output(0);
  const int rank = int(out->shape.size());
  // The axis is taken relative to the output's rank; every input must have that rank.
  const int axis = axis4(r, o->axis(), rank);
  const ops::Activation act = r.activation(o->fused_activation_function());
  std::vector<TensorSlot*> ins;
  std::vector<Shape4> shapes;
  std::vector<int> expected;
  for (int i = 0; i < r.input_count(); ++i) {
    TensorSlot* t = r.input(i);
    r.require(t->shape.size() == std::size_t(rank), "inputs differ in rank");
    std::vector<int> d = dims_of(r.shape4(t));
    if (expected.empty()) {
      expected = d;
    } else {
      for (int k = 0; k < 4; ++k) r.require(k == axis || d[k] == expected[k], "inputs differ off the axis");
      // Off-axis dimensions must agree, and the axis lengths add up.
      expected[axis] += d[axis];
    }
    ins.push_back(t);
    shapes.push_back(r.shape4(t));
  }
  const Shape4 os = r.shape4(out);
  r.require(dims_of(os) == expected, "output shape does not match the inputs");
  // Each input's data pointer is read each time the step runs, not when it is built. The fused
  // activation is applied to the whole output afterwards.
  return r.finish([=, data = std::vector<const float*>(ins.size())]() mutable {
    for (std::size_t i = 0; i < ins.size(); ++i) data[i] = ins[i]->data;
    ops::concatenation(data, shapes, axis, out->data, os);
    ops::apply_activation(out->data, os.size(), act);
  });
}

Step resize_bilinear(OpReader& r) {
  r.expect_counts(2, 2, 1);
  const auto* o = r.options(r.op().builtin_options_as_ResizeBilinearOptions());
  TensorSlot* in = r.input(0);
  TensorSlot* out = r.output(0);
  r.require(in->shape.size() == 4, "expects a 4-D input");
  // The size is [height, width], each between 1 and 65535.
  const auto& size = r.ints(1);
  r.require(size.size() == 2 && size[0] > 0 && size[1] > 0 && size[0] < (1 << 16) && size[1] < (1 << 16),
            "invalid size");
  const Shape4 is = r.shape4(in);
  r.expect_shape(out, {is.n, int(size[0]), int(size[1]), is.c});
  const Shape4 os = r.shape4(out);
  const bool align = o->align_corners(), half = o->half_pixel_centers();
  return r.finish([=] { ops::resize_bilinear(in->data, is, out->data, os, align, half); });
}

Step strided_slice(OpReader& r) {
  r.expect_counts(4, 4, 1);
  const auto* o = r.options(r.op().builtin_options_as_StridedSliceOptions());
  // Only begin, end and shrink masks are handled; ellipsis and new-axis masks are rejected.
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
      // A masked begin or end takes the full extent for the stride's direction.
      if (masked) return is_begin ? (s > 0 ? 0 : dim - 1) : (s > 0 ? dim : -1);
      if (v < 0) v += dim;
      // Clamping keeps negative-stride ends at -1, meaning "before index 0".
      return s > 0 ? std::clamp<std::int64_t>(v, 0, dim) : std::clamp<std::int64_t>(v, -1, dim - 1);
    };
    const bool shrink = (o->shrink_axis_mask() >> i) & 1;
    std::int64_t b = resolve(begin[i], (o->begin_mask() >> i) & 1, true);
    // With offset set, end is a length counted from the raw begin.
    std::int64_t e = o->offset() ? begin[i] + end[i] : end[i];
    e = resolve(e, (o->end_mask() >> i) & 1, false);
    if (shrink) {
      b = begin[i] < 0 ? begin[i] + dim : begin[i];
      r.require(b >= 0 && b < dim, "shrunk index out of range");
      // A shrunk axis takes exactly one element and is left out of the expected output shape.
      e = b + (s > 0 ? 1 : -1);
    }
    // Ceiling division of the span by the stride. Examples with dim 10: begin -3, end masked and
    // stride 1 give b 7, e 10, n 3. Both masked with stride -1 give b 9, e -1, n 10.
    const std::int64_t n = s > 0 ? (e - b + s - 1) / s : (b - e - s - 1) / -s;
    const int k = i + 4 - rank;
    start[k] = int(b);
    step[k] = int(s);
    count[k] = int(std::max<std::int64_t>(n, 0));
    if (!shrink) expected.push_back(count[k]);
  }
  r.expect_shape(out, expected);
  const Shape4 is = r.shape4(in);
  // The output is described by the counts on all four axes, so shrunk axes are still present as 1.
  const Shape4 os{count[0], count[1], count[2], count[3]};
  return r.finish([=] { ops::strided_slice(in->data, is, start, step, out->data, os); });
}

// ---- MediaPipe's custom operators.

flexbuffers::Map custom_map(OpReader& r) {
  const auto* bytes = r.op().custom_options();
  r.require(bytes && bytes->size() > 0, "missing custom options");
  // The flexbuffer is verified before any field is read.
  r.require(flexbuffers::VerifyBuffer(bytes->data(), bytes->size()), "malformed custom options");
  const auto root = flexbuffers::GetRoot(bytes->data(), bytes->size());
  r.require(root.IsMap(), "malformed custom options");
  return root.AsMap();
}

Step transpose_conv_bias(OpReader& r, float* const* scratch) {
  r.expect_counts(3, 3, 1);
  TensorSlot* in = r.input(0);
  TensorSlot* filter = r.input(1);
  TensorSlot* bias = r.input(2);
  TensorSlot* out = r.output(0);
  // The options are a raw byte record, not a flexbuffer.
  const auto* bytes = r.op().custom_options();
  // A raw {padding, stride_w, stride_h} record of 32-bit integers.
  r.require(bytes && bytes->size() == 12, "malformed custom options");
  std::int32_t raw[3];
  // Copying into an int32 array avoids reading through a possibly unaligned pointer.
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
  // Output-size arithmetic. Example with SAME padding, height 8, stride 2 and kernel 4: pad =
  // max(0, 4 - 1 - 1) = 2 and output height = 2 * 7 + 4 - 2 = 16. Half the pad goes on top.
  const int pad_h = same ? std::max(0, kh - (is.h - 1) % stride_h - 1) : 0;
  const int pad_w = same ? std::max(0, kw - (is.w - 1) % stride_w - 1) : 0;
  r.expect_shape(out, {is.n, stride_h * (is.h - 1) + kh - pad_h, stride_w * (is.w - 1) + kw - pad_w, co});
  ops::WindowParams p;
  p.stride_h = stride_h, p.stride_w = stride_w;
  p.pad_top = pad_h / 2, p.pad_left = pad_w / 2;
  const Shape4 os = r.shape4(out);
  r.require(filter->is_const && bias->is_const, "filter and bias must be constant");
  auto weights = std::make_shared<const ops::ConvWeights>(
      ops::pack_transpose_conv_weights(filter->values.data(), co, kh, kw, is.c, bias->values.data()));
  return r.finish([=] { ops::transpose_conv2d_bias(in->data, is, *weights, out->data, os, p, *scratch); },
                  ops::transpose_conv2d_scratch_size(is, *weights));
}

Step landmarks_to_transform_matrix(OpReader& r) {
  r.expect_counts(1, 1, 1);
  TensorSlot* in = r.input(0);
  TensorSlot* out = r.output(0);
  r.require(!in->shape.empty() && in->shape.back() == 3, "expects landmarks of three values");
  // The number of landmarks, each of three values.
  const int count = int(in->elements() / 3);
  // The output is a 4 x 4 matrix.
  r.expect_elements(out, 16);
  const auto m = custom_map(r);
  ops::LandmarksToMatrixParams p;
  const auto indices = m["subset_idxs"];
  // subset_idxs may be stored as a typed or an untyped vector; both are read the same way.
  if (indices.IsTypedVector()) {
    const auto v = indices.AsTypedVector();
    for (std::size_t i = 0; i < v.size(); ++i) p.subset.push_back(v[i].AsInt32());
  } else {
    const auto v = indices.AsVector();
    for (std::size_t i = 0; i < v.size(); ++i) p.subset.push_back(v[i].AsInt32());
  }
  p.left_rotation_idx = m["left_rotation_idx"].AsInt32();
  p.right_rotation_idx = m["right_rotation_idx"].AsInt32();
  p.target_rotation_radians = m["target_rotation_radians"].AsFloat();
  p.output_height = m["output_height"].AsInt32();
  p.output_width = m["output_width"].AsInt32();
  p.scale_x = m["scale_x"].AsFloat();
  p.scale_y = m["scale_y"].AsFloat();
  auto valid = [&](int i) { return i >= 0 && i < count; };
  // Every index the kernel will use is checked against the landmark count here, at build time.
  r.require(!p.subset.empty() && std::all_of(p.subset.begin(), p.subset.end(), valid) && valid(p.left_rotation_idx) &&
                valid(p.right_rotation_idx),
            "landmark index out of range");
  r.require(p.output_height > 0 && p.output_width > 0 && p.scale_x > 0 && p.scale_y > 0,
            "invalid output size or scale");
  return r.finish([=] { ops::landmarks_to_transform_matrix(in->data, count, p, out->data); });
}

Step transform_tensor_bilinear(OpReader& r) {
  r.expect_counts(2, 2, 1);
  TensorSlot* in = r.input(0);
  TensorSlot* matrix = r.input(1);
  TensorSlot* out = r.output(0);
  r.require(in->shape.size() == 4 && in->shape[0] == 1, "expects one 4-D input");
  // The matrix is an ordinary input read at run time, so an earlier step may produce it; only its
  // 16 elements are checked.
  r.expect_elements(matrix, 16);
  const auto m = custom_map(r);
  const int oh = m["output_height"].AsInt32(), ow = m["output_width"].AsInt32();
  r.require(oh > 0 && ow > 0, "invalid output size");
  const Shape4 is = r.shape4(in);
  r.expect_shape(out, {1, oh, ow, is.c});
  const Shape4 os = r.shape4(out);
  return r.finish([=] { ops::transform_tensor_bilinear(in->data, is, matrix->data, out->data, os); });
}

Step transform_landmarks(OpReader& r) {
  r.expect_counts(2, 2, 1);
  TensorSlot* in = r.input(0);
  TensorSlot* matrix = r.input(1);
  TensorSlot* out = r.output(0);
  r.require(!in->shape.empty() && (in->shape.back() == 2 || in->shape.back() == 3),
            "expects landmarks of two or three values");
  r.expect_elements(matrix, 16);
  r.expect_shape(out, in->shape);
  const int dims = in->shape.back();
  // A landmark holds two or three values; count is the number of landmarks.
  const int count = int(in->elements() / dims);
  return r.finish([=] { ops::transform_landmarks(in->data, count, dims, matrix->data, out->data); });
}

}  // namespace

Step build_step(const fb::Operator& op, const fb::OperatorCode& code, int op_index, std::vector<TensorSlot>& tensors,
                float* const* scratch) {
  const std::string name = operator_name(code);
  // Every error from the step builders names the operator's position and name.
  OpReader r(op, "operator " + std::to_string(op_index) + " (" + name + ")", tensors);
  const int builtin = std::max<int>(code.deprecated_builtin_code(), code.builtin_code());
  // Builtin operators go by code. CUSTOM falls through to the name checks, and any other code
  // throws.
  switch (builtin) {
    case fb::BuiltinOperator_CONV_2D:
      return conv_like(r, false, scratch);
    case fb::BuiltinOperator_DEPTHWISE_CONV_2D:
      return conv_like(r, true, scratch);
    case fb::BuiltinOperator_MAX_POOL_2D:
      return max_pool(r);
    case fb::BuiltinOperator_ADD:
      return binary(r, ops::BinaryOp::Add);
    case fb::BuiltinOperator_MUL:
      return binary(r, ops::BinaryOp::Mul);
    case fb::BuiltinOperator_PRELU:
      return binary(r, ops::BinaryOp::Prelu);
    case fb::BuiltinOperator_RELU:
      return unary(r, ops::UnaryOp::Relu);
    case fb::BuiltinOperator_HARD_SWISH:
      return unary(r, ops::UnaryOp::HardSwish);
    case fb::BuiltinOperator_LOGISTIC:
      return unary(r, ops::UnaryOp::Logistic);
    case fb::BuiltinOperator_RESHAPE:
      return reshape(r);
    case fb::BuiltinOperator_MEAN:
      return mean(r);
    case fb::BuiltinOperator_PAD:
      return pad(r);
    case fb::BuiltinOperator_CONCATENATION:
      return concatenation(r);
    case fb::BuiltinOperator_RESIZE_BILINEAR:
      return resize_bilinear(r);
    case fb::BuiltinOperator_STRIDED_SLICE:
      return strided_slice(r);
    case fb::BuiltinOperator_CUSTOM:
      break;
    default:
      throw std::runtime_error("unsupported operator " + name);
  }
  const int version = code.version();
  // The transposed convolution is accepted at any version; the other three custom operators only
  // at version 2.
  if (name == "Convolution2DTransposeBias") return transpose_conv_bias(r, scratch);
  if (name == "Landmarks2TransformMatrix" && version == 2) return landmarks_to_transform_matrix(r);
  if (name == "TransformTensorBilinear" && version == 2) return transform_tensor_bilinear(r);
  if (name == "TransformLandmarks" && version == 2) return transform_landmarks(r);
  throw std::runtime_error("unsupported operator " + name + " version " + std::to_string(version));
}

}  // namespace tessaly::nn
