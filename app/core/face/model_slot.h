#pragma once
// A process-wide model made on first use. Its state is not yet tried, failed
// or the model; the first caller creates it (a second caller arriving
// meanwhile waits for that outcome), and a failed creation is final: nothing
// tries again. One lock is held across the creation and every use, so the
// model serves one caller at a time.

#include "app/utils/exception_reason.h"

#include <QtGlobal>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace tessaly {

template <class T>
class ModelSlot {
 public:
  using Factory = std::function<std::unique_ptr<T>()>;
  // Told once about a failed creation (with its exception, or null when the
  // factory gave nothing), under the lock.
  using FailureHandler = std::function<void(std::exception_ptr)>;

  explicit ModelSlot(Factory factory, FailureHandler on_failure = {})
      : factory_(std::move(factory)), on_failure_(std::move(on_failure)) {}

  // The model, created if not yet tried; null when unavailable. Calls on the
  // model itself must go through use().
  T* get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ensure();
  }

  // Runs fn(model) while no other caller uses the model. False when the
  // model is unavailable. Exceptions from fn pass through.
  template <class Fn>
  bool use(Fn&& fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    T* model = ensure();
    if (!model) return false;
    std::forward<Fn>(fn)(*model);
    return true;
  }

  // Forgets the state and takes a new factory (tests only).
  void reset(Factory factory) {
    std::lock_guard<std::mutex> lock(mutex_);
    factory_ = std::move(factory);
    model_.reset();
    state_ = State::untried;
  }

 private:
  enum class State { untried, failed, ready };

  T* ensure() {
    if (state_ == State::untried) {
      std::exception_ptr error;
      try {
        model_ = factory_ ? factory_() : nullptr;
      } catch (...) {
        // Kept for on_failure_ below, which records it; the slot is failed.
        error = std::current_exception();
        model_.reset();
      }
      state_ = model_ ? State::ready : State::failed;
      if (state_ == State::failed && on_failure_) {
        try {
          on_failure_(error);
        } catch (...) {
          // A failure record that fails must not make the slot throw: it
          // stays failed and gives no model, as documented.
          qWarning("recording a model failure failed: %s", current_exception_reason().c_str());
        }
      }
    }
    return model_.get();
  }

  std::mutex mutex_;
  Factory factory_;
  FailureHandler on_failure_;
  std::unique_ptr<T> model_;
  State state_ = State::untried;
};

}  // namespace tessaly
