#!/usr/bin/env bash
# Checks what a user gets who only wants the program: the manual page renders without a warning;
# a build without the tests (and a configuration without GoogleTest or Google Benchmark) makes
# the program; `cmake --install` puts the program and its manual page in place; `cpack -G DEB`
# makes a package of those two and the licence, changelog, README and the README's doc/ pages
# Debian keeps beside them, depending on the C library, libtinfo, zlib and zstd only, built
# hardened, and lintian finds no error or warning in it. Builds in build-package/.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-config.sh
build=build-package
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "check-package: $*" >&2
  exit 1
}

# The help text as '/?' writes it to a file: 212 bytes, exit code 0.
check_help() {
  local program=$1 out=$scratch/help.txt status=0
  "$program" '/?' >"$out" || status=$?
  [ "$status" = 0 ] || fail "$program '/?' exited with $status"
  [ "$(wc -c <"$out")" = 212 ] || fail "$program '/?' wrote $(wc -c <"$out") bytes, not 212"
  [ "$(sed -n 2p "$out")" = $'Usage: BOOTDUET [drive | /?]\r' ] ||
    fail "$program '/?' does not print the usage line second"
}

echo "== manual page"
for device in utf8 ascii; do
  warnings=$(groff -man -ww -z -T"$device" doc/bootduet.1 2>&1)
  [ -z "$warnings" ] || fail "groff -T$device warns about doc/bootduet.1:"$'\n'"$warnings"
done

echo "== configuration without GoogleTest and Google Benchmark"
cmake -S . -B "$scratch/bare" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null 2>"$scratch/bare.log" ||
  fail "configuring without GoogleTest failed:"$'\n'"$(cat "$scratch/bare.log")"
grep -q "GoogleTest not found" "$scratch/bare.log" || fail "no warning that the tests are left out"

echo "== a build directory of another generator"
cmake -S . -B "$scratch/make" -G "Unix Makefiles" -DBUILD_TESTING=OFF >/dev/null
configure_build "$scratch/make" -DBUILD_TESTING=OFF || fail "reconfiguring a Makefiles directory failed"

echo "== plain build and install"
configure_build "$build" -DBUILD_TESTING=OFF
cmake --build "$build" -j"$build_jobs" >/dev/null
ctest --test-dir "$build" -N | grep -q "Total Tests: 0" || fail "a build without testing has tests"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/bootduet" ] || fail "no bin/bootduet under the install prefix"
cmp -s doc/bootduet.1 "$prefix/share/man/man1/bootduet.1" ||
  fail "share/man/man1/bootduet.1 is not the manual page"
check_help "$prefix/bin/bootduet"

echo "== Debian package"
rm -f "$build"/bootduet_*.deb
(cd "$build" && cpack -G DEB >"$scratch/cpack.log" 2>&1) ||
  fail "cpack -G DEB failed:"$'\n'"$(cat "$scratch/cpack.log")"
debs=("$build"/bootduet_*.deb)
[ -f "${debs[0]}" ] || fail "cpack -G DEB made no bootduet package"
deb=${debs[0]}
# Every file the package holds, directories left out.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }' | sort)
expected=$'./usr/bin/bootduet\n./usr/share/doc/bootduet/README.md\n./usr/share/doc/bootduet/changelog.gz\n./usr/share/doc/bootduet/copyright'
for page in architecture building formats reliability speed terminals; do
  expected+=$'\n'"./usr/share/doc/bootduet/doc/$page.md"
done
expected+=$'\n./usr/share/man/man1/bootduet.1.gz'
[ "$files" = "$expected" ] || fail "the package holds"$'\n'"$files"$'\n'"instead of"$'\n'"$expected"
# On libraries every Debian system has, and on those only: the C library, libtinfo6, expat for
# the XML of VirtualBox machine files, and zlib and zstd for the compressed clusters and grains
# of disk images (opened when the first one is read, so the package names them itself).
depends=$(dpkg-deb -f "$deb" Depends)
names=$(sed 's/ ([^)]*)//g; s/,/ /g' <<<"$depends" | tr ' ' '\n' | sed '/^$/d' | sort | tr '\n' ' ')
[ "$names" = "libc6 libexpat1 libtinfo6 libzstd1 zlib1g " ] || fail "the package depends on: $depends"
for field in Maintainer Description Section; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the package has no $field"
done
dpkg-deb -x "$deb" "$scratch/root"
check_help "$scratch/root/usr/bin/bootduet"
zcat "$scratch/root/usr/share/man/man1/bootduet.1.gz" | cmp -s doc/bootduet.1 - ||
  fail "the packaged manual page is not doc/bootduet.1"
cmp -s README.md "$scratch/root/usr/share/doc/bootduet/README.md" || fail "the packaged README differs"

# Position-independent, relocations read-only and bound at start, no compiler version strings.
program=$scratch/root/usr/bin/bootduet
readelf -h "$program" | grep 'Type: *DYN' >/dev/null || fail "the program is not position-independent"
readelf -lW "$program" | grep GNU_RELRO >/dev/null || fail "the program has no RELRO segment"
readelf -dW "$program" | grep 'FLAGS.*NOW' >/dev/null || fail "the program is not linked with BIND_NOW"
readelf -dW "$program" | grep -E 'NEEDED.*(libz|libzstd)\.' >/dev/null &&
  fail "the program loads zlib or zstd at every start"
readelf -SW "$program" | grep ' \.comment ' >/dev/null && fail "the program keeps its .comment section"
readelf -sW --dyn-syms "$program" | grep __stack_chk_fail >/dev/null || fail "no stack protector"
readelf -sW --dyn-syms "$program" | grep '__[a-z]*_chk@' >/dev/null || fail "no fortified C library call"

echo "== lintian"
# Any error or warning fails, the default Maintainer's too (packaging/CMakeLists.txt).
# Its temporary files go in the scratch directory: lintian leaves an ELF cache behind in $TMPDIR.
lintian_out=$(TMPDIR="$scratch" lintian "$deb" 2>&1 | grep -v '^running with root privileges' || true)
echo "$lintian_out"
errors=$(grep -E '^(E|W): ' <<<"$lintian_out" || true)
[ -z "$errors" ] || fail "lintian found errors or warnings:"$'\n'"$errors"
echo "$deb: $(dpkg-deb -f "$deb" Package Version Depends | tr '\n' ' ')"
echo "package checks passed"
