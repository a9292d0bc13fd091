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
vhdx_reader_fuzz    262144
vdi_reader_fuzz     262144
vmdk_reader_fuzz    262144
chain_fuzz          524288
qcow2_reader_fuzz   524288
child_disks_fuzz    65536
save_fuzz           3145728
machine_file_fuzz   65536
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

# Seeds for the save: a small FAT12 volume holding both files in its root and in FDOS, as a raw
# image, inside an MBR, and converted by qemu-img into each container, behind the two bytes that
# pick what is saved (save_fuzz.cpp): both files with 600 and 3000 bytes, in the root and in FDOS,
# and once with the third write failing. A container with a second file (a backing file, an
# extent) is split: a 4-byte length, the image, then that file.
seeds="$build/seeds/save_fuzz"
if command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null && command -v qemu-img >/dev/null; then
  mkdir -p "$seeds"
  work=$(mktemp -d)
  # A FAT volume in $work/NAME of KIB kilobytes (mkfs.fat's further OPTIONS), with the sample
  # AUTOEXEC.BAT and CONFIG.SYS in its root and in FDOS.
  volume() {  # NAME KIB OPTIONS...
    local image="$work/$1" kib=$2
    shift 2
    mkfs.fat -C "$@" "$image" "$kib" >/dev/null 2>&1
    mmd -i "$image" ::FDOS
    for f in AUTOEXEC.BAT CONFIG.SYS; do
      mcopy -i "$image" "examples/dosroot/$f" "::$f"
      mcopy -i "$image" "examples/dosroot/$f" "::FDOS/$f"
    done
  }
  volume v.img 160 -F 12 -s 1 -r 32
  seed() {  # NAME SELECTOR FILE [SECOND FILE]
    local name=$1 pick=$2 first=$3 second=${4:-}
    for variant in ${variants:-root:\\x09 fdos:\\x09 fails:\\x39}; do
      local bytes=${variant#*:} select=$pick
      [ "${variant%%:*}" = fdos ] && select=$(printf '%02x' $((0x$pick | 0x04)))
      if [ -n "$second" ]; then
        select=$(printf '%02x' $((0x$select | 0x20)))
        local n
        n=$(stat -c %s "$first")
        { printf "\x$select$bytes"; printf "%08x" "$n" | sed 's/\(..\)\(..\)\(..\)\(..\)/\\x\4\\x\3\\x\2\\x\1/' |
            xargs -0 printf; cat "$first" "$second"; } >"$seeds/$name-${variant%%:*}"
      else
        { printf "\x$select$bytes"; cat "$first"; } >"$seeds/$name-${variant%%:*}"
      fi
    done
  }
  # A FAT16 volume whose files fill it up to 2 MB, so that the saves take clusters the containers
  # have not allocated yet: past a 1 MB VDI block, a 2 MB VHD block, a 64 KB VMDK grain.
  volume w.img 3072 -F 16 -s 1 -r 32
  word() { od -An -tu"$2" -j"$1" -N"$2" "$work/w.img" | tr -d ' '; }
  data=$(( ($(word 14 2) + $(word 16 1) * $(word 22 2) + $(word 17 2) * 32 / 512) * 512 ))
  head -c $((2 * 1024 * 1024 - data - 5 * 512)) /dev/zero | tr '\0' K >"$work/KERNEL.SYS"
  mcopy -i "$work/w.img" "$work/KERNEL.SYS" ::FDOS/KERNEL.SYS
  for format in qcow2 vpc vdi vmdk; do
    qemu-img convert -O $format "$work/w.img" "$work/w.$format" && seed "filled-$format" 00 "$work/w.$format"
  done
  # VHD and VDI in small blocks (qemu-img makes blocks of 2 MB and 1 MB only): the reader
  # fuzzers' dynamic seeds, 64 KB disks in 4 KB and 512-byte blocks, given the first 4.5 KB of a
  # 64 KB volume (its tables and files); the saves of 3000 and 7000 bytes allocate the rest.
  volume s.img 64 -F 12 -s 1 -r 16
  head -c 4608 "$work/s.img" >"$work/s.head"
  tail -c +2 fuzz/corpus/vhd_reader_fuzz/dynamic >"$work/s.vhd"
  qemu-io -f vpc -c "write -s $work/s.head 0 4608" "$work/s.vhd" >/dev/null &&
    variants='root:\x0e fdos:\x0e fails:\x3e' seed vhd-small-blocks 00 "$work/s.vhd"
  # The VDI's header and its map of 128 blocks, the first nine allocated in order, then those
  # nine blocks; the disk's size and its block counts patched in (little-endian).
  {
    tail -c +2 fuzz/corpus/vdi_reader_fuzz/dynamic | head -c 512
    for i in $(seq 0 8); do printf "\\x0$i\\x00\\x00\\x00"; done
    for i in $(seq 9 127); do printf '\xff\xff\xff\xff'; done
    cat "$work/s.head"
  } >"$work/s.vdi"
  printf '\x00\x00\x01\x00\x00\x00\x00\x00' | dd of="$work/s.vdi" bs=1 seek=368 conv=notrunc status=none
  printf '\x80\x00\x00\x00\x09\x00\x00\x00' | dd of="$work/s.vdi" bs=1 seek=384 conv=notrunc status=none
  variants='root:\x0e fdos:\x0e fails:\x3e' seed vdi-small-blocks 00 "$work/s.vdi"
  seed raw 00 "$work/v.img"
  # The same volume as partition 1 of an MBR, picked by number.
  truncate -s 256K "$work/mbr.img"
  echo "start=128, size=320, type=01" | sfdisk -q "$work/mbr.img" >/dev/null 2>&1 &&
    dd if="$work/v.img" of="$work/mbr.img" bs=512 seek=128 conv=notrunc status=none &&
    seed mbr 08 "$work/mbr.img"
  qemu-img convert -O qcow2 -o cluster_size=4096 "$work/v.img" "$work/v.qcow2" && seed qcow2 00 "$work/v.qcow2"
  qemu-img convert -c -O qcow2 -o cluster_size=4096 "$work/v.img" "$work/c.qcow2" &&
    seed qcow2-compressed 00 "$work/c.qcow2"
  # The smallest FAT32 volume (65525 clusters), whose saves keep FSInfo's count and hint.
  volume f32.img 33792 -F 32 -s 1
  qemu-img convert -O qcow2 -o cluster_size=4096 "$work/f32.img" "$work/f32.qcow2" &&
    seed qcow2-fat32 00 "$work/f32.qcow2"
  # Every cluster shared with an internal snapshot: a save copies each one it writes.
  cp "$work/v.qcow2" "$work/snap.qcow2" && qemu-img snapshot -c before "$work/snap.qcow2" &&
    seed qcow2-snapshot 00 "$work/snap.qcow2"
  qemu-img convert -O qcow2 -o cluster_size=4096,compat=0.10 "$work/v.img" "$work/v2.qcow2" &&
    seed qcow2-version2 00 "$work/v2.qcow2"
  qemu-img create -q -f qcow2 -o cluster_size=4096 -b v.img -F raw "$work/o.qcow2" &&
    seed qcow2-backing 00 "$work/o.qcow2" "$work/v.img"
  qemu-img convert -O vpc "$work/v.img" "$work/v.vhd" && seed vhd 00 "$work/v.vhd"
  qemu-img convert -O vpc -o subformat=fixed "$work/v.img" "$work/f.vhd" && seed vhd-fixed 00 "$work/f.vhd"
  qemu-img convert -O vdi "$work/v.img" "$work/v.vdi" && seed vdi 00 "$work/v.vdi"
  qemu-img convert -O vmdk "$work/v.img" "$work/v.vmdk" && seed vmdk 00 "$work/v.vmdk"
  qemu-img convert -O vmdk -o subformat=streamOptimized "$work/v.img" "$work/s.vmdk" &&
    seed vmdk-stream 00 "$work/s.vmdk"
  for format in monolithicFlat twoGbMaxExtentSparse; do
    (cd "$work" && qemu-img convert -O vmdk -o subformat=$format v.img $format.vmdk) &&
      seed "vmdk-$format" 00 "$work/$format.vmdk" "$(ls "$work"/$format-*.vmdk)"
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
