// Loading a model file, in phases: parsing (verification, tensors and
// constants), constant folding with one step per operator, lifetimes, and
// memory placement in the activation arena, where tensors whose lifetimes
// do not overlap share memory.

#include "app/core/nn/model.h"

#include "app/core/nn/graph.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace tessaly::nn {

namespace {

// Writer of a tensor that no step writes and nothing provides, and last
// reader of a tensor no step reads.
constexpr int NO_STEP = std::numeric_limits<int>::min();
// Writer of what exists before the first step runs: graph inputs, constants.
constexpr int BEFORE_FIRST_STEP = -1;

// When each tensor is written and last read, as step numbers.
struct Lifetimes {
  std::vector<int> writer, last_read;
};

}  // namespace

struct Model::Impl {
  std::vector<TensorSlot> tensors;
  std::vector<int> inputs, outputs;
  std::vector<std::function<void()>> steps;
  std::vector<float> arena;            // activations
  std::vector<std::vector<float>> io;  // graph inputs and outputs
  std::vector<float> scratch;
  float* scratch_data = nullptr;

  // The phases of loading, in order.
  void read_graph(const std::string& path, const fb::Model& model, const fb::SubGraph& graph);
  std::vector<Step> fold_constants_and_prepare_steps(const std::string& path, const fb::Model& model,
                                                     const fb::SubGraph& graph);
  Lifetimes tensor_lifetimes(const std::string& path, const std::vector<Step>& steps) const;
  void place_tensors(const Lifetimes& lifetimes);
  void keep_steps_and_scratch(std::vector<Step>& steps);
};

std::size_t element_count(const std::vector<int>& shape) {
  std::size_t n = 1;
  for (int d : shape) n *= std::size_t(d);
  return n;
}

std::size_t TensorSlot::elements() const {
  return element_count(shape);
}

namespace {

// A flatbuffer's root offset and file identifier: no model is shorter.
constexpr std::size_t MIN_FILE_BYTES = 8;
// Elements of the largest tensor accepted (4 GiB of floats), far above any
// shipped network's, so that sizes read from a file cannot overflow.
constexpr std::size_t MAX_TENSOR_ELEMENTS = std::size_t(1) << 30;
// Buffer offsets from here on point at data outside the flatbuffer (files
// over 2 GiB); 0 and 1 both mean the data is inside.
constexpr std::uint64_t FIRST_EXTERNAL_OFFSET = 2;
// Activations in the arena start on 64-byte boundaries (a cache line, and
// whole vector registers for the kernels): 16 floats.
constexpr std::size_t ARENA_ALIGN_FLOATS = 16;

[[noreturn]] void fail(const std::string& path, const std::string& message) {
  throw std::runtime_error("model " + path + ": " + message);
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) fail(path, "cannot be opened");
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) fail(path, "cannot be read");
  return bytes;
}

// A verified model file; `model` and `graph` point into `bytes`.
struct ModelFile {
  std::vector<std::uint8_t> bytes;
  const fb::Model* model = nullptr;
  const fb::SubGraph* graph = nullptr;
};

// Parsing: reads and verifies the file and finds its one subgraph.
ModelFile open_model_file(const std::string& path) {
  ModelFile file;
  file.bytes = read_file(path);
  flatbuffers::Verifier verifier(file.bytes.data(), file.bytes.size());
  if (file.bytes.size() < MIN_FILE_BYTES || !fb::VerifyModelBuffer(verifier)) fail(path, "is not a valid model file");
  file.model = fb::GetModel(file.bytes.data());
  if (!file.model->subgraphs() || file.model->subgraphs()->size() != 1) fail(path, "must hold exactly one subgraph");
  file.graph = file.model->subgraphs()->Get(0);
  return file;
}

template <class T>
void read_ints(const std::uint8_t* data, std::size_t n, std::vector<std::int64_t>& out) {
  for (std::size_t i = 0; i < n; ++i) {
    T v;
    std::memcpy(&v, data + sizeof(T) * i, sizeof(T));
    out.push_back(v);
  }
}

