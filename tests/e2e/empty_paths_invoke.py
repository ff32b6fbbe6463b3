"""Empty path arguments through `invoke`: each is refused by its name, run from a working folder
that holds a session, a take, a history and a sync manifest that an empty path must never
reach; nothing there or at the root is read or written."""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from checks import check, verdict  # noqa: E402
from wavs import pcm_wav  # noqa: E402

INVOKE = os.path.join(os.environ["VV_BINARY_DIR"], "invoke")
CSV = "filename,category\ntake1.wav,AMBIENCE\n"


def listing(folder):
    out = {}
    for root, _, files in os.walk(folder):
        for f in files:
            p = os.path.join(root, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, folder)] = fh.read()
    return out


with tempfile.TemporaryDirectory() as d, tempfile.TemporaryDirectory() as cwd:
    os.makedirs(os.path.join(d, "wavs"))
    pcm_wav(os.path.join(d, "wavs", "take1.wav"), 800)
    with open(os.path.join(d, "session.csv"), "w") as f:
        f.write(CSV)
    # The bait: what "" would find if it were taken for the working folder.
    with open(os.path.join(cwd, "session.csv"), "w") as f:
        f.write(CSV)
    pcm_wav(os.path.join(cwd, "take1.wav"), 800)
    with open(os.path.join(cwd, ".velquora_imports.json"), "w") as f:
        f.write('{"version":1,"imports":[]}')
    with open(os.path.join(cwd, "sync_manifest.json"), "w") as f:
        f.write('{"version":1,"sessions":[]}')
    bait = listing(cwd)
    csv, wavs = os.path.join(d, "session.csv"), os.path.join(d, "wavs")
    take = os.path.join(wavs, "take1.wav")
    meta = json.loads(subprocess.run([INVOKE, "parse_csv", json.dumps({"csvPath": csv})],
                                     capture_output=True, text=True).stdout)[0]

    def embed(**more):
        return {"settings": {"csv_path": csv, "wav_folder": wavs, "fps": 25, **more}}

    # (command, arguments, the key and reason of the rejection)
    table = [
        ("parse_csv", {"csvPath": ""}, "csvPath", "csvPath is empty"),
        ("scan_and_match", {"csvPath": "__cloud__", "wavFolder": ""}, "wavFolder", "wavFolder is empty"),
        ("embed_all", embed(output_folder=""), "settings", "output_folder is empty"),
        ("embed_all", embed(csv_path=""), "settings", "csv_path is empty"),
        ("embed_single", {**embed(output_folder=""), "filename": "take1.wav"}, "settings", "output_folder is empty"),
        ("re_embed", {"meta": meta, "wavPath": take, "fps": 25, "photosDir": "", "metadataStrategy": "Merge",
                      "renameFiles": False}, "photosDir", "photosDir is empty"),
        ("get_waveform", {"wavPath": ""}, "wavPath", "wavPath is empty"),
        ("execute_organize", {"csvPath": None, "settings": {"source_dir": wavs, "library_root": ""}},
         "settings", "library_root is empty"),
        ("get_import_history", {"libraryRoot": ""}, "libraryRoot", "libraryRoot is empty"),
        ("import_zip", {"zipPath": ""}, "zipPath", "zipPath is empty"),
        ("read_cloud_manifest", {"folderPath": ""}, "folderPath", "folderPath is empty"),
        ("mark_as_committed", {"folderPath": "", "sessionId": "s1", "recorderFilename": "take1.wav"},
         "folderPath", "folderPath is empty"),
    ]
    argv = [INVOKE]
    for name, args, _, _ in table:
        argv += [name, json.dumps(args)]
    p = subprocess.run(argv, capture_output=True, text=True, cwd=cwd)
    lines = p.stdout.splitlines()
    check(p.returncode == 1 and len(lines) == len(table), f"one rejection per command: {p.returncode} {p.stdout}")
    for (name, _, key, reason), line in zip(table, lines):
        want = f"invalid args `{key}` for command `{name}`: {reason}"
        check(json.loads(line) == want, f"{name}: {line} (wanted {want})")

    # Kept: the organizer's empty CSV path means none.
    p = subprocess.run([INVOKE, "plan_organize", json.dumps({"csvPath": "", "settings": {
        "source_dir": wavs, "library_root": d}})], capture_output=True, text=True, cwd=cwd)
    check(p.returncode == 0 and json.loads(p.stdout)["copy_count"] == 1, f"plan_organize with csvPath '': {p.stdout}")

    check(listing(cwd) == bait, "the working folder is untouched")
    check(sorted(os.listdir(wavs)) == ["take1.wav"], f"the take is untouched: {os.listdir(wavs)}")
    check(not os.path.exists("/take1.wav"), "nothing is written at the root")

sys.exit(verdict())
