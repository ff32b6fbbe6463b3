#!/usr/bin/env python3
"""The library organizer in the real window: from the empty state's "Open Zero-CSV Library
Organizer →" to the panel, a source folder and a library folder chosen through the native
dialogs, the preview, the organize run, the files in the library, the history entry with its
files, and the library folder kept in the settings store for the next start."""
import glob
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from checks import check, verdict  # noqa: E402
from desktop import capture, choose_in_dialog, click_button, resize, run_on_own_display, text_of  # noqa: E402
from webdriver import AppSession  # noqa: E402
from wavs import chunk, pcm_wav  # noqa: E402


def wav(path, frames=4000, extra=b""):
    pcm_wav(path, frames, extra)


def ixml(category, sub):
    doc = f"<BWFXML><USER><UCS_CATEGORY>{category}</UCS_CATEGORY><UCS_SUBCATEGORY>{sub}</UCS_SUBCATEGORY></USER></BWFXML>"
    return chunk(b"iXML", doc.encode())


def entries(s, scope):
    return s.execute(
        "return [...document.querySelectorAll(arguments[0] + ' .org-entry')].map(e => "
        "[e.dataset.filename, e.querySelector('.org-icon') ? e.querySelector('.org-icon').innerText : '',"
        " e.querySelector('.org-path').innerText]);", scope)


def main():
    return run_on_own_display(road)


