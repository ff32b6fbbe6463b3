"""The real window under X (Xvfb in CI), driven through WebKitWebDriver: title, geometry,
an application command, granted and refused shell commands, events, the store file,
closing with status 0, start-up failure with status 101, where the data lives, and that the
shipped program has no test switches."""
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from webdriver import AppSession, app_binary, shipped_binary  # noqa: E402
import x11  # noqa: E402

if not os.environ.get("DISPLAY"):
    if shutil.which("xvfb-run"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", sys.executable] + sys.argv)
    print("no display and no xvfb-run")
    sys.exit(1)

failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")
        print(f"FAIL {what}: got {got!r}, want {want!r}")
    else:
        print(f"ok   {what}")


def driven_session(scratch):
    # The driver starts the app; a wrapper in between records its exit status.
    status_file = os.path.join(scratch, "status")
    wrapper = os.path.join(scratch, "app-wrapper")
    with open(wrapper, "w") as f:
        f.write(f'#!/bin/sh\n"{app_binary()}" "$@"\necho $? > "{status_file}"\n')
    os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IXUSR)

    with AppSession(binary=wrapper) as s:
        s.wait_for(lambda: s.execute("return document.readyState") == "complete" and
                   s.execute("return !!window.__VV__"))
        check("document title", s.title(), "Redavide Vevav")
        wid = x11.find_window("Redavide Vevav")
        check("window with the title is shown", wid is not None, True)

        check("application command", s.invoke("is_directory", {"path": scratch}), {"ok": True})
        check("application command error", s.invoke("show_in_folder", {"path": "no-such-dir/no-such-file.wav"}),
              {"err": "Path does not exist: no-such-dir/no-such-file.wav"})
        check("unknown application command", s.invoke("no_such_command"), {"err": "Command no_such_command not found"})
        # A call as the page's script could post it by hand: read once, and refused when it names
        # "cmd" twice, whichever command either names.
        raw = ("const done = arguments[arguments.length - 1];"
               "window.webkit.messageHandlers.invoke.postMessage(arguments[0])"
               ".then(r => done({ok: r}), e => done({err: e && typeof e.message === 'string' ? e.message : String(e)}));")
        twice = '{"cmd":"is_directory","args":{"path":%s},"cmd":"no_such_command"}' % json.dumps(scratch)
        check("a call naming cmd twice is refused", s.execute_async(raw, twice),
              {"err": "invalid message: duplicate field `cmd`"})
        check("a call naming cmd once is run", s.execute_async(raw, twice.replace(',"cmd":"no_such_command"', "")),
              {"ok": "true"})
        check("plugin:app|name", s.invoke("plugin:app|name"), {"ok": "Redavide Vevav"})
        check("plugin:app|version", s.invoke("plugin:app|version"), {"ok": "1.6.0"})
        check("plugin:app|identifier", s.invoke("plugin:app|identifier"), {"ok": "did.ezezuzaz.oruza"})
        check("plugin:window|title", s.invoke("plugin:window|title"), {"ok": "Redavide Vevav"})
        check("plugin:window|inner_size", s.invoke("plugin:window|inner_size"), {"ok": {"width": 1100, "height": 750}})
        check("refused: plugin:window|set_title", s.invoke("plugin:window|set_title", {"value": "x"}),
              {"err": "Command plugin:window|set_title not allowed by ACL"})
        check("title unchanged", s.invoke("plugin:window|title"), {"ok": "Redavide Vevav"})
        check("refused: plugin:shell|execute", s.invoke("plugin:shell|execute", {}),
              {"err": "Command plugin:shell|execute not allowed by ACL"})
        check("plugin:shell|open", s.invoke("plugin:shell|open", {"path": "/"}), {"err": "plugin shell not found"})
        check("plugin:tray|new", s.invoke("plugin:tray|new", {}), {"err": "plugin tray not found"})

        # Large answers (they cross on their own, as a value or as text) equal the back end's
        # own JSON, also two at once; a small one still crosses in the reply.
        csvs, want = large_answers(scratch)
        check("large answers are large", [len(json.dumps(w)) > 512 * 1024 for w in want], [True] * len(want))
        check_large_answers(s, csvs, want, "")
        check("small answer", s.invoke("is_directory", {"path": scratch}), {"ok": True})
        check("large call, its error", s.invoke("parse_csv", {"csvPath": os.path.join(scratch, "none.csv")}),
              {"err": "No such file or directory (os error 2)"})
        long_name = "n" * 300000
        check("large error", s.invoke(long_name), {"err": f"Command {long_name} not found"})

        rid = s.invoke("plugin:store|load", {"path": "store.json"}).get("ok")
        check("store loads", isinstance(rid, int), True)
        check("store set", s.invoke("plugin:store|set", {"rid": rid, "key": "pref_fps", "value": 25}), {"ok": None})
        check("store get", s.invoke("plugin:store|get", {"rid": rid, "key": "pref_fps"}), {"ok": [25, True]})
        check("store save", s.invoke("plugin:store|save", {"rid": rid}), {"ok": None})
        store_file = os.path.join(s.data_home, "did.ezezuzaz.oruza", "store.json")
        with open(store_file) as f:
            check("store.json on disk", json.load(f).get("pref_fps"), 25)
        check("store path cannot leave the folder", "err" in s.invoke("plugin:store|load", {"path": "../x.json"}), True)

        # An event emitted before anyone listens is held for the first listener.
        check("emit", s.invoke("plugin:event|emit", {"event": "ping", "payload": {"n": 1}}), {"ok": None})
        got = s.execute_async(
            "const done = arguments[0];"
            "window.__VV__.listen('ping', e => done(e.payload)).catch(e => done('listen failed: ' + e));")
        check("held event reaches the first listener", got, {"n": 1})
        got = s.execute_async(
            "const done = arguments[0];"
            "window.__VV__.listen('pong', e => done(e.payload)).then(() =>"
            "  window.__VV__.invoke('plugin:event|emit', {event: 'pong', payload: [1, 'two']}));")
        check("event reaches a listener", got, [1, "two"])
        got = s.invoke("plugin:updater|check")
        check("updater check without a server fails", "Could not fetch the release manifest" in got.get("err", ""), True)
        folder_dialog(s, scratch)
        file_drop(s, scratch)

    deadline = time.time() + 15
    while not os.path.exists(status_file) and time.time() < deadline:
        time.sleep(0.1)
    status = open(status_file).read().strip() if os.path.exists(status_file) else None
    check("exit status after the session closed the window", status, "0")


