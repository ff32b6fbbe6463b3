#!/usr/bin/env python3
"""The main road in the real window: a session CSV and a WAV folder chosen through the native
dialogs (answered with xdotool), the match list, a file's details (waveform with its marker,
photo, fields), edits, Embed All with its summary and reveal, the re-embed of a modified file,
the files read back with exiftool; then a session ZIP dropped on the window."""
import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import wave
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from checks import JPEG, check, verdict  # noqa: E402,F401  (the window scripts take them from here too)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import fake_desktop  # noqa: E402
from desktop import capture, choose_in_dialog, click_button, run_on_own_display, text_of, xdotool  # noqa: E402
from webdriver import AppSession, WebDriverError  # noqa: E402


RATE = 8000
SECONDS = 10



def write_wav(path, seconds=SECONDS):
    """Mono 16-bit sine whose loudness rises over the file, so the peaks differ."""
    frames = bytearray()
    n = RATE * seconds
    for i in range(n):
        amp = 0.1 + 0.8 * i / n
        frames += struct.pack("<h", int(32767 * amp * math.sin(2 * math.pi * 440 * i / RATE)))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


# Every column by name, so that no field falls back to its position.
HEADER = ["RecorderFilename", "Take", "Scene", "Project", "Category", "SubCategory", "CatID", "FXName",
          "Description", "Recordist", "Source", "Library", "Location", "FullLocation", "GPSLat", "GPSLon",
          "GPSAlt", "UserCategory", "VendorCategory", "Notes", "OpenTier", "Microphone", "MicPerspective",
          "SessionNotes", "WildTrack", "TimecodeStart", "Markers", "PhotoFilename", "CreationDate"]


def csv_text(rows):
    def cell(v):
        v = str(v)
        return '"' + v.replace('"', '""') + '"' if any(c in v for c in ',"\n') else v
    lines = [HEADER] + [[r.get(h, "") for h in HEADER] for r in rows]
    return "\n".join(",".join(cell(v) for v in line) for line in lines) + "\n"


def make_session(root):
    """session/session.csv with photos/, and wav/ with two matched takes and one stranger."""
    session = os.path.join(root, "session")
    os.makedirs(os.path.join(session, "photos"))
    with open(os.path.join(session, "photos", "t001.jpg"), "wb") as f:
        f.write(JPEG)
    common = {"Project": "City Walk", "Recordist": "Jo Field", "Source": "QZ", "Library": "VELQ"}
    rows = [
        dict(common, RecorderFilename="T001.WAV", Take=3, Scene="Street", Category="RAIN", SubCategory="HEAVY",
             CatID="RAINHvy", FXName="Downpour On Roof", Description="Rain on a tin roof", Location="Harbour",
             GPSLat="48.8566", GPSLon="2.3522", Markers="Intro@00:00:05:00[door slam];Late@00:00:20:00",
             PhotoFilename="photos/t001.jpg"),
        dict(common, RecorderFilename="T002.WAV", Take=1, FXName="Traffic Far", Description="Distant traffic"),
    ]
    csv_path = os.path.join(session, "session.csv")
    with open(csv_path, "w", encoding="utf-8") as f:
        f.write(csv_text(rows))
    wavs = os.path.join(root, "wav")
    os.makedirs(wavs)
    for name in ["T001.WAV", "T002.WAV", "T003.WAV"]:
        write_wav(os.path.join(wavs, name))
    return csv_path, wavs


def make_zip(root):
    path = os.path.join(root, "Forest_Walk_2024-01-31.zip")
    src = os.path.join(root, "zipsrc")
    os.makedirs(src)
    write_wav(os.path.join(src, "Z001.wav"), seconds=2)
    rows = [{"RecorderFilename": "Z001.wav", "Project": "Forest", "Category": "BIRDS", "SubCategory": "SONGBIRD",
             "CatID": "BIRDSong", "FXName": "Dawn Chorus", "Description": "Birds at dawn", "PhotoFilename": "z001.jpg"}]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Forest_Walk/session.csv", csv_text(rows))
        z.write(os.path.join(src, "Z001.wav"), "Forest_Walk/audio/Z001.wav")
        z.writestr("Forest_Walk/photos/z001.jpg", JPEG)
        z.writestr("__MACOSX/._session.csv", b"junk")
    return path


def exif_values(path):
    out = subprocess.run(["exiftool", "-j", "-a", "-G1", path], capture_output=True, text=True, check=True).stdout
    return json.loads(out)[0]


def rows(s):
    return s.execute(
        "return [...document.querySelectorAll('.match-row')].map(r => ["
        " r.dataset.filename, r.querySelector('.row-icon').innerText, r.querySelector('.row-label').innerText,"
        " [...r.querySelectorAll('.badge')].map(b => b.innerText).join(' ')]);")


