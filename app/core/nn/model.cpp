// Loading a model file: verification, constants, one step per operator, and
// the activation arena where tensors whose lifetimes do not overlap share
// memory.

#include "app/core/nn/model.h"

#include "app/core/nn/graph.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace tessaly::nn {

struct Model::Impl {
  std::vector<TensorSlot> tensors;
  std::vector<int> inputs, outputs;
  std::vector<std::function<void()>> steps;
  std::vector<float> arena;            // activations
  std::vector<std::vector<float>> io;  // graph inputs and outputs
  std::vector<float> scratch;
  float* scratch_data = nullptr;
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

void read_constant(const std::string& path, TensorSlot& t, const fb::Buffer& buffer) {
  if (buffer.offset() > 1 || buffer.size() > 0) fail(path, "external tensor data is not supported");
  const auto* data = buffer.data();
  if (!data || data->size() == 0) return;
  const std::size_t n = t.elements();
  auto expect_bytes = [&](std::size_t per) {
    if (data->size() != n * per) fail(path, "tensor " + t.name + " has the wrong data size");
  };
  t.is_const = true;
  switch (t.type) {
    case fb::TensorType_FLOAT32:
      expect_bytes(4);
      t.values.resize(n);
      std::memcpy(t.values.data(), data->data(), n * 4);
      break;
    case fb::TensorType_FLOAT16: {
      expect_bytes(2);
      t.values.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t bits;
        std::memcpy(&bits, data->data() + 2 * i, 2);
        t.values[i] = float(cv::float16_t::fromBits(bits));
      }
      break;
    }
    case fb::TensorType_INT32:
      expect_bytes(4);
      for (std::size_t i = 0; i < n; ++i) {
        std::int32_t v;
        std::memcpy(&v, data->data() + 4 * i, 4);
        t.ints.push_back(v);
      }
      break;
    case fb::TensorType_INT64:
      expect_bytes(8);
      for (std::size_t i = 0; i < n; ++i) {
        std::int64_t v;
        std::memcpy(&v, data->data() + 8 * i, 8);
        t.ints.push_back(v);
      }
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
        if (n > (std::size_t(1) << 30)) fail(path, "tensor " + t.name + " is too large");
        t.shape.push_back(d);
      }
    if (src->buffer() != 0) {
      if (!buffers || src->buffer() >= buffers->size()) fail(path, "tensor " + t.name + " refers to a missing buffer");
      read_constant(path, t, *buffers->Get(src->buffer()));
    }
    tensors.push_back(std::move(t));
  }
  return tensors;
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

constexpr std::size_t ALIGN = 16;  // floats: 64-byte boundaries

std::size_t aligned(std::size_t n) {
  return (n + ALIGN - 1) / ALIGN * ALIGN;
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

Model::Model(const std::string& path) : impl_(std::make_unique<Impl>()) {
  const std::vector<std::uint8_t> bytes = read_file(path);
  flatbuffers::Verifier verifier(bytes.data(), bytes.size());
  if (bytes.size() < 8 || !fb::VerifyModelBuffer(verifier)) fail(path, "is not a valid model file");
  const fb::Model& model = *fb::GetModel(bytes.data());
  if (!model.subgraphs() || model.subgraphs()->size() != 1) fail(path, "must hold exactly one subgraph");
  const fb::SubGraph& graph = *model.subgraphs()->Get(0);
  Impl& m = *impl_;
  m.tensors = read_tensors(path, model, graph);
  const int tensor_count = int(m.tensors.size());
  auto list = [&](const flatbuffers::Vector<int32_t>* v, const char* what) {
    std::vector<int> out;
    if (v)
      for (int t : *v) {
        if (t < 0 || t >= tensor_count) fail(path, std::string(what) + " index out of range");
        if (m.tensors[t].type != fb::TensorType_FLOAT32)
          fail(path, std::string(what) + " " + m.tensors[t].name + " is not float32");
        out.push_back(t);
      }
    return out;
  };
  m.inputs = list(graph.inputs(), "input");
  m.outputs = list(graph.outputs(), "output");

  // Steps, with constants folded in.
  std::vector<Step> steps;
  const auto* codes = model.operator_codes();
  if (graph.operators())
    for (const fb::Operator* op : *graph.operators()) {
      if (!codes || op->opcode_index() >= codes->size()) fail(path, "unknown operator code");
      const fb::OperatorCode& code = *codes->Get(op->opcode_index());
      if (builtin_code(code) == fb::BuiltinOperator_DEQUANTIZE) {
        fold_dequantize(path, *op, m.tensors);
        continue;
      }
      try {
        steps.push_back(build_step(*op, code, int(steps.size()), m.tensors, &m.scratch_data));
      } catch (const std::runtime_error& e) {
        fail(path, e.what());
      }
    }

  // Lifetimes: each tensor written once, after which it may be read.
  const int none = std::numeric_limits<int>::min();
  std::vector<int> writer(tensor_count, none), last_read(tensor_count, none);
  for (int t : m.inputs) writer[t] = -1;
  for (int t = 0; t < tensor_count; ++t)
    if (m.tensors[t].is_const) writer[t] = -1;
  for (int s = 0; s < int(steps.size()); ++s) {
    for (int t : steps[s].reads) {
      if (writer[t] == none) fail(path, "tensor " + m.tensors[t].name + " is read before it is written");
      last_read[t] = s;
    }
    for (int t : steps[s].writes) {
      if (writer[t] != none) fail(path, "tensor " + m.tensors[t].name + " is written twice");
      writer[t] = s;
    }
  }
  for (int t : m.outputs)
    if (writer[t] == none) fail(path, "output " + m.tensors[t].name + " is never written");

  // Storage: constants keep their values, graph inputs and outputs get
  // buffers of their own, the rest share the arena.
  std::vector<bool> own(tensor_count, false);
  for (int t : m.inputs) own[t] = true;
  for (int t : m.outputs) own[t] = true;
  std::vector<Interval> items;
  for (int t = 0; t < tensor_count; ++t) {
    TensorSlot& slot = m.tensors[t];
    if (slot.is_const) {
      slot.data = slot.values.data();
    } else if (own[t]) {
      m.io.emplace_back(slot.elements(), 0.f);
      slot.data = m.io.back().data();
    } else if (writer[t] >= 0) {
      items.push_back({t, writer[t], std::max(writer[t], last_read[t]), aligned(slot.elements()), 0});
    }
  }
  m.arena.assign(place(items), 0.f);
  for (const Interval& it : items) m.tensors[it.tensor].data = m.arena.data() + it.offset;

  std::size_t scratch = 0;
  for (Step& s : steps) {
    scratch = std::max(scratch, s.scratch);
    m.steps.push_back(std::move(s.run));
  }
  m.scratch.assign(scratch, 0.f);
  m.scratch_data = m.scratch.data();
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
