#!/usr/bin/env bash
# Builds with warnings as errors and runs every test, in the build directory that
# scripts/run-sample.sh uses too. A configuration without the tests (no GoogleTest) fails here.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-config.sh
configure_build
cmake --build "$build_dir" -j"$build_jobs"
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j"$build_jobs"
