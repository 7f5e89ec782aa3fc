#!/usr/bin/env bash
# txtenc-gui on a terminal: --help and --version answer without a display, and with
# no display to reach it says so in one line and exits 1 instead of aborting.
#   gui_command_line_test.sh BIN_DIR
set -uo pipefail
bin=$1
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs txtenc-gui with no display at all, plus the given environment and arguments.
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$scratch" "$@" \
    </dev/null >"$scratch/out" 2>"$scratch/err"
  status=$?
}
check() {
  local what=$1 want_status=$2 want_out=$3 want_err=$4
  local out err
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
  if [[ $status != "$want_status" || ! $out =~ $want_out || ! $err =~ $want_err ]]; then
    printf 'FAIL: %s: exit %s\n--- stdout:\n%s\n--- stderr:\n%s\n' "$what" "$status" "$out" "$err"
    failures=$((failures + 1))
  fi
}

version=$("$bin/txtenc" --version | awk '{print $2}')
one_line='^txtenc-gui: [^'$'\n'']*$'

run "$bin/txtenc-gui" --help
check '--help' 0 '^usage: txtenc-gui ' '^$'
run "$bin/txtenc-gui" -h
check '-h' 0 '^usage: txtenc-gui ' '^$'
run "$bin/txtenc-gui" --version
check '--version' 0 "^txtenc-gui $version\$" '^$'
run "$bin/txtenc-gui" -V
check '-V' 0 "^txtenc-gui $version\$" '^$'
run "$bin/txtenc-gui"
check 'no display' 1 '^$' "$one_line"
[[ $(cat "$scratch/err") == *'DISPLAY'* ]] || { echo "FAIL: the no-display line does not name DISPLAY"; failures=$((failures + 1)); }
# A display that is set but cannot be reached (no X server listens on :97).
run env DISPLAY=:97 "$bin/txtenc-gui"
check 'unreachable display' 1 '^$' "$one_line"
[[ $(cat "$scratch/err") == *':97'* ]] || { echo "FAIL: the line does not name the display :97"; failures=$((failures + 1)); }
run env QT_QPA_PLATFORM=no-such-platform "$bin/txtenc-gui"
check 'unknown Qt platform' 1 '^$' "$one_line"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "txtenc-gui command line: all checks passed"
