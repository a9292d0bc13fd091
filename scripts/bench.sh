#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them all: the Google Benchmark timings of the inner
# work (load, keystroke on a full box, drawing a frame), then the terminal harness that runs
# BOOTDUET, nano and a one-line baseline on an 80x25 pseudo-terminal and prints them side by
# side, the write calls of the menu commands, the work per change beside nano and vim, the bytes
# and CPU of a save into each kind of disk image beside a host save, and the instructions per key
# under callgrind. Figures are reported, never judged as pass or fail.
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

# nano and vim are the editors the terminal figures are compared with; valgrind counts
# instructions, which the other work on a shared machine cannot disturb as it does wall time.
install_if_missing nano nano
install_if_missing vim vim
install_if_missing valgrind valgrind

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBOOTDUET_BENCH=ON >/dev/null
# The timings of the inner work exist only where Google Benchmark is installed (configuring
# warns when it is not); the terminal harness needs nothing more than the tests.
timings=()
if cmake --build "$build" --target help | grep '^load_bench:' >/dev/null; then
  timings=(load_bench text_area_bench frame_bench volume_census_bench)
fi
cmake --build "$build" --target bootduet baseline_line pty_bench pty_bench_menus key_instructions \
  pty_bench_peers baseline_frame save_cost "${timings[@]}"

for bench in "${timings[@]}"; do
  echo
  echo "== $bench"
  if [ "$bench" = load_bench ]; then
    # The loads are compared with each other: their repetitions are interleaved, so that a
    # machine drifting between a fast and a slow state meets them all alike.
    "$build/bench/$bench" --benchmark_min_time=0.2 --benchmark_repetitions=9 \
      --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
  else
    "$build/bench/$bench" --benchmark_min_time=0.2
  fi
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

# The same changes beside nano and vim, in one run.
peer_args=()
if command -v nano >/dev/null 2>&1; then peer_args+=(--nano "$(command -v nano)"); fi
if command -v vim >/dev/null 2>&1; then peer_args+=(--vim "$(command -v vim)"); fi
echo
echo "== work per change, beside nano and vim"
if command -v valgrind >/dev/null 2>&1; then peer_args+=(--valgrind "$(command -v valgrind)"); fi
"$build/bench/pty_bench_peers" --bootduet "$build/bootduet" \
  --baseline-frame "$build/bench/baseline_frame" --samples examples/dosroot "${peer_args[@]}"

# The bytes and CPU of a save into each kind of disk image, beside a host save of the same files.
echo
echo "== saves into disk images: bytes written beside the floor, CPU beside a host save"
"$build/bench/save_cost"

# Instructions per key under callgrind: a run with COUNT keys less one with none, over COUNT.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 | sed -n 's/.*Collected : //p'
}
per_key() {  # WIDTH HEIGHT KIND COUNT
  local with without
  with=$(instructions "$build/bench/key_instructions" "$@")
  without=$(instructions "$build/bench/key_instructions" "$1" "$2" "$3" 0)
  echo $(((with - without) / $4))
}
if command -v valgrind >/dev/null 2>&1; then
  echo
  echo "== instructions per key (callgrind), a full AUTOEXEC.BAT box, xterm's sequences"
  for kind in move pgdn; do
    small=$(per_key 80 25 "$kind" 200)
    large=$(per_key 400 120 "$kind" 200)
    echo "$kind: 80x25 $small, 400x120 $large, growth $(awk "BEGIN {printf \"%.2f\", $large / $small}")x"
  done
else
  echo "valgrind not installed: no instruction counts"
fi
