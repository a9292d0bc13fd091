#!/usr/bin/env bash
# The one list of Debian packages that building BOOTDUET and running all its checks need, and
# the one place that installs them. Run by .ci/run, scripts/test.sh and
# scripts/run-sample.sh before they build. When everything is installed it says nothing. As root
# it installs what is missing, quietly; as anyone else it prints the one apt-get line to run and
# fails, so that no build starts that would fail later for want of a tool.
set -euo pipefail

packages=(
  # the build
  g++ cmake ninja-build make
  # the tests and the benchmarks: GoogleTest, Google Benchmark, the terminals that read our
  # screen back (tmux, screen, libvterm) and the terminfo library the program reads
  googletest libgtest-dev libgmock-dev libbenchmark-dev tmux screen libvterm-dev libncurses-dev
  # the fuzzers and the sanitizer build
  clang libclang-rt-14-dev
  # FAT images and partition tables made and judged by other programs; container formats
  dosfstools mtools fdisk qemu-utils zlib1g-dev libzstd-dev pkg-config
  # the XML machine files (VirtualBox's .vbox, libvirt domains): libexpat
  libexpat1-dev
  # the save tests: acting as a second user (runuser, setpriv: util-linux), ACLs, extended
  # attributes, capabilities, small file systems, system-call traces
  util-linux acl attr libcap2-bin e2fsprogs strace
  # the manual page, the Debian package and its judge, the sample run's check
  groff dpkg-dev file lintian git
  # the editor the benchmarks compare with
  nano
  # a real X terminal for the end-to-end tests: a virtual X server, a default xterm, the tool
  # that types keys into it, and xwd for its screenshots
  xvfb xterm xdotool x11-apps
)

missing=()
if command -v dpkg-query >/dev/null; then
  for pkg in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
else
  echo "install-deps: not a Debian system; these Debian packages, or their like, are needed:" >&2
  echo "  ${packages[*]}" >&2
fi

if ((${#missing[@]})); then
  if [ "$(id -u)" != 0 ]; then
    # A fresh system (a container image) has no package lists yet: the line fetches them first.
    echo "install-deps: missing packages; install them (as root) and run this again:" >&2
    echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  # apt's progress is shown only when it fails.
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
    >"$log" 2>&1; then
    cat "$log" >&2
    echo "install-deps: apt-get failed" >&2
    exit 1
  fi
fi
