"""The organizer commands end to end through `invoke`: takes embedded by embed_all and plain
takes named after UCS are planned, organized into a library and listed in its history."""
import filecmp
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from wavs import chunk, pcm_wav  # noqa: E402

INVOKE = os.path.join(os.environ["VV_BINARY_DIR"], "invoke")


def invoke(name, args):
    p = subprocess.run([INVOKE, name, json.dumps(args)], capture_output=True, text=True)
    value = json.loads(p.stdout)
    return p.returncode == 0, value, p.stderr


def ok(name, args):
    resolved, value, err = invoke(name, args)
    assert resolved, (name, value, err)
    return value


def rejected(name, args):
    resolved, value, _ = invoke(name, args)
    assert not resolved, (name, value)
    return value


def wav(path, frames=800, extra=b""):
    pcm_wav(path, frames, extra)


def info_list(genre):
    text = genre.encode() + b"\0"
    return chunk(b"LIST", b"INFO" + chunk(b"IGNR", text))


def main():
    work = tempfile.mkdtemp(prefix="e2e-organize.")
    rec, src, lib = (os.path.join(work, d) for d in ("recorder", "src", "lib"))
    # Takes that embed_all fills with metadata from the session CSV.
    csv = os.path.join(work, "session.csv")
    with open(csv, "w") as f:
        f.write("filename,category,subcategory,catid,fxname\n")
        f.write("T01.wav,AMBIENCE,FOREST,AMBForst,Birds\n")
        f.write("T02.wav,VEHICLES,CAR,VEHCar,Pass by\n")
    wav(os.path.join(rec, "T01.wav"))
    wav(os.path.join(rec, "T02.wav"), 900)
    embedded = ok("embed_all", {"settings": {"csv_path": csv, "wav_folder": rec, "output_folder": src,
                                             "fps": 25, "metadata_strategy": "Merge"}})
    assert [r["status"] for r in embedded] == ["Embedded", "Embedded"], embedded
    # Takes without metadata: an INFO genre written by another tool, a UCS name, nothing at all.
    wav(os.path.join(src, "day2", "genre.wav"), extra=info_list("DOORS - WOOD"))
    wav(os.path.join(src, "day2", "DOORWood_Creak.wav"))
    wav(os.path.join(src, "plain.wav"))
    os.makedirs(os.path.join(lib, "Ambience - Forest"))  # an existing folder in another name form
    settings = {"source_dir": src, "library_root": lib}

    # No CSV (absent, null, blank): categories from the files themselves.
    plans = [ok("plan_organize", args) for args in (
        {"settings": settings}, {"csvPath": None, "settings": settings}, {"csvPath": "  ", "settings": settings})]
    assert plans[0] == plans[1] == plans[2], plans
    plan = plans[0]
    assert list(plan) == ["entries", "total_size_bytes", "copy_count", "skip_count", "new_folders"], plan
    got = {e["filename"]: e["relative_path"] for e in plan["entries"]}
    assert got == {
        "T01.wav": "Ambience - Forest/T01.wav",
        "T02.wav": "VEHICLES-CAR/T02.wav",
        "genre.wav": "DOORS-WOOD/genre.wav",
        "DOORWood_Creak.wav": "DOORS-WOOD/DOORWood_Creak.wav",
        "plain.wav": "UNSORTED/plain.wav",
    }, got
    assert [e["relative_path"] for e in plan["entries"]] == sorted(got.values()), plan
    assert (plan["copy_count"], plan["skip_count"]) == (5, 0), plan
    assert plan["new_folders"] == ["DOORS-WOOD", "UNSORTED", "VEHICLES-CAR"], plan
    assert plan["total_size_bytes"] == sum(os.path.getsize(e["source"]) for e in plan["entries"]), plan
    assert all(e["skip_reason"] is None and not e["will_skip"] for e in plan["entries"]), plan

    # The nested structure, and the session CSV deciding over what the files carry.
    nested = ok("plan_organize", {"csvPath": csv, "settings": dict(settings, structure_mode="nested")})
    assert {e["relative_path"] for e in nested["entries"]} >= {"VEHICLES/CAR/T02.wav"}, nested
    assert sorted(os.listdir(lib)) == ["Ambience - Forest"], os.listdir(lib)

    # Errors: the CSV is read first; then the library root; nothing is written.
    assert rejected("plan_organize", {"csvPath": work + "/none.csv", "settings": dict(settings, library_root=work + "/x")}) \
        == "No such file or directory (os error 2)"
    assert rejected("execute_organize", {"settings": dict(settings, library_root=work + "/x")}) \
        == "Library root not found: " + work + "/x"
    assert rejected("plan_organize", {"settings": dict(settings, source_dir=csv)}) \
        == "Selected file is not a .wav file: " + csv
    assert rejected("plan_organize", {"settings": {"source_dir": src}}) \
        == "invalid args `settings` for command `plan_organize`: missing field `library_root`"
    assert rejected("plan_organize", {"settings": None}) \
        == "invalid args `settings` for command `plan_organize`: invalid type: null, expected struct OrganizeSettings"

    # Organize: every file copied byte for byte; the history records the run.
    assert ok("get_import_history", {"libraryRoot": lib}) == []
    results = ok("execute_organize", {"csvPath": None, "settings": settings})
    assert [r["status"] for r in results] == ["Copied"] * 5, results
    for r, e in zip(results, plan["entries"]):
        assert r["destination"] == e["destination"] and filecmp.cmp(e["source"], r["destination"], shallow=False), r
    history = ok("get_import_history", {"libraryRoot": lib})
    assert len(history) == 1 and history[0]["files_copied"] == 5 and history[0]["nesting"] == "nested", history
    assert history[0]["date"].endswith("+00:00") and history[0]["source_folder"] == src, history
    with open(os.path.join(lib, ".velquora_imports.json"), "rb") as f:
        text = f.read()
    assert text.startswith(b'{\n  "version": 1,\n  "imports": [\n') and text.endswith(b"}"), text[:80]

    # A second run finds every file in place: skipped as duplicates; a file with another
    # length at a taken name is copied beside it under a numbered name.
    wav(os.path.join(src, "later", "plain.wav"), 1234)
    results = ok("execute_organize", {"settings": settings})
    statuses = {os.path.relpath(r["destination"], lib): r["status"] for r in results}
    assert statuses.pop("UNSORTED/plain_2.wav") == "Copied", statuses
    assert set(map(json.dumps, statuses.values())) == {json.dumps({"Skipped": "Duplicate (same file)"})}, statuses
    history = ok("get_import_history", {"libraryRoot": lib})
    assert [(h["files_copied"], h["files_skipped"]) for h in history] == [(5, 0), (1, 5)], history
    assert not [n for _, _, files in os.walk(lib) for n in files if n.endswith(".tmp")], "temporary files left"

    # A history that is not JSON: the history command fails with the parser's text.
    with open(os.path.join(lib, ".velquora_imports.json"), "w") as f:
        f.write("{ not json")
    err = rejected("get_import_history", {"libraryRoot": lib})
    assert "at line 1 column" in err, err
    subprocess.run(["rm", "-rf", work], check=True)
    print("ok")


if __name__ == "__main__":
    sys.exit(main())
