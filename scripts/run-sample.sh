#!/usr/bin/env bash
# Builds the program and runs it.
#   scripts/run-sample.sh              on a scratch copy of the bundled sample DOS tree, so the
#                                      copy in the repository is never changed; where the copy
#                                      is, is printed after the run
#   scripts/run-sample.sh DIR|IMAGE    on that directory, drive or disk image, as
#                                      `build/bootduet DIR|IMAGE` would (relative to where the
#                                      script is started)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
source "$repo/scripts/build-config.sh"
(cd "$repo" && configure_build && cmake --build "$build_dir" -j"$build_jobs" --target bootduet)
program=$repo/$build_dir/bootduet

if (($#)); then
  exec "$program" "$@"
fi

sample=$(mktemp -d "${TMPDIR:-/tmp}/bootduet-sample.XXXXXX")
cp -r "$repo/examples/dosroot/." "$sample"
status=0
"$program" "$sample" || status=$?
# File > Exit clears the screen, so the copy's place is told only now.
echo "The sample tree you edited is in $sample (remove it with: rm -r $sample)"
exit "$status"
