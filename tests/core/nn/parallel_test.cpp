#include "app/core/nn/parallel.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tessaly::nn {
namespace {

// The ranges for_rows hands out for a large loop, and whether all ran on the
// calling thread.
std::pair<std::vector<std::pair<int, int>>, bool> split(int rows) {
  std::mutex m;
  std::vector<std::pair<int, int>> ranges;
  bool here = true;
  const std::thread::id caller = std::this_thread::get_id();
  for_rows(rows, 1e9, [&](int r0, int r1) {
    std::lock_guard<std::mutex> lock(m);
    ranges.emplace_back(r0, r1);
    here = here && std::this_thread::get_id() == caller;
  });
  return {ranges, here};
}

TEST(ForRows, LayersOnThisThreadKeepEveryLoopWhole) {
  {
    const LayersOnThisThread alone;
    { const LayersOnThisThread nested; }
    const auto [ranges, here] = split(64);  // still alone after the inner scope
    EXPECT_EQ(ranges, (std::vector<std::pair<int, int>>{{0, 64}}));
    EXPECT_TRUE(here);
  }
  if (cv::getNumThreads() > 1) {
    EXPECT_GT(split(64).first.size(), 1u);  // spread again afterwards
  }
}

}  // namespace
}  // namespace tessaly::nn
