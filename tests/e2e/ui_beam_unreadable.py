#!/usr/bin/env python3
"""A beamed session whose CSV does not parse, in the real window: the upload is taken in (curl on
loopback), the window holds the session (its name as the heading, its CSV and WAV folder in the
file selector, no rows), the footer reports the scan's CSV error, and the arrival dialog opens."""
import os
import shutil
import subprocess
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

# The second row has three fields where the header has nine.
BROKEN_CSV = ("RecorderFilename,Project,Category,SubCategory,CatID,FXName,Description,Recordist,PhotoFilename\n"
              "T001.WAV,Forest,BIRDS,SONGBIRD,BIRDSong,Dawn Chorus,Birds at dawn,Jo Field,\n"
              "T002.WAV,Forest,WATER\n")


def make_zip(root):
    path = os.path.join(root, "upload.zip")
    wav = os.path.join(root, "take.wav")
    ui.write_wav(wav, seconds=1)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Forest_Walk/session.csv", BROKEN_CSV)
        z.write(wav, "Forest_Walk/audio/T001.WAV")
        z.write(wav, "Forest_Walk/audio/T002.WAV")
    return path


def main():
    if not shutil.which("curl"):
        print("curl is needed")
        return 1
    return ui.run_on_own_display(run)


def run():
    root = tempfile.mkdtemp(prefix="vv-beam-unreadable-")
    try:
        zip_path = make_zip(root)
        tmp = os.path.join(root, "tmp")
        os.makedirs(tmp)
        env = {"TMPDIR": tmp, "DBUS_SESSION_BUS_ADDRESS": ""}
        with AppSession(env=env) as s:
            s.wait_for(lambda: text_of(s, ".file-selector"))
            port = s.wait_for(lambda: (s.invoke("get_beam_status").get("ok") or {}).get("port"))
            answer = subprocess.run(
                ["curl", "-s", "--data-binary", "@" + zip_path, "-H", "X-Session-Name: Forest Walk",
                 "-H", "X-Device-Name: Field Phone", f"http://127.0.0.1:{port}/api/beam"],
                capture_output=True, text=True).stdout
            check('"success":true' in answer, f"the upload is taken in: {answer}")

            s.wait_for(lambda: text_of(s, ".beam-arrival-content"), timeout=30)
            dialog = " ".join((text_of(s, ".beam-arrival-content") or "").split())
            check("BEAM SUCCESSFUL" in dialog and "Transferred from Field Phone via Direct Beam" in dialog,
                  f"the arrival dialog opens: {dialog}")
            check(text_of(s, ".app-heading") == "Forest Walk", f"the session's name is the heading: "
                  f"{text_of(s, '.app-heading')}")
            paths = s.execute("return [...document.querySelectorAll('.file-selector .fs-path')].map(p => p.title)")
            check(len(paths) == 2 and paths[0].startswith(tmp) and paths[0].endswith("/Forest_Walk/session.csv"),
                  f"the beamed CSV is the session's: {paths}")
            check(len(paths) == 2 and paths[1].startswith(tmp) and paths[1].endswith("/Forest_Walk/audio"),
                  f"the beamed WAV folder is the session's: {paths}")
            check(not s.execute("return document.querySelector('.match-row')"), "no rows")

            # The footer: the parser's field-count error, reported by the scan.
            check(text_of(s, ".status-title") == "⚠ CSV format error", f"footer title: {text_of(s, '.status-bar')}")
            s.execute("document.querySelector('.status-main').click();")
            s.wait_for(lambda: text_of(s, ".status-technical"))
            details = text_of(s, ".status-technical")
            check(details.startswith("CSV error: record 2 ") and "found record with 3 fields" in details,
                  f"the details are the scan's CSV error, with no other context: {details}")
            print("screenshot:", ui.capture("ui-beam-unreadable"))

            # "Review First": the session stays, with its error.
            ui.click_button(s, "Review First")
            s.wait_for(lambda: text_of(s, ".beam-arrival-content") is None)
            check(text_of(s, ".app-heading") == "Forest Walk", "the session stays after the dialog")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return ui.verdict()


if __name__ == "__main__":
    sys.exit(main())