void read_constant(const std::string& path, TensorSlot& t, const fb::Buffer& buffer) {
  if (buffer.offset() >= FIRST_EXTERNAL_OFFSET || buffer.size() > 0)
    fail(path, "external tensor data is not supported");
  const auto* data = buffer.data();
  if (!data || data->size() == 0) return;
  const std::size_t n = t.elements();
  auto expect_bytes = [&](std::size_t per) {
    if (data->size() != n * per) fail(path, "tensor " + t.name + " has the wrong data size");
  };
  t.is_const = true;
  switch (t.type) {
    case fb::TensorType_FLOAT32:
      expect_bytes(sizeof(float));
      t.values.resize(n);
      std::memcpy(t.values.data(), data->data(), n * sizeof(float));
      break;
    case fb::TensorType_FLOAT16: {
      expect_bytes(sizeof(std::uint16_t));
      t.values.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t bits;
        std::memcpy(&bits, data->data() + sizeof bits * i, sizeof bits);
        t.values[i] = float(cv::float16_t::fromBits(bits));
      }
      break;
    }
    case fb::TensorType_INT32:
      expect_bytes(sizeof(std::int32_t));
      read_ints<std::int32_t>(data->data(), n, t.ints);
      break;
    case fb::TensorType_INT64:
      expect_bytes(sizeof(std::int64_t));
      read_ints<std::int64_t>(data->data(), n, t.ints);
      break;
    default:
      break;  // unused by the supported operators; rejected where read
  }
}

std::vector<TensorSlot> read_tensors(const std::string& path, const fb::Model& model, const fb::SubGraph& graph) {
  std::vector<TensorSlot> tensors;
  if (!graph.tensors()) return tensors;
  const auto* buffers = model.buffers();
  for (const fb::Tensor* src : *graph.tensors()) {
    TensorSlot t;
    if (src->name()) t.name = src->name()->str();
    t.type = src->type();
    std::size_t n = 1;
    if (src->shape())
      for (int d : *src->shape()) {
        if (d <= 0) fail(path, "tensor " + t.name + " has no static shape");
        n *= std::size_t(d);
        if (n > MAX_TENSOR_ELEMENTS) fail(path, "tensor " + t.name + " is too large");
        t.shape.push_back(d);
      }
    // Buffer 0 is the empty one every tensor without data points at.
    if (src->buffer() != 0) {
      if (!buffers || src->buffer() >= buffers->size()) fail(path, "tensor " + t.name + " refers to a missing buffer");
      read_constant(path, t, *buffers->Get(src->buffer()));
    }
    tensors.push_back(std::move(t));
  }
  return tensors;
}

// The graph's input or output list, checked: float tensors that exist.
std::vector<int> graph_tensor_list(const std::string& path, const std::vector<TensorSlot>& tensors,
                                   const flatbuffers::Vector<int32_t>* list, const char* what) {
  std::vector<int> out;
  if (list)
    for (int t : *list) {
      if (t < 0 || t >= int(tensors.size())) fail(path, std::string(what) + " index out of range");
      if (tensors[t].type != fb::TensorType_FLOAT32)
        fail(path, std::string(what) + " " + tensors[t].name + " is not float32");
      out.push_back(t);
    }
  return out;
}

// Widens a constant float16 tensor once, in place of a DEQUANTIZE step.
void fold_dequantize(const std::string& path, const fb::Operator& op, std::vector<TensorSlot>& tensors) {
  const auto* in = op.inputs();
  const auto* out = op.outputs();
  auto valid = [&](int i) { return i >= 0 && i < int(tensors.size()); };
  if (!in || !out || in->size() != 1 || out->size() != 1 || !valid(in->Get(0)) || !valid(out->Get(0)))
    fail(path, "malformed DEQUANTIZE");
  TensorSlot& src = tensors[in->Get(0)];
  TensorSlot& dst = tensors[out->Get(0)];
  if (!src.is_const || src.type != fb::TensorType_FLOAT16)
    fail(path, "DEQUANTIZE is supported only on constant float16 tensors");
  if (dst.type != fb::TensorType_FLOAT32 || dst.elements() != src.values.size())
    fail(path, "DEQUANTIZE output does not match its input");
  dst.values = src.values;
  dst.is_const = true;
}