def large_answers(scratch):
    """parse_csv files whose answers are over 512 KiB, and build/invoke's JSON of each: plain
    rows, "__proto__" as a column and as values, U+2028/U+2029 and a non-BMP character."""
    kinds = [("Ñandú", "Gulls, \"\"near\"\" the pier — {i}", 3000, ""),
             ("Ñandú", "Gulls, \"\"near\"\" the pier — {i}", 2500, ""),
             ("__proto__", "__proto__ {i}", 3000, ",__proto__"),
             ("sep", "line\u2028para\u2029end 🐦 {i}", 3000, "")]
    csvs = []
    for k, (name, desc, rows, extra) in enumerate(kinds):
        path = os.path.join(scratch, f"big{k}.csv")
        with open(path, "w", encoding="utf-8") as f:
            f.write(f"RecorderFilename,Take,Description,Markers{extra}\n")
            for i in range(rows):
                f.write(f'{name}_{k}_{i:05d}.wav,{i % 9 + 1},"{desc.format(i=i)}",Horn@01:00:12:05[first]'
                        f'{",__proto__" if extra else ""}\n')
        csvs.append(path)
    want = [json.loads(subprocess.run([os.path.join(os.path.dirname(app_binary()), "invoke"), "parse_csv",
                                       json.dumps({"csvPath": p})], check=True, capture_output=True).stdout)
            for p in csvs]
    return csvs, want


def check_large_answers(s, csvs, want, how):
    got = s.execute_async(
        "const done = arguments[arguments.length - 1];"
        "Promise.all(arguments[0].map((p) => window.__VV__.invoke('parse_csv', {csvPath: p})))"
        ".then((r) => done({ok: r}), (e) => done({err: String(e)}));", csvs[:2])
    check(f"two large answers at once{how}", got, {"ok": want[:2]})
    check(f"large answer, then a small one{how}", s.invoke("parse_csv", {"csvPath": csvs[1]}), {"ok": want[1]})
    check(f"large answer with __proto__{how}", s.invoke("parse_csv", {"csvPath": csvs[2]}), {"ok": want[2]})
    check(f"large answer with U+2028, U+2029{how}", s.invoke("parse_csv", {"csvPath": csvs[3]}), {"ok": want[3]})


