// How many threads the program's parallel work may use: the CPUs this
// process may run on, not the machine's cores.
#pragma once

#include <optional>

namespace tessaly {

// The CPUs the process may use: the affinity mask (taskset, a CPU set) and a
// cgroup CPU quota narrow the machine's count. At least 1. Every thread count
// the program chooses is sized by it.
int usable_cpu_count();

// The machine's CPUs that other processes leave free at this moment: the
// online CPUs less the threads of other processes that run or are ready to
// run (this process's own are not counted), at least 0. One look at the
// system, so an estimate; none where it cannot be had (Linux reads
// /proc/stat and /proc/self/task).
std::optional<int> free_cpu_count();

// Sizes OpenCV's thread pool, which the image loops share, by
// usable_cpu_count(): its own default counts the affinity mask but not a
// cgroup quota. Called once at start-up, before any parallel work.
void fit_thread_pool_to_usable_cpus();

}  // namespace tessaly
