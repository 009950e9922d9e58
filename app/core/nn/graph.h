#pragma once
// Internal to the runner: the tensors of a loaded model, the prepared step of
// each operator, and the operator codes of the file.

// flexbuffers' number parsing otherwise needs the flatbuffers library.
#ifndef FLATBUFFERS_LOCALE_INDEPENDENT
#define FLATBUFFERS_LOCALE_INDEPENDENT 0
#endif
#include "tflite_generated.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessaly::nn {

struct TensorSlot {
  std::vector<int> shape;
  std::string name;
  fb::TensorType type = fb::TensorType_FLOAT32;
  bool is_const = false;
  std::vector<float> values;       // float constants (float16 ones widened)
  std::vector<std::int64_t> ints;  // integer constants
  float* data = nullptr;           // where a float tensor lives while running

  std::size_t elements() const;
};

struct Step {
  std::function<void()> run;
  std::vector<int> reads, writes;  // tensor indices
  std::size_t scratch = 0;         // floats of shared working memory needed
};

// The built-in operator of a code (BuiltinOperator_CUSTOM for a custom one).
int builtin_code(const fb::OperatorCode& code);

// Operator name for messages: the builtin name or the custom code.
std::string operator_name(const fb::OperatorCode& code);

// Checks one operator against its tensors and prepares its step through the
// operator table (operators.h). `scratch` points at the shared working memory
// once it exists. Throws std::runtime_error naming the operator when it is
// unknown or malformed.
Step build_step(const fb::Operator& op, const fb::OperatorCode& code, int op_index, std::vector<TensorSlot>& tensors,
                float* const* scratch);

}  // namespace tessaly::nn
