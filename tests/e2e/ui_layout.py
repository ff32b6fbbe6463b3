#!/usr/bin/env python3
"""The layout at the default 1100 x 750 window and at 1600 x 1000, with a 30-take session: the
match list grows with the window, the WAV FOLDER label stays on one line, the batch editor's
Apply button is in view, the header's groups stay apart with a large session's counters, and
the Recent popup shows a 43-character path whole.

Then every region at the smallest window (640 x 480), at 800 x 600, at the default size and
on a full-HD screen: without a session, with the Cloud Sync panel's sessions, in the organizer
without a session, with a session, with a take's details, with the Recent popup over them, in
the organizer with a plan beside the details, and with the batch editor. Each box lies inside
the window (or inside the list that scrolls it) and is not empty, no content runs out of its
box but in the lists that scroll, a cut text ends in an ellipsis with its whole text as
tooltip and keeps a few characters, the view tabs share one line and no button's text wraps.
Screenshots of every size and state are kept in the build folder's e2e-screenshots/."""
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
from desktop import choose_in_dialog, resize  # noqa: E402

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


SIZES = [(640, 480), (800, 600), (1100, 750), (1920, 1080)]

# The faults of the window's layout as it is drawn, one text each. Scrolling lists (overflow
# auto) may be taller than their box; a text may be wider than its box only when it is cut
# with an ellipsis and its tooltip holds the whole text; buttons keep their text on one line.
PROBLEMS = r"""
const W = innerWidth, H = innerHeight, out = [];
const scrolls = (cs) => /auto|scroll/.test(cs.overflowY);
const name = (e) => {
  const cls = typeof e.className === 'string' && e.className.trim() ? '.' + e.className.trim().split(/\s+/).join('.') : '';
  const text = (e.innerText || '').trim().split('\n')[0].slice(0, 30);
  return e.tagName.toLowerCase() + cls + (text ? ` "${text}"` : '');
};
const px = (r) => `${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)}`;
const lines = (node) => { const g = document.createRange(); g.selectNodeContents(node);
  return new Set([...g.getClientRects()].filter(b => b.width > 0).map(b => Math.round(b.top))).size; };
// A popup lies over the regions below it: the boxes it hangs from are not overflowed by it.
const popups = [...document.querySelectorAll('.app *')].filter(p => {
  const cs = getComputedStyle(p); return cs.position === 'absolute' && cs.zIndex !== 'auto'; });
for (const e of document.querySelectorAll('.app, .app *')) {
  const cs = getComputedStyle(e);
  if (cs.visibility === 'hidden' || e.closest('[aria-hidden="true"]') || e.getClientRects().length === 0) continue;
  const r = e.getBoundingClientRect();
  const texts = [...e.childNodes].filter(n => n.nodeType === 3 && n.textContent.trim() !== '');
  const control = /^(IMG|BUTTON|INPUT|SELECT|CANVAS)$/.test(e.tagName);
  if ((texts.length > 0 || control) && (r.width < 1 || r.height < 1)) out.push(`${name(e)} is empty: ${px(r)}`);
  // The box must lie inside the window, or inside the nearest list that scrolls it (across,
  // always; down, only while that list shows it).
  let sc = e.parentElement;
  while (sc && !scrolls(getComputedStyle(sc))) sc = sc.parentElement;
  const room = sc ? sc.getBoundingClientRect() : {left: 0, right: W, top: 0, bottom: H};
  if (r.width > 0 && (r.left < room.left - 1 || r.right > room.right + 1)) out.push(`${name(e)} runs out across: ${px(r)}`);
  if (!sc && (r.top < -1 || r.bottom > H + 1)) out.push(`${name(e)} runs out of the window: ${px(r)}`);
  if (control && !/^(BUTTON)$/.test(e.tagName)) continue;
  if (popups.some(p => p !== e && e.contains(p))) continue;
  const wide = e.scrollWidth > e.clientWidth + 1, tall = e.scrollHeight > e.clientHeight + 1;
  const cut = cs.textOverflow === 'ellipsis' && cs.whiteSpace === 'nowrap' && cs.overflowX === 'hidden';
  if (wide && !cut) out.push(`${name(e)} overflows across: ${e.scrollWidth} > ${e.clientWidth}`);
  if (wide && cut) {
    const shown = e.innerText.trim().replace(/^…/, ''), tip = e.title || '';
    if (tip === '' || !tip.endsWith(shown)) out.push(`${name(e)} is cut without its whole text as tooltip (${JSON.stringify(tip)})`);
    if (e.clientWidth < 4 * parseFloat(cs.fontSize)) out.push(`${name(e)} is cut to ${e.clientWidth} px`);
  }
  if (tall && !scrolls(cs)) out.push(`${name(e)} overflows down: ${e.scrollHeight} > ${e.clientHeight}`);
  if (e.tagName === 'BUTTON' && texts.some(t => lines(t) > 1)) out.push(`${name(e)} wraps its text`);
}
const tops = new Set([...document.querySelectorAll('.view-tab')].map(t => Math.round(t.getBoundingClientRect().top)));
if (tops.size !== 1) out.push(`the view tabs lie on ${tops.size} lines`);
return out;
"""


