#!/usr/bin/env python3
"""The end of a long match list is its end, in the real window. A session of 5,250 WAVs (first
some the CSV does not know, then takes with short FX names and, towards the end, long ones;
takes without UCS category, GPS and markers here and there) is dropped on the window. One drag
of the list's scrollbar to the bottom (through the X server, as a user's), a scroll by script
and the End key each show the last row whole: at the default size, with a take's details
beside the list, and at 1600 x 1000. Screenshots after each drag are kept in the build
folder's e2e-screenshots/."""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "lib"))
sys.path.insert(0, HERE)
from webdriver import AppSession  # noqa: E402
from wavs import pcm_wav  # noqa: E402
from x11 import find_window  # noqa: E402
import desktop  # noqa: E402
import ui_mainroad as ui  # noqa: E402

check = ui.check
text_of = ui.text_of

TAKES = 5200
STRANGERS = 50  # WAVs without a row, sorted before the takes
ROWS = TAKES + STRANGERS
LAST = f"T{TAKES:05d}.WAV"


def make_session(root):
    wav = os.path.join(root, "wav")
    rows = []
    for i in range(1, TAKES + 1):
        name = f"T{i:05d}.WAV"
        pcm_wav(os.path.join(wav, name), 80)
        long_name = i > TAKES - 400  # the later takes are named at length
        rows.append({
            "RecorderFilename": name,
            "FXName": (f"Birds and wind in the high pines far from the road at dawn after the night rain, "
                       f"a woodpecker close by and a stream below, take {i}" if long_name else f"Take {i}"),
            "Category": "" if i % 9 == 0 else "AMBIENCE",
            "SubCategory": "FOREST" if i % 9 else "",
            "CatID": "AMBForst", "Recordist": "Jo Field",
            "GPSLat": "48.1234" if i % 3 == 0 else "", "GPSLon": "8.5678" if i % 3 == 0 else "",
            "Markers": "Bird@00:00:00:01[first call]" if i % 5 == 0 else "",
            "PhotoFilename": "cover.jpg" if i % 7 == 0 else "",
        })
    for i in range(1, STRANGERS + 1):
        pcm_wav(os.path.join(wav, f"A{i:04d}.WAV"), 80)
    csv_path = os.path.join(root, "session.csv")
    with open(csv_path, "w", encoding="utf-8") as f:
        f.write(ui.csv_text(rows))
    return csv_path, wav


def drop(s, paths):
    emit = "window.__VV__.invoke('plugin:event|emit', {event: arguments[0], payload: arguments[1]});"
    s.execute(emit, "drag-enter", {"paths": paths, "position": {"x": 10, "y": 10}})
    s.execute(emit, "drag-drop", {"paths": paths, "position": {"x": 10, "y": 10}})


# Where the list stands once it has settled: six frames after the last change of its rows.
SETTLED = """
const done = arguments[arguments.length - 1];
const el = document.querySelector('.match-rows');
let last = '';
let calm = 0;
const look = () => {
  const rows = [...el.querySelectorAll('.match-row')];
  const now = [el.scrollTop, el.scrollHeight, rows.length && rows[rows.length - 1].dataset.filename].join(' ');
  calm = now === last ? calm + 1 : 0;
  last = now;
  if (calm < 6) { requestAnimationFrame(look); return; }
  // What of the list the window shows: its box, as far as the main area shows it.
  const box = el.getBoundingClientRect();
  const main = document.querySelector('.main-area').getBoundingClientRect();
  const top = Math.max(box.top, main.top);
  const bottom = Math.min(box.bottom, main.bottom);
  const seen = rows.filter((r) => { const b = r.getBoundingClientRect(); return b.bottom > top && b.top < bottom; });
  const end = seen[seen.length - 1];
  const b = end.getBoundingClientRect();
  done({name: end.dataset.filename, whole: b.top >= top - 0.5 && b.bottom <= bottom + 0.5,
        atEnd: el.scrollTop + el.clientHeight >= el.scrollHeight - 1,
        scrollTop: el.scrollTop, scrollHeight: el.scrollHeight});
};
requestAnimationFrame(look);
"""


def settled(s):
    return s.execute_async(SETTLED)


