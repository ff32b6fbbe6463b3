#!/usr/bin/env python3
"""Broken session ZIPs in the real window: a file that is not a ZIP, a ZIP cut short, a ZIP
with a damaged entry and a ZIP without a CSV, each dropped on the window and chosen through
"Import" (answered with xdotool). The footer gives each its own title and hint, never the
"contact us" of an unknown error, and the details still say what is wrong."""
import io
import os
import shutil
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "lib"))
sys.path.insert(0, HERE)
from webdriver import AppSession  # noqa: E402
import ui_mainroad as ui  # noqa: E402  (its helpers: display, WAV and CSV writers, page probes)

check = ui.check
text_of = ui.text_of

CSV = ui.csv_text([{"RecorderFilename": "T001.WAV", "Project": "Forest", "FXName": "Dawn Chorus"}])


def session_zip(entries, method=zipfile.ZIP_DEFLATED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data in entries:
            z.writestr(name, data)
    return buf.getvalue()


def make_cases(root):
    """(file name, its bytes, expected title, a piece of the details)."""
    wav = os.path.join(root, "take.wav")
    ui.write_wav(wav, seconds=1)
    with open(wav, "rb") as f:
        take = f.read()
    good = session_zip([("Forest_Walk/session.csv", CSV), ("Forest_Walk/audio/T001.WAV", take)])
    # Stored, so that one byte of the CSV's content can be changed where it lies.
    stored = session_zip([("Forest_Walk/session.csv", CSV)], zipfile.ZIP_STORED)
    at = stored.index(b"Dawn Chorus")
    damaged = stored[:at] + b"d" + stored[at + 1:]
    no_csv = session_zip([("Forest_Walk/audio/T001.WAV", take), ("Forest_Walk/notes.txt", "field notes")])
    return [
        ("notes.zip", b"These are field notes, not an archive.\n" * 4, "Invalid ZIP file", "not a ZIP archive"),
        ("cut.zip", good[: len(good) // 2], "Invalid ZIP file", "truncated"),
        ("damaged.zip", damaged, "Invalid ZIP file", "CRC-32 mismatch"),
        ("no_csv.zip", no_csv, "No session data in ZIP", "No CSV file found in ZIP"),
    ]


def drop(s, path):
    emit = "window.__VV__.invoke('plugin:event|emit', {event: arguments[0], payload: arguments[1]});"
    s.execute(emit, "drag-enter", {"paths": [path], "position": {"x": 10, "y": 10}})
    s.execute(emit, "drag-drop", {"paths": [path], "position": {"x": 10, "y": 10}})


def main():
    return ui.run_on_own_display(run)


def run():
    root = tempfile.mkdtemp(prefix="vv-zip-hints-")
    try:
        cases = make_cases(root)
        for name, data, _, _ in cases:
            with open(os.path.join(root, name), "wb") as f:
                f.write(data)
        tmp = os.path.join(root, "tmp")
        os.makedirs(tmp)
        with AppSession(env={"TMPDIR": tmp, "GTK_USE_PORTAL": "0", "DBUS_SESSION_BUS_ADDRESS": ""}) as s:
            s.wait_for(lambda: text_of(s, ".file-selector"))
            routes = [("dropped", lambda path: drop(s, path)),
                      ("imported", lambda path: ui.choose_in_dialog(s, "Import", path))]
            shown = None
            for route, pick in routes:
                for name, _, title, detail in cases:
                    pick(os.path.join(root, name))
                    # The details stay open from one error to the next; each case has details of
                    # its own (the import keeps its "Import failed: ").
                    s.wait_for(lambda: text_of(s, ".status-title") is not None
                               and (shown is None or text_of(s, ".status-technical") not in (None, shown)), timeout=30)
                    if text_of(s, ".status-technical") is None:
                        s.execute("document.querySelector('.status-main').click();")
                        s.wait_for(lambda: text_of(s, ".status-technical"))
                    shown = text_of(s, ".status-technical")
                    footer = text_of(s, ".status-main") or ""
                    check(text_of(s, ".status-title") == "⚠ " + title, f"{route} {name}: the title: {footer}")
                    check("contact us" not in footer, f"{route} {name}: no plea to contact us: {footer}")
                    check(detail.lower() in shown.lower(), f"{route} {name}: the details say what is wrong: {shown}")
                    if route == "imported" and name == "damaged.zip":
                        path = ui.capture("ui-zip-hints-damaged")
                        check(path is not None, "screenshot of the damaged entry")
                        print("screenshot:", path)
            check(not s.execute("return document.querySelector('.match-row')"), "no rows from a broken ZIP")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return ui.verdict()


if __name__ == "__main__":
    sys.exit(main())
