#!/usr/bin/env python3
"""The window tells the truth and keeps what the user typed, in the real window: edits made
before the first run reach the files; a run in which every file failed says so and can be
run again once the cause is fixed; a take that cannot be read shows why; a CSV that cannot be
read leaves the earlier session whole; an empty or unreadable WAV folder says so."""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "lib"))
sys.path.insert(0, HERE)
from webdriver import AppSession  # noqa: E402
import ui_mainroad as ui  # noqa: E402  (its helpers: display, WAV and CSV writers, page probes)

check = ui.check
text_of = ui.text_of


def drop(s, paths):
    emit = "window.__VV__.invoke('plugin:event|emit', {event: arguments[0], payload: arguments[1]});"
    s.execute(emit, "drag-enter", {"paths": paths, "position": {"x": 10, "y": 10}})
    s.execute(emit, "drag-drop", {"paths": paths, "position": {"x": 10, "y": 10}})


def names(s):
    return [r[0] for r in ui.rows(s)]


def embed_and_summary(s, button):
    ui.click_button(s, button)
    return s.wait_for(lambda: text_of(s, ".embed-summary-content"), timeout=60)


def close_summary(s):
    ui.click_button(s, "Done")
    s.wait_for(lambda: text_of(s, ".embed-summary-content") is None)


def capture(name):
    """The window as the X server shows it (the test has a display of its own), kept under build/."""
    path = ui.capture(name)
    check(path is not None, f"screenshot {name}")
    return path


