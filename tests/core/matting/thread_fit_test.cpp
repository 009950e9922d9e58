#include "app/core/matting/thread_fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {
namespace {

TEST(SolveThreadCap, OneThreadPerRowsWithinTheUsableCpus) {
  struct Case {
    int usable_cpus, rows, expected;
  };
  const Case cases[] = {
      {8, 93033, 8}, {8, 12000, 3}, {8, 3999, 1}, {8, 0, 1}, {2, 93033, 2}, {1, 93033, 1}, {32, 93033, MAX_THREADS},
      {0, 93033, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(solve_thread_cap(c.usable_cpus, c.rows), c.expected) << c.usable_cpus << " CPUs, " << c.rows << " rows";
}

TEST(SolveThreadStart, TheFreeCpusWithinTheCap) {
  struct Case {
    int usable_cpus, rows;
    std::optional<int> free_cpus;
    int expected;
  };
  const Case cases[] = {
      {8, 93033, 8, 8},             // quiet
      {8, 93033, 4, 4},             // others take 4 CPUs
      {8, 93033, 2, 2},             // 6
      {8, 93033, 0, 1},             // all
      {8, 93033, 20, 8},            // more free than may be used
      {2, 93033, 6, 2},             // two CPUs allowed
      {8, 12000, 6, 3},             // rows for 3 threads
      {8, 3999, 8, 1},              // too few rows for two
      {8, 93033, std::nullopt, 8},  // not known: the cap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.usable_cpus << " CPUs, " << c.rows << " rows, "
                                      << (c.free_cpus ? std::to_string(*c.free_cpus) : "unknown") << " free");
    const int cap = solve_thread_cap(c.usable_cpus, c.rows);
    const int start = solve_thread_start(cap, c.free_cpus);
    EXPECT_EQ(start, c.expected);
    EXPECT_EQ(ThreadFit(cap, start).threads(), c.expected);
  }
}

// A machine for the fit: threads up to the free CPUs keep a CPU each (0.9
// efficient; the rate grows faster than the count, as the solve's does: each
// share of the rows fits a cache better). More threads share CPUs with other
// programs and hold the others at the barriers, the more of them the worse;
// with no CPU free, one thread gets part of one.
struct Machine {
  int free_cpus;
  double efficiency(int threads) const {
    if (threads <= free_cpus) return 0.9;
    if (free_cpus == 0 && threads == 1) return 0.55;
    return 0.9 * std::pow(double(std::max(free_cpus, 1)) / threads, 4);
  }
  double rate(int threads) const { return 1000.0 * threads * (1.0 + 0.1 * threads) * efficiency(threads) / 0.9; }
};

// The counts of `windows` windows run on the machine, from fit's count on;
// the looks the fit asks for see the machine's free CPUs, and are counted
// in `looks`.
std::vector<int> run(ThreadFit& fit, const Machine& machine, int windows, int* looks = nullptr) {
  std::vector<int> counts;
  for (int w = 0; w < windows; ++w) {
    const int n = fit.threads();
    counts.push_back(n);
    fit.after_window(machine.efficiency(n), machine.rate(n));
    if (!fit.wants_look()) continue;
    if (looks) ++*looks;
    fit.after_look(machine.free_cpus);
  }
  return counts;
}

// The count most windows ran at, and the share of windows at another.
std::pair<int, double> settled(const std::vector<int>& counts) {
  std::vector<int> seen(MAX_THREADS + 2, 0);
  for (int n : counts) ++seen[n];
  const int mode = int(std::max_element(seen.begin(), seen.end()) - seen.begin());
  return {mode, 1.0 - double(seen[mode]) / counts.size()};
}

TEST(ThreadFit, SettlesAtTheFreeCpusWithinTheCap) {
  struct Case {
    int usable_cpus, free_cpus, rows, expected;
  };
  const Case cases[] = {
      {8, 8, 93033, 8},  // quiet
      {8, 4, 93033, 4}, {8, 6, 93033, 6}, {8, 2, 93033, 2},
      {8, 0, 93033, 1}, {2, 0, 93033, 1},  // two CPUs allowed, both busy
      {2, 2, 93033, 2}, {8, 6, 12000, 3}, {1, 1, 93033, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.usable_cpus << " CPUs, " << c.free_cpus << " free, " << c.rows << " rows");
    ThreadFit fit(solve_thread_cap(c.usable_cpus, c.rows));
    run(fit, Machine{c.free_cpus}, 40);
    const auto [count, elsewhere] = settled(run(fit, Machine{c.free_cpus}, 200));
    EXPECT_EQ(count, c.expected);
    // Trials of another count take a few windows at most.
    EXPECT_LT(elsewhere, 0.1);
  }
}

TEST(ThreadFit, AQuietMachineKeepsTheCapEveryWindow) {
  ThreadFit fit(8);
  const std::vector<int> counts = run(fit, Machine{8}, 300);
  EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [](int n) { return n == 8; }));
  // A thread that loses its CPU once is no reason to try fewer.
  fit.after_window(0.3, 3000.0);
  EXPECT_EQ(fit.after_window(0.9, 7000.0), 8);
}