def click_row(s, filename):
    """Clicks a take's row, once the list shows it (a view switched to draws it a moment later)."""
    s.wait_for(lambda: s.execute(
        "const r = document.querySelector(`.match-row[data-filename=\"${arguments[0]}\"]`);"
        "if (!r) return false; r.click(); return true;", filename), timeout=10)


def edit_field(s, label, text, end_key):
    """Opens a field of the detail panel, replaces its text and ends with Return or Escape.
    The keys go through the X server, as a user's would."""
    s.execute("document.querySelector(`.detail-panel .field[data-field=\"${arguments[0]}\"] .field-value`).click();",
              label)
    s.wait_for(lambda: s.execute("return document.activeElement === document.querySelector('.detail-panel .field-input')"))
    xdotool("key", "ctrl+a")
    xdotool("type", "--delay", "10", text)
    xdotool("key", end_key)


def main():
    return run_on_own_display(road)


def road():
    root = tempfile.mkdtemp(prefix="vv-mainroad-")
    try:
        csv_path, wav_dir = make_session(root)
        zip_path = make_zip(root)
        out_dir = wav_dir + "_velquora"
        # Reveals go to the desktop's default handler for folders: a recording stand-in.
        reveal_log = os.path.join(root, "reveal.log")
        folders = fake_desktop.recorder(os.path.join(root, "bin"), reveal_log)
        tmp = os.path.join(root, "tmp")
        os.makedirs(tmp)
        env = {"TMPDIR": tmp, "GTK_USE_PORTAL": "0", "DBUS_SESSION_BUS_ADDRESS": "",
               **fake_desktop.handlers_env(os.path.join(root, "desktop"), {"inode/directory": folders + " %f"})}
        with AppSession(env=env) as s:
            s.wait_for(lambda: text_of(s, ".file-selector"))
            check(text_of(s, ".status-bar") == "Select a CSV and WAV folder to begin", "first prompt in the footer")
            check("Import a Session" in (text_of(s, ".main-area") or ""), "empty state asks for a session")

            # The CSV through "Import": the folder prompt follows.
            choose_in_dialog(s, "Import", csv_path)
            s.wait_for(lambda: "Select WAV Folder" in (text_of(s, ".main-area") or ""))
            check(s.execute("return document.querySelector('.file-selector .fs-path').title") == csv_path,
                  "SESSION row holds the CSV path")

            # The WAV folder through "Select Folder": the match list.
            choose_in_dialog(s, "Select Folder", wav_dir)
            s.wait_for(lambda: len(rows(s)) == 3, timeout=30)
            got = rows(s)
            check(got[0][:3] == ["T001.WAV", "●", "Ready"], f"T001 ready: {got[0]}")
            check(set(got[0][3].split()) >= {"IMG", "GPS", "2", "mkr"}, f"T001 badges: {got[0][3]}")
            check(got[1][:3] == ["T002.WAV", "●", "Ready"] and "Needs UCS" in got[1][3], f"T002: {got[1]}")
            check(got[2][:3] == ["T003.WAV", "⊘", "No CSV"], f"T003: {got[2]}")
            check(text_of(s, ".match-counts") == "2/3", "2 of 3 matched")
            check(text_of(s, ".embed-button") == "Embed All", "embed button text")
            check(text_of(s, ".status-bar") == "2 files matched — ready to embed", "footer counts matches")
            s.wait_for(lambda: text_of(s, ".recent-button") == "Recent ↩")

            # Details of T001: waveform with the 5 s marker at half the width, photo, fields.
            click_row(s, "T001.WAV")
            s.wait_for(lambda: text_of(s, ".detail-heading") == "Downpour On Roof")
            s.wait_for(lambda: s.execute("return !!document.querySelector('.detail-panel canvas.waveform')"))
            probe = s.wait_for(lambda: s.execute(
                "const c = document.querySelector('.detail-panel canvas.waveform');"
                "if (!c || c.width !== Math.round(c.clientWidth * (window.devicePixelRatio || 1))) return null;"
                "const r = c.width / c.clientWidth, g = c.getContext('2d');"
                "const px = (x, y) => Array.from(g.getImageData(Math.round(x * r), Math.round(y * r), 1, 1).data);"
                "const w = c.clientWidth;"
                "const p = {mid: px(w / 2, 4), off: px(w / 4, 4), bar: px(w - 3, 30), start: px(1, 4)};"
                "return p.bar[3] > 0 ? p : null;"), timeout=20)
            green = lambda p: p[1] > 150 and p[0] < 120 and p[3] > 200  # noqa: E731
            check(green(probe["mid"]), f"marker dot at half the width: {probe}")
            check(not green(probe["off"]) and not green(probe["start"]), f"no marker elsewhere: {probe}")
            photo = s.wait_for(lambda: s.execute(
                "const i = document.querySelector('.detail-panel img[alt=Cover]'); return i ? i.src.slice(0, 23) : null;"))
            check(photo == "data:image/jpeg;base64,", f"photo shown: {photo}")
            detail = text_of(s, ".detail-panel")
            for want in ["◆ RAIN / HEAVY", "RAINHvy", "City Walk", "Street", "48.85660, 2.35220", "Intro",
                         "00:00:05:00", "door slam", "Late", "Ready to embed"]:
                check(want in detail, f"detail shows {want!r}")

            # Escape leaves a field as it was; Enter stores the new text.
            edit_field(s, "Location", "Nowhere", "Escape")
            s.wait_for(lambda: not s.execute("return !!document.querySelector('.detail-panel .field-input')"))
            check(text_of(s, '.detail-panel .field[data-field="Location"] .field-value') == "Harbour",
                  "Escape keeps the value")
            edit_field(s, "Description", "Rain hammering a tin roof", "Return")
            s.wait_for(lambda: text_of(s, '.detail-panel .field[data-field="Description"] .field-value')
                       == "Rain hammering a tin roof")
            check(text_of(s, ".embed-button") == "Embed All", "an edit before embedding marks nothing modified")

            # Embed All: the summary, its reveal, and the files on disk.
            click_button(s, "Embed All")
            s.wait_for(lambda: text_of(s, ".embed-summary-content"), timeout=60)
            summary = text_of(s, ".embed-summary-content")
            for want in ["EMBED COMPLETE", "Session Embed Finished", "2 of 3 files written with studio-grade metadata",
                         "WAVs Embedded", "ID3 Photos", "Errors", "Destination:", out_dir]:
                check(want in summary, f"summary shows {want!r}")
            click_button(s, "Reveal in Finder")
            s.wait_for(lambda: os.path.exists(reveal_log))
            with open(reveal_log) as f:
                check(f.read().strip() == out_dir, "reveal opens the output folder")
            click_button(s, "Done")
            s.wait_for(lambda: text_of(s, ".embed-summary-content") is None)
            got = rows(s)
            check([r[2] for r in got].count("Done") == 2, f"two rows done: {got}")
            check(text_of(s, ".status-bar") == "✓ 2 files embedded successfully", "footer counts embedded files")
            # Below the list, the organizer in its collapsed form: a click on its header opens it
            # with the output folder as its source; with a CSV there is no standalone badge.
            s.wait_for(lambda: text_of(s, ".org-collapsed .org-title") == "Organize to Library ▸")
            check(text_of(s, ".org-collapsed .org-body") is None and "Standalone Mode" not in text_of(s, ".org-collapsed"),
                  "collapsed organizer: header only, no badge")
            s.execute("document.querySelector('.org-collapsed .org-header').click();")
            s.wait_for(lambda: text_of(s, ".org-collapsed .org-title") == "Organize to Library ▾")
            check(s.execute("return document.querySelector('.org-collapsed [data-field=source]').title") == out_dir,
                  "the organizer starts from the output folder")
            check(capture("organizer-collapsed-open-1100x750"), "screenshot of the opened organizer")
            check(s.execute("return document.querySelector('.match-rows').getBoundingClientRect().height") >= 3 * 30,
                  "the open organizer leaves the match list its rows")
            s.execute("document.querySelector('.org-collapsed .org-header').click();")
            s.wait_for(lambda: text_of(s, ".org-collapsed .org-body") is None)
            outputs = sorted(f for f in os.listdir(out_dir) if f.lower().endswith(".wav"))
            check(len(outputs) == 2, f"two WAVs written: {outputs}")
            rain = [f for f in outputs if "RAINHvy" in f]
            check(len(rain) == 1, f"T001 written under its UCS name: {outputs}")
            if rain:
                values = json.dumps(exif_values(os.path.join(out_dir, rain[0])), ensure_ascii=False)
                # The edit made before the first run is what the file holds.
                check("Rain hammering a tin roof" in values, "the edited description is in the file")
                check("Downpour On Roof" in values, "fx name in the file")

            # Edit the embedded file: it turns modified, and the run writes it again.
            if rain:
                renamed = rain[0]
                s.wait_for(lambda: s.execute("return !!document.querySelector('.detail-panel')"))
                if text_of(s, ".detail-filename") != renamed:
                    click_row(s, renamed)
                    s.wait_for(lambda: text_of(s, ".detail-filename") == renamed)
                edit_field(s, "Recordist", "Kim Takes", "Return")
                s.wait_for(lambda: text_of(s, ".embed-button") == "1 Modified — Embed All")
                row = [r for r in rows(s) if r[0] == renamed]
                check(row and row[0][1:3] == ["●", "Embed"], f"modified row: {row}")
                click_button(s, "1 Modified — Embed All")
                s.wait_for(lambda: text_of(s, ".embed-summary-content"), timeout=60)
                check("2 of 3 files written" in text_of(s, ".embed-summary-content"), "summary counts every embedded row")
                s.execute("document.querySelector('.summary-backdrop').click();")
                s.wait_for(lambda: text_of(s, ".embed-summary-content") is None)
                check(text_of(s, ".embed-button") == "✓ 2 Done — Embed Remaining", "nothing modified after the run")
                outputs = sorted(f for f in os.listdir(out_dir) if f.lower().endswith(".wav"))
                check(len(outputs) == 2, f"the re-embed replaced its source: {outputs}")
                found = [f for f in outputs if "Kim Takes" in json.dumps(exif_values(os.path.join(out_dir, f)))]
                check(len(found) == 1, f"the re-embedded file holds the new recordist: {outputs}")
                if found:
                    values = json.dumps(exif_values(os.path.join(out_dir, found[0])), ensure_ascii=False)
                    check("Rain hammering a tin roof" in values, "the earlier edit stays in the re-embedded file")
                    check(any(r[0] == found[0] and r[2] == "Done" for r in rows(s)), "the row follows the new file")
                with open(reveal_log) as f:
                    check(len(f.read().splitlines()) == 1, "no reveal without the button")

            # Dragging shows the overlay; dropping a ZIP loads its session.
            emit = "window.__VV__.invoke('plugin:event|emit', {event: arguments[0], payload: arguments[1]});"
            s.execute(emit, "drag-enter", {"paths": [zip_path], "position": {"x": 10, "y": 10}})
            s.wait_for(lambda: text_of(s, ".drag-overlay"))
            check("Drop Velquora ZIP, CSV, or WAV files" in text_of(s, ".drag-overlay"), "overlay text")
            s.execute(emit, "drag-leave", None)
            s.wait_for(lambda: text_of(s, ".drag-overlay") is None)
            s.execute(emit, "drag-enter", {"paths": [zip_path], "position": {"x": 10, "y": 10}})
            s.execute(emit, "drag-drop", {"paths": [zip_path, csv_path], "position": {"x": 10, "y": 10}})
            s.wait_for(lambda: text_of(s, ".app-heading") == "Forest Walk", timeout=30)
            check(text_of(s, ".drag-overlay") is None, "overlay gone after the drop")
            check(text_of(s, ".app-subheading") == "Session Export · 1 photos", "photo count in the header")
            s.wait_for(lambda: [r[0] for r in rows(s)] == ["Z001.wav"], timeout=30)
            s.wait_for(lambda: "Dawn Chorus" in (text_of(s, ".match-row") or ""))
            session_path = s.execute("return document.querySelector('.file-selector .fs-path').title")
            check(session_path.startswith(tmp) and session_path.endswith("/Forest_Walk/session.csv"),
                  f"the extracted CSV is the session: {session_path}")
            check(rows(s)[0][1:3] == ["●", "Ready"], "the dropped session's file is ready")

            # The recent entry of the first session brings it back.
            click_button(s, "Recent ↩")
            popup = s.wait_for(lambda: text_of(s, ".recent-popup"))
            check("RECENT SESSIONS" in popup.upper() and "Untitled" in popup and "Just now" in popup, f"recent popup: {popup}")
            s.execute("document.querySelector('.recent-entry').click();")
            s.wait_for(lambda: [r[0] for r in rows(s)] == ["T001.WAV", "T002.WAV", "T003.WAV"], timeout=30)
            check(text_of(s, ".recent-popup") is None, "the popup closes")
            check(text_of(s, ".app-heading") == "Untitled", "the entry's name is the heading")

            # Batch edit of the two matched files.
            s.execute("for (const f of ['T001.WAV', 'T002.WAV'])"
                      " document.querySelector(`.match-row[data-filename=\"${f}\"] input[type=checkbox]`).click();")
            s.wait_for(lambda: text_of(s, ".batch-editor .detail-heading") == "Batch Edit")
            check("2 files selected" in text_of(s, ".batch-editor"), "batch editor counts the files")
            check(text_of(s, ".batch-apply") == "Apply 0 fields to 2 files", "nothing to apply yet")
            s.execute("document.querySelector('.batch-editor input[data-field=\"Library\"]').focus();")
            xdotool("type", "--delay", "10", "FIELDLIB")
            s.wait_for(lambda: text_of(s, ".batch-apply") == "Apply 1 field to 2 files")
            xdotool("key", "Return")
            s.wait_for(lambda: text_of(s, ".batch-apply") == "✓ Applied to 2 files")
            s.execute("document.querySelector('.select-all input').click();")
            s.wait_for(lambda: text_of(s, ".batch-editor") is None)
            click_row(s, "T002.WAV")
            s.wait_for(lambda: text_of(s, '.detail-panel .field[data-field="Library"] .field-value') == "FIELDLIB")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
