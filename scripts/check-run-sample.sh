#!/usr/bin/env bash
# Checks scripts/run-sample.sh as a user meets it, after scripts/test.sh has built build/ (as
# .ci/run does): it rebuilds nothing of what the tests built; it passes its arguments to the
# program, a relative directory taken from where it is started; without arguments it runs on a
# scratch copy of the sample, which an edit and a save change while the repository's copy stays
# as it was, it names the keys (F10 and the mouse too) and keeps them readable until Enter
# opens the window, and it prints where the copy is after
# File > Exit has cleared the screen. The runs are in a real terminal (tmux), read back from the
# screen.
set -euo pipefail
cd "$(dirname "$0")/.."
fail() {
  echo "check-run-sample: $*" >&2
  exit 1
}

echo "== arguments are the program's, and nothing is rebuilt"
[ -f build/CMakeCache.txt ] || fail "run scripts/test.sh first: this checks the build it leaves"
# Any change of configuration recompiles everything and so links the program anew.
built=$(stat -c %y build/bootduet)
out=$(bash scripts/run-sample.sh '/?')
[ "$(stat -c %y build/bootduet)" = "$built" ] || fail "run-sample.sh rebuilt after test.sh:"$'\n'"$out"
grep -q "Usage: BOOTDUET \[drive | /?\]" <<<"$out" || fail "run-sample.sh '/?' printed no help"

echo "== the sample run in a terminal"
socket=bootduet-check-$$
scratch=$(mktemp -d)
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
screen() { tmux -L "$socket" capture-pane -p -t run; }
# Polls the screen until it shows the pattern, for up to ten seconds.
wait_for() {
  local deadline=$((SECONDS + 10))
  until screen | grep -q -- "$1"; do
    ((SECONDS < deadline)) || fail "the screen never showed '$1':"$'\n'"$(screen)"
    sleep 0.05
  done
}
keys() { tmux -L "$socket" send-keys -t run "$@"; }

# Runs the script in a fresh 80x25 terminal, from `dir`, with these arguments.
start() {
  local dir=$1
  shift
  tmux -L "$socket" kill-session -t run 2>/dev/null || true
  tmux -L "$socket" -f /dev/null new-session -d -s run -x 80 -y 25 -c "$dir" \
    "env TERM=xterm-256color LANG=C.UTF-8 TMPDIR='$scratch' bash '$PWD/scripts/run-sample.sh' $*; \
     echo \"run-sample exit \$?\"; read -r _"
}
exit_program() {
  keys M-f
  wait_for "Exit"
  keys x
  wait_for "run-sample exit 0"
}

# A directory relative to where the script is started.
mkdir -p "$scratch/work/dos"
printf 'REM GIVEN ON THE COMMAND LINE\r\n' >"$scratch/work/dos/AUTOEXEC.BAT"
printf 'FILES=40\r\n' >"$scratch/work/dos/CONFIG.SYS"
start "$scratch/work" dos
wait_for "Press Enter to open the editor"
keys Enter
wait_for "REM GIVEN ON THE COMMAND LINE"
exit_program

# No arguments: the scratch copy of the sample. The keys stay readable until Enter opens the
# window, and then stay on the normal screen, under it.
start "$PWD"
wait_for "Press Enter to open the editor"
hint=$(screen)
grep -x "Keys: Alt+F S saves, Alt+F X exits without saving, Alt+W arranges." <<<"$hint" >/dev/null &&
  grep -x "F10 selects the menu bar (arrows, Enter) and the mouse works on the menus too." \
    <<<"$hint" >/dev/null ||
  fail "run-sample.sh showed no keys before the window:"$'\n'"$hint"
[ "$(tmux -L "$socket" display -p -t run '#{alternate_on}')" = 0 ] ||
  fail "the window opened before Enter"
keys Enter
wait_for "CONFIG.SYS  "
keys -l "REM "
wait_for "REM @ECHO OFF"
keys M-f
wait_for "Save"
keys s
# The save is silent: the copy's file tells when it is done.
deadline=$((SECONDS + 10))
until grep -qs "^REM @ECHO OFF" "$scratch"/bootduet-sample.*/AUTOEXEC.BAT; do
  ((SECONDS < deadline)) || fail "File > Save did not reach the sample copy"
  sleep 0.05
done
exit_program

first=$(screen | head -1)
[[ $first =~ ^The\ sample\ tree\ you\ edited\ is\ in\ ([^ ]+)\  ]] ||
  fail "the first line of the cleared screen does not say where the copy is:"$'\n'"$(screen)"
copy=${BASH_REMATCH[1]}
[[ $copy == "$scratch"/bootduet-sample.* ]] || fail "the copy $copy is not a scratch directory"
[ "$(head -c 13 "$copy/AUTOEXEC.BAT")" = "REM @ECHO OFF" ] || fail "the copy lacks the edit"
cmp -s "$copy/CONFIG.SYS" <(cat examples/dosroot/CONFIG.SYS; printf '\r\n') ||
  fail "the copy's CONFIG.SYS is not the sample's with the one CR LF a save adds"
git diff --quiet -- examples/dosroot || fail "the sample in the repository was changed"
echo "run-sample checks passed"
