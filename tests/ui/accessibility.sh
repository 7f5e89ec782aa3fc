#!/usr/bin/env bash
# Runs the window's accessibility tests as a screen reader's desktop would host them:
# a private D-Bus session with the accessibility bus turned on, and a virtual X
# display, so that Qt's bridge to the screen readers is active and the log box's
# events are really sent. First the test that reads the window in its own process,
# then screen_reader.py, which reads it over AT-SPI from another.
#   tests/ui/accessibility.sh BIN_FOLDER
set -euo pipefail
bin=$(cd "$1" && pwd)
exec dbus-run-session -- bash -c 'set -e
  dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
    org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled \
    variant:boolean:true >/dev/null
  export QT_QPA_PLATFORM=xcb
  xvfb-run -a -s "-screen 0 1024x768x24" "$0/window_accessibility_tests"
  xvfb-run -a -s "-screen 0 1024x768x24" /usr/bin/python3 "$1/screen_reader.py" "$0"
' "$bin" "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
