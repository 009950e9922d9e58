#include "app/utils/cpu_count.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(__linux__)
#include <dirent.h>
#endif

namespace tessaly {

int usable_cpu_count() {
  return std::max(1, cv::getNumberOfCPUs());
}

void fit_thread_pool_to_usable_cpus() {
  cv::setNumThreads(usable_cpu_count());
}

#if defined(__linux__)
namespace {

// This process's threads that run or are ready to run (state R); -1 when
// they cannot be read.
int own_running_threads() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks) return -1;
  int running = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = std::string("/proc/self/task/") + entry->d_name + "/stat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) continue;  // the thread has ended
    char stat[512];
    const std::size_t size = std::fread(stat, 1, sizeof stat - 1, file);
    std::fclose(file);
    stat[size] = '\0';
    // "tid (name) S ...": the name may hold spaces and parentheses.
    const char* name_end = std::strrchr(stat, ')');
    if (name_end && name_end[1] == ' ' && name_end[2] == 'R') ++running;
  }
  closedir(tasks);
  return running;
}

// The online CPUs ("cpuN" lines) and the threads of the whole system that
// run or are ready to run ("procs_running"), from /proc/stat.
struct SystemLoad {
  int cpus = 0;
  int running = -1;
};

SystemLoad system_load() {
  SystemLoad load;
  std::FILE* file = std::fopen("/proc/stat", "r");
  if (!file) return load;
  char line[512];
  while (std::fgets(line, sizeof line, file)) {
    const bool whole_line = std::strchr(line, '\n') != nullptr;
    if (std::strncmp(line, "cpu", 3) == 0 && line[3] >= '0' && line[3] <= '9') ++load.cpus;
    if (std::sscanf(line, "procs_running %d", &load.running) == 1) break;
    // The rest of a line longer than the buffer (the interrupt counts).
    for (int c = 0; !whole_line && c != '\n' && c != EOF;) c = std::fgetc(file);
  }
  std::fclose(file);
  return load;
}

}  // namespace

std::optional<int> free_cpu_count() {
  // Threads of this process that stop running between the looks (a pool
  // winding down) count as its own: the larger of the two counts is taken.
  const int own_before = own_running_threads();
  const SystemLoad load = system_load();
  const int own_after = own_running_threads();
  if (own_before < 0 || own_after < 0 || load.cpus <= 0 || load.running < 0) return std::nullopt;
  const int others = std::max(0, load.running - std::max(own_before, own_after));
  return std::max(0, load.cpus - others);
}
#else
std::optional<int> free_cpu_count() {
  return std::nullopt;
}
#endif

}  // namespace tessaly
