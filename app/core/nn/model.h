#pragma once
// A small runner for the .tflite networks the program ships: float32 NHWC
// tensors, static shapes, a single subgraph, and only the operators those
// networks use (see ops.h). Everything is prepared at load: constant weights
// (float16 ones widened once), one arena for all activations whose
// lifetimes allow sharing, and one prepared step per operator, so run()
// allocates nothing.
//
// Not thread-safe per instance: one caller at a time (callers serialise).
// Large layers are split across OpenCV's thread pool (cv::setNumThreads).

#include <memory>
#include <string>
#include <vector>

namespace tessaly::nn {

class Model {
 public:
  // Loads and prepares the network at `path`. Throws std::runtime_error on
  // a missing, unreadable or malformed file, on an unsupported tensor type
  // or shape, and on an unknown operator (the message names it).
  explicit Model(const std::string& path);
  ~Model();
  Model(Model&&) noexcept;
  Model& operator=(Model&&) noexcept;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  int input_count() const;
  // Writable buffer of input i (row-major over input_shape(i)); its contents
  // stay as written until overwritten by the caller.
  float* input(int i);
  const std::vector<int>& input_shape(int i) const;
  const std::string& input_name(int i) const;

  int output_count() const;
  // Result of output i after run(); valid until the next run().
  const float* output(int i) const;
  const std::vector<int>& output_shape(int i) const;
  const std::string& output_name(int i) const;
  // Index of the output tensor with this name, -1 if there is none.
  int output_index(const std::string& name) const;

  void run();

  // Memory held for activations and working buffers (weights excluded).
  std::size_t activation_bytes() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Number of elements of a shape (1 for a scalar).
std::size_t element_count(const std::vector<int>& shape);

}  // namespace tessaly::nn
