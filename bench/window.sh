#!/usr/bin/env bash
# The window under load, on Qt's offscreen platform and, when Xvfb is installed, on
# a virtual X display as a user would see it:
#   - one append to the log at 1,000 and at 50,000 entries (alternating), and the ratio,
#     and the same with a stock text editor as the log box (offscreen only; slow);
#   - the pace of 20,000 appends: the last 1,000 against the first 1,000;
#   - memory for 100,000 entries, and per 10,000;
#   - the time a click on 停止 takes to change the caption with 50,000 entries logged;
#   - a whole run from the window over 5,000 small GBK files: files per second overall,
#     and for the first and the last 1,000 files (from the files' modification times),
#     against the floor: the same run on the same machine with no window at all;
#   - the peak memory of a run from the window over one 200 MB GBK file (MB=N changes
#     its size), for the whole process and for what the run added to the window's.
#   bash bench/window.sh [BIN_FOLDER]
# FILES=N changes the run's size; the trees go under TMPDIR (each rewrite is synced to
# the disk, so the disk sets the floor; TMPDIR=/dev/shm takes the disk out).
set -euo pipefail
bin=${1:-build/bin}
files=${FILES:-5000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Runs keep their originals in a journal: a scratch one, never the user's.
export XDG_STATE_HOME=$work/state

fresh() { rm -rf "$work/$1" && "$bin/window_bench" generate "$work/$1" "$2"; }

platforms=(offscreen)
command -v xvfb-run >/dev/null && platforms+=(xcb)
for platform in "${platforms[@]}"; do
  echo "== $platform"
  run=()
  [ "$platform" = xcb ] && run=(xvfb-run -a -s "-screen 0 1024x768x24")
  export QT_QPA_PLATFORM=$platform
  "${run[@]}" "$bin/window_bench" append 2>/dev/null
  [ "$platform" = offscreen ] && "$bin/window_bench" append-stock 2>/dev/null
  "${run[@]}" "$bin/window_bench" pace 2>/dev/null
  "${run[@]}" "$bin/window_bench" memory 2>/dev/null
  fresh stop 3000
  "${run[@]}" "$bin/window_bench" stop "$work/stop" 2>/dev/null
  fresh floor "$files"
  "$bin/window_bench" floor "$work/floor" "$files"
  fresh run "$files"
  "${run[@]}" "$bin/window_bench" run "$work/run" "$files" 2>/dev/null
  rm -rf "$work/large" && "$bin/window_bench" generate-large "$work/large" "${MB:-200}"
  "${run[@]}" "$bin/window_bench" peak "$work/large" 2>/dev/null
  rm -rf "$work/large"
done
