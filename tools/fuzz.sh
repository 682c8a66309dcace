#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build/fuzz and runs
# each one for a short time (default 20 s) on its committed seed corpus.
# Exits non-zero when a target finds a fault; the input that shows it is left
# in build/fuzz/findings/. New inputs found during the run go to
# build/fuzz/scratch/<target>, never into fuzz/corpus/.
#   tools/fuzz.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
build=build/fuzz
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S fuzz -B "${build}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "${build}" -j "${jobs}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "${build}/findings"

# target and its longest input; the simulator's stream target runs a drive
# model per input and gains nothing from inputs longer than a few frames.
for entry in answers:256 numbers:1024 sim_requests:512; do
  target=${entry%%:*}
  max_len=${entry##*:}
  scratch="${build}/scratch/${target}"
  rm -rf "${scratch}"
  mkdir -p "${scratch}"
  echo "=== fuzz ${target} (${seconds} s) ==="
  # libFuzzer runs one process on one core; no -jobs or -workers.
  "${build}/${target}_fuzzer" -max_total_time="${seconds}" -max_len="${max_len}" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="${build}/findings/${target}-" \
    "${scratch}" "fuzz/corpus/${target}" 2>"${build}/${target}.log" || {
    echo "fuzz ${target}: a finding; see ${build}/${target}.log and ${build}/findings/" >&2
    tail -40 "${build}/${target}.log" >&2
    exit 1
  }
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "${build}/${target}.log" || true
done
echo "Fuzz targets found nothing."
