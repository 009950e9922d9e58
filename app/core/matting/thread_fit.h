// How many threads the stencil solve runs with. Its threads meet at a
// barrier twice an iteration, so a thread that waits for a CPU holds up all
// the others: the count starts at what pays for the rows on the CPUs the
// process may use and other programs leave free, and follows the free CPUs
// while the solve runs.
#pragma once

#include <optional>

namespace tessaly {

// Rows per thread below which another thread does not pay for its barriers.
inline constexpr int ROWS_PER_THREAD = 4000;
// The most threads a solve uses.
inline constexpr int MAX_THREADS = 8;

// The count a solve of `rows` unknowns starts with and never exceeds: one
// thread per ROWS_PER_THREAD rows, within 1 .. min(usable_cpus, MAX_THREADS).
int solve_thread_cap(int usable_cpus, int rows);

// The count a solve starts with: the cap, or the CPUs that other programs
// leave free when fewer (at least one), as free_cpu_count() sees them; the
// cap when they are not known. Threads beyond the free CPUs would wait at
// the barriers from the first iteration on.
int solve_thread_start(int cap, std::optional<int> free_cpus);

// One iteration as the solve's lead thread saw it: the count it ran with,
// and in seconds of a steady clock when it began, its slowest thread's work
// (time outside the barriers) and when it ended.
struct IterationTimes {
  int threads = 1;
  double begin = 0.0, work = 0.0, end = 0.0;
};

// Fits the count to the CPUs that are free, from the solve's times.
// Iterations are taken in windows of at least WINDOW_SECONDS (a few of the
// system's time slices), each with its rate (iterations per second) and its
// efficiency: the work of its fastest iteration over its mean iteration,
// about 0.85 to 0.95 while every thread keeps a CPU, far lower when one waits
// for a CPU and the others wait for it at the barriers.
// A count changes only by a trial: one window at the new count, judged
// against the better rate of the last two windows before it. Fewer threads
// are kept unless they are clearly slower (below KEEP_FEWER of it): they
// leave CPUs to the other programs, and where every count above one stalls
// as badly, halving shows no gain until one thread is reached. A halving
// whose window starves as well is kept whatever its rate: the iterations
// then last whole time slices of the system, their rates tell the counts
// apart by chance, and one thread, which never waits, ends the starving.
// More threads are kept only when faster, and tried only when a look at
// the system (after_look) shows a CPU free for one more: a thread beyond the
// free CPUs cannot win, and its trial stalls the others. A kept trial's
// window is the first at its count and may lead on the same way at once; a
// trial undone, or a look that shows no CPU free, makes the next trial that
// way wait twice as many windows as the last, up to MAX_WAIT.
// - A starved window (below STARVED) leads to a trial of half the count, and
//   STALLED_WINDOWS windows in a row below STALLED to a trial of one thread
//   fewer (a single stalled window is a thread that lost its CPU once).
// - Below the cap, a clean window (CLEAN or more: every thread kept its CPU)
//   leads to a look, and a CPU free to a trial of one thread more.
// On a quiet machine the count stays at the cap.
class ThreadFit {
 public:
  static constexpr double WINDOW_SECONDS = 0.010;
  static constexpr double STALLED = 0.6;
  static constexpr double STARVED = 0.25;
  static constexpr double CLEAN = 0.7;
  static constexpr int STALLED_WINDOWS = 2;
  static constexpr double KEEP_FEWER = 0.9;
  static constexpr int MAX_WAIT = 32;

  // Starts at `start` (within 1 .. cap), or at the cap.
  ThreadFit(int cap, int start);
  explicit ThreadFit(int cap) : ThreadFit(cap, cap) {}

  int threads() const { return threads_; }
  // Takes an iteration; returns the count for the iterations to come.
  int after_iteration(const IterationTimes& times);
  // Takes a window at threads(): its efficiency and its rate; returns the
  // count for the next window.
  int after_window(double efficiency, double rate);
  // True after an iteration or a window that makes a trial of one thread
  // more due: the count then comes from after_look().
  bool wants_look() const { return wants_look_; }
  // Takes what a look at the system saw (free_cpu_count()): the CPUs other
  // programs leave free, none when not known. Starts the trial when more are
  // free than threads(), or when not known (the trial alone tells); returns
  // the count for the next window.
  int after_look(std::optional<int> free_cpus);

 private:
  // Windows before the next trial one way, and after one that failed.
  struct Trials {
    int wait = 1;
    int backoff = 1;
  };
  int start_trial(int threads, double rate_to_beat, bool starved);
  // Ends a trial with its window: true when its count stays.
  bool trial_kept(double efficiency, double rate);
  // The next trial one way waits twice as long as the last wait, up to MAX_WAIT.
  static void back_off(Trials& trials);

  int cap_;
  int threads_;
  int trial_from_ = 0;  // the count before a trial; 0 outside one
  double rate_to_beat_ = 0.0;
  bool trial_starved_ = false;  // the trial began from a starved window
  double last_rate_ = 0.0;      // the previous window's at threads()
  int stalled_ = 0;             // stalled windows in a row
  Trials up_, down_;
  bool wants_look_ = false;
  double look_rate_to_beat_ = 0.0;  // for the trial a look may start
  int window_iterations_ = 0;
  double window_begin_ = 0.0;
  double fastest_work_ = 0.0;
};

}  // namespace tessaly
