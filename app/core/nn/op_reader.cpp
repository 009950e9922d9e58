// Checked access to one operator's tensors and options for its set-up.

#include "app/core/nn/op_reader.h"

#include <stdexcept>

namespace tessaly::nn {

std::string shape_text(const std::vector<int>& s) {
  std::string t = "[";
  // Comma only between entries: {1,128,128,3} gives "[1,128,128,3]", an empty shape gives "[]".
  for (std::size_t i = 0; i < s.size(); ++i) t += (i ? "," : "") + std::to_string(s[i]);
  return t + "]";
}

std::vector<int> dims_of(ops::Shape4 s) {
  return {s.n, s.h, s.w, s.c};
}

void OpReader::fail(const std::string& message) const {
  // Every failure carries the operator's description, e.g. "operator 5 (CONV_2D): input 0 is not
  // float32".
  throw std::runtime_error(what_ + ": " + message);
}

void OpReader::expect_counts(int min_inputs, int max_inputs, int outputs) const {
  // Input count is an inclusive range so optional trailing inputs can be absent; the output count
  // must match exactly.
  require(input_count() >= min_inputs && input_count() <= max_inputs, "unexpected number of inputs");
  require(output_count() == outputs, "unexpected number of outputs");
}

TensorSlot* OpReader::input(int i) {
  TensorSlot* t = &tensors_[input_index(i)];
  require(t->type == fb::TensorType_FLOAT32, "input " + std::to_string(i) + " is not float32");
  // Each read is recorded in call order and handed to the Step by finish; reading one input twice
  // records it twice.
  reads_.push_back(input_index(i));
  return t;
}

const std::vector<std::int64_t>& OpReader::ints(int i) const {
  const TensorSlot& t = tensors_[input_index(i)];
  // The values are needed at set-up, so only constant int32 or int64 tensors are accepted.
  require(t.is_const && (t.type == fb::TensorType_INT32 || t.type == fb::TensorType_INT64),
          "input " + std::to_string(i) + " must be a constant integer tensor");
  return t.ints;
}

TensorSlot* OpReader::output(int i) {
  TensorSlot* t = &tensors_[output_index(i)];
  require(t->type == fb::TensorType_FLOAT32, "output is not float32");
  // Writing a constant would overwrite weights, so constant outputs are refused; the index goes to
  // writes_.
  require(!t->is_const, "output is a constant");
  writes_.push_back(output_index(i));
  return t;
}

ops::Shape4 OpReader::shape4(const TensorSlot* t) const {
  // Rank is checked here because to_shape4 only right-aligns up to four dimensions.
  require(t->shape.size() <= 4, "tensors of rank above 4 are not supported");
  return ops::to_shape4(t->shape);
}

void OpReader::expect_shape(const TensorSlot* out, const std::vector<int>& shape) const {
  // Plain vector equality: [468,3] does not match [1,1,468,3].
  require(out->shape == shape, "output shape " + shape_text(out->shape) + " should be " + shape_text(shape));
}

void OpReader::expect_elements(const TensorSlot* t, std::size_t count) const {
  require(t->elements() == count, "tensor " + t->name + " has the wrong size");
}

ops::Activation OpReader::activation(fb::ActivationFunctionType a) const {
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

int OpReader::index(const flatbuffers::Vector<int32_t>* list, int i) const {
  // A null list or an index past its end fails; an absent optional input (index -1) fails the
  // range check, so callers test has_input first.
  require(list && i < int(list->size()), "missing tensor");
  const int t = list->Get(i);
  require(t >= 0 && t < int(tensors_.size()), "tensor index out of range");
  return t;
}

}  // namespace tessaly::nn
