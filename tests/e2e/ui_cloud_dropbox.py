#!/usr/bin/env python3
"""The Cloud Sync panel in the real window against a fake Dropbox on loopback HTTPS: a refused
sign-in, the sign-in through the stand-in browser (the desktop's default handler), the session
list, a token the service stops accepting (refresh and session read fail with 401), a session
loaded, the WAV folder matched, Embed All, and the written files read back with exiftool."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "lib"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from desktop import capture, click_button, run_on_own_display, text_of  # noqa: E402
from fake_browser import take_log  # noqa: E402
from fake_cloud import FakeCloud  # noqa: E402
from webdriver import AppSession  # noqa: E402
from ui_mainroad import check, verdict  # noqa: E402
from ui_cloud_sync import MANIFEST, SESSION, check_written, make_wav_folder, match_and_embed  # noqa: E402


def footer(s):
    return text_of(s, ".status-bar") or ""


def error_details(s):
    """The footer's technical text of the error shown (opened when it is closed)."""
    if text_of(s, ".status-details") is None:
        s.execute("document.querySelector('.status-error .status-main').click();")
    return text_of(s, ".status-technical") or ""


def pixels_differ(a, b):
    out = subprocess.run(["compare", "-metric", "AE", a, b, "null:"], capture_output=True, text=True, timeout=30)
    return out.stderr.strip() not in ("0", "")


def window_env(cloud, tmp):
    env = cloud.environment(tmp)
    # The window still needs the system's data (schemas, icons, the chooser's files); the
    # stand-in browser's entry comes first.
    env["XDG_DATA_DIRS"] = env["XDG_DATA_DIRS"] + ":/usr/local/share:/usr/share"
    env.update({"GTK_USE_PORTAL": "0", "DBUS_SESSION_BUS_ADDRESS": "", "TMPDIR": tmp})
    return env


def sessions_listed(s):
    return s.execute("return document.querySelectorAll('.cloud-session').length")


def dropbox_flow(cloud, tmp):
    cloud.dropbox_files = {"/sync_manifest.json": json.dumps(MANIFEST),
                           "/sessions/S-1/session.json": json.dumps(SESSION)}
    wav_dir = make_wav_folder(tmp)
    env = window_env(cloud, tmp)

    with AppSession(env=env, data_home=env["XDG_DATA_HOME"]) as s:
        s.wait_for(lambda: text_of(s, ".cloud-sync-panel"))
        s.execute("document.querySelector('.cloud-toggle').click();")
        s.wait_for(lambda: text_of(s, ".cloud-body"))

        # The user refuses in the browser: the error reaches the footer, the panel stays unconnected.
        cloud.auth_answer = "deny"
        click_button(s, "Dropbox", ".cloud-body")
        s.wait_for(lambda: text_of(s, ".status-error"), timeout=30)
        cloud.auth_answer = "ok"
        check(error_details(s) == "Dropbox: Dropbox error: access_denied", f"refused sign-in: {error_details(s)}")
        body = text_of(s, ".cloud-body")
        check("No desktop app required." in body and "✓" not in body and "Connecting…" not in body,
              f"a refused sign-in offers the sources again: {body}")
        check(text_of(s, ".cloud-toggle-label") == "Cloud Sync", "no provider in the toggle after a refusal")
        capture("cloud-dropbox-refused")
        log = take_log(env)
        check(len(log) == 1 and log[0].get("page") == "" and "error" not in log[0],
              f"the browser came back and got no page: {log}")

        # Signed in: the browser got the success page, the manifest's sessions are listed.
        # The window waits for the browser and cannot be asked meanwhile (the page is clicked
        # after the script has answered): what it shows then is seen on the X display only.
        # It must have drawn "Connecting…" before it started waiting.
        cloud.auth_delay = 4.0
        before = capture("cloud-dropbox-before")
        s.execute("setTimeout(() => [...document.querySelectorAll('.cloud-provider')]"
                  ".find(b => b.innerText === 'Dropbox').click(), 100);")
        time.sleep(2.0)
        waiting = capture("cloud-dropbox-connecting")
        cloud.auth_delay = 0.0
        check(before and waiting and pixels_differ(before, waiting), "the waiting window shows Connecting…")
        s.wait_for(lambda: sessions_listed(s) == 2, timeout=30)
        body = text_of(s, ".cloud-body")
        check(body.startswith("✓ Dropbox"), f"connected header: {body}")
        check("Field iPhone · v3.1" in body and "Last synced:" in body, f"device line and footer: {body}")
        check("Harbour Walk" in body and "City Walk · 2 files · " in body and "0 files · " in body,
              f"session lines: {body}")
        check(text_of(s, ".cloud-toggle-label") == "2 sessions · Dropbox", "toggle counts the sessions")
        check(s.execute("return [...document.querySelectorAll('.cloud-icon')].map(b => b.title)")
              == ["Refresh", "Disconnect"], "refresh and disconnect")
        log = take_log(env)
        check(len(log) == 1 and "&#10004; Dropbox Connected" in log[0].get("page", ""),
              f"the browser shows the success page: {log}")
        capture("cloud-dropbox-sessions")

        # The service stops taking the token: refresh and the session read say so, the list stays.
        cloud.dropbox_access = "sl.revoked"
        s.execute("document.querySelector('.cloud-icon[title=\"Refresh\"]').click();")
        s.wait_for(lambda: error_details(s).startswith("Refresh failed"), timeout=30)
        check(error_details(s) == "Refresh failed: Dropbox API error: 401 Unauthorized",
              f"refresh after revocation: {error_details(s)}")
        check(text_of(s, ".cloud-toggle-label") == "2 sessions · Dropbox", "the manifest stays after a failed refresh")
        capture("cloud-dropbox-401")
        s.execute("document.querySelector('.cloud-session').click();")
        s.wait_for(lambda: error_details(s).startswith("Failed to load session"), timeout=30)
        check(error_details(s) == "Failed to load session: Dropbox API error: 401 Unauthorized",
              f"session read after revocation: {error_details(s)}")
        check(not s.execute("return !!document.querySelector('.cloud-session.selected')"),
              "a session that failed to load is not marked")
        check(text_of(s, ".app-heading") != "Harbour Walk", "nothing loaded from a refused read")

        # Accepted again: the session loads as the records of cloud mode, without a photos folder.
        cloud.dropbox_access = "sl.dropbox-access"
        s.execute("document.querySelector('.cloud-session').click();")
        s.wait_for(lambda: "loaded from" in footer(s), timeout=30)
        check('2 files loaded from "Harbour Walk" — now select your WAV folder to match.' in footer(s),
              f"hint: {footer(s)}")
        check(text_of(s, ".app-heading") == "Harbour Walk", "the session's name is the heading")
        check(s.execute("return !!document.querySelector('.cloud-session.selected')"), "the loaded session is tinted")
        capture("cloud-dropbox-loaded")

        match_and_embed(s, wav_dir, "cloud-dropbox-embedded", 0)

    # Dropbox gives no photos folder: the file has no picture.
    check_written(wav_dir, picture=False)


def main():
    cloud = FakeCloud().start()
    tmp = tempfile.mkdtemp(prefix="vv-dropbox-")
    try:
        run_on_own_display(lambda: dropbox_flow(cloud, tmp))
        return verdict()
    finally:
        cloud.stop()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