def road():
    root = tempfile.mkdtemp(prefix="vv-organizer-")
    src, lib, data_home = (os.path.join(root, d) for d in ("phone", "library", "data"))
    wav(os.path.join(src, "REC001.wav"), extra=ixml("AMBIENCE", "FOREST"))
    wav(os.path.join(src, "day2", "DOORWood_Slam.wav"))
    wav(os.path.join(src, "day2", "REC002.wav"), 2000)
    os.makedirs(os.path.join(lib, "Ambience - Forest"))
    env = {"GTK_USE_PORTAL": "0", "DBUS_SESSION_BUS_ADDRESS": ""}
    with AppSession(env=env, data_home=data_home) as s:
        s.wait_for(lambda: "Import a Session" in (text_of(s, ".main-area") or ""))
        click_button(s, "Open Zero-CSV Library Organizer →")
        s.wait_for(lambda: text_of(s, ".organizer-panel"))
        panel = text_of(s, ".organizer-panel")
        check("Standalone Mode — Auto-detects UCS Filenames & WAV Headers (Zero CSV)" in panel, "standalone badge")
        check(s.execute("return document.querySelector('.view-tab.active').innerText") == "Library Organizer",
              "the tab is highlighted")
        check(s.execute("return [...document.querySelectorAll('.organizer-panel button')]"
                        ".find(b => b.innerText === 'Preview Organization Plan').disabled"), "preview waits for folders")
        check("Drop a WAV file/folder or choose above" in panel
              and "Select destination library root (e.g. /Volumes/SOUND_LIBRARY)" in panel, f"empty rows: {panel!r}")
        check(capture("organizer-empty-1100x750"), "screenshot of the empty panel")

        choose_in_dialog(s, lambda: click_button(s, "Select Folder", ".organizer-panel .org-row:nth-of-type(2)"), src)
        s.wait_for(lambda: s.execute("return document.querySelector('[data-field=source]').title") == src)
        library_row = ".organizer-panel .org-row:nth-of-type(3)"
        choose_in_dialog(s, lambda: click_button(s, "Select Folder", library_row), lib)
        s.wait_for(lambda: s.execute("return document.querySelector('[data-field=library]').title") == lib)
        check(text_of(s, library_row).startswith("LIBRARY\nChange Folder\n✕"), f"library row: {text_of(s, library_row)!r}")
        check(s.execute("return localStorage.getItem('velquora_library_root')") == lib, "library in local storage")

        click_button(s, "Preview Organization Plan")
        s.wait_for(lambda: text_of(s, ".org-plan"))
        plan = text_of(s, ".org-plan")
        check("3 to copy" in plan and "0 skipped" in plan, f"plan figures: {plan!r}")
        check("New folders to create:" in plan and "DOORS-WOOD" in plan and "UNSORTED" in plan, f"new folders listed: {plan!r}")
        got = entries(s, ".org-plan")
        check(got == [["REC001.wav", "→", "Ambience - Forest/REC001.wav"],
                      ["DOORWood_Slam.wav", "→", "DOORS-WOOD/DOORWood_Slam.wav"],
                      ["REC002.wav", "→", "UNSORTED/REC002.wav"]], f"plan entries: {got}")
        check(capture("organizer-plan"), "screenshot of the plan")

        click_button(s, "Organize 3 files")
        s.wait_for(lambda: text_of(s, ".org-results"), timeout=30)
        results = text_of(s, ".org-results")
        check("✓ 3 copied" in results and "✓ Successfully organized into library on" in results, f"results: {results!r}")
        for rel in ["Ambience - Forest/REC001.wav", "DOORS-WOOD/DOORWood_Slam.wav", "UNSORTED/REC002.wav"]:
            check(os.path.isfile(os.path.join(lib, rel)), f"{rel} is in the library")
        check(os.path.getsize(os.path.join(lib, "UNSORTED/REC002.wav")) == os.path.getsize(os.path.join(src, "day2/REC002.wav")),
              "copied whole")

        # The history: one record, its files behind a click.
        s.wait_for(lambda: text_of(s, ".org-history-toggle") == "▸ Import History (1)")
        click_button(s, "▸ Import History (1)")
        s.wait_for(lambda: text_of(s, ".org-record"))
        record = text_of(s, ".org-record")
        check("3 copied · 19.8 KB · nested" in record and record.startswith("▸ "), f"history record: {record!r}")
        s.execute("document.querySelector('.org-record').click();")
        s.wait_for(lambda: len(entries(s, ".org-record-files")) == 3)
        check(entries(s, ".org-record-files")[2][2] == os.path.join(lib, "UNSORTED/REC002.wav"), "history file rows")
        check(capture("organizer-history-1100x750"), "screenshot of the history")
        # The panel scrolls inside the main area rather than running under the footer.
        check(s.execute("const m = document.querySelector('.main-area');"
                        "return m.scrollHeight > m.clientHeight && getComputedStyle(m).overflowY === 'auto';"),
              "the main area scrolls")

        # Preview again: everything is a duplicate now.
        click_button(s, "Preview Organization Plan")
        s.wait_for(lambda: text_of(s, ".org-plan"))
        check("0 to copy" in text_of(s, ".org-plan") and "3 skipped" in text_of(s, ".org-plan"), "second plan skips all")
        check(s.execute("return [...document.querySelectorAll('.org-plan button')].find(b => b.innerText === 'Organize 0 files').disabled"),
              "nothing to organize")
        resize(s, 1600, 1000)
        check(capture("organizer-plan-1600x1000"), "large screenshot")

        # A source that has gone away: the panel says so in its own message line.
        os.rename(src, src + ".gone")
        click_button(s, "Preview Organization Plan")
        s.wait_for(lambda: text_of(s, ".org-message"))
        check(text_of(s, ".org-message") == f"Preview failed: Source path not found: {src}",
              f"error message: {text_of(s, '.org-message')!r}")
        check(s.execute("return getComputedStyle(document.querySelector('.org-message')).color")
              == s.execute("const e = document.createElement('span'); e.style.color = 'var(--error)';"
                           "document.body.append(e); const c = getComputedStyle(e).color; e.remove(); return c;"),
              "the message in the error colour")
        check(capture("organizer-error-1600x1000"), "screenshot of the error")

    with open(glob.glob(os.path.join(data_home, "*", "store.json"))[0]) as f:
        store = json.load(f)
    check(store.get("pref_library_root") == lib, f"library kept in the store: {store}")
    # The next start reads it back.
    with AppSession(env=env, data_home=data_home) as s:
        s.wait_for(lambda: text_of(s, ".main-area"))
        click_button(s, "Library Organizer")
        s.wait_for(lambda: s.execute("const e = document.querySelector('[data-field=library]'); return e && e.title") == lib)
        # "✕" forgets it in both places.
        click_button(s, "✕", ".organizer-panel")
        s.wait_for(lambda: s.execute("return document.querySelector('[data-field=library]').title") == "")
        check(s.execute("return localStorage.getItem('velquora_library_root')") is None, "local storage cleared")
    with open(glob.glob(os.path.join(data_home, "*", "store.json"))[0]) as f:
        check("pref_library_root" not in json.load(f), "store key deleted")
    shutil.rmtree(root, ignore_errors=True)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