def answer_values_fail(scratch):
    # When the page does not take a large answer's value, its text follows the reply and
    # answers the call (the reply comes first here; above, the value usually does).
    csvs, want = large_answers(scratch)
    with AppSession(env={"VV_TEST_ANSWER_VALUES_FAIL": "1"}) as s:
        s.wait_for(lambda: s.execute("return document.readyState") == "complete" and
                   s.execute("return !!window.__VV__"))
        check_large_answers(s, csvs, want, ", value route failing")


def folder_dialog(s, scratch):
    def ask(key):
        s.execute("window.__dlg = undefined;"
                  "window.__VV__.invoke('plugin:dialog|open', {options: {directory: true, title: 'Pick a folder',"
                  "  defaultPath: arguments[0]}}).then(r => window.__dlg = {ok: r}, e => window.__dlg = {err: String(e)});",
                  scratch)
        wid = x11.find_window("Pick a folder")
        if wid is None:
            return "no dialog"
        time.sleep(0.5)
        subprocess.run(["xdotool", "windowfocus", "--sync", str(wid)])
        subprocess.run(["xdotool", "key", "--window", str(wid), key])
        return s.wait_for(lambda: s.execute("return window.__dlg"), timeout=10)

    check("folder dialog cancelled answers nothing", ask("Escape"), {"ok": None})
    check("folder dialog accepted answers the folder", ask("Return"), {"ok": scratch})


