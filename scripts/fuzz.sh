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
for fuzzer in line_reader_fuzz text_area_fuzz input_decoder_fuzz volume_reader_fuzz \
    vhd_reader_fuzz vdi_reader_fuzz vmdk_reader_fuzz qcow2_reader_fuzz; do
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

failed=()
for fuzzer in "${fuzzers[@]}"; do
  corpus="$build/corpus/$fuzzer"
  artifacts="$build/artifacts/$fuzzer/"
  mkdir -p "$corpus" "$artifacts"
  extra=()
  max_len=8192
  [ "$fuzzer" = volume_reader_fuzz ] && max_len=$((3 * 1024 * 1024))  # whole small images
  case "$fuzzer" in
    vhd_reader_fuzz | vdi_reader_fuzz | vmdk_reader_fuzz) max_len=$((256 * 1024)) ;;  # images
    qcow2_reader_fuzz) max_len=$((512 * 1024)) ;;  # images with 4 KB clusters
  esac
  [ -d "$build/seeds/$fuzzer" ] && extra+=("$build/seeds/$fuzzer")
  # Small container images made by qemu-img or from the formats' layouts, kept in the tree.
  [ -d "fuzz/corpus/$fuzzer" ] && extra+=("fuzz/corpus/$fuzzer")
  echo "== $fuzzer: ${seconds}s"
  if "$build/fuzz/$fuzzer" "$corpus" "${extra[@]}" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len="$max_len" -artifact_prefix="$artifacts" -print_final_stats=1 \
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