// Constant folding: an operator whose result is known at load becomes a
// constant instead of a step. False for every other operator.
bool fold_constant_operator(const std::string& path, const fb::Operator& op, const fb::OperatorCode& code,
                            std::vector<TensorSlot>& tensors) {
  if (builtin_code(code) != fb::BuiltinOperator_DEQUANTIZE) return false;
  fold_dequantize(path, op, tensors);
  return true;
}

std::size_t aligned(std::size_t n) {
  return (n + ARENA_ALIGN_FLOATS - 1) / ARENA_ALIGN_FLOATS * ARENA_ALIGN_FLOATS;
}

struct Interval {
  int tensor, first, last;
  std::size_t size, offset;
};

// Greedy placement, largest first, at the lowest offset free of every
// already placed tensor whose lifetime overlaps. Returns the arena size.
std::size_t place(std::vector<Interval>& items) {
  std::sort(items.begin(), items.end(), [](const Interval& a, const Interval& b) {
    return a.size != b.size ? a.size > b.size : a.first < b.first;
  });
  std::size_t total = 0;
  std::vector<const Interval*> live;
  for (std::size_t i = 0; i < items.size(); ++i) {
    Interval& it = items[i];
    live.clear();
    for (std::size_t j = 0; j < i; ++j)
      if (items[j].first <= it.last && it.first <= items[j].last) live.push_back(&items[j]);
    std::sort(live.begin(), live.end(), [](const Interval* a, const Interval* b) { return a->offset < b->offset; });
    std::size_t offset = 0;
    for (const Interval* o : live) {
      if (o->offset >= offset + it.size) break;
      offset = std::max(offset, o->offset + o->size);
    }
    it.offset = offset;
    total = std::max(total, offset + it.size);
  }
  return total;
}

}  // namespace

void Model::Impl::read_graph(const std::string& path, const fb::Model& model, const fb::SubGraph& graph) {
  tensors = read_tensors(path, model, graph);
  inputs = graph_tensor_list(path, tensors, graph.inputs(), "input");
  outputs = graph_tensor_list(path, tensors, graph.outputs(), "output");
}

// One pass in file order, so that an operator's set-up sees the constants
// folded before it and errors come in the order of the operators.
std::vector<Step> Model::Impl::fold_constants_and_prepare_steps(const std::string& path, const fb::Model& model,
                                                                const fb::SubGraph& graph) {
  std::vector<Step> prepared;
  const auto* codes = model.operator_codes();
  if (graph.operators())
    for (const fb::Operator* op : *graph.operators()) {
      if (!codes || op->opcode_index() >= codes->size()) fail(path, "unknown operator code");
      const fb::OperatorCode& code = *codes->Get(op->opcode_index());
      if (fold_constant_operator(path, *op, code, tensors)) continue;
      try {
        prepared.push_back(build_step(*op, code, int(prepared.size()), tensors, &scratch_data));
      } catch (const std::runtime_error& e) {
        fail(path, e.what());  // the same error, naming the file
      }
    }
  return prepared;
}