def to_top(s, at=0):
    s.execute("document.querySelector('.match-rows').scrollTop = arguments[0];", at)
    got = settled(s)
    check(got["scrollTop"] == at, f"back at {at}: {got}")


# The takes begin below the strangers, each a row without the preview line.
TAKES_TOP = STRANGERS * 34


def drag_to_bottom(s):
    """One press on the scrollbar's thumb at the top of the list, a quick move to far below the
    list, one release, through the X server."""
    wid = find_window("Redavide Vevav")
    top, right, bottom = s.execute(
        "const b = document.querySelector('.match-rows').getBoundingClientRect(); return [b.top, b.right, b.bottom];")
    x = int(right) - 5
    y0 = int(top) + 6

    def xdo(*args):
        subprocess.run(["xdotool"] + [str(a) for a in args], check=True, timeout=20)

    xdo("mousemove", "--window", wid, x - 40, y0)
    time.sleep(0.2)
    xdo("mousemove", "--window", wid, x, y0)  # the overlay scrollbar shows under the pointer
    time.sleep(0.5)
    # A flick, as a user drags the thumb to the end: two moves, released at once.
    xdo("mousedown", 1)
    time.sleep(0.1)
    for k in (1, 2):
        xdo("mousemove", "--window", wid, x, int(y0 + (bottom - top + 200) * k / 2))
        time.sleep(0.05)
    xdo("mouseup", 1)
    # The pointer leaves the list, so no row stays highlighted in the screenshot.
    xdo("mousemove", "--window", wid, 5, 5)


def click_at_row(s, name):
    wid = find_window("Redavide Vevav")
    x, y = s.execute("const b = document.querySelector(`.match-row[data-filename=\"${arguments[0]}\"] .row-filename`)"
                     ".getBoundingClientRect(); return [Math.round(b.left + 10), Math.round(b.top + b.height / 2)];", name)
    subprocess.run(["xdotool", "mousemove", "--window", str(wid), str(x), str(y), "click", "1"], check=True, timeout=20)


def check_end(s, how):
    got = settled(s)
    check(got["name"] == LAST and got["whole"] and got["atEnd"], f"{how}: the last row shows whole: {got}")
    return got


def ends(s, size):
    to_top(s)
    drag_to_bottom(s)
    got = check_end(s, f"one drag at {size}")
    check(got["scrollTop"] > 0, f"the drag moved the list at {size}: {got}")
    path = desktop.capture(f"ui-list-end-drag-{size}")
    check(path is not None, f"screenshot at {size}")
    print("screenshot:", path)

    to_top(s)
    s.execute("const el = document.querySelector('.match-rows'); el.scrollTop = el.scrollHeight;")
    check_end(s, f"a scroll by script at {size}")


def run():
    root = tempfile.mkdtemp(prefix="vv-list-end-")
    try:
        csv_path, wav = make_session(root)
        with AppSession(env={"DBUS_SESSION_BUS_ADDRESS": ""}) as s:
            s.wait_for(lambda: text_of(s, ".file-selector"))
            drop(s, [csv_path])
            s.wait_for(lambda: (text_of(s, ".file-selector") or "").find("session.csv") >= 0)
            drop(s, [wav])
            s.wait_for(lambda: text_of(s, ".match-counts") == f"{TAKES}/{ROWS}", timeout=60)
            check(s.execute("return [window.innerWidth, window.innerHeight]") == [1100, 750], "default size")
            ends(s, "1100x750")

            # A take's details beside the list make it narrower.
            to_top(s, TAKES_TOP)
            click_at_row(s, "T00002.WAV")
            s.wait_for(lambda: text_of(s, ".detail-panel .detail-filename") == "T00002.WAV")
            ends(s, "1100x750-details")
            # End, after a click on a row, both through the X server.
            to_top(s, TAKES_TOP)
            click_at_row(s, "T00003.WAV")
            s.wait_for(lambda: text_of(s, ".detail-panel .detail-filename") == "T00003.WAV")
            desktop.xdotool("key", "End")
            check_end(s, "End with the details open")
            s.execute("document.querySelector('.detail-panel .detail-close').click();")

            desktop.resize(s, 1600, 1000)
            ends(s, "1600x1000")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return ui.verdict()


def main():
    return ui.run_on_own_display(run)


if __name__ == "__main__":
    sys.exit(main())
