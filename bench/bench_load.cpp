// Times the one-click road and the cutout panel's matting while other
// programs keep CPUs busy: N busy processes (separate processes that spin,
// as other programs would) run beside the two benches from before the first
// run to after the last.
//
//   bench_load [--busy N] [--pin] [--runs K] DATA_DIR
//
// DATA_DIR is the tests' data folder (tests/data). Each run starts, in turn,
//   bench_oneclick DATA_DIR/portraits/astronaut.png 4000x3000
//   bench_stages DATA_DIR/portraits-matte/longhair.jpg DATA_DIR/portraits-matte/longhair_alpha.png
// from this program's own folder, K times each (default 3), and prints their
// last lines. --pin pins busy process i to the i-th CPU this program may use
// (start it under taskset to choose them: `taskset -c 0,1 bench_load --busy 2
// --pin …` puts one busy process on each of the two CPUs the benches get).
// Last line: busy=N cpus=C pinned=0|1 oneclick_s=S matting_ms=M, the medians
// of the runs' seconds and matting_ms.
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

int usage() {
  std::fprintf(stderr, "usage: bench_load [--busy N] [--pin] [--runs K] DATA_DIR\n");
  return 2;
}

// The CPUs this process may run on.
std::vector<int> allowed_cpus() {
  std::vector<int> cpus;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

// A process that spins until killed (or until this one ends), pinned to
// `cpu` unless it is -1.
pid_t start_busy(int cpu) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
  }
  for (volatile unsigned long spin = 0;; spin = spin + 1) {
  }
}

// Runs a program with its output read back; the last line it printed, or
// empty when it failed.
std::string last_line_of(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
  close(fds[0]);
  int status = 0;
  if (failed == 0) waitpid(pid, &status, 0);
  if (failed != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  while (!out.empty() && out.back() == '\n') out.pop_back();
  const std::size_t start = out.rfind('\n');
  return start == std::string::npos ? out : out.substr(start + 1);
}

// The number after "key=" in a line, or a negative number.
double figure(const std::string& line, const std::string& key) {
  const std::size_t at = line.find(key + "=");
  return at == std::string::npos ? -1.0 : std::atof(line.c_str() + at + key.size() + 1);
}

double median(std::vector<double> v) {
  if (v.empty()) return -1.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int busy = 0, runs = 3;
  bool pin = false;
  std::string data;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--busy" && i + 1 < argc)
      busy = std::atoi(argv[++i]);
    else if (arg == "--runs" && i + 1 < argc)
      runs = std::atoi(argv[++i]);
    else if (arg == "--pin")
      pin = true;
    else if (data.empty() && arg.rfind("--", 0) != 0)
      data = arg;
    else
      return usage();
  }
  if (data.empty() || busy < 0 || runs < 1) return usage();
  const std::string self = argv[0];
  const std::string dir = self.find('/') == std::string::npos ? "." : self.substr(0, self.rfind('/'));
  const std::vector<std::string> oneclick = {dir + "/bench_oneclick", data + "/portraits/astronaut.png", "4000x3000"};
  const std::vector<std::string> matting = {dir + "/bench_stages", data + "/portraits-matte/longhair.jpg",
                                            data + "/portraits-matte/longhair_alpha.png"};

  const std::vector<int> cpus = allowed_cpus();
  if (pin && cpus.empty()) return usage();
  std::vector<pid_t> spinners;
  for (int i = 0; i < busy; ++i) spinners.push_back(start_busy(pin ? cpus[std::size_t(i) % cpus.size()] : -1));

  std::vector<double> seconds, matting_ms;
  bool ok = true;
  for (int run = 0; run < runs && ok; ++run) {
    const std::string a = last_line_of(oneclick), b = last_line_of(matting);
    std::printf("run %d: %s | %s\n", run + 1, a.c_str(), b.c_str());
    std::fflush(stdout);
    ok = figure(a, "seconds") >= 0.0 && figure(b, "matting_ms") >= 0.0;
    seconds.push_back(figure(a, "seconds"));
    matting_ms.push_back(figure(b, "matting_ms"));
  }
  for (pid_t pid : spinners) kill(pid, SIGKILL);
  for (pid_t pid : spinners) waitpid(pid, nullptr, 0);
  if (!ok) {
    std::fprintf(stderr,
                 "a bench failed (are bench_oneclick and bench_stages beside this program, and the models fetched?)\n");
    return 1;
  }
  std::printf("busy=%d cpus=%zu pinned=%d oneclick_s=%.3f matting_ms=%.1f\n", busy, cpus.size(), pin ? 1 : 0,
              median(seconds), median(matting_ms));
  return 0;
}
