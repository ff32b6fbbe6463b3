#!/usr/bin/env python3
"""The Cloud Sync panel in the real window with a local sync folder: the folder chosen through
the native dialog, its sessions listed, one loaded, the WAV folder chosen and matched without a
CSV, Embed All with a summary that names and reveals the folder the files were written in and
counts their photos, and the files read back with exiftool."""
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import fake_desktop  # noqa: E402
from desktop import capture, choose_in_dialog, click_button, run_on_own_display, text_of  # noqa: E402
from webdriver import AppSession  # noqa: E402
import ui_mainroad as road  # noqa: E402
from ui_mainroad import check, exif_values, rows  # noqa: E402

MANIFEST = {
    "version": 1, "app_version": "3.1", "device_name": "Field iPhone", "last_synced_at": "2026-05-02T07:30:00Z",
    "sessions": [
        {"id": "S-1", "name": "Harbour Walk", "project": "City Walk", "file_count": 2,
         "last_modified_at": "2026-05-02T07:00:00Z"},
        {"id": "S-2", "name": "Empty Day", "project": "", "file_count": 0, "last_modified_at": "2026-04-01T10:00:00Z"},
    ],
}
ENTRIES = [
    {"id": "e1", "recorderFilename": "T001.WAV", "take": 3, "scene": "Street", "project": "City Walk",
     "category": "RAIN", "subCategory": "HEAVY", "catID": "RAINHvy", "fxName": "Downpour On Roof",
     "descriptionText": "Rain on a tin roof", "creatorID": "Jo Field", "sourceID": "QZ", "location": "Harbour",
     "latitude": 48.8566, "longitude": 2.3522, "photoPath": "photos/t001.jpg",
     "markers": [{"id": "m1", "name": "Intro", "comment": "door slam", "timestamp": "00:00:05:00"}]},
    {"id": "e2", "recorderFilename": "t002.wav", "fxName": "Traffic Far", "descriptionText": "Distant traffic",
     "category": None},
]

SESSION = {"version": 1, "session": {"id": "S-1", "name": "Harbour Walk", "project": "City Walk"}, "entries": ENTRIES}


def check_written(wav_dir, picture):
    """A synced session is written file by file beside its sources (the re-embed), and a WAV
    without an entry is left alone; `picture`: whether the synced photo is in the file."""
    files = sorted(f for f in os.listdir(wav_dir) if f.lower().endswith(".wav"))
    check(len(files) == 3 and "T003.WAV" in files and "T001.WAV" not in files, f"files: {files}")
    meta = {f: exif_values(os.path.join(wav_dir, f)) for f in files if f != "T003.WAV"}
    values = {f: json.dumps(m, ensure_ascii=False) for f, m in meta.items()}
    rain = [f for f, v in values.items() if "Downpour On Roof" in v]
    check(len(rain) == 1 and "RAINHvy" in rain[0], f"T001 under its UCS name: {files}")
    if rain:
        v = values[rain[0]]
        check("Rain on a tin roof" in v and "Jo Field" in v, "description and recordist in the file")
        check(any("Picture" in k or "Artwork" in k for k in meta[rain[0]]) == picture,
              f"a picture in the file is {picture}: {sorted(meta[rain[0]])}")
        check("Intro" in v, "the marker is in the file")
    check(any("Distant traffic" in v for v in values.values()), "the second take's description")


def summary_figures(s):
    return s.execute("return [...document.querySelectorAll('.embed-summary-content .figure')]"
                     ".map(f => f.querySelector('.figure-label').innerText + ' ' + f.querySelector('.figure-number').innerText);")


def match_and_embed(s, wav_dir, picture_name, photos, reveal_log=None):
    """With a synced session loaded: the WAV folder through the native dialog, matched without
    a CSV, then Embed All and its summary: the files were written beside their sources, in the
    WAV folder, which the summary names and reveals (when `reveal_log` records reveals), and
    `photos` of them got a photo."""
    choose_in_dialog(s, "Select Folder", wav_dir)
    s.wait_for(lambda: len(rows(s)) == 3, timeout=30)
    got = rows(s)
    check([r[0] for r in got] == ["T001.WAV", "T002.WAV", "T003.WAV"], f"rows: {got}")
    check(got[0][2] == "Ready" and got[1][2] == "Ready", f"the two synced takes are ready: {got}")
    check(text_of(s, ".cloud-sync-panel") is None, "the panel goes with the empty state")

    click_button(s, "Embed All")
    s.wait_for(lambda: text_of(s, ".embed-summary-content"), timeout=60)
    summary = text_of(s, ".embed-summary-content")
    check("2 of 3 files written" in summary, f"summary: {summary}")
    check(text_of(s, ".summary-destination") == f"Destination: {wav_dir}", f"destination: {summary}")
    figures = summary_figures(s)
    check(figures == ["WAVs Embedded 2", "bext + iXML 2", f"ID3 Photos {photos}", "Errors 0"], f"figures: {figures}")
    capture(picture_name)
    if reveal_log is not None:
        click_button(s, "Reveal in Finder")
        s.wait_for(lambda: os.path.exists(reveal_log))
        with open(reveal_log) as f:
            check(f.read().strip() == wav_dir, "reveal opens the WAV folder")
    click_button(s, "Done")


