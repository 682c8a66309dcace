#!/usr/bin/env bash
# Builds and runs the whole test suite three times: a normal build, one with
# AddressSanitizer + UndefinedBehaviorSanitizer, and the non-Qt suites with
# ThreadSanitizer, then runs the libFuzzer targets of fuzz/ briefly (tools/fuzz.sh).
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {  # name, label filter, cmake options...
  local name=$1 label=$2
  shift 2
  echo "=== ${name} ==="
  cmake -S . -B "build/${name}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "build/${name}" -j "${jobs}"
  # One suite at a time: several suites check read limits of a few
  # milliseconds against a simulator on a pseudo-terminal, and suites running
  # side by side on a small machine hold each other's threads off the
  # processor for longer than that.
  ctest --test-dir "build/${name}" --output-on-failure -j 1 ${label:+-L "$label"}
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

run_suite release ""
run_suite asan "" -DDRIVE_SANITIZE=address
run_suite tsan nonqt -DDRIVE_SANITIZE=thread -DDRIVE_BUILD_UI=OFF
tools/fuzz.sh
echo "All suites passed."
