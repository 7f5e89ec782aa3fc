#!/usr/bin/python3
"""Reads the window the way a screen reader does, over AT-SPI, from another process.

Run by tests/ui/accessibility.sh inside a D-Bus session with the accessibility bus
turned on and an X display:  screen_reader.py BIN_FOLDER
Finds the window (a frame) and its log box (multi-line text named 日志), reads its
text and caret, feeds the window 20 entries and checks that each is heard as
inserted text at the end, with the caret following, and can then be read back.
"""
import subprocess
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

TITLE = "文本编码统一"
LOG_NAME = "日志"
ENTRIES = [f"已修改编码【GBK >> UTF-8】：/数据/笔记/第{i}章.txt" for i in range(20)]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def walk(node, depth=0):
    yield node
    if depth > 12:
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from walk(child, depth + 1)


def find_window(timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is None:
                continue
            for j in range(app.get_child_count()):
                window = app.get_child_at_index(j)
                if window is not None and window.get_name() == TITLE:
                    return window
        time.sleep(0.2)
    return None


def main():
    window_program = sys.argv[1] + "/window_for_screen_reader"
    app = subprocess.Popen([window_program], stdin=subprocess.PIPE)
    try:
        window = find_window(20)
        check(window is not None, f"no window named {TITLE} on the accessibility bus")
        if window is None:
            return
        check(window.get_role() == Atspi.Role.FRAME, f"window role {window.get_role()}")
        logs = [n for n in walk(window) if n.get_name() == LOG_NAME]
        check(len(logs) == 1, f"{len(logs)} controls named {LOG_NAME}")
        if not logs:
            return
        log = logs[0]
        check(log.get_role() in (Atspi.Role.TEXT, Atspi.Role.ENTRY), f"log role {log.get_role()}")
        check(log.get_state_set().contains(Atspi.StateType.MULTI_LINE), "log not multi-line")
        check(log.get_state_set().contains(Atspi.StateType.EDITABLE), "log not editable")
        text = Atspi.Text
        start = text.get_character_count(log)
        initial = text.get_text(log, 0, start)
        check(initial.startswith("批量把txt文件"), f"log text {initial!r}")
        for node in walk(window):
            states = node.get_state_set()
            if states.contains(Atspi.StateType.FOCUSABLE) and node is not window:
                check(node.get_name() != "", f"unnamed focusable {node.get_role_name()}")

        inserted = []
        carets = []

        def heard(event):
            if event.source.get_name() != LOG_NAME:
                return
            if event.type.startswith("object:text-changed:insert"):
                inserted.append((event.detail1, event.any_data))
            elif event.type.startswith("object:text-caret-moved"):
                carets.append(event.detail1)

        listener = Atspi.EventListener.new(heard)
        listener.register("object:text-changed:insert")
        listener.register("object:text-caret-moved")
        time.sleep(0.5)
        app.stdin.write(("\n".join(ENTRIES) + "\n").encode())
        app.stdin.flush()
        loop = GLib.MainLoop()
        deadline = time.time() + 10

        def poll():
            if len(inserted) >= len(ENTRIES) or time.time() > deadline:
                loop.quit()
                return False
            return True

        GLib.timeout_add(50, poll)
        loop.run()
        check(len(inserted) == len(ENTRIES), f"heard {len(inserted)} insertions")
        at = start
        for (position, data), entry in zip(inserted, ENTRIES):
            check(position == at and data == entry, f"heard {data!r} at {position}, not at {at}")
            at += len(entry)
        check(len(carets) >= len(ENTRIES), f"heard {len(carets)} caret moves")
        end = text.get_character_count(log)
        check(end == at, f"{end} characters, not {at}")
        check(text.get_text(log, start, end) == "".join(ENTRIES), "the entries do not read back")
        caret = text.get_caret_offset(log)
        check(caret == end, f"caret at {caret}, not {end}")
        with warnings.catch_warnings():  # the bridge answers only the older call
            warnings.simplefilter("ignore", DeprecationWarning)
            line = text.get_text_at_offset(log, end - 1, Atspi.TextBoundaryType.LINE_START)
        check(line.content != "" and "".join(ENTRIES).endswith(line.content.rstrip("\n")),
              f"last line {line.content!r}")
    finally:
        app.stdin.close()
        try:
            app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            app.kill()
    print("screen reader:", "FAILED" if failures else "the log is read and heard")


main()
sys.exit(1 if failures else 0)