// Each tensor is written once, after which it may be read.
Lifetimes Model::Impl::tensor_lifetimes(const std::string& path, const std::vector<Step>& prepared) const {
  const int tensor_count = int(tensors.size());
  Lifetimes l{std::vector<int>(tensor_count, NO_STEP), std::vector<int>(tensor_count, NO_STEP)};
  for (int t : inputs) l.writer[t] = BEFORE_FIRST_STEP;
  for (int t = 0; t < tensor_count; ++t)
    if (tensors[t].is_const) l.writer[t] = BEFORE_FIRST_STEP;
  for (int s = 0; s < int(prepared.size()); ++s) {
    for (int t : prepared[s].reads) {
      if (l.writer[t] == NO_STEP) fail(path, "tensor " + tensors[t].name + " is read before it is written");
      l.last_read[t] = s;
    }
    for (int t : prepared[s].writes) {
      if (l.writer[t] != NO_STEP) fail(path, "tensor " + tensors[t].name + " is written twice");
      l.writer[t] = s;
    }
  }
  for (int t : outputs)
    if (l.writer[t] == NO_STEP) fail(path, "output " + tensors[t].name + " is never written");
  return l;
}

// Memory placement: constants keep their values, graph inputs and outputs
// get buffers of their own, the tensors the steps write share the arena.
void Model::Impl::place_tensors(const Lifetimes& l) {
  const int tensor_count = int(tensors.size());
  std::vector<bool> own(tensor_count, false);
  for (int t : inputs) own[t] = true;
  for (int t : outputs) own[t] = true;
  std::vector<Interval> items;
  for (int t = 0; t < tensor_count; ++t) {
    TensorSlot& slot = tensors[t];
    if (slot.is_const) {
      slot.data = slot.values.data();
    } else if (own[t]) {
      io.emplace_back(slot.elements(), 0.f);
      slot.data = io.back().data();
    } else if (l.writer[t] >= 0) {
      items.push_back({t, l.writer[t], std::max(l.writer[t], l.last_read[t]), aligned(slot.elements()), 0});
    }
  }
  arena.assign(place(items), 0.f);
  for (const Interval& it : items) tensors[it.tensor].data = arena.data() + it.offset;
}

// Keeps what run() needs of each step, and the working memory the largest
// one asks for.
void Model::Impl::keep_steps_and_scratch(std::vector<Step>& prepared) {
  std::size_t floats = 0;
  for (Step& s : prepared) {
    floats = std::max(floats, s.scratch);
    steps.push_back(std::move(s.run));
  }
  scratch.assign(floats, 0.f);
  scratch_data = scratch.data();
}

Model::Model(const std::string& path) : impl_(std::make_unique<Impl>()) {
  const ModelFile file = open_model_file(path);
  Impl& m = *impl_;
  m.read_graph(path, *file.model, *file.graph);
  std::vector<Step> prepared = m.fold_constants_and_prepare_steps(path, *file.model, *file.graph);
  m.place_tensors(m.tensor_lifetimes(path, prepared));
  m.keep_steps_and_scratch(prepared);
}

Model::~Model() = default;
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;

int Model::input_count() const {
  return int(impl_->inputs.size());
}
float* Model::input(int i) {
  return impl_->tensors.at(impl_->inputs.at(i)).data;
}
const std::vector<int>& Model::input_shape(int i) const {
  return impl_->tensors.at(impl_->inputs.at(i)).shape;
}
const std::string& Model::input_name(int i) const {
  return impl_->tensors.at(impl_->inputs.at(i)).name;
}

int Model::output_count() const {
  return int(impl_->outputs.size());
}
const float* Model::output(int i) const {
  return impl_->tensors.at(impl_->outputs.at(i)).data;
}
const std::vector<int>& Model::output_shape(int i) const {
  return impl_->tensors.at(impl_->outputs.at(i)).shape;
}
const std::string& Model::output_name(int i) const {
  return impl_->tensors.at(impl_->outputs.at(i)).name;
}
int Model::output_index(const std::string& name) const {
  for (std::size_t i = 0; i < impl_->outputs.size(); ++i)
    if (impl_->tensors[impl_->outputs[i]].name == name) return int(i);
  return -1;
}

std::size_t Model::activation_bytes() const {
  return (impl_->arena.size() + impl_->scratch.size()) * sizeof(float);
}

void Model::run() {
  for (const auto& step : impl_->steps) step();
}

}  // namespace tessaly::nn
