#pragma once
// Internal to the runner: the table of supported operators. Each entry names
// an operator (a built-in code, or a custom code and its version) and the
// function that checks it against its tensors and prepares its step. The
// set-up functions live beside their kernels, and each kernel file hands its
// entries over through one function below, so supporting another operator
// is its kernel, its set-up and one entry in the same file.

#include "app/core/nn/op_reader.h"

#include <vector>

namespace tessaly::nn {

// Prepares the step of one operator; throws through OpReader when the
// operator does not fit its tensors.
using SetUp = Step (*)(OpReader& reader);

// Version of an entry that accepts every version of its operator.
constexpr int ANY_VERSION = -1;

struct OperatorEntry {
  int builtin;              // fb::BuiltinOperator_CUSTOM for a custom operator
  const char* custom_name;  // the custom code; null for a built-in operator
  int version;              // ANY_VERSION or the one version supported
  SetUp set_up;
};

// The entries of each kernel file.
std::vector<OperatorEntry> elementwise_operators();  // elementwise.cpp
std::vector<OperatorEntry> window_operators();       // window_ops.cpp
std::vector<OperatorEntry> tensor_operators();       // tensor_ops.cpp
std::vector<OperatorEntry> mediapipe_operators();    // mediapipe_ops.cpp

// Every supported operator.
const std::vector<OperatorEntry>& operator_table();

// The entry for this code, null when the operator is not supported.
const OperatorEntry* find_operator(const fb::OperatorCode& code);

}  // namespace tessaly::nn
