#!/usr/bin/env python3
"""The window at library scale, through WebKitWebDriver: one run over a generated session.

Makes (once, in WORK) N takes of 0.5 s (48 kHz mono 24-bit) and a session CSV with every
column filled (about 200 bytes a row), then in a fresh window on a display of its own:
drops the CSV, then the WAV folder (the page's own drop handling, as a user's drop would),
and times until the match list is drawn; clicks a row and times until its details and
waveform are drawn, first at the top, then after scrolling to the middle; scrolls a frame at a
time until the end of the list is reached and on (the longest frame of that scroll, given only
when the end was reached and its last row then shows whole); presses Embed All and times until the summary is drawn; reads the
web process's peak memory. Beside it, the back end alone: `invoke embed_all` with the same
settings and records; and the page's own time around an awaited parse_csv call whose answer is
21 MB (24,000 records), with the page's JSON.parse of that answer and the command's time as a
whole process beside it. Prints one JSON object of figures.

Usage: bench/window_bench.py BUILD_DIR WORK [N]   (N defaults to 10000)
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e", "lib"))
from desktop import child_pids, own_display  # noqa: E402
from webdriver import AppSession  # noqa: E402

HEADER = ["RecorderFilename", "Take", "Scene", "Project", "Category", "SubCategory", "CatID", "FXName",
          "Description", "Recordist", "Source", "Library", "Location", "FullLocation", "GPSLat", "GPSLon",
          "GPSAlt", "UserCategory", "VendorCategory", "Notes", "OpenTier", "Microphone", "MicPerspective",
          "SessionNotes", "WildTrack", "TimecodeStart", "Markers", "PhotoFilename", "CreationDate"]


def make_session(work, n):
    stamp = os.path.join(work, f"session-{n}.done")
    wavs = os.path.join(work, "wav")
    csv_path = os.path.join(work, "session.csv")
    big_csv = os.path.join(work, "big.csv")
    if os.path.exists(stamp):
        return csv_path, wavs, big_csv
    shutil.rmtree(wavs, ignore_errors=True)
    os.makedirs(wavs)
    rate, frames = 48000, 24000
    data = bytes(os.urandom(frames * 3))
    fmt = struct.pack("<HHIIHH", 1, 1, rate, rate * 3, 3, 24)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    wav = b"RIFF" + struct.pack("<I", len(body)) + body
    rows = []
    for i in range(n):
        name = f"T{i:05d}.wav"
        with open(os.path.join(wavs, name), "wb") as f:
            f.write(wav)
        rows.append([name, str(i % 9 + 1), f"Scene {i % 40}", "Library Day", "AMBIENCE", "FOREST", "AMBForst",
                     f"Forest Walk {i}", f"Birds and wind in the pines, take {i}, far from the road", "Jo Field",
                     "QZ", "VELQ", "Black Forest", "Schwarzwald, Baden-Wurttemberg, Germany", "48.1234",
                     "8.5678", "812", "", "", "Windy at times", "", "MKH 8040", "ORTF", "Morning round",
                     "0", "00:00:00:00", "Bird@00:00:00:05[first call]", "", "2024-05-01"])
    def write(path, rows):
        with open(path, "w", encoding="utf-8") as f:
            f.write(",".join(HEADER) + "\n")
            for r in rows:
                f.write(",".join('"' + c + '"' if "," in c else c for c in r) + "\n")
    write(csv_path, rows)
    # About 21 MB of JSON answer: the same rows, more of them (24,000), with longer notes.
    base = [r[:19] + ["Notes " * 20] + r[20:] for r in rows]
    big = [[f"B{k:06d}.wav"] + base[k % len(base)][1:] for k in range(24000)]
    write(big_csv, big)
    open(stamp, "w").close()
    return csv_path, wavs, big_csv


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def web_process_peak_mib(driver_pid):
    """VmHWM of the web processes under the application started by the driver."""
    peak = 0
    for app in child_pids(driver_pid):
        for child in child_pids(app):
            try:
                with open(f"/proc/{child}/comm") as f:
                    name = f.read().strip()
                if name.startswith("WebKitWebProces"):
                    peak = max(peak, status_kib(child, "VmHWM"))
            except OSError:
                pass
    return peak / 1024


# Waits (in the page) until `ready()` holds, then two frames for the paint; gives the ms since t0.
WAIT = """
const until = (ready, t0, done) => {
  const tick = () => {
    if (ready()) requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
    else setTimeout(tick, 2);
  };
  tick();
};
"""


def drop(s, paths, ready_js):
    return s.execute_async(WAIT + """
