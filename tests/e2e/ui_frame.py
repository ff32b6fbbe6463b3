#!/usr/bin/env python3
"""The interface frame in the real window: the four preferences in "store.json" on a first
start, across a restart and after "✕ Clear"; the header and footer texts; a screenshot of
the window at its default size, kept in the build folder."""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from checks import check, verdict, window_skip  # noqa: E402
from desktop import child_pids, text_of  # noqa: E402
from webdriver import AppSession, WebDriverError, binary_dir  # noqa: E402


IDENTIFIER = "did.ezezuzaz.oruza"
DEFAULTS = {"pref_fps": 24, "pref_metadata_strategy": "Merge",
            "pref_rename_files": True, "pref_use_output_folder": False}



def store_path(data_home):
    return os.path.join(data_home, IDENTIFIER, "store.json")


def read_store(data_home):
    try:
        with open(store_path(data_home), encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def seed_store(data_home, values):
    os.makedirs(os.path.dirname(store_path(data_home)), exist_ok=True)
    with open(store_path(data_home), "w", encoding="utf-8") as f:
        json.dump(values, f)


def prefs(store):
    return {k: v for k, v in (store or {}).items() if k.startswith("pref_")}


def wait_store(s, data_home, want, what):
    try:
        s.wait_for(lambda: prefs(read_store(data_home)) == want, timeout=15)
    except WebDriverError:
        check(False, f"{what}: store.json holds {read_store(data_home)!r}, want {want!r}")


def capture_window(s, path):
    """Grabs this session's window from the X server. WebKitWebDriver's own screenshot can
    hang once the page has stopped painting under Xvfb, so the display is asked instead."""
    if not (shutil.which("xdotool") and shutil.which("import")):
        print("no xdotool/ImageMagick: no screenshot", file=sys.stderr)
        return None
    ids = []
    for pid in child_pids(s.driver.pid):
        found = subprocess.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "^Redavide Vevav$"],
                               capture_output=True, text=True, timeout=20)
        ids += found.stdout.split()
    if not ids:
        return None
    os.makedirs(os.path.dirname(path), exist_ok=True)
    done = subprocess.run(["import", "-window", ids[-1], path], capture_output=True, timeout=30)
    return path if done.returncode == 0 and os.path.getsize(path) > 0 else None


def find(s, selector):
    """One element by CSS selector."""
    return s.find("css selector", selector)


def wait_frame(s):
    s.wait_for(lambda: s.execute("return !!document.querySelector('.app-header .view-switcher')"))


def first_start(data_home):
    with AppSession(data_home=data_home) as s:
        wait_frame(s)
        check(s.title() == "Redavide Vevav", f"title {s.title()!r}")
        wait_store(s, data_home, DEFAULTS, "first start")
        check(text_of(s, ".app-heading") == "Redavide Vevav", "heading")
        check(text_of(s, ".app-subheading") == "Metadata Embedder", "sub-heading")
        tabs = s.execute("return Array.from(document.querySelectorAll('.view-tab')).map(t => t.innerText)")
        check(tabs == ["Session Embedder", "Library Organizer"], f"tabs {tabs!r}")
        check(s.execute("return document.querySelector('.view-tab.active').innerText") == "Session Embedder",
              "the embed tab is highlighted")
        check(text_of(s, ".status-bar") == "Select a CSV and WAV folder to begin", "footer text")
        check(s.execute("return document.querySelector('.clear-button')") is None, "no Clear without a session")
        check(s.execute("return getComputedStyle(document.body).backgroundColor") == "rgb(0, 0, 0)",
              "black window")
        icon = s.execute("const i = document.querySelector('.app-icon');"
                         "return i && i.complete ? [i.naturalWidth, i.naturalHeight, i.width, i.height] : null")
        check(icon == [1024, 1024, 32, 32], f"header icon {icon!r}")

        rect = s.window_rect()
        check((rect["width"], rect["height"]) == (1100, 750), f"window size {rect!r}")
        shot = capture_window(s, os.path.join(binary_dir(), "e2e-screenshots", "ui-frame-1100x750.png"))
        check(shot is not None, "screenshot of the window")
        if shot:
            print("screenshot:", shot)


def restart_keeps_stored(data_home):
    stored = {"pref_fps": 25, "pref_metadata_strategy": "AppendOnly",
              "pref_rename_files": False, "pref_use_output_folder": True}
    seed_store(data_home, stored)
    with AppSession(data_home=data_home) as s:
        wait_frame(s)
        # Written back after the read: the three values unchanged, no output folder at start.
        wait_store(s, data_home, {**stored, "pref_use_output_folder": False}, "restart")


def clear_resets(data_home, work):
    seed_store(data_home, {"pref_fps": 29.97, "pref_metadata_strategy": "Replace",
                           "pref_rename_files": True, "pref_use_output_folder": False})
    csv = os.path.join(work, "session.csv")
    with open(csv, "w", encoding="utf-8") as f:
        f.write("filename,category\n")
    wavs = os.path.join(work, "wavs")
    os.makedirs(wavs)
    with AppSession(data_home=data_home) as s:
        wait_frame(s)
        s.wait_for(lambda: prefs(read_store(data_home)).get("pref_fps") == 29.97)
        # A dropped CSV and folder make a session; the folder brings an output folder.
        s.invoke("plugin:event|emit", {"event": "drag-drop", "payload": {"paths": [csv, wavs], "position": {"x": 10, "y": 10}}})
        wait_store(s, data_home, {"pref_fps": 29.97, "pref_metadata_strategy": "Replace",
                                  "pref_rename_files": True, "pref_use_output_folder": True}, "after the drop")
        try:
            s.wait_for(lambda: s.execute("return !!document.querySelector('.clear-button')"))
        except WebDriverError:
            check(False, "Clear button with a session")
            return
        clear = find(s, ".clear-button")
        check(clear.attribute("title") == "Clear all and start over", "Clear tooltip")
        clear.click()
        wait_store(s, data_home, {"pref_fps": 24, "pref_metadata_strategy": "Merge",
                                  "pref_rename_files": False, "pref_use_output_folder": False}, "after Clear")
        check(s.execute("return document.querySelector('.clear-button')") is None, "Clear hidden after Clear")
        check(text_of(s, ".app-heading") == "Redavide Vevav", "heading after Clear")


def main():
    reason = window_skip()
    if reason:
        print("SKIP:", reason)
        return 0
    root = tempfile.mkdtemp(prefix="vv-ui-frame-")
    steps = [("first-start", lambda home, work: first_start(home)),
             ("restart", lambda home, work: restart_keeps_stored(home)),
             ("clear", clear_resets)]
    try:
        for name, step in steps:
            home, work = os.path.join(root, name, "data"), os.path.join(root, name, "files")
            os.makedirs(home)
            os.makedirs(work)
            try:
                step(home, work)
            except WebDriverError as e:
                check(False, f"{name}: {e}")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
