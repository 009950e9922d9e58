#include "app/utils/cpu_count.h"

#include "support/in_child.h"

#include <gtest/gtest.h>

#include <opencv2/core/utility.hpp>

#include <sched.h>

#include <string>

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

}  // namespace
}  // namespace tessaly