def make_sync_folder(root):
    sync = os.path.join(root, "Velquora Sync")
    session = os.path.join(sync, "sessions", "S-1")
    os.makedirs(os.path.join(session, "photos"))
    with open(os.path.join(sync, "sync_manifest.json"), "w") as f:
        json.dump(MANIFEST, f)
    with open(os.path.join(session, "session.json"), "w") as f:
        json.dump(SESSION, f)
    with open(os.path.join(session, "photos", "t001.jpg"), "wb") as f:
        f.write(road.JPEG)
    return sync, make_wav_folder(root)


def make_wav_folder(root):
    """The recorder's takes: the session's two and one without an entry."""
    wavs = os.path.join(root, "wav")
    os.makedirs(wavs)
    for name in ["T001.WAV", "T002.WAV", "T003.WAV"]:
        road.write_wav(os.path.join(wavs, name), seconds=2)
    return wavs


def cloud_flow():
    root = tempfile.mkdtemp(prefix="vv-cloud-")
    try:
        sync, wav_dir = make_sync_folder(root)
        # Reveals go to the desktop's default handler for folders: a recording stand-in.
        reveal_log = os.path.join(root, "reveal.log")
        folders = fake_desktop.recorder(os.path.join(root, "bin"), reveal_log)
        env = {"GTK_USE_PORTAL": "0", "DBUS_SESSION_BUS_ADDRESS": "", "TMPDIR": root,
               **fake_desktop.handlers_env(os.path.join(root, "desktop"), {"inode/directory": folders + " %f"})}
        with AppSession(env=env) as s:
            s.wait_for(lambda: text_of(s, ".cloud-sync-panel"))
            check(text_of(s, ".cloud-toggle-label") == "Cloud Sync", "the closed toggle")
            check(s.execute("return document.querySelector('.cloud-toggle').title")
                  == "Cloud Sync — Load sessions from Velquora iOS", "toggle tooltip")
            s.execute("document.querySelector('.cloud-toggle').click();")
            s.wait_for(lambda: text_of(s, ".cloud-body"))
            check("No desktop app required." in text_of(s, ".cloud-body"), "the body offers the sources")

            choose_in_dialog(s, "Local Folder", sync)
            s.wait_for(lambda: s.execute("return document.querySelectorAll('.cloud-session').length") == 2, timeout=30)
            body = text_of(s, ".cloud-body")
            check("✓ Local Folder · Velquora Sync" in body, f"connected header: {body}")
            check("Field iPhone · v3.1" in body and "Last synced:" in body, f"device line and footer: {body}")
            check("City Walk · 2 files · " in body and "0 files · " in body, f"session lines: {body}")
            check(text_of(s, ".cloud-toggle-label") == "2 sessions · Local Folder", "toggle counts the sessions")
            capture("cloud-sessions")

            s.execute("document.querySelector('.cloud-session').click();")
            s.wait_for(lambda: "loaded from" in (text_of(s, ".status-bar") or ""))
            check('2 files loaded from "Harbour Walk" — now select your WAV folder to match.' in text_of(s, ".status-bar"),
                  f"hint: {text_of(s, '.status-bar')}")
            check(text_of(s, ".app-heading") == "Harbour Walk", "the session's name is the heading")
            check(s.execute("return !!document.querySelector('.cloud-session.selected')"), "the loaded session is tinted")
            check(s.execute("return !!document.querySelector('.fs-row-prompt')"), "the WAV FOLDER row prompts")
            capture("cloud-loaded")

            match_and_embed(s, wav_dir, "cloud-embedded", 1, reveal_log)
            check_written(wav_dir, picture=True)
            # The session file is left as it was: committing is not the panel's business.
            with open(os.path.join(sync, "sessions", "S-1", "session.json")) as f:
                check(len(json.load(f)["entries"]) == 2, "session.json untouched")
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    run_on_own_display(cloud_flow)
    return road.verdict()


if __name__ == "__main__":
    sys.exit(main())