TEST(ThreadFit, FollowsTheLoadWhileItChanges) {
  ThreadFit fit(8);
  run(fit, Machine{8}, 20);
  // Six of eight CPUs taken: two threads within a few windows.
  const std::vector<int> busy = run(fit, Machine{2}, 100);
  const auto first_two = std::find(busy.begin(), busy.end(), 2);
  ASSERT_NE(first_two, busy.end());
  EXPECT_LT(first_two - busy.begin(), 10);
  EXPECT_EQ(settled(busy).first, 2);
  // The other programs end: back at eight within the longest wait between
  // trials and a trial per thread.
  const std::vector<int> quiet = run(fit, Machine{8}, 150);
  const auto first_eight = std::find(quiet.begin(), quiet.end(), 8);
  ASSERT_NE(first_eight, quiet.end());
  EXPECT_LE(first_eight - quiet.begin(), ThreadFit::MAX_WAIT + 2 * 6 + 2);
  EXPECT_TRUE(std::all_of(first_eight, quiet.end(), [](int n) { return n == 8; }));
}

TEST(ThreadFit, TriesOneThreadMoreOnlyWhenALookShowsACpuFree) {
  struct Case {
    std::optional<int> free_cpus;
    int expected;
  };
  // Two threads on clean windows: a look first, then a trial of three when
  // a CPU is free beyond the two, or when the look cannot tell.
  const Case cases[] = {{0, 2}, {2, 2}, {3, 3}, {8, 3}, {std::nullopt, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free_cpus ? std::to_string(*c.free_cpus) + " free" : std::string("unknown"));
    ThreadFit fit(8, 2);
    EXPECT_EQ(fit.after_window(0.9, 1000.0), 2);
    ASSERT_TRUE(fit.wants_look());
    EXPECT_EQ(fit.after_look(c.free_cpus), c.expected);
    EXPECT_FALSE(fit.wants_look());
  }
  // A look that shows no CPU free makes the next wait longer: on a machine
  // whose other programs leave two CPUs, two threads run every window, and
  // the looks, each a read of the system's tables, stay few.
  ThreadFit fit(8, 2);
  int looks = 0;
  const std::vector<int> counts = run(fit, Machine{2}, 300, &looks);
  EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [](int n) { return n == 2; }));
  EXPECT_LE(looks, 300 / ThreadFit::MAX_WAIT + 6);
  // No look is asked for without a trial due: at the cap, or stalled.
  ThreadFit at_cap(8), stalled(8, 4);
  at_cap.after_window(0.9, 1000.0);
  stalled.after_window(0.5, 1000.0);
  EXPECT_FALSE(at_cap.wants_look());
  EXPECT_FALSE(stalled.wants_look());
}