def file_drop(s, scratch):
    helper = os.path.join(os.environ.get("VV_BINARY_DIR", "build"), "vv_drag_source")
    if not os.path.exists(helper):
        print("skip file drop: no drag-source helper")
        return
    files = [os.path.join(scratch, "take 1.wav"), os.path.join(scratch, "session,2.csv")]
    for f in files:
        open(f, "w").close()
    s.execute_async(
        "const done = arguments[0]; window.__dnd = [];"
        "Promise.all(['drag-enter', 'drag-over', 'drag-leave', 'drag-drop'].map(n =>"
        "  window.__VV__.listen(n, e => window.__dnd.push([n, e.payload])))).then(() => done(true));")
    src = subprocess.Popen([helper] + files)
    try:
        sid = x11.find_window("vv-drag-source")
        app = x11.find_window("Redavide Vevav")
        check("drag source window", sid is not None and app is not None, True)
        if sid is None or app is None:
            return
        geo = dict(l.split("=", 1) for l in subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", str(app)], capture_output=True, text=True).stdout.split())
        ax, ay = int(geo["X"]) + 550, int(geo["Y"]) + 375

        def xdo(*args):
            subprocess.run(["xdotool"] + [str(a) for a in args], check=True)
            time.sleep(0.05)

        def glide(x0, y0, x1, y1, steps=15):
            for i in range(1, steps + 1):
                xdo("mousemove", x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)

        xdo("mousemove", 100, 75)
        xdo("mousedown", 1)
        glide(100, 75, ax, ay)        # enter, over
        time.sleep(0.3)
        glide(ax, ay, 100, 75)        # leave
        time.sleep(0.3)
        glide(100, 75, ax, ay)        # enter again
        time.sleep(0.3)
        xdo("mouseup", 1)             # drop
        s.wait_for(lambda: any(e[0] == "drag-drop" for e in s.execute("return window.__dnd")), timeout=10)
        events = s.execute("return window.__dnd")
        kinds = [e[0] for e in events]
        # Collapse repeated "over" events to the order of kinds.
        order = [k for i, k in enumerate(kinds) if i == 0 or k != kinds[i - 1]]
        check("drag event order", order, ["drag-enter", "drag-over", "drag-leave", "drag-enter", "drag-over", "drag-drop"])
        enter = next(e[1] for e in events if e[0] == "drag-enter")
        drop = next(e[1] for e in events if e[0] == "drag-drop")
        check("enter carries the dragged paths", enter["paths"], files)
        check("drop carries the dropped paths", drop["paths"], files)
        check("the page stayed on its own address", s.execute("return location.protocol"), "app:")
    finally:
        src.terminate()
        src.wait(5)


def closed_by_user(scratch):
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(scratch, "data2"))
    app = subprocess.Popen([app_binary()], env=env, stderr=subprocess.PIPE, text=True)
    wid = x11.find_window("Redavide Vevav")
    check("window opens", wid is not None, True)
    if wid is not None:
        geo = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True).stdout
        check("1100 wide", "Width: 1100" in geo, True)
        check("750 high", "Height: 750" in geo, True)
        hints = subprocess.run(["xprop", "-id", str(wid), "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
        check("minimum size 640 x 480", "minimum size: 640 by 480" in hints, True)
        time.sleep(1)
        x11.request_close(wid)
    check("exit status after closing the window", exit_status(app), 0)


def shipped_has_no_test_switches():
    with open(shipped_binary(), "rb") as f:
        body = f.read()
    for switch in (b"VV_TEST_", b"--automation"):
        check(f"the shipped program has no {switch.decode()}", switch in body, False)
    with open(app_binary(), "rb") as f:
        check("the test program has them", b"VV_TEST_VERSION_TEXT" in f.read(), True)


def bad_version(scratch):
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(scratch, "data3"), VV_TEST_VERSION_TEXT="1.6")
    r = subprocess.run([app_binary()], env=env, capture_output=True, text=True, timeout=30)
    check("bad version text: exit status", r.returncode, 101)
    lines = [l for l in r.stderr.splitlines() if l.strip()]
    check("bad version text: one line on stderr", len(lines), 1)
    check("bad version text: names the context", "application context" in r.stderr, True)
    check("bad version text: no window", x11.find_window("Redavide Vevav", timeout=1), None)

    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    r = subprocess.run([app_binary()], env=env, capture_output=True, text=True, timeout=30)
    check("no display: exit status", r.returncode, 101)
    check("no display: one line on stderr", len([l for l in r.stderr.splitlines() if l.strip()]), 1)


def exit_status(app, timeout=20):
    """The window's exit status once it has ended, or "still running" (it is then killed)."""
    try:
        return app.wait(timeout)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()
        return "still running"


def open_and_close(env, cwd):
    """Starts the window, lets the web view settle, closes it; the exit status (with what the
    program wrote to standard error when it is not 0)."""
    with tempfile.TemporaryFile() as err:
        app = subprocess.Popen([app_binary()], env=env, cwd=cwd, stderr=err)
        wid = x11.find_window("Redavide Vevav")
        if wid is not None:
            time.sleep(2)
            x11.request_close(wid)
        status = exit_status(app)
        if status != 0:
            err.seek(0)
            print(f"  exit {status}; its standard error: {err.read().decode(errors='replace')[-2000:]}")
        return status


def where_data_lives(scratch):
    # Everything of the application, the web view's own data included, is in its one folder;
    # relative XDG folders are ignored and nothing lands in the working folder.
    cwd = os.path.join(scratch, "cwd")
    home = os.path.join(scratch, "home")
    os.makedirs(cwd)
    os.makedirs(home)
    base = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") or k == "XDG_RUNTIME_DIR"}
    env = dict(base, HOME=home, XDG_DATA_HOME="rel-data", XDG_CACHE_HOME="rel-cache", XDG_CONFIG_HOME="rel-config")
    check("relative XDG folders: exit status", open_and_close(env, cwd), 0)
    check("nothing in the working folder", os.listdir(cwd), [])
    share = os.path.join(home, ".local", "share")
    check("one folder in the data home", sorted(os.listdir(share)) if os.path.isdir(share) else None,
          ["did.ezezuzaz.oruza"])
    check("the web view's data is in it",
          os.path.isdir(os.path.join(share, "did.ezezuzaz.oruza", "webview")), True)

    # Without HOME the shell starts (the home comes from the password database).
    data = os.path.join(scratch, "data4")
    env = {k: v for k, v in base.items() if k != "HOME"}
    env["XDG_DATA_HOME"] = data
    check("HOME unset: exit status", open_and_close(env, cwd), 0)
    check("HOME unset: one folder in the data home", sorted(os.listdir(data)) if os.path.isdir(data) else None,
          ["did.ezezuzaz.oruza"])


with tempfile.TemporaryDirectory(prefix="vv-shell-e2e-") as scratch:
    os.environ["XDG_DATA_HOME"] = os.path.join(scratch, "data")
    shipped_has_no_test_switches()
    bad_version(scratch)
    where_data_lives(scratch)
    closed_by_user(scratch)
    driven_session(scratch)
    answer_values_fail(scratch)

if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("all passed")
