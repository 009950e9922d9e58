#!/usr/bin/env bash
# Builds the matting solve's thread tests and the CPU count's with
# ThreadSanitizer (in build-tsan/) and runs them on one CPU; fails on any
# report. One CPU: OpenCV's pool (TBB, which is not instrumented) then runs
# on the calling thread, while the solver tests that fix their thread counts
# still start their threads; the sanitizer's analysis does not depend on
# timing. Address-space randomisation is switched off for the run, as some
# kernels' wider randomisation breaks the sanitizer's memory layout.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-tsan"
targets=(core_matting_solver_test core_matting_thread_fit_test core_matting_spin_barrier_test utils_cpu_count_test)
suites='^(SolveCg|SolveThreadCap|SolveThreadStart|ThreadFit|SpinBarrier|CpuCount)\.'

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -g" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" --target "${targets[@]}"

# The first CPU this script may run on.
cpu=$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')
log="$build/tsan.log"
status=0
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
  setarch "$(uname -m)" -R taskset -c "$cpu" \
  ctest --test-dir "$build" -R "$suites" --output-on-failure --output-log "$log" || status=$?
if grep -q "ThreadSanitizer" "$log"; then
  echo "check_threads: ThreadSanitizer reported (see $log):" >&2
  grep -A3 "WARNING: ThreadSanitizer\|ERROR: ThreadSanitizer\|FATAL: ThreadSanitizer" "$log" >&2 || true
  status=1
fi
exit "$status"