const done = arguments[arguments.length - 1];
const t0 = performance.now();
window.__VV__.invoke('plugin:event|emit', {event: 'drag-drop', payload: {paths: arguments[0], position: {x: 5, y: 5}}});
until(() => (%s), t0, done);""" % ready_js, paths)


def click_row(s, index):
    """Clicks the index-th drawn row; ms until its waveform is drawn."""
    return s.execute_async(WAIT + """
const done = arguments[arguments.length - 1];
const row = document.querySelectorAll('.match-row')[arguments[0]];
const name = row.dataset.filename;
const t0 = performance.now();
row.click();
until(() => { const p = document.querySelector('.detail-panel');
  return p && p.querySelector('.detail-filename') && p.querySelector('.detail-filename').textContent === name
    && p.querySelector('canvas.waveform'); }, t0, done);""", index)


# A frame at a time, 300 px each, from 80 steps above the end of the list until the end is
# reached and then ten frames on (the end must hold); at most 400 steps. Gives every frame's
# length, the step that reached the end (null when none did) and, once there, the last row
# drawn and whether the window shows it whole: inside the list's box, as far as the main area
# and the window show that box.
SCROLL = """
const done = arguments[arguments.length - 1];
const el = document.querySelector('.match-rows');
const atEnd = () => el.scrollTop + el.clientHeight >= el.scrollHeight - 1;
el.scrollTop = el.scrollHeight - el.clientHeight - 80 * 300;
const frames = [];
let last = null;
let steps = 0;
let endStep = null;
let held = 0;
const lastRowShown = () => {
  const rows = el.querySelectorAll('.match-row');
  const row = rows[rows.length - 1];
  if (!row) return null;
  const box = el.getBoundingClientRect();
  const main = document.querySelector('.main-area').getBoundingClientRect();
  const top = Math.max(box.top, main.top, 0);
  const bottom = Math.min(box.bottom, main.bottom, window.innerHeight);
  const b = row.getBoundingClientRect();
  return {name: row.dataset.filename, whole: b.top >= top - 0.5 && b.bottom <= bottom + 0.5, atEnd: atEnd()};
};
const step = (now) => {
  if (last !== null) frames.push(now - last);
  last = now;
  if (endStep === null && atEnd()) endStep = steps;
  if ((endStep !== null && held++ >= 10) || steps >= 400) {
    done({frames, endStep, end: endStep === null ? null : lastRowShown()});
    return;
  }
  el.scrollTop += 300;
  steps++;
  requestAnimationFrame(step);
};
// The jump there is no scrolling: its rows are drawn before the first step.
setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(step)), 300);
"""


def scroll_figures(sc, n):
    """The longest and the 95th-percentile frame of the scroll, only when it reached the end of
    the list and the last take then showed whole; None otherwise (the figure was not taken)."""
    end = sc["end"] or {}
    shown = bool(sc["endStep"] is not None and end.get("name") == "T%05d.wav" % (n - 1) and end.get("whole")
                 and end.get("atEnd"))
    frames = sorted(sc["frames"])
    return {"scroll_end_shows_last_row": shown, "scroll_end_step": sc["endStep"], "scroll_frames": len(frames),
            "scroll_frame_ms_max": frames[-1] if shown else None,
            "scroll_frame_ms_p95": frames[int(len(frames) * 0.95)] if shown else None}


def backend_embed_seconds(build, csv_path, wavs):
    """embed_all with the arguments the window sends: the settings and the records it holds."""
    out = wavs + "_velquora"
    shutil.rmtree(out, ignore_errors=True)
    records = json.loads(subprocess.run([os.path.join(build, "invoke"), "parse_csv", json.dumps({"csvPath": csv_path})],
                                        check=True, capture_output=True, text=True).stdout)
    args = {"settings": {"csv_path": csv_path, "wav_folder": wavs, "output_folder": out, "photos_dir": None,
                         "fps": 24, "session_name": None, "metadata_strategy": "Merge", "rename_files": True},
            "records": records}
    t0 = time.perf_counter()
    subprocess.run([os.path.join(build, "invoke"), "embed_all", "-"], input=json.dumps(args).encode(), check=True,
                   stdout=subprocess.DEVNULL)
    t = time.perf_counter() - t0
    shutil.rmtree(out, ignore_errors=True)
    return t


def command_seconds(build, name, args):
    t0 = time.perf_counter()
    subprocess.run([os.path.join(build, "invoke"), name, json.dumps(args)], check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t0


def main():
    build, work = sys.argv[1], sys.argv[2]
    n = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
    os.makedirs(work, exist_ok=True)
    csv_path, wavs, big_csv = make_session(work, n)
    shutil.rmtree(wavs + "_velquora", ignore_errors=True)
    subprocess.run(["sync"])
    fig = {"takes": n}
    display = own_display()
    try:
        os.environ["VV_BINARY_DIR"] = os.path.abspath(build)
        # The bridge in a window of its own, so that its three 21 MB answers stay out of the
        # session's memory figure: the page's own time around the awaited call, beside its own
        # JSON.parse of that answer's text, both taken in the page; the best of three of each,
        # as the back end's bound below is.
        with AppSession(timeout=300) as s:
            s.wait_for(lambda: s.execute("return !!window.__VV__ && !!document.querySelector('.app')"))
            time.sleep(1)
            calls = [s.execute_async("""
