#!/usr/bin/env python3
"""The layout at the default 1100 x 750 window and at 1600 x 1000, with a 30-take session: the
match list grows with the window, the WAV FOLDER label stays on one line, the batch editor's
Apply button is in view, the header's groups stay apart with a large session's counters, and
the Recent popup shows a 43-character path whole. Screenshots
of both sizes are kept in the build folder's e2e-screenshots/."""
import json
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "lib"))
sys.path.insert(0, HERE)
from webdriver import AppSession  # noqa: E402
import ui_mainroad as ui  # noqa: E402
import desktop  # noqa: E402
from desktop import resize  # noqa: E402

check = ui.check
text_of = ui.text_of


def capture(name):
    path = desktop.capture(name)
    check(path is not None, f"screenshot {name}")
    print("screenshot:", path)


def visible_rows(s):
    return s.execute(
        "const box = document.querySelector('.match-rows').getBoundingClientRect();"
        "const foot = document.querySelector('.status-bar').getBoundingClientRect().top;"
        "const bottom = Math.min(box.bottom, foot);"
        "return [...document.querySelectorAll('.match-row')].filter(r => {"
        " const b = r.getBoundingClientRect(); return b.top >= box.top - 1 && b.bottom <= bottom + 1; }).length;")


def check_header(s, size):
    boxes = s.execute(
        "const r = (q) => document.querySelector(q).getBoundingClientRect();"
        "const right = [...document.querySelector('.header-right').children].map(e => e.getBoundingClientRect());"
        "return {title: r('.header-titles').right, tabs: [r('.view-switcher').left, r('.view-switcher').right],"
        " right: [Math.min(...right.map(b => b.left)), Math.max(...right.map(b => b.right))], width: window.innerWidth};")
    check(boxes["title"] <= boxes["tabs"][0] and boxes["tabs"][1] <= boxes["right"][0]
          and boxes["right"][1] <= boxes["width"], f"the header's groups stay apart at {size}: {boxes}")


def main():
    return ui.run_on_own_display(run)


def run():
    root = tempfile.mkdtemp(prefix="vv-layout-")
    try:
        # A 43-character CSV path, as a recent entry in the store.
        base = os.path.join(root, "s")
        csv_path = os.path.join(base, "session.csv")
        pad = 43 - len(csv_path)
        if pad > 0:
            base = os.path.join(root, "s" + "x" * pad)
            csv_path = os.path.join(base, "session.csv")
        wav_dir = os.path.join(base, "wav")
        os.makedirs(wav_dir)
        rows = [{"RecorderFilename": f"T{i:03}.WAV", "FXName": f"Take {i}", "Category": "AMBIENCE",
                 "SubCategory": "URBAN", "CatID": "AMBUrbn", "Recordist": "Jo"} for i in range(1, 31)]
        with open(csv_path, "w", encoding="utf-8") as f:
            f.write(ui.csv_text(rows))
        for r in rows:
            ui.write_wav(os.path.join(wav_dir, r["RecorderFilename"]), seconds=1)
        data = os.path.join(root, "data")
        store = os.path.join(data, "did.ezezuzaz.oruza")
        os.makedirs(store)
        with open(os.path.join(store, "store.json"), "w") as f:
            json.dump({"recentSessions": [{"name": "Long Walk", "csvPath": csv_path, "wavFolder": wav_dir,
                                           "photosDir": None, "timestamp": int(time.time() * 1000)}]}, f)

        with AppSession(data_home=data, env={"GTK_USE_PORTAL": "0"}) as s:
            s.wait_for(lambda: text_of(s, ".recent-button") == "Recent ↩", timeout=30)
            check(s.execute("return [window.innerWidth, window.innerHeight]") == [1100, 750], "default size")
            check(s.execute("return document.querySelector('.fs-row:nth-child(2) .fs-label').getClientRects().length"
                            " === 1 && document.querySelector('.fs-row:nth-child(2) .fs-label').offsetHeight < 24"),
                  "the WAV FOLDER label stays on one line")

            ui.click_button(s, "Recent ↩")
            s.wait_for(lambda: text_of(s, ".recent-popup"))
            whole = s.execute(
                "const p = document.querySelector('.recent-popup .fs-path');"
                "const pop = document.querySelector('.recent-popup').getBoundingClientRect();"
                "const b = p.getBoundingClientRect();"
                "return [p.innerText, p.scrollWidth <= p.clientWidth + 1, b.right <= pop.right];")
            check(whole[0] == csv_path and whole[1] and whole[2], f"the recent path is shown whole: {whole}")
            capture("ui-layout-recent-1100x750")
            s.execute("document.querySelector('.recent-entry').click();")
            # The list draws only the rows in view: the count says all 30 takes are in.
            s.wait_for(lambda: text_of(s, ".match-counts") == "30/30" and len(ui.rows(s)) > 0, timeout=40)

            small = visible_rows(s)
            capture("ui-layout-1100x750")
            check(small >= 7, f"rows in view at 1100 x 750: {small}")

            s.execute("for (const f of ['T001.WAV', 'T002.WAV'])"
                      " document.querySelector(`.match-row[data-filename=\"${f}\"] input[type=checkbox]`).click();")
            s.wait_for(lambda: text_of(s, ".batch-editor .detail-heading") == "Batch Edit")
            in_view = s.execute(
                "const b = document.querySelector('.batch-apply').getBoundingClientRect();"
                "const foot = document.querySelector('.status-bar').getBoundingClientRect().top;"
                "return b.top >= 0 && b.bottom <= foot;")
            check(in_view, "the batch editor's Apply button is in view at the default size")
            capture("ui-layout-batch-1100x750")
            s.execute("document.querySelector('.batch-editor .detail-close').click();")

            # The header's counters as long as a large session's after an embed: its three groups
            # stay apart and in the window.
            s.execute("const c = document.querySelector('.header-counters');"
                      "c.children[0].textContent = '10000 WAVs'; c.children[2].textContent = '10000 matched';"
                      "c.insertAdjacentHTML('beforeend',"
                      " '<span class=\"counter-sep\">·</span><span class=\"counter-done\">10000 done</span>');")
            check_header(s, "1100 x 750")
            capture("ui-layout-header-1100x750")

            resize(s, 1600, 1000)
            check_header(s, "1600 x 1000")
            large = visible_rows(s)
            capture("ui-layout-1600x1000")
            check(large >= small + 4, f"the list grows with the window: {small} -> {large} rows")
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return ui.verdict()


if __name__ == "__main__":
    sys.exit(main())
