#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 20) with WORKERS
# parallel processes (default 1):  scripts/fuzz.sh [SECONDS] [WORKERS]
# Every run first replays the seed corpus kept in fuzz/corpus/<fuzzer>/ (the inputs that once
# found a fault among them) and the seeds made here; what the run adds grows in build-fuzz/corpus/.
# A crash is kept in build-fuzz/artifacts/ and makes the script fail. BOOTDUET_FUZZERS="a b" runs
# only the fuzzers named.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
workers=${2:-1}
build=build-fuzz

# The fuzzers, one a line: the target's name and the longest input it takes. A target that this
# tree does not build (its library is missing) is left out.
fuzzer_table="
line_reader_fuzz    8192
text_area_fuzz      8192
input_decoder_fuzz  8192
volume_reader_fuzz  3145728
vhd_reader_fuzz     262144
vdi_reader_fuzz     262144
vmdk_reader_fuzz    262144
qcow2_reader_fuzz   524288
"

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DBOOTDUET_FUZZ=ON -DBOOTDUET_BENCH=OFF \
  -DBOOTDUET_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fuzzers=()
declare -A max_len
while read -r fuzzer longest; do
  [ -n "$fuzzer" ] || continue
  grep -q "^build fuzz/$fuzzer:" "$build/build.ninja" || continue
  [ -z "${BOOTDUET_FUZZERS:-}" ] || [[ " $BOOTDUET_FUZZERS " == *" $fuzzer "* ]] || continue
  fuzzers+=("$fuzzer")
  max_len[$fuzzer]=$longest
done <<<"$fuzzer_table"
cmake --build "$build" -j4 --target "${fuzzers[@]}"

# Seeds: the sample files as line reader input (a leading 0 byte means "one copy").
seeds="$build/seeds/line_reader_fuzz"
mkdir -p "$seeds"
for f in examples/dosroot/AUTOEXEC.BAT examples/dosroot/CONFIG.SYS; do
  { printf '\0'; cat "$f"; } >"$seeds/$(basename "$f")"
done
printf '\0a\nb\r\nc\n\rd\r\re\0f\x1ag' >"$seeds/rules"

# Seeds for the volume reader: small real volumes made by dosfstools and filled by mtools, each
# behind the byte that picks the default partition and the first path.
seeds="$build/seeds/volume_reader_fuzz"
if command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null; then
  mkdir -p "$seeds"
  work=$(mktemp -d)
  printf '@ECHO OFF\r\n' >"$work/AUTOEXEC.BAT"
  for geometry in "12 200" "16 2100"; do  # FAT16 needs 4085 clusters: 2 MB of 512-byte ones
    set -- $geometry
    type=$1
    rm -f "$work/v.img"
    mkfs.fat -C -F "$type" -s 1 -r 16 "$work/v.img" "$2" >/dev/null 2>&1 || continue
    mcopy -i "$work/v.img" "$work/AUTOEXEC.BAT" ::AUTOEXEC.BAT
    mmd -i "$work/v.img" ::FDOS && mcopy -i "$work/v.img" "$work/AUTOEXEC.BAT" ::FDOS/CONFIG.SYS
    { printf '\0'; cat "$work/v.img"; } >"$seeds/fat$type"
    { printf '\x08'; cat "$work/v.img"; } >"$seeds/fat$type-fdos"
    { printf '\x80'; cat "$work/v.img"; } >"$seeds/fat$type-save"
  done
  rm -rf "$work"
fi

# One process runs the target itself; more run libFuzzer's fork mode, which shares one corpus.
parallel=()
((workers > 1)) && parallel=(-fork="$workers")

failed=()
for fuzzer in "${fuzzers[@]}"; do
  corpus="$build/corpus/$fuzzer"
  artifacts="$build/artifacts/$fuzzer/"
  mkdir -p "$corpus" "$artifacts"
  extra=()
  for dir in "fuzz/corpus/$fuzzer" "$build/seeds/$fuzzer"; do
    [ -d "$dir" ] && extra+=("$dir")
  done
  echo "== $fuzzer: ${seconds}s, $workers worker(s)"
  log="$build/$fuzzer.log"
  if "$build/fuzz/$fuzzer" "$corpus" "${extra[@]}" "${parallel[@]}" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=2048 -max_len="${max_len[$fuzzer]}" -artifact_prefix="$artifacts" \
      -print_final_stats=1 >"$log" 2>&1; then
    # The last status line: executions, coverage and corpus size (and crashes in fork mode).
    { grep -E "^#[0-9]+" "$log" || true; } | tail -1
    { grep -E "^stat::(number_of_executed_units|new_units_added)" "$log" || true; } | tr '\n' ' '
    echo
  else
    failed+=("$fuzzer")
    grep -E "ERROR|broken|SUMMARY|Test unit written" "$log" | head -20
  fi
done

if ((${#failed[@]})); then
  echo "fuzzers that failed: ${failed[*]} (logs in $build/, inputs in $build/artifacts/)"
  exit 1
fi
echo "all fuzzers ran clean"
