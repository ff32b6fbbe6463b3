#!/usr/bin/env python3
"""Self-update in the real window, against a loopback HTTPS update server whose certificate
and signing key are made for this run (the artefacts are signed by the minisign program).

A portable install (a copy of the program in a scratch folder) finds the newer release three
seconds after start and shows the banner; a download whose signature does not verify fails
with "Auto-update failed — " and leaves the program as it was, and the link goes to the
desktop's browser; the UPDATE row goes through "Checking…", "Up to date ✓" and back. Then
releases that must not replace the program fail the same way and leave it as it was: a signed
file that is not a program for this machine (a script), a file signed for another version, a
program that does not start (it is installed, the restart finds it silent, and the old one is
put back), and a download slower than the page's 60 seconds (which must not install later).
Last, a verified update (the application itself) replaces the program and the restart runs it
with the same arguments. Also: updater settings that are not HTTPS stop the start-up."""
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "lib"))
sys.path.insert(0, os.path.join(here, "..", "support"))
from webdriver import AppSession, app_binary, binary_dir  # noqa: E402
from fake_https import FakeHttps, Reply  # noqa: E402
import fake_desktop  # noqa: E402

failures = []


def check(what, got, want):
    if got != want:
        failures.append(what)
        print(f"FAIL: {what}: got {got!r}, want {want!r}", file=sys.stderr)


def minisign(*args):
    subprocess.run(["minisign", *args], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    for tool in ("minisign", "openssl", "WebKitWebDriver"):
        if not shutil.which(tool):
            print(f"{tool} is not installed: skipped")
            return 0
    scratch = tempfile.mkdtemp(prefix="vv-e2e-update-")
    try:
        run(scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        return 1
    print("update window ok")
    return 0


def run(scratch):
    pub, sec = os.path.join(scratch, "k.pub"), os.path.join(scratch, "k.key")
    minisign("-G", "-W", "-p", pub, "-s", sec)
    pubkey = base64.b64encode(open(pub, "rb").read()).decode()

    install = os.path.join(scratch, "install")
    os.makedirs(install)
    program = os.path.join(install, "redavide-vevav")
    shutil.copy2(app_binary(), program)
    original = open(program, "rb").read()

    def signed(body, comment="9.9.9"):
        path = os.path.join(scratch, "artefact")
        open(path, "wb").write(body)
        minisign("-S", "-s", sec, "-m", path, "-t", comment)
        return {"body": body, "signature": open(path + ".minisig").read()}

    # The first offer: the signature is made over a script, then the script is altered.
    script = b"#!/bin/sh\necho new\n" + b"#" * 300000 + b"\n"
    state = dict(signed(script), version="9.9.9", delay=1.5)
    state["body"] = b"tampered" + script[8:]

    def handle(req):
        if req.path == "/downloads/update.json":
            return Reply.json({"version": state["version"], "notes": "Test release", "pub_date": "2026-12-16T12:00:00Z",
                               "platforms": {"linux-x86_64": {"url": server.url + "/artefact",
                                                              "signature": state["signature"]}}})
        if req.path == "/artefact":
            return Reply(200, state["body"], content_type="application/octet-stream", delay=state["delay"])
        return None

    # The desktop's default browser: a stand-in that notes what it was asked to open.
    opened = os.path.join(scratch, "opened")
    browser = fake_desktop.recorder(os.path.join(scratch, "bin"), opened)
    desktop = fake_desktop.handlers_env(os.path.join(scratch, "desktop"), {"x-scheme-handler/https": browser + " %u"})

    with FakeHttps(handle) as server:
        env = {"VV_TEST_UPDATER_ENDPOINT": server.url + "/downloads/update.json", "VV_TEST_UPDATER_PUBKEY": pubkey,
               "VV_HTTP_EXTRA_CA_FILE": server.ca_file, **desktop}
        insecure_start(program, dict(env, VV_TEST_UPDATER_ENDPOINT="http://localhost:1/downloads/update.json"))
        window(program, env, state, signed, original, script, opened)


def insecure_start(program, env):
    r = subprocess.run([program], env=dict(os.environ, **env), capture_output=True, text=True, timeout=30)
    check("insecure endpoint: exit status", r.returncode, 101)
    check("insecure endpoint: says why", "is not an HTTPS address" in r.stderr, True)


BANNER = "(document.querySelector('.update-banner') || {}).innerText || ''"
BUTTON = "(document.querySelector('.update-check') || {}).innerText || ''"
# Notes every text the banner and the UPDATE button show, however briefly.
OBSERVE = """
window.__seen = [];
const note = () => {
  for (const sel of ['.update-banner', '.update-check']) {
    const el = document.querySelector(sel);
    const t = el ? el.innerText.replace(/\\s+/g, ' ').trim() : '';
    if (window.__seen[window.__seen.length - 1] !== t) window.__seen.push(t);
  }
};
new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
"""


def shot(name):
    """The window, grabbed from the X server (WebKitWebDriver's screenshot can hang under Xvfb)."""
    if not (shutil.which("xdotool") and shutil.which("import")):
        return
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Redavide Vevav$"],
                           capture_output=True, text=True, timeout=20).stdout.split()
    if found:
        folder = os.path.join(binary_dir(), "e2e-screenshots")
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["import", "-window", found[-1], os.path.join(folder, name + ".png")], capture_output=True, timeout=30)


