#!/usr/bin/env python3
"""Beam in the real window: the pill with the receiver's name and address, a session ZIP
uploaded with curl that the window greets with the arrival dialog (sender and counts), and
"Embed All Now" embedding the session (the files read back with exiftool). The advertisement
child goes when the window closes."""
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
from checks import JPEG, check, verdict, window_skip  # noqa: E402
from webdriver import AppSession  # noqa: E402
from desktop import click_button, text_of  # noqa: E402




def wav_bytes(path, seconds=1, rate=8000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(9000 * math.sin(i / 5.0))) for i in range(rate * seconds)))


def make_zip(root):
    path = os.path.join(root, "upload.zip")
    wav = os.path.join(root, "take.wav")
    wav_bytes(wav)
    header = "RecorderFilename,Project,Category,SubCategory,CatID,FXName,Description,Recordist,PhotoFilename"
    rows = ["T001.WAV,Forest,BIRDS,SONGBIRD,BIRDSong,Dawn Chorus,Birds at dawn,Jo Field,cover.jpg",
            "T002.WAV,Forest,WATER,STREAM,WATRStrm,Brook,Water over stones,Jo Field,"]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Forest_Walk/session.csv", "\n".join([header] + rows) + "\n")
        z.write(wav, "Forest_Walk/audio/T001.WAV")
        z.write(wav, "Forest_Walk/audio/T002.WAV")
        z.writestr("Forest_Walk/photos/cover.jpg", JPEG)
    return path


def stand_in(bin_dir, name, body):
    p = os.path.join(bin_dir, name)
    with open(p, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(p, 0o755)


def exif_text(path):
    out = subprocess.run(["exiftool", "-j", "-a", "-G1", path], capture_output=True, text=True, check=True).stdout
    return json.dumps(json.loads(out)[0], ensure_ascii=False)


def running(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def main():
    reason = window_skip()
    if reason:
        print("SKIP:", reason)
        return 0
    for tool in ("curl", "exiftool"):
        if not shutil.which(tool):
            print(f"{tool} is needed")
            return 1
    root = tempfile.mkdtemp(prefix="vv-beam-")
    try:
        return arrival(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def arrival(root):
    zip_path = make_zip(root)
    bin_dir = os.path.join(root, "bin")
    os.makedirs(bin_dir)
    publish_log = os.path.join(root, "publish.log")
    # The computer's name, and an advertisement stand-in that records how it was started.
    stand_in(bin_dir, "hostnamectl", "echo 'Test Studio'")
    stand_in(bin_dir, "avahi-publish-service", f'echo "$$ $*" >> "{publish_log}"\nexec sleep 600')
    tmp = os.path.join(root, "tmp")
    os.makedirs(tmp)
    env = {"PATH": bin_dir + os.pathsep + os.environ.get("PATH", ""), "TMPDIR": tmp, "DBUS_SESSION_BUS_ADDRESS": ""}
    with AppSession(env=env) as s:
        s.wait_for(lambda: text_of(s, ".beam-pill"))
        status = s.invoke("get_beam_status").get("ok") or {}
        port = status.get("port", 0)
        check(status.get("running") is True and status.get("computer_name") == "Test Studio", f"status: {status}")
        check(52380 <= port <= 52390 or port > 1024, f"port {port}")
        check(text_of(s, ".beam-pill") == "Beam Ready", "pill text")
        tip = s.execute("return document.querySelector('.beam-pill').title")
        check(tip == f"Direct Beam: Listening on Test Studio ({status.get('ip')}:{port})", f"pill tooltip: {tip}")
        with open(publish_log) as f:
            started = f.read().split()
        check(started[1:] == ["--domain=local", "--", "Test", "Studio", "_redavide-vevav._tcp", str(port)],
              f"advertisement: {started}")

        answer = subprocess.run(
            ["curl", "-s", "--data-binary", "@" + zip_path, "-H", "X-Session-Name: Forest Walk",
             "-H", "X-Device-Name: Field Phone", f"http://127.0.0.1:{port}/api/beam"],
            capture_output=True, text=True).stdout
        check(answer == '{"photoCount":1,"sessionName":"Forest Walk","success":true,"wavCount":2}', f"answer: {answer}")

        s.wait_for(lambda: text_of(s, ".beam-arrival-content"), timeout=30)
        dialog = " ".join((text_of(s, ".beam-arrival-content") or "").split())
        for part in ["BEAM SUCCESSFUL", "Forest Walk", "Transferred from Field Phone via Direct Beam",
                     "2 WAV Files", "1 Cover Photos", "29-Col CSV Metadata", "Ready To Embed",
                     "Review First", "Embed All Now"]:
            check(part in dialog, f"dialog holds {part!r}: {dialog}")
        check(s.execute("return document.querySelector('.beam-arrival-content b').innerText") == "Field Phone",
              "sender in bold")
        check(s.execute("return document.querySelectorAll('.match-row').length") == 2, "the session is loaded and matched")
        print("screenshot:", s.screenshot("beam-arrival"))
        # Nothing was embedded by the upload itself.
        check(not any(d.endswith("_velquora") for _, ds, _ in os.walk(tmp) for d in ds), "nothing embedded yet")

        click_button(s, "Embed All Now")
        s.wait_for(lambda: text_of(s, ".embed-summary-content"), timeout=60)
        check(s.execute("return document.querySelector('.beam-arrival-content')") is None, "arrival dialog closed")
        print("screenshot:", s.screenshot("beam-embedded"))
        outputs = sorted(os.path.join(d, f) for d, _, fs in os.walk(tmp) if d.endswith("_velquora") for f in fs
                         if f.lower().endswith(".wav"))
        check(len(outputs) == 2, f"two embedded files: {outputs}")
        values = {os.path.basename(p): exif_text(p) for p in outputs}
        check(any("Dawn Chorus" in v and "Birds at dawn" in v for v in values.values()), "T001's metadata in its file")
        check(any("Brook" in v and "Water over stones" in v for v in values.values()), "T002's metadata in its file")
    pid = int(started[0]) if started else 0
    deadline = time.time() + 10
    while pid and running(pid) and time.time() < deadline:
        time.sleep(0.2)
    check(pid and not running(pid), "the advertisement ended with the window")
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
