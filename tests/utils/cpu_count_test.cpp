#include "app/utils/cpu_count.h"

#include "support/in_child.h"

#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaly {
namespace {

// A process allowed one CPU of the machine (as under taskset) sizes its
// threads, OpenCV's pool included, by that one CPU. In a child process, so
// that the count is first taken under the narrowed mask.
TEST(CpuCount, ThreadsFollowTheCpusTheProcessMayUse) {
  const test::ChildOutcome got = test::run_in_child(
      [] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::string("no affinity mask");
        int first = 0;
        while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0) return std::string("mask not narrowed");
        fit_thread_pool_to_usable_cpus();
        return std::to_string(usable_cpu_count()) + " cpu, " + std::to_string(cv::getNumThreads()) + " pool";
      },
      std::chrono::seconds(30));
  ASSERT_TRUE(got.finished);
  EXPECT_EQ(got.output, "1 cpu, 1 pool");
}

// Processes that spin leave that many fewer CPUs free (others may take
// more: the tests run side by side).
TEST(CpuCount, FreeCpusLeaveOutOtherProcessesThatRun) {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const std::optional<int> before = free_cpu_count();
  ASSERT_TRUE(before.has_value());
  EXPECT_GE(*before, 0);
  EXPECT_LE(*before, online);

  std::vector<pid_t> spinners;
  for (int i = 0; i < 2; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      for (volatile unsigned long spin = 0;; spin = spin + 1) {
      }
    }
    ASSERT_GT(pid, 0);
    spinners.push_back(pid);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::optional<int> busy = free_cpu_count();
  for (pid_t pid : spinners) kill(pid, SIGKILL);
  for (pid_t pid : spinners) waitpid(pid, nullptr, 0);
  ASSERT_TRUE(busy.has_value());
  EXPECT_LE(*busy, std::max(0L, online - 2));
}

}  // namespace
}  // namespace tessaly
