#!/usr/bin/env bash
# Builds the program and runs it on a scratch copy of the bundled sample DOS tree, so the copy in
# the repository is never changed.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target bootduet
sample=$(mktemp -d /tmp/bootduet-sample.XXXXXX)
cp -r examples/dosroot/. "$sample"
echo "Sample tree copied to $sample"
build/bootduet "$sample"
