#!/usr/bin/env bash
# Shows the window on a virtual display with a CJK font at each scale a desktop may
# use (and with a large font DPI), saves a screenshot of each and checks that every
# control is whole.
#   tests/ui/screenshot.sh BIN_FOLDER OUTPUT_FOLDER
set -euo pipefail
bin=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
fc-list :lang=zh | grep -q . || { echo "no CJK font installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
# name, QT_SCALE_FACTOR, QT_FONT_DPI (empty: the display's own)
while read -r name scale dpi; do
  mkdir -p "$work/$name"
  if ! (cd "$work/$name" &&
        env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" ${dpi:+QT_FONT_DPI=$dpi} \
          xvfb-run -a -s "-screen 0 2048x1536x24" "$bin/window_screenshot" "$out/window-$name.png"); then
    echo "window at $name: FAILED" >&2
    failed=1
  fi
  [ -s "$out/window-$name.png" ] || { echo "missing window-$name.png" >&2; failed=1; }
done <<'CASES'
scale-1 1
scale-1.25 1.25
scale-1.5 1.5
scale-2 2
font-dpi-144 1 144
CASES
[ "$failed" = 0 ] && echo "screenshots in $out"
exit "$failed"