def settle(s):
    """Two frames, so that what the page lays out after a resize has been drawn."""
    s.execute_async("const done = arguments[arguments.length - 1];"
                    "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)));")


def sweep(s, state, must_show, into_view=None):
    """Every size for one state of the window; back at the default size at the end.
    `must_show`: selectors of the regions that this state shows; the main area is scrolled to
    the one `into_view` selects for the screenshot."""
    for w, h in SIZES:
        resize(s, w, h)
        settle(s)
        if into_view:
            s.execute("document.querySelector(arguments[0]).scrollIntoView({block: 'nearest'});", into_view)
            settle(s)
        capture(f"ui-layout-{state}-{w}x{h}")
        missing = [q for q in must_show if not s.execute("return !!document.querySelector(arguments[0])", q)]
        check(not missing, f"{state} at {w} x {h}: shown: {missing}")
        problems = s.execute(PROBLEMS)
        check(not problems, f"{state} at {w} x {h}: " + "; ".join(problems[:12])
              + (f" (and {len(problems) - 12} more)" if len(problems) > 12 else ""))
    resize(s, 1100, 750)
    settle(s)


def main():
    return ui.run_on_own_display(run)


MANIFEST = {
    "version": 1, "app_version": "3.1", "device_name": "Field iPhone of the second unit",
    "last_synced_at": "2026-05-02T07:30:00Z",
    "sessions": [{"id": f"S-{i}", "name": f"Harbour Walk at Dawn with the Long Lens, Part {i}",
                  "project": "City Walk Along the Old Harbour", "file_count": 12,
                  "last_modified_at": "2026-05-02T07:00:00Z"} for i in range(1, 7)],
}


def make_files(root):
    """The session (a 43-character CSV path and its 30 takes), the copy folder beside the takes
    with two long-named files for the organizer, a local sync folder, and the store with the
    recent session and a library folder. Returns the CSV path and the sync folder."""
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
    rows[0].update(FXName="Harbour Traffic Through an Open Window at Dawn", Project="City Walk Along the Old Harbour",
                   Description="Distant traffic, gulls and a ferry horn heard through an open window of the old harbour office",
                   Location="Harbour", FullLocation="Old Harbour Office, Quay Street 12, Harbour Town",
                   GPSLat="48.8566", GPSLon="2.3522", Microphone="Stereo pair of small-diaphragm cardioids",
                   Markers="Ferry horn@00:00:00:10[a long blast];Gulls@00:00:00:20")
    with open(csv_path, "w", encoding="utf-8") as f:
        f.write(ui.csv_text(rows))
    for r in rows:
        ui.write_wav(os.path.join(wav_dir, r["RecorderFilename"]), seconds=1)
    # The organizer's source: the copy folder beside the takes.
    copies = wav_dir + "_velquora"
    os.makedirs(copies)
    for name in ["AMBUrbn_Harbour Traffic Through an Open Window at Dawn_QZ_VELQ.wav",
                 "AMBUrbn_Gulls Over the Ferry Quay in a Strong Westerly Wind_QZ_VELQ.wav"]:
        ui.write_wav(os.path.join(copies, name), seconds=1)
    sync = os.path.join(root, "Velquora Sync of the Second Unit")
    os.makedirs(sync)
    with open(os.path.join(sync, "sync_manifest.json"), "w") as f:
        json.dump(MANIFEST, f)
    library = os.path.join(root, "Sound Library on the External Drive", "LIBRARY")
    os.makedirs(library)
    store = os.path.join(root, "data", "did.ezezuzaz.oruza")
    os.makedirs(store)
    with open(os.path.join(store, "store.json"), "w") as f:
        json.dump({"recentSessions": [{"name": "Long Walk Along the Old Harbour at Dawn", "csvPath": csv_path,
                                       "wavFolder": wav_dir, "photosDir": None,
                                       "timestamp": int(time.time() * 1000)}],
                   "pref_library_root": library}, f)
    return csv_path, sync


