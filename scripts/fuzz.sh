#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds
# (default 20). Corpora grow in build-fuzz/corpus/; a crash is kept in build-fuzz/artifacts/ and
# makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
build=build-fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DBOOTDUET_FUZZ=ON -DBOOTDUET_BENCH=OFF \
  -DBOOTDUET_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fuzzers=()
for fuzzer in line_reader_fuzz text_area_fuzz input_decoder_fuzz; do
  grep -q "^build fuzz/$fuzzer:" "$build/build.ninja" && fuzzers+=("$fuzzer")
done
cmake --build "$build" --target "${fuzzers[@]}"

# Seeds: the sample files as line reader input (a leading 0 byte means "one copy").
seeds="$build/seeds/line_reader_fuzz"
mkdir -p "$seeds"
for f in examples/dosroot/AUTOEXEC.BAT examples/dosroot/CONFIG.SYS; do
  { printf '\0'; cat "$f"; } >"$seeds/$(basename "$f")"
done
printf '\0a\nb\r\nc\n\rd\r\re\0f\x1ag' >"$seeds/rules"

failed=()
for fuzzer in "${fuzzers[@]}"; do
  corpus="$build/corpus/$fuzzer"
  artifacts="$build/artifacts/$fuzzer/"
  mkdir -p "$corpus" "$artifacts"
  extra=()
  [ -d "$build/seeds/$fuzzer" ] && extra+=("$build/seeds/$fuzzer")
  echo "== $fuzzer: ${seconds}s"
  if "$build/fuzz/$fuzzer" "$corpus" "${extra[@]}" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len=8192 -artifact_prefix="$artifacts" -print_final_stats=1 \
      >"$build/$fuzzer.log" 2>&1; then
    grep -E "^stat::(number_of_executed_units|new_units_added)" "$build/$fuzzer.log" | tr '\n' ' '
    echo
  else
    failed+=("$fuzzer")
    grep -E "ERROR|broken|SUMMARY|Test unit written" "$build/$fuzzer.log" | head -20
  fi
done

if ((${#failed[@]})); then
  echo "fuzzers that failed: ${failed[*]} (logs in $build/, inputs in $build/artifacts/)"
  exit 1
fi
echo "all fuzzers ran clean"
