// Operator codes and the dispatch from an operator to its set-up function.

#include "app/core/nn/operators.h"

#include <algorithm>
#include <stdexcept>

namespace tessaly::nn {

// Takes the larger field: an old file with 3 and 0 gives 3, a newer one with 127 and 150 gives
// 150.
int builtin_code(const fb::OperatorCode& code) {
  // Files written before codes passed 127 hold the code in the one-byte
  // field only; later files put 127 there and the real code in the wide one.
  return std::max<int>(code.deprecated_builtin_code(), code.builtin_code());
}

std::string operator_name(const fb::OperatorCode& code) {
  const int builtin = builtin_code(code);
  // A custom operator without a code string is named "CUSTOM".
  if (builtin == fb::BuiltinOperator_CUSTOM)
    return code.custom_code() ? code.custom_code()->str() : std::string("CUSTOM");
  // Codes outside the known enum range still get a printable name.
  if (builtin >= fb::BuiltinOperator_MIN && builtin <= fb::BuiltinOperator_MAX)
    return fb::EnumNameBuiltinOperator(fb::BuiltinOperator(builtin));
  return "builtin operator " + std::to_string(builtin);
}

const std::vector<OperatorEntry>& operator_table() {
  // Built once on first call; parts are joined in this order, and as find_operator takes the first
  // match, an earlier part wins on duplicates.
  static const std::vector<OperatorEntry> table = [] {
    std::vector<OperatorEntry> all;
    for (const auto& part : {window_operators(), elementwise_operators(), tensor_operators(), mediapipe_operators()})
      all.insert(all.end(), part.begin(), part.end());
    return all;
  }();
  return table;
}

namespace {

bool matches(const OperatorEntry& entry, int builtin, const fb::OperatorCode& code) {
  if (entry.builtin != builtin) return false;
  // Built-in entries match on the code alone, whatever the version.
  if (builtin != fb::BuiltinOperator_CUSTOM) return true;
  // Custom entries need the same name and either ANY_VERSION or the same version.
  return code.custom_code() && code.custom_code()->str() == entry.custom_name &&
         (entry.version == ANY_VERSION || entry.version == code.version());
}

}  // namespace

const OperatorEntry* find_operator(const fb::OperatorCode& code) {
  const int builtin = builtin_code(code);
  for (const OperatorEntry& entry : operator_table())
    if (matches(entry, builtin, code)) return &entry;
  return nullptr;
}

Step build_step(const fb::Operator& op, const fb::OperatorCode& code, int op_index, std::vector<TensorSlot>& tensors,
                float* const* scratch) {
  const std::string name = operator_name(code);
  const OperatorEntry* entry = find_operator(code);
  // The version is named for custom operators since another version of the same name may be
  // supported.
  if (!entry && builtin_code(code) == fb::BuiltinOperator_CUSTOM)
    throw std::runtime_error("unsupported operator " + name + " version " + std::to_string(code.version()));
  if (!entry) throw std::runtime_error("unsupported operator " + name);
  // The description, e.g. "operator 5 (CONV_2D)", prefixes every set-up error.
  OpReader reader(op, "operator " + std::to_string(op_index) + " (" + name + ")", tensors, scratch);
  return entry->set_up(reader);
}

}  // namespace tessaly::nn
