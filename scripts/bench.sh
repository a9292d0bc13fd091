#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them all: the Google Benchmark timings of the inner
# work (load, keystroke on a full box, drawing a frame), then the terminal harness that runs
# BOOTDUET, nano and a one-line baseline on an 80x25 pseudo-terminal and prints them side by
# side, and the write calls of the menu commands. Figures are reported, never judged as pass
# or fail.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench

# Installs package PKG when command CMD is missing and apt can; the figures without it are only
# fewer.
install_if_missing() {
  if ! command -v "$1" >/dev/null 2>&1 && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -qq "$2" >/dev/null 2>&1 ||
      { apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq "$2" >/dev/null 2>&1; } || true
  fi
}

# nano is the editor the terminal figures are compared with.
install_if_missing nano nano

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBOOTDUET_BENCH=ON >/dev/null
cmake --build "$build" --target bootduet baseline_line pty_bench load_bench text_area_bench \
  frame_bench pty_bench_menus volume_census_bench

for bench in load_bench text_area_bench frame_bench volume_census_bench; do
  echo
  echo "== $bench"
  "$build/bench/$bench" --benchmark_min_time=0.2
done

nano_args=()
if command -v nano >/dev/null 2>&1; then nano_args=(--nano "$(command -v nano)"); fi
echo
echo "== terminal harness"
"$build/bench/pty_bench" --bootduet "$build/bootduet" --baseline "$build/bench/baseline_line" \
  --samples examples/dosroot "${nano_args[@]}"

# Write calls per menu command need strace; without it the harness says so and counts nothing.
install_if_missing strace strace
echo
echo "== menu commands"
"$build/bench/pty_bench_menus" "$build/bootduet" examples/dosroot
