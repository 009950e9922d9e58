// Runs a call in a child process under a deadline and a memory cap, so that a
// call which blocks or reads without end fails its test instead of hanging it
// or exhausting the machine. The deadline only guards against a hang: it
// measures nothing.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace tessaly::test {

struct ChildOutcome {
  bool finished = false;  // the call returned before the deadline
  std::string output;     // what it returned
};

namespace detail {

// The address space the process has mapped now, from /proc/self/statm.
inline rlim_t mapped_bytes() {
  unsigned long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace detail

// Calls `fn` in a forked child allowed `extra_bytes` of address space beyond
// what is mapped now (not under AddressSanitizer or ThreadSanitizer, whose
// shadow and allocators need more),
// and hands back its result, or finished = false when it is still running at
// the deadline (the child is then killed).
inline ChildOutcome run_in_child(const std::function<std::string()>& fn, std::chrono::seconds deadline,
                                 rlim_t extra_bytes = rlim_t{1} << 30) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const rlim_t cap = detail::mapped_bytes() + extra_bytes;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    close(fds[0]);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const rlimit lim{cap, cap};
    setrlimit(RLIMIT_AS, &lim);
#endif
    std::string out;
    try {
      out = fn();
    } catch (...) {
      out = "(exception)";
    }
    for (std::size_t at = 0; at < out.size();) {
      const ssize_t n = write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  ChildOutcome outcome;
  const auto until = std::chrono::steady_clock::now() + deadline;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) {
      outcome.finished = true;  // end of the pipe: the child has returned
      break;
    }
    outcome.output.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (!outcome.finished) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.finished = outcome.finished && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return outcome;
}

}  // namespace tessaly::test