def text(s, script):
    return " ".join(s.execute("return " + script).split())


def programs_at(path):
    """The processes running the program file at `path` (not one that replaced it since)."""
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == path:
                    out.append(int(entry))
            except OSError:
                pass
    return out


def window(program, env, state, signed, original, script, opened):
    s = AppSession(binary=program, env=env)
    s.start()
    started = None
    try:
        # The check three seconds after start finds 9.9.9.
        t0 = time.time()
        s.wait_for(lambda: s.execute("return !!document.querySelector('.app')"), timeout=30)
        banner = s.wait_for(lambda: text(s, BANNER), timeout=20) or ""
        check("banner offers the update", banner, "Redavide Vevav v9.9.9 is available · Update Now ✕")
        check("banner comes after about three seconds", time.time() - t0 > 2.0, True)
        check("UPDATE row at rest", text(s, BUTTON), "Check for Updates")
        shot("update-banner")
        first = programs_at(program)
        check("the window's process is found", len(first), 1)

        # A download that does not verify: the failure form, the program untouched.
        s.execute(OBSERVE)
        s.find("css selector", ".update-now").click()
        if s.wait_for(lambda: text(s, BANNER).startswith("Downloading"), timeout=5):
            shot("update-downloading")
        failed = s.wait_for(lambda: "failed" in text(s, BANNER) and text(s, BANNER), timeout=20) or ""
        check("refused download", failed, FAILED)
        seen = s.execute("return window.__seen")
        check("progress was shown", [t for t in seen if t.startswith("Downloading")][-1:], ["Downloading v9.9.9… 100%"])
        untouched("tampered", program, original)
        shot("update-failed")
        s.find("css selector", ".update-banner a").click()
        # The stand-in creates the file before it writes the address: wait for the text.
        s.wait_for(lambda: os.path.exists(opened) and open(opened).read().strip(), timeout=10)
        check("download page opened by the desktop", open(opened).read().strip() if os.path.exists(opened) else None,
              "https://www.velquora.com/download")

        # Dismissed; a check by hand that finds nothing keeps it hidden.
        s.find("css selector", ".update-dismiss").click()
        check("dismissed", text(s, BANNER), "")
        state["version"] = "1.6.0"
        s.execute(OBSERVE)
        s.find("css selector", ".update-check").click()
        check("up to date", s.wait_for(lambda: text(s, BUTTON) == "Up to date ✓", timeout=10), True)
        check("still hidden", text(s, BANNER), "")
        shot("update-up-to-date")
        check("checking was shown", "Checking…" in s.execute("return window.__seen"), True)
        check("back to rest", s.wait_for(lambda: text(s, BUTTON) == "Check for Updates", timeout=6), True)

        # Signed releases that must not replace the program: each ends in the failure form, for
        # its own reason (the page's console names it).
        s.execute(CONSOLE)
        state["delay"] = 0
        refusals = [
            ("not a program for this machine", signed(script),
             "The update is not a program for this machine: it is not an ELF executable"),
            ("signed for another version", signed(elf_program(), comment="1.7.0"),
             "The update's signature is for \"1.7.0\", not for version 9.9.9"),
            ("a program that does not start", signed(open("/bin/true", "rb").read()),
             "it ended with exit status 0 before it had started; the previous version was put back"),
        ]
        for what, release, reason in refusals:
            state.update(release, version="9.9.9")
            offer(s)
            s.find("css selector", ".update-now").click()
            check(what, s.wait_for(lambda: text(s, BANNER) == FAILED, timeout=40), True)
            check(what + ": the reason", reason in (s.execute("return window.__errors.pop() || ''")), True)
            untouched(what, program, original)
            check(what + ": this window goes on", all(alive(p) for p in first), True)

        # Slower than the page's 60 s: the page gives up, and nothing is installed after that.
        state.update(signed(elf_program()), version="9.9.9", delay=64)
        offer(s)
        clicked = time.time()
        s.find("css selector", ".update-now").click()
        check("slow download fails", s.wait_for(lambda: text(s, BANNER) == FAILED, timeout=70), True)
        check("slow download: stopped by the installer before the page's own bound",
              "The update did not finish in time and was stopped" in s.execute("return window.__errors.pop() || ''"), True)
        time.sleep(max(0, clicked + 70 - time.time()))
        untouched("slow download, after the server answered", program, original)

        # The release is fixed: found by hand, installed, and the restart runs the new program.
        new_program = original + b"\0new version"
        state.update(signed(new_program), version="9.9.9", delay=0)
        offer(s)
        s.find("css selector", ".update-now").click()
        s.wait_for(lambda: [p for p in programs_at(program) if p not in first], timeout=60)
        started = [p for p in programs_at(program) if p not in first]
        check("the old instance ended once the new one had started",
              bool(started) and bool(s.wait_for(lambda: not any(alive(p) for p in first), timeout=30)), True)
    finally:
        s.close()
    check("restart ran the installed program", len(started or []) == 1, True)
    for pid in started or []:
        args = open(f"/proc/{pid}/cmdline", "rb").read().split(b"\0")[1:-1]
        check("with the same arguments", args, [b"--automation"])
        os.kill(pid, signal.SIGTERM)
    check("program replaced", open(program, "rb").read() == new_program, True)
    check("still executable", os.access(program, os.X_OK), True)
    check("the previous program removed once the new one started", sorted(os.listdir(os.path.dirname(program))),
          ["redavide-vevav"])