def run():
    root = tempfile.mkdtemp(prefix="vv-layout-")
    try:
        csv_path, sync = make_files(root)
        env = {"GTK_USE_PORTAL": "0", "DBUS_SESSION_BUS_ADDRESS": ""}
        with AppSession(data_home=os.path.join(root, "data"), env=env) as s:
            s.wait_for(lambda: text_of(s, ".recent-button") == "Recent ↩", timeout=30)
            check(s.execute("return [window.innerWidth, window.innerHeight]") == [1100, 750], "default size")
            check(s.execute("return document.querySelector('.fs-row:nth-child(2) .fs-label').getClientRects().length"
                            " === 1 && document.querySelector('.fs-row:nth-child(2) .fs-label').offsetHeight < 24"),
                  "the WAV FOLDER label stays on one line")
            sweep(s, "start", [".file-selector", ".settings-panel", ".import-session", ".cloud-sync-panel"])

            s.execute("document.querySelector('.cloud-toggle').click();")
            choose_in_dialog(s, "Local Folder", sync)
            s.wait_for(lambda: s.execute("return document.querySelectorAll('.cloud-session').length") == 6, timeout=30)
            sweep(s, "cloud", [".cloud-sessions", ".cloud-connected"], into_view=".cloud-sync-panel")
            ui.click_button(s, "Library Organizer")
            s.wait_for(lambda: (text_of(s, ".organizer-panel [data-field=library]") or "").startswith("/"))
            sweep(s, "organizer-start", [".organizer-panel .org-badge"])
            ui.click_button(s, "Session Embedder")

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
            sweep(s, "session", [".match-list", ".header-counters", ".clear-button"])

            ui.click_row(s, "T001.WAV")
            s.wait_for(lambda: s.execute("return !!document.querySelector('.detail-panel .field-grid')"))
            sweep(s, "take", [".match-list", ".detail-panel .field-grid", ".detail-markers"])
            ui.click_button(s, "Recent ↩")
            sweep(s, "recent", [".recent-popup .recent-entry", ".detail-panel"])
            ui.click_button(s, "Recent ↩")

            ui.click_button(s, "Library Organizer")
            s.wait_for(lambda: (text_of(s, ".organizer-panel [data-field=library]") or "").startswith("/"))
            ui.click_button(s, "Preview Organization Plan")
            s.wait_for(lambda: s.execute("return document.querySelectorAll('.org-entries .org-entry').length") == 2,
                       timeout=30)
            sweep(s, "organizer", [".organizer-panel .org-entries", ".detail-panel"], into_view=".org-entries")
            ui.click_button(s, "Session Embedder")
            ui.click_row(s, "T001.WAV")
            s.wait_for(lambda: not s.execute("return !!document.querySelector('.detail-panel')"))

            s.execute("for (const f of ['T001.WAV', 'T002.WAV'])"
                      " document.querySelector(`.match-row[data-filename=\"${f}\"] input[type=checkbox]`).click();")
            s.wait_for(lambda: text_of(s, ".batch-editor .detail-heading") == "Batch Edit")
            sweep(s, "batch-edit", [".batch-editor .batch-apply"])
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
