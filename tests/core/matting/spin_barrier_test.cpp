#include "app/core/matting/spin_barrier.h"

#include "support/in_child.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tessaly {
namespace {

// A thread held at one place until let go.
class Gate {
 public:
  void hold() {
    std::unique_lock<std::mutex> lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void wait_until_held() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, open_ = false;
};

void wait_for(const std::atomic<int>& value, int expected) {
  while (value.load() < expected) std::this_thread::yield();
}

TEST(SpinBarrier, ALateThreadChecksItsArrivalAgainstItsOwnGenerationsCount) {
  // The solve's hand-over from a round of three threads to a round of two:
  // a thread that arrived second at the last barrier of three is preempted
  // before it checks whether it came last; the third arrives, the lead
  // resets the count to two and arrives at the next round's first barrier.
  // The late thread's arrival (the second) must not count as the last of
  // two: the lead waits until it arrives again.
  const test::ChildOutcome got = test::run_in_child(
      [] {
        std::atomic<int> arrivals{0};
        Gate late;
        SpinBarrier<std::function<void()>> barrier([&] {
          if (++arrivals == 2) late.hold();
        });
        barrier.reset(3);

        std::thread first([&] { barrier.wait(); });
        wait_for(arrivals, 1);
        std::atomic<bool> arriving_again{false};
        std::thread held([&] {
          barrier.wait();  // held after its arrival
          arriving_again = true;
          barrier.wait();  // the next round's first barrier
        });
        late.wait_until_held();
        barrier.wait();  // the third arrival ends the round
        first.join();

        barrier.reset(2);
        std::atomic<bool> lead_waited{false};
        std::thread lead([&] {
          barrier.wait();
          lead_waited = arriving_again.load();
        });
        wait_for(arrivals, 4);
        late.open();
        held.join();
        lead.join();
        return std::string(lead_waited ? "the lead waited" : "the lead passed alone");
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(got.finished) << "a thread is left waiting at the barrier";
  EXPECT_EQ(got.output, "the lead waited");
}

}  // namespace
}  // namespace tessaly
