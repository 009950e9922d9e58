// The barrier the stencil solve's threads meet at, twice an iteration.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace tessaly {

// The barrier's hook between a thread's arrival and its check whether it
// came last: nothing here; a test holds a thread there, as the system's
// scheduler may.
struct NoHold {
  void operator()() const {}
};

// Barrier for the solve's few long-lived threads: spins first (a phase
// takes microseconds), then yields, then sleeps, so that a thread the
// system has preempted gets a core back instead of being starved by
// spinning waiters (other programs, or other solves, may be busy too).
// reset() sets the count of the next generation; it is called only between
// generations, after the last arrival of one and before the first of the
// next. A thread reads the count before it arrives and compares its arrival
// with that: once the last has arrived, reset() may come at any moment,
// also while a thread that arrived earlier is still to check.
template <class Arrived = NoHold>
class SpinBarrier {
 public:
  explicit SpinBarrier(Arrived arrived = {}) : arrived_(std::move(arrived)) {}

  void reset(int n) { n_ = n; }

  void wait() {
    const int n = n_;
    const unsigned gen = gen_.load(std::memory_order_acquire);
    const int arrival = count_.fetch_add(1, std::memory_order_acq_rel);
    arrived_();
    if (arrival == n - 1) {
      count_.store(0, std::memory_order_relaxed);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        gen_.fetch_add(1, std::memory_order_release);
      }
      if (sleepers_.load() > 0) cv_.notify_all();
      return;
    }
    for (int spins = 0; spins < SPINS; ++spins) {
      if (gen_.load(std::memory_order_acquire) != gen) return;
      if (spins >= BUSY_SPINS) std::this_thread::yield();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    sleepers_.fetch_add(1);
    cv_.wait(lock, [&] { return gen_.load(std::memory_order_acquire) != gen; });
    sleepers_.fetch_sub(1);
  }

 private:
  static constexpr int BUSY_SPINS = 2000, SPINS = 4000;
  int n_ = 1;
  alignas(64) std::atomic<int> count_{0};     // arrivals
  alignas(64) std::atomic<unsigned> gen_{0};  // polled by the waiters, on a line of its own
  std::atomic<int> sleepers_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  Arrived arrived_;
};

}  // namespace tessaly
