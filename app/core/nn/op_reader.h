#pragma once
// Internal to the runner: what an operator's set-up function reads its
// inputs, outputs and options through, with every access checked.

#include "app/core/nn/graph.h"
#include "app/core/nn/ops.h"

#include <string>
#include <vector>

namespace tessaly::nn {

// Shape text for messages: "[1,128,128,3]".
std::string shape_text(const std::vector<int>& shape);

// The four dimensions of a right-aligned shape, NHWC order.
std::vector<int> dims_of(ops::Shape4 shape);

// Reads one operator's inputs, outputs and options, with every access checked;
// failures throw std::runtime_error prefixed with the operator's description.
class OpReader {
 public:
  OpReader(const fb::Operator& op, std::string what, std::vector<TensorSlot>& tensors, float* const* scratch)
      : op_(op), what_(std::move(what)), tensors_(tensors), scratch_(scratch) {}

  [[noreturn]] void fail(const std::string& message) const;
  void require(bool ok, const std::string& message) const {
    if (!ok) fail(message);
  }

  int input_count() const { return op_.inputs() ? int(op_.inputs()->size()) : 0; }
  int output_count() const { return op_.outputs() ? int(op_.outputs()->size()) : 0; }
  void expect_counts(int min_inputs, int max_inputs, int outputs) const;
  bool has_input(int i) const { return i < input_count() && op_.inputs()->Get(i) >= 0; }
  int input_index(int i) const { return index(op_.inputs(), i); }
  int output_index(int i) const { return index(op_.outputs(), i); }

  // A float tensor read by the step.
  TensorSlot* input(int i);
  // An integer constant of the operator (paddings, sizes, axes ...).
  const std::vector<std::int64_t>& ints(int i) const;
  // A float tensor written by the step.
  TensorSlot* output(int i);

  ops::Shape4 shape4(const TensorSlot* t) const;
  // The output must have exactly the shape the operator produces.
  void expect_shape(const TensorSlot* out, const std::vector<int>& shape) const;
  void expect_elements(const TensorSlot* t, std::size_t count) const;

  ops::Activation activation(fb::ActivationFunctionType a) const;
  template <class T>
  const T* options(const T* o) const {
    require(o != nullptr, "missing options");
    return o;
  }

  // Where the shared working memory will be once the model has sized it.
  float* const* scratch() const { return scratch_; }

  Step finish(std::function<void()> run, std::size_t scratch = 0) {
    return Step{std::move(run), reads_, writes_, scratch};
  }

  const fb::Operator& op() const { return op_; }

 private:
  int index(const flatbuffers::Vector<int32_t>* list, int i) const;

  const fb::Operator& op_;
  std::string what_;
  std::vector<TensorSlot>& tensors_;
  float* const* scratch_;
  std::vector<int> reads_, writes_;
};

}  // namespace tessaly::nn
