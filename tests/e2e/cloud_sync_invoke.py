"""The local sync folder commands end to end: a sync folder as the mobile application writes it,
read and committed through build/invoke, with hostile session ids and file names."""
import base64
import json
import os
import subprocess
import tempfile

INVOKE = os.path.join(os.environ["VV_BINARY_DIR"], "invoke")


def invoke(command, **args):
    out = subprocess.run([INVOKE, command, json.dumps(args)], capture_output=True, text=True)
    assert out.returncode in (0, 1), out.stderr
    return out.returncode == 0, json.loads(out.stdout)


MANIFEST = {
    "version": 2, "appVersion": "3.1", "deviceName": "Ana's iPhone", "lastSyncedAt": "2026-05-02T07:30:00Z",
    "sessions": [{"id": "S-1", "name": "Harbour", "project": "Coast", "fileCount": 2,
                  "lastModifiedAt": "2026-05-02T07:00:00Z", "isGeneral": True, "futureKey": [1, 2]}],
}
ENTRIES = [
    {"id": "e1", "recorderFilename": "ZOOM0001.WAV", "take": 3, "category": "AMBIENCE", "latitude": 41.3755,
     "photoPath": "photos/IMG_1.jpg", "markers": [{"id": "m", "name": "Horn", "comment": "", "timestamp": "00:00:01:00"}]},
    {"id": "e2", "recorderFilename": "ZOOM0002.WAV", "isWild": True, "notes": None},
]

with tempfile.TemporaryDirectory() as d:
    sync = os.path.join(d, "sync")
    session_dir = os.path.join(sync, "sessions", "S-1")
    os.makedirs(os.path.join(session_dir, "photos"))
    with open(os.path.join(sync, "sync_manifest.json"), "w") as f:
        json.dump(MANIFEST, f)
    session_path = os.path.join(session_dir, "session.json")
    with open(session_path, "w") as f:
        json.dump({"version": 2, "session": {"id": "S-1", "name": "Harbour", "project": "Coast"}, "entries": ENTRIES}, f)
    photo = b"\xff\xd8\xff\xe0 photo bytes"
    with open(os.path.join(session_dir, "photos", "IMG_1.jpg"), "wb") as f:
        f.write(photo)

    ok, m = invoke("read_cloud_manifest", folderPath=sync)
    assert ok, m
    assert list(m) == ["version", "app_version", "device_name", "last_synced_at", "sessions"], m
    assert m["device_name"] == "Ana's iPhone" and m["sessions"][0]["is_general"] is True, m
    assert list(m["sessions"][0]) == ["id", "name", "project", "file_count", "last_modified_at", "is_general"]

    ok, s = invoke("read_cloud_session", folderPath=sync, sessionId="S-1")
    assert ok, s
    assert [e["recorderFilename"] for e in s["entries"]] == ["ZOOM0001.WAV", "ZOOM0002.WAV"]
    first = s["entries"][0]
    assert len(first) == 29 and first["latitude"] == 41.3755 and first["subCategory"] is None, first
    assert first["markers"][0] == {"id": "m", "name": "Horn", "comment": "", "timestamp": "00:00:01:00",
                                   "color": "", "sampleOffset": 0}

    ok, url = invoke("read_cloud_photo", folderPath=sync, sessionId="S-1", filename="IMG_1.jpg")
    assert ok and url == "data:image/jpeg;base64," + base64.b64encode(photo).decode(), url

    # Hostile ids and names: refused, nothing read or written.
    before = open(session_path, "rb").read()
    for bad in ["", ".", "..", "../S-1", "a/b", session_dir]:
        for command, args in [("read_cloud_session", {"sessionId": bad}),
                              ("read_cloud_photo", {"sessionId": bad, "filename": "IMG_1.jpg"}),
                              ("mark_as_committed", {"sessionId": bad, "recorderFilename": "ZOOM0001.WAV"}),
                              ("read_cloud_photo", {"sessionId": "S-1", "filename": bad}),
                              ("mark_as_committed", {"sessionId": "S-1", "recorderFilename": bad + "/x"})]:
            ok, err = invoke(command, folderPath=sync, **args)
            assert not ok and err.startswith("Invalid "), (command, args, err)
    assert open(session_path, "rb").read() == before
    assert not os.path.exists(os.path.join(session_dir, "committed"))

    ok, err = invoke("read_cloud_session", folderPath=sync, sessionId="S-2")
    assert not ok and err == "Session file not found: " + sync + "/sessions/S-2/session.json", err
    ok, err = invoke("read_cloud_manifest", folderPath=session_dir + "/")
    assert not ok and err == "No sync_manifest.json found in " + session_dir + "/", err
    ok, err = invoke("read_cloud_session", folderPath=sync)
    assert not ok and err == "invalid args `sessionId` for command `read_cloud_session`: " \
                             "command read_cloud_session missing required key sessionId", err

    ok, r = invoke("mark_as_committed", folderPath=sync, sessionId="S-1", recorderFilename="ZOOM0001.WAV")
    assert ok and r is None, r
    committed = json.load(open(os.path.join(session_dir, "committed", "ZOOM0001.WAV.json")))
    assert committed["id"] == "e1" and committed["markers"][0]["name"] == "Horn", committed
    text = open(session_path).read()
    assert text.startswith('{\n  "version": 2,\n') and not text.endswith("\n"), text
    assert [e["id"] for e in json.loads(text)["entries"]] == ["e2"]
    ok, s = invoke("read_cloud_session", folderPath=sync, sessionId="S-1")
    assert ok and [e["id"] for e in s["entries"]] == ["e2"], s
print("ok")
