#!/usr/bin/env bash
# Installs what is missing (as root; otherwise says what to install), builds the program and
# runs it.
#   scripts/run-sample.sh              on a scratch copy of the bundled sample DOS tree, so the
#                                      copy in the repository is never changed; where the copy
#                                      is, is printed after the run
#   scripts/run-sample.sh DIR|IMAGE    on that directory, drive or disk image, as
#                                      `build/bootduet DIR|IMAGE` would (relative to where the
#                                      script is started)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bash "$repo/scripts/install-deps.sh"
source "$repo/scripts/build-config.sh"
(cd "$repo" && configure_build && cmake --build "$build_dir" -j"$build_jobs" --target bootduet)
program=$repo/$build_dir/bootduet

# The program shows no hint of its keys and ignores Esc, q and Ctrl+C, as DOS programs did; the
# menus are the only way to save and to leave. The window would cover the hint at once, so at a
# terminal it waits for Enter first.
if [[ "$*" != */\?* ]]; then
  echo "Keys: Alt+F S saves, Alt+F X exits without saving, Alt+W arranges."
  echo "F10 selects the menu bar (arrows, Enter) and the mouse works on the menus too."
  if [ -t 0 ] && [ -t 1 ]; then
    read -r -p "Press Enter to open the editor. " _
  fi
fi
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
