#pragma once
// Splits a loop over rows across OpenCV's thread pool when the work is large
// enough to pay for the hand-off; small layers run on the calling thread, and
// so does every layer while the calling thread has asked for it
// (LayersOnThisThread).

#include <opencv2/core/utility.hpp>

#include <algorithm>

namespace tessaly::nn {

// Multiply-adds below which a layer stays on the calling thread: under about
// a tenth of a millisecond of work the hand-off costs more than it saves.
constexpr double PARALLEL_MIN_WORK = 250000.0;

// True while a LayersOnThisThread of the calling thread lives.
inline bool& layers_on_this_thread() {
  static thread_local bool on = false;
  return on;
}

// While alive, models run on the thread that made it keep every layer on that
// thread. For a model run beside other parallel work: OpenCV runs a parallel
// loop on its calling thread alone whenever another thread's loop is under
// way, so two threads that both spread their loops stall each other.
class LayersOnThisThread {
 public:
  LayersOnThisThread() : before_(layers_on_this_thread()) { layers_on_this_thread() = true; }
  ~LayersOnThisThread() { layers_on_this_thread() = before_; }
  LayersOnThisThread(const LayersOnThisThread&) = delete;
  LayersOnThisThread& operator=(const LayersOnThisThread&) = delete;

 private:
  bool before_;
};

template <class F>
class RowRangeBody : public cv::ParallelLoopBody {
 public:
  explicit RowRangeBody(const F& f) : f_(f) {}
  void operator()(const cv::Range& r) const override { f_(r.start, r.end); }

 private:
  const F& f_;
};

// Calls f(begin, end) over disjoint sub-ranges covering [0, rows).
template <class F>
void for_rows(int rows, double work, const F& f) {
  const int threads = cv::getNumThreads();
  if (rows <= 1 || threads <= 1 || work < PARALLEL_MIN_WORK || layers_on_this_thread()) {
    f(0, rows);
    return;
  }
  const int stripes = std::min(rows, threads * 2);
  cv::parallel_for_(cv::Range(0, rows), RowRangeBody<F>(f), stripes);
}

}  // namespace tessaly::nn