FAILED = "Auto-update failed — download from website ✕"
# Keeps the page's console errors ("[UPDATER] Error: …") where the test can read them.
CONSOLE = """
window.__errors = [];
const error = console.error.bind(console);
console.error = (...parts) => { window.__errors.push(parts.map(String).join(' ')); error(...parts); };
"""


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def elf_program():
    """An ELF program for this machine that is not the application (it would start, and end)."""
    return open("/bin/true", "rb").read() + b"\0another version"


def offer(s):
    """Dismisses the banner and checks by hand, so that the release now served is the one kept
    for installing (the banner itself shows again at once, with the update found before)."""
    if s.execute("return !!document.querySelector('.update-dismiss')"):
        s.find("css selector", ".update-dismiss").click()
    s.execute(OBSERVE)
    s.find("css selector", ".update-check").click()
    s.wait_for(lambda: "Checking…" in s.execute("return window.__seen") and text(s, BUTTON) == "Check for Updates",
               timeout=10)
    check("offered again", text(s, BANNER), "Redavide Vevav v9.9.9 is available · Update Now ✕")


def untouched(what, program, original):
    check(what + ": program untouched", open(program, "rb").read() == original, True)
    check(what + ": no leftovers beside the program", sorted(os.listdir(os.path.dirname(program))), ["redavide-vevav"])


if __name__ == "__main__":
    sys.exit(main())