TEST(ThreadFit, StalledWindowsLeadToATrialOfFewerThreads) {
  struct Case {
    double efficiency;
    int windows, trial;
  };
  // Stalled: two windows, one thread fewer. Starved: at once, half.
  for (const Case& c : {Case{0.55, 2, 7}, Case{0.3, 2, 7}, Case{0.2, 1, 4}}) {
    SCOPED_TRACE(c.efficiency);
    ThreadFit fit(8);
    for (int w = 1; w < c.windows; ++w) EXPECT_EQ(fit.after_window(c.efficiency, 1000.0), 8);
    EXPECT_EQ(fit.after_window(c.efficiency, 1000.0), c.trial);
  }
}

TEST(ThreadFit, KeepsATrialOnlyWhenItBeatsTheBetterOfTheLastTwoWindows) {
  ThreadFit fit(8);
  fit.after_window(0.9, 2000.0);
  EXPECT_EQ(fit.after_window(0.2, 500.0), 4);   // one thread lost its CPU for most of a window
  EXPECT_EQ(fit.after_window(0.9, 1500.0), 8);  // slower than before the stall: undone
  fit.after_window(0.2, 500.0);                 // the next trial that way waits one window more
  EXPECT_EQ(fit.after_window(0.2, 500.0), 4);
  EXPECT_EQ(fit.after_window(0.9, 1500.0), 4);  // faster: kept
}

TEST(ThreadFit, WhereEveryCountAboveOneStallsAlikeOneThreadIsReached) {
  // Each waiter that gives its CPU away loses a time slice: two threads or
  // eight, an iteration takes two slices, and the rate of a window is
  // chance: a little above or below, or a third lower in the first window
  // after a change (three slices). One thread never waits.
  struct Case {
    const char* name;
    double (*rate)(int window, bool changed);
  };
  const Case cases[] = {
      {"within a tenth", [](int w, bool) { return 125.0 * (0.95 + 0.1 * (w % 2)); }},
      {"a third lower after a change", [](int, bool changed) { return changed ? 83.0 : 125.0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadFit fit(8);
    std::vector<int> counts;
    for (int w = 0; w < 100; ++w) {
      const int n = fit.threads();
      const bool changed = !counts.empty() && counts.back() != n;
      counts.push_back(n);
      fit.after_window(n == 1 ? 0.9 : 0.03, n == 1 ? 600.0 : c.rate(w, changed));
    }
    const auto first_one = std::find(counts.begin(), counts.end(), 1);
    ASSERT_NE(first_one, counts.end());
    EXPECT_LE(first_one - counts.begin(), 4);  // 8, 4, 2, 1
    EXPECT_EQ(settled(counts).first, 1);
  }
}

TEST(ThreadFit, TakesIterationsInWindowsAtItsOwnCount) {
  ThreadFit fit(4);
  const double w = ThreadFit::WINDOW_SECONDS;
  double t = 0.0;
  const auto iterate = [&](int threads, double work, double length) {
    const int next = fit.after_iteration(IterationTimes{threads, t, work, t + length});
    t += length;
    return next;
  };
  // Four fifths of every iteration at the barriers: the window closes with
  // its fourth iteration, starved, and a trial of two threads follows.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(iterate(4, 0.06 * w, 0.3 * w), 4);
  EXPECT_EQ(iterate(4, 0.06 * w, 0.3 * w), 2);
  // The last iteration at four threads, long as it is, is not the trial's;
  // the trial's own iterations, faster and without waits, keep two threads.
  EXPECT_EQ(iterate(4, 0.06 * w, 2.0 * w), 2);
  int last = 0;
  for (int i = 0; i < 7; ++i) last = iterate(2, 0.15 * w, 0.15 * w);
  EXPECT_EQ(last, 2);
  EXPECT_EQ(fit.threads(), 2);
}

}  // namespace
}  // namespace tessaly