def truncate(path):
    """Cuts a WAV inside its data: its sizes no longer account for its bytes."""
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.truncate(size // 2)


def main():
    return ui.run_on_own_display(run)


def run():
    root = tempfile.mkdtemp(prefix="vv-truthful-")
    try:
        common = {"Project": "Night", "Recordist": "Jo Field", "Source": "QZ", "Library": "VELQ",
                  "Category": "AMBIENCE", "SubCategory": "URBAN"}
        day = os.path.join(root, "day")
        os.makedirs(os.path.join(day, "wav"))
        with open(os.path.join(day, "session.csv"), "w", encoding="utf-8") as f:
            f.write(ui.csv_text([dict(common, RecorderFilename=f"T00{i}.WAV", FXName=f"Street {i}",
                                      Description=f"From the CSV {i}") for i in (1, 2, 3)]))
        for i in (1, 2, 3):
            ui.write_wav(os.path.join(day, "wav", f"T00{i}.WAV"), seconds=1)
        broken = os.path.join(root, "broken")
        os.makedirs(os.path.join(broken, "wav"))
        with open(os.path.join(broken, "session.csv"), "w", encoding="utf-8") as f:
            f.write(ui.csv_text([dict(common, RecorderFilename=n, FXName=n) for n in ("B1.wav", "B2.wav")]))
        for n in ("B1.wav", "B2.wav"):
            ui.write_wav(os.path.join(broken, "wav", n), seconds=1)
            truncate(os.path.join(broken, "wav", n))
        not_csv = os.path.join(root, "photo.csv")
        with open(not_csv, "wb") as f:
            f.write(b"\xff\xd8\xff\xe0 not a session \x80\x81\n")
        empty = os.path.join(root, "empty")
        os.makedirs(empty)
        tmp = os.path.join(root, "tmp")
        os.makedirs(tmp)

        with AppSession(env={"TMPDIR": tmp, "GTK_USE_PORTAL": "0"}) as s:
            s.wait_for(lambda: text_of(s, ".file-selector"))

            # 1. Edits made before the first run reach the files, and the list shows them.
            drop(s, [os.path.join(day, "session.csv"), os.path.join(day, "wav")])
            s.wait_for(lambda: names(s) == ["T001.WAV", "T002.WAV", "T003.WAV"], timeout=30)
            ui.click_row(s, "T001.WAV")
            s.wait_for(lambda: text_of(s, ".detail-heading") == "Street 1")
            ui.edit_field(s, "Description", "Typed before embedding", "Return")
            s.wait_for(lambda: text_of(s, '.detail-panel .field[data-field="Description"] .field-value')
                       == "Typed before embedding")
            s.execute("for (const f of ['T002.WAV', 'T003.WAV'])"
                      " document.querySelector(`.match-row[data-filename=\"${f}\"] input[type=checkbox]`).click();")
            s.wait_for(lambda: text_of(s, ".batch-editor .detail-heading") == "Batch Edit")
            for field, value in (("Recordist", "Kim Batch"), ("Microphone", "MKH 8040"), ("Cat ID", "AMBUrbn")):
                s.execute("document.querySelector(`.batch-editor input[data-field=\"${arguments[0]}\"]`).focus();", field)
                ui.xdotool("type", "--delay", "10", value)
                # The keys go through the X server: wait for them before the focus moves on.
                s.wait_for(lambda: s.execute(
                    "return document.querySelector(`.batch-editor input[data-field=\"${arguments[0]}\"]`).value;",
                    field) == value)
            s.wait_for(lambda: text_of(s, ".batch-apply") == "Apply 3 fields to 2 files")
            ui.xdotool("key", "Return")
            s.wait_for(lambda: text_of(s, ".batch-apply") == "✓ Applied to 2 files")
            s.execute("document.querySelector('.batch-editor .detail-close').click();")
            summary = embed_and_summary(s, "Embed All")
            check("EMBED COMPLETE" in summary and "3 of 3 files written" in summary, f"summary: {summary}")
            close_summary(s)
            out = os.path.join(day, "wav_velquora")
            # exiftool reads the bext and INFO values; the iXML ones are looked for in the bytes.
            written = {f: str(ui.exif_values(os.path.join(out, f))) + open(os.path.join(out, f), "rb").read().decode("latin-1")
                       for f in os.listdir(out) if f.lower().endswith(".wav")}
            check(len(written) == 3, f"three files written: {sorted(written)}")
            typed = [f for f, v in written.items() if "Typed before embedding" in str(v)]
            check(len(typed) == 1, f"the typed description is in T001's file: {sorted(written)}")
            batch = [f for f, v in written.items() if "Kim Batch" in str(v) and "MKH 8040" in str(v)]
            check(len(batch) == 2 and all(f.startswith("AMBUrbn_") for f in batch),
                  f"the batch values and the Cat ID's UCS name are in the other two: {sorted(written)}")
            check(not any("Jo Field" in str(written[f]) for f in batch), "the CSV's recordist is not in the batch files")
            if batch:
                if text_of(s, ".detail-filename") != batch[0]:
                    ui.click_row(s, batch[0])
                s.wait_for(lambda: text_of(s, ".detail-filename") == batch[0])
                check(text_of(s, '.detail-panel .field[data-field="Recordist"] .field-value') == "Kim Batch",
                      "the list shows what was written")

            # 2 and 5. Every file of the run fails: the summary says so, the footer shows the error,
            # the takes' waveforms say why they cannot be drawn, and the run can be made again.
            drop(s, [os.path.join(broken, "session.csv"), os.path.join(broken, "wav")])
            s.wait_for(lambda: names(s) == ["B1.wav", "B2.wav"], timeout=30)
            ui.click_row(s, "B1.wav")
            failed_wave = s.wait_for(lambda: text_of(s, ".detail-panel .waveform-failed"))
            check(failed_wave.startswith("Waveform could not be read: "), f"waveform failure shown: {failed_wave}")
            check(not s.execute("return !!document.querySelector('.detail-panel .waveform-placeholder')"),
                  "no endless shimmer")
            capture("truthful-unreadable-take")
            summary = embed_and_summary(s, "Embed All")
            capture("truthful-all-failed")
            check("EMBED FAILED" in summary and "EMBED COMPLETE" not in summary, f"failed badge: {summary}")
            check("0 of 2 files written" in summary and "Standard RIFF chunks written" not in summary,
                  f"no success line: {summary}")
            check(s.execute("return getComputedStyle(document.querySelector('.summary-badge')).color")
                  == "rgb(255, 159, 10)", "the badge is in the warning colour")
            close_summary(s)
            footer = text_of(s, ".status-bar") or ""
            check(s.execute("return document.querySelector('.status-bar').classList.contains('status-error')"),
                  f"the footer shows the error: {footer}")
            check("ready to embed" not in footer, f"the footer does not claim success: {footer}")
            check(ui.rows(s)[0][1] == "✗", "failed rows marked")
            for n in ("B1.wav", "B2.wav"):
                ui.write_wav(os.path.join(broken, "wav", n), seconds=1)
            summary = embed_and_summary(s, "Embed All")
            check("EMBED COMPLETE" in summary and "2 of 2 files written" in summary, f"the run again: {summary}")
            close_summary(s)
            check(text_of(s, ".status-bar") == "✓ 2 files embedded successfully", "footer after the fix")

            # 3. A CSV that cannot be read leaves the earlier session whole and shows the error.
            before = (names(s), text_of(s, ".app-heading"),
                      s.execute("return document.querySelector('.file-selector .fs-path').title"))
            drop(s, [not_csv])
            s.wait_for(lambda: s.execute(
                "return document.querySelector('.status-bar').classList.contains('status-error')"), timeout=20)
            after = (names(s), text_of(s, ".app-heading"),
                     s.execute("return document.querySelector('.file-selector .fs-path').title"))
            check(after == before, f"the earlier session stays: {before} -> {after}")
            capture("truthful-bad-csv")

            # 4. An empty folder says so; a folder that has gone is an error with its hint.
            drop(s, [os.path.join(broken, "session.csv"), empty])
            s.wait_for(lambda: "No WAV Files Found" in (text_of(s, ".main-area") or ""), timeout=20)
            check(text_of(s, ".status-bar") == f"No WAV files found in {empty}", f"footer: {text_of(s, '.status-bar')}")
            capture("truthful-empty-folder")
            os.rmdir(empty)
            drop(s, [os.path.join(broken, "session.csv")])
            s.wait_for(lambda: "File not found" in (text_of(s, ".status-bar") or ""), timeout=20)
            check("No WAV Files Found" not in (text_of(s, ".main-area") or ""), "a failed scan is not an empty folder")
            if os.geteuid() != 0:  # root reads every folder
                locked = os.path.join(root, "locked")
                os.makedirs(locked)
                os.chmod(locked, 0)
                drop(s, [locked])
                s.wait_for(lambda: "Permission denied" in (text_of(s, ".status-bar") or ""), timeout=20)
                os.chmod(locked, 0o755)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return ui.verdict()


if __name__ == "__main__":
    sys.exit(main())