const done = arguments[arguments.length - 1];
const t0 = performance.now();
window.__VV__.invoke('parse_csv', {csvPath: arguments[0]}).then((r) => {
  const t1 = performance.now();
  const text = JSON.stringify(r);
  const t2 = performance.now();
  JSON.parse(text);
  done({call: t1 - t0, parse: performance.now() - t2, bytes: text.length});
}, (e) => done({error: String(e)}));""", big_csv) for _ in range(3)]
            for b in calls:
                if "error" in b:
                    raise SystemExit(f"parse_csv through the bridge failed: {b['error']}")
            fig["bridge_mb"] = calls[0]["bytes"] / 1e6
            fig["bridge_call_ms"] = min(b["call"] for b in calls)
            fig["json_parse_ms"] = min(b["parse"] for b in calls)
            # The same command as a whole process, start-up included, for the bound the call is
            # held to; the best of three, the one least slowed by the machine's other work.
            fig["backend_parse_csv_ms"] = 1000 * min(command_seconds(build, "parse_csv", {"csvPath": big_csv})
                                                     for _ in range(3))

        with AppSession(timeout=300) as s:
            s.wait_for(lambda: s.execute("return !!window.__VV__ && !!document.querySelector('.app')"))
            time.sleep(1)
            drop(s, [csv_path], "document.body.textContent.includes('session.csv')")
            time.sleep(1.5)  # the CSV's records load
            fig["list_s"] = drop(s, [wavs], "(document.querySelector('.match-counts') || {}).textContent === '%d/%d'"
                                 % (n, n)) / 1000
            fig["rows_in_dom"] = s.execute("return document.querySelectorAll('.match-row').length")
            fig["first_click_s"] = click_row(s, 3) / 1000
            fig["second_click_s"] = click_row(s, 6) / 1000
            s.execute("const el = document.querySelector('.match-rows'); el.scrollTop = el.scrollHeight / 2;")
            time.sleep(0.5)
            fig["middle_click_s"] = click_row(s, 4) / 1000
            fig.update(scroll_figures(s.execute_async(SCROLL), n))
            fig["web_after_list_mib"] = web_process_peak_mib(s.driver.pid)
            fig["embed_s"] = s.execute_async(WAIT + """
const done = arguments[arguments.length - 1];
const t0 = performance.now();
document.querySelector('.embed-button').click();
until(() => !!document.querySelector('.embed-summary-content'), t0, done);""") / 1000
            fig["summary_text"] = s.execute("return document.querySelector('.summary-line').textContent")
            s.screenshot("window-bench-summary")
            fig["web_peak_mib"] = web_process_peak_mib(s.driver.pid)
    finally:
        display.terminate()
        display.wait()
    shutil.rmtree(wavs + "_velquora", ignore_errors=True)
    fig["backend_embed_s"] = backend_embed_seconds(build, csv_path, wavs)
    print(json.dumps(fig))


if __name__ == "__main__":
    main()
