"""Helpers for window tests that type into native dialogs: an X server of the test's own, the
file chooser answered with xdotool, and small page look-ups."""
import os
import shutil
import subprocess
import sys
import time

from webdriver import WebDriverError


def own_display():
    """Starts an Xvfb of the test's own and points DISPLAY at it: keys typed with xdotool go to
    whichever window has the focus, so no window of a test running beside it may take them."""
    if not shutil.which("Xvfb"):
        print("Xvfb is needed")
        sys.exit(1)
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        print("Xvfb did not start")
        sys.exit(1)
    os.environ["DISPLAY"] = ":" + number
    return server


def run_on_own_display(flow):
    """Runs `flow` on an X server of the test's own and returns what it returns."""
    server = own_display()
    try:
        return flow()
    finally:
        server.terminate()
        server.wait()


def child_pids(pid):
    """The processes whose parent is `pid`."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            out.append(int(entry))
    return out


def xdotool(*args):
    subprocess.run(["xdotool"] + list(args), check=True)
    time.sleep(0.2)


def visible_windows():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ".*"], capture_output=True, text=True)
    return set(out.stdout.split())


def text_of(s, selector):
    return s.execute("const e = document.querySelector(arguments[0]); return e ? e.innerText : null;", selector)


def click_button(s, label, scope=None, timeout=10):
    """Clicks the first enabled button whose text is `label` (inside the element `scope` selects),
    waiting up to `timeout` seconds for it: the page may draw what a click before it changed a
    moment after that click's script has returned."""
    try:
        s.wait_for(lambda: s.execute(
            "const root = arguments[1] ? document.querySelector(arguments[1]) : document;"
            "const b = root && [...root.querySelectorAll('button')].find(b => b.innerText.trim() === arguments[0]);"
            "if (!b || b.disabled) return false; b.click(); return true;", label, scope), timeout=timeout)
    except WebDriverError:
        raise WebDriverError(f"no enabled button {label!r}") from None


def choose_in_dialog(s, press, path):
    """Opens the native file chooser with `press` (a button label, or a function that clicks),
    then types the path into the chooser's location field and confirms it. The chooser first
    leaves its "Recent" view (alt+Home), where a typed folder is not taken."""
    before = visible_windows()
    if callable(press):
        press()
    else:
        click_button(s, press)
    deadline = time.time() + 20
    new = set()
    while not new and time.time() < deadline:
        time.sleep(0.2)
        new = visible_windows() - before
    if not new:
        raise WebDriverError(f"no file chooser after {press!r}")
    subprocess.run(["xdotool", "windowfocus", "--sync", sorted(new)[0]], check=False)
    time.sleep(2.0)  # the chooser takes keys only once it has drawn itself
    xdotool("key", "alt+Home")
    time.sleep(0.3)
    xdotool("key", "ctrl+l")
    xdotool("type", "--delay", "10", path)
    time.sleep(0.5)
    xdotool("key", "Delete")  # drops a completion the chooser selected after the typed text
    xdotool("key", "Return")
    # A typed folder may first be entered rather than chosen: confirm again while the chooser stays.
    for _ in range(3):
        time.sleep(1.0)
        if not (visible_windows() & new):
            return
        xdotool("key", "Return")


def capture(name):
    """A PNG of the application window as the X server shows it, in the build folder's
    e2e-screenshots/; returns its path, or None when it could not be taken."""
    from webdriver import binary_dir
    from x11 import find_window
    wid = find_window("Redavide Vevav")
    folder = os.path.join(binary_dir(), "e2e-screenshots")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name + ".png")
    ok = wid is not None and subprocess.run(["import", "-window", str(wid), path], capture_output=True,
                                            timeout=30).returncode == 0
    return path if ok else None


def resize(s, width, height):
    """The window to an outer size; under Xvfb there is no window manager to take part."""
    from x11 import find_window
    wid = find_window("Redavide Vevav")
    subprocess.run(["xdotool", "windowmove", "--sync", str(wid), "0", "0"], check=False, timeout=20)
    subprocess.run(["xdotool", "windowsize", "--sync", str(wid), str(width), str(height)], check=False, timeout=20)
    s.wait_for(lambda: s.execute("return [window.innerWidth, window.innerHeight]") == [width, height], timeout=20)
