#!/usr/bin/env bash
# Installs what is missing (as root; otherwise says what to install), builds with warnings as
# errors and runs every test, in the build directory that scripts/run-sample.sh uses too. A configuration without the tests (no GoogleTest) fails here.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
source scripts/build-config.sh
configure_build
cmake --build "$build_dir" -j"$build_jobs"
ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j"$build_jobs"
