#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-config.sh
configure_build build-asan -DCMAKE_BUILD_TYPE=Debug -DBOOTDUET_SANITIZE=ON -DBOOTDUET_BENCH=OFF
cmake --build build-asan -j"$build_jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-asan --output-on-failure -j"$build_jobs"
