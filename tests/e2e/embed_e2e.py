#!/usr/bin/env python3
"""Embeds a session through build/invoke and reads the results back with exiftool,
sndfile-info and mediainfo: the fields each strategy must leave, the audio unchanged."""
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from checks import JPEG, check, verdict  # noqa: E402

BIN = os.environ.get("VV_BINARY_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
INVOKE = os.path.join(BIN, "invoke")
TOOLS = ["exiftool", "sndfile-info", "mediainfo"]




def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def wav(chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def read_chunks(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path
    out, pos = [], 12
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        out.append((cid, data[pos + 8:pos + 8 + size]))
        pos += 8 + size + (size & 1)
    return out


def ids(path):
    return [(c + b"/" + b[:4] if c == b"LIST" else c).decode() for c, b in read_chunks(path)]


def fmt_pcm(channels, rate, bits):
    align = channels * bits // 8
    return struct.pack("<HHIIHH", 1, channels, rate, rate * align, align, bits)


def sine(frames, channels):
    import math
    return b"".join(struct.pack("<h", int(12000 * math.sin(i / 7.0))) * channels for i in range(frames))


def info_list(**tags):
    body = b"INFO"
    for k, v in tags.items():
        t = v.encode() + b"\0"
        body += chunk(k.encode(), t)
    return body


def adtl_list(labels):
    body = b"adtl"
    for i, text in enumerate(labels, 1):
        body += chunk(b"labl", struct.pack("<I", i) + text.encode() + b"\0")
    return body


def cue_body(positions):
    body = struct.pack("<I", len(positions))
    for i, p in enumerate(positions, 1):
        body += struct.pack("<II4sIII", i, p, b"data", 0, 0, p)
    return body


def invoke(command, args, expect_ok=True):
    r = subprocess.run([INVOKE, command, json.dumps(args)], capture_output=True, text=True)
    check((r.returncode == 0) == expect_ok, f"{command} exit {r.returncode}: {r.stdout} {r.stderr}")
    return json.loads(r.stdout) if r.stdout.strip() else None


def exif(path):
    r = subprocess.run(["exiftool", "-j", "-G1", "-a", "-b", path], capture_output=True, text=True)
    return json.loads(r.stdout)[0]


def run_text(cmd):
    return subprocess.run(cmd, capture_output=True, text=True).stdout


def make_session(root):
    os.makedirs(os.path.join(root, "wavs"))
    os.makedirs(os.path.join(root, "photos", "sub"))
    with open(os.path.join(root, "photos", "sub", "cover.jpg"), "wb") as f:
        f.write(JPEG)
    # Every column named, so no field falls back to its position.
    header = ["recorderfilename", "take", "scene", "project", "category", "subcategory", "catid", "fxname",
              "description", "recordist", "source", "library", "location", "fulllocation", "gpslat", "gpslon",
              "gpsalt", "usercategory", "vendorcategory", "notes", "opentier", "microphone", "micperspective",
              "sessionnotes", "wildtrack", "timecodestart", "markers", "photofilename", "creationdate"]
    takes = [
        dict(recorderfilename="take1.wav", take="3", scene="S1", project="Forest", category="AMBIENCE",
             subcategory="FOREST", catid="AMBForst", fxname="Morning Birds", description="Dawn chorus",
             recordist="JD", source="Field", location="Black Wood", fulllocation="Black Wood, North Ridge",
             gpslat="51.5", gpslon="-0.12", gpsalt="80", notes="windy", opentier="uid-take1",
             microphone="MKH416", timecodestart="00:00:00:00",
             markers="Bird@00:00:01:00[near];Plane@00:00:02:12", photofilename="photos/cover.jpg",
             creationdate="2024-05-01T06:00:00"),
        dict(recorderfilename="take2.wav", take="1", scene="S2", project="Hills", category="WATER",
             subcategory="STREAM", catid="WATRStrm", fxname="Brook", recordist="AK", source="Lib",
             location="Glen", creationdate="2024-05-02"),
        dict(recorderfilename="take3.wav", take="2", scene="S3", project="Farm", category="DOORS",
             subcategory="WOOD", catid="DOORWood", fxname='Creak "loud"', recordist="AK", source="Lib",
             location="Barn", photofilename="cover.jpg", creationdate="2024-05-03"),
    ]

    def cell(v):
        return '"' + v.replace('"', '""') + '"' if any(ch in v for ch in ',"\n') else v

    takes.append(dict(recorderfilename="broken.wav", fxname="Broken"))
    rows = [",".join(header)] + [",".join(cell(t.get(h, "")) for h in header) for t in takes]
    with open(os.path.join(root, "session.csv"), "w") as f:
        f.write("\n".join(rows) + "\n")

    fmt = fmt_pcm(2, 48000, 16)
    audio = sine(48000 * 3, 2)
    sources = {
        # Prior INFO, cue/adtl and ID3, and a foreign chunk before fmt.
        "take1.wav": [chunk(b"XTRA", b"foreign-bytes"), chunk(b"fmt ", fmt),
                      chunk(b"LIST", info_list(INAM="Old Title", IART="Old Artist")),
                      chunk(b"cue ", cue_body([100, 200])), chunk(b"LIST", adtl_list(["old1", "old2"])),
                      chunk(b"data", audio), chunk(b"id3 ", b"ID3\x03\x00\x00\x00\x00\x00\x00")],
        # Already has bext and iXML of its own.
        # Has bext, iXML and markers of its own; its row has no markers.
        "take2.wav": [chunk(b"fmt ", fmt), chunk(b"bext", b"Prior Description".ljust(602, b"\0")),
                      chunk(b"iXML", b"<?xml version=\"1.0\"?><BWFXML><PROJECT>Prior</PROJECT></BWFXML>"),
                      chunk(b"cue ", cue_body([100, 200])), chunk(b"LIST", adtl_list(["old1", "old2"])),
                      chunk(b"data", audio)],
        "take3.wav": [chunk(b"fmt ", fmt), chunk(b"data", audio), chunk(b"JUNK", b"\0" * 28)],
    }
    with open(os.path.join(root, "wavs", "broken.wav"), "wb") as f:
        f.write(b"this is no RIFF file")
    for name, chunks in sources.items():
        with open(os.path.join(root, "wavs", name), "wb") as f:
            f.write(wav(chunks))
    return {name: read_chunks(os.path.join(root, "wavs", name)) for name in sources}


def audio_of(chunks):
    return [(c, b) for c, b in chunks if c in (b"fmt ", b"data")]


def sndfile(path):
    return run_text(["sndfile-info", path])


def cue_positions(path):
    out = []
    for c, b in read_chunks(path):
        if c == b"cue ":
            n = struct.unpack("<I", b[:4])[0]
            out += [struct.unpack("<I", b[4 + 24 * i + 4:4 + 24 * i + 8])[0] for i in range(n)]
    return out


def check_audio(out_path, source_chunks, what):
    check(audio_of(read_chunks(out_path)) == audio_of(source_chunks), f"{what}: fmt and data bytes unchanged")


def run_session(root):
    sources = make_session(root)
    csv_path = os.path.join(root, "session.csv")
    wavs = os.path.join(root, "wavs")
    before = {n: open(os.path.join(wavs, n), "rb").read() for n in os.listdir(wavs)}

    outs = {}
    for strategy in ["Replace", "Merge", "AppendOnly"]:
        out = os.path.join(root, "out_" + strategy)
        outs[strategy] = out
        res = invoke("embed_all", {"settings": {"csv_path": csv_path, "wav_folder": wavs, "output_folder": out,
                                                "fps": 25, "session_name": "E2E Day #1",
                                                "metadata_strategy": strategy}})
        by_name = {r["filename"]: r for r in res}
        check([r["filename"] for r in res] == ["broken.wav", "take1.wav", "take2.wav", "take3.wav"],
              f"{strategy}: results sorted by name")
        check(by_name["broken.wav"]["status"] == {"Error": "Not a RIFF file: " + os.path.join(wavs, "broken.wav")},
              f"{strategy}: a non-RIFF file is that file's error")
        for n in ["take1.wav", "take2.wav", "take3.wav"]:
            check(by_name[n]["status"] == "Embedded", f"{strategy}: {n} embedded")
            check(by_name[n]["wav_path"] == os.path.join(out, n), f"{strategy}: {n} written into the output folder")
            check_audio(os.path.join(out, n), sources[n], f"{strategy} {n}")
            info = sndfile(os.path.join(out, n))
            check("Frames      : 144000" in info, f"{strategy} {n}: libsndfile reads all frames")
        # The foreign chunks survive, after the audio and artwork.
        check(ids(os.path.join(out, "take1.wav"))[-1] == "XTRA", f"{strategy}: foreign chunk kept last")
        check(ids(os.path.join(out, "take3.wav"))[-1] == "JUNK", f"{strategy}: JUNK kept last")

        with open(os.path.join(out, "soundminer_import_E2E_Day__1.csv"), newline="") as f:
            import csv as csvmod
            rows = list(csvmod.reader(f))
        check(len(rows) == 4 and all(len(r) == 17 for r in rows), f"{strategy}: Soundminer CSV has 3 rows of 17")
        creak = [r for r in rows if r[0] == "take3.wav"]
        check(bool(creak) and creak[0][4] == 'Creak "loud"', f"{strategy}: inner quotes survive a CSV reader")

    # Replace: everything new, the old INFO, markers and tag gone.
    t1 = exif(os.path.join(outs["Replace"], "take1.wav"))
    check(t1.get("RIFF:Description") == "Morning Birds", "Replace take1: bext Description")
    check(t1.get("RIFF:Originator") == "JD", "Replace take1: bext Originator")
    check(t1.get("RIFF:Title") == "Morning Birds" and t1.get("RIFF:Artist") == "JD", "Replace take1: new INFO")
    check(t1.get("XML:BwfxmlUcsCatid") == "AMBForst", "Replace take1: iXML CatID")
    check(t1.get("XML:BwfxmlSyncPointListSyncPointCount") == 2, "Replace take1: iXML sync points")
    check(t1.get("ID3v2_3:PictureType") == "Front Cover", "Replace take1: cover from a photos sub-folder")
    check(cue_positions(os.path.join(outs["Replace"], "take1.wav")) == [48000, 48000 * 2 + 48000 * 12 // 25],
          "Replace take1: cue positions from the timecodes")
    mi = run_text(["mediainfo", "--Output=JSON", os.path.join(outs["Replace"], "take1.wav")])
    general = json.loads(mi)["media"]["track"][0]
    check(general.get("Title") == "Morning Birds" and general.get("Cover") == "Yes", "mediainfo: title and cover")
    check(general.get("extra", {}).get("bext_Present") == "Yes", "mediainfo: bext present")
    t2 = os.path.join(outs["Replace"], "take2.wav")
    check(exif(t2).get("RIFF:Description") == "Brook", "Replace take2: new bext over the old")
    check("cue " not in ids(t2), "Replace take2: old markers dropped")
    t3 = exif(os.path.join(outs["Replace"], "take3.wav"))
    check(t3.get("RIFF:Description") == 'Creak "loud"', "Replace take3: description with quotes")
    check(t3.get("ID3v2_3:PictureMIMEType") == "image/jpeg", "Replace take3: cover")

    # Merge: a row without markers keeps the file's cue points and labels.
    m2 = os.path.join(outs["Merge"], "take2.wav")
    check(cue_positions(m2) == [100, 200], "Merge take2: old cue kept")
    check("old1" in sndfile(m2), "Merge take2: old adtl labels kept")
    check(exif(m2).get("RIFF:Description") == "Brook", "Merge take2: new bext")
    check(cue_positions(os.path.join(outs["Merge"], "take1.wav"))[0] == 48000, "Merge take1: new markers")

    # AppendOnly: whatever exists stays, only missing kinds are built.
    a1 = os.path.join(outs["AppendOnly"], "take1.wav")
    e1 = exif(a1)
    check(e1.get("RIFF:Title") == "Old Title" and e1.get("RIFF:Artist") == "Old Artist", "AppendOnly take1: old INFO")
    check(cue_positions(a1) == [100, 200], "AppendOnly take1: old cue")
    check(e1.get("RIFF:Description") == "Morning Birds", "AppendOnly take1: bext added")
    check(ids(a1).count("id3 ") == 1 and "ID3v2_3:Picture" not in e1, "AppendOnly take1: old id3 kept, no new")
    e2 = exif(os.path.join(outs["AppendOnly"], "take2.wav"))
    check(e2.get("RIFF:Description") == "Prior Description", "AppendOnly take2: old bext")
    check(e2.get("XML:BwfxmlProject") == "Prior", "AppendOnly take2: old iXML")
    check("RIFF:Title" not in e2, "AppendOnly take2: an adtl LIST blocks a new INFO")
    check(exif(os.path.join(outs["AppendOnly"], "take3.wav")).get("ID3v2_3:PictureType") == "Front Cover",
          "AppendOnly take3: cover added")

    # The sources were only read.
    for n, b in before.items():
        check(open(os.path.join(wavs, n), "rb").read() == b, f"source {n} unchanged")

    # Re-embed an edited record: a new file, the old one gone, no cover without a photos folder.
    metas = {m["recorder_filename"]: m for m in invoke("parse_csv", {"csvPath": csv_path})}
    meta = dict(metas["take1.wav"], fx_name="Edited Birds", markers=[])
    src = os.path.join(outs["Merge"], "take1.wav")
    res = invoke("re_embed", {"meta": meta, "wavPath": src, "fps": 25, "photosDir": None,
                              "metadataStrategy": "Replace", "renameFiles": False})
    new = os.path.join(outs["Merge"], "take1_002.wav")
    check(res == {"filename": "take1_002.wav", "wav_path": new}, f"re_embed result {res}")
    check(not os.path.exists(src) and os.path.exists(new), "re_embed moved the take")
    en = exif(new)
    check(en.get("RIFF:Description") == "Edited Birds", "re_embed: edited description")
    check("ID3v2_3:Picture" not in en and "cue " not in ids(new), "re_embed Replace: no cover, no markers")
    check_audio(new, sources["take1.wav"], "re_embed take1")
    res = invoke("re_embed", {"meta": meta, "wavPath": new, "fps": 25, "photosDir": os.path.join(root, "photos"),
                              "metadataStrategy": "Merge", "renameFiles": True})
    check(res and res["filename"].startswith("AMBForst") and os.path.exists(res["wav_path"]) and
          not os.path.exists(new), f"re_embed with renaming: {res}")
    if res:
        check(exif(res["wav_path"]).get("ID3v2_3:PictureType") == "Front Cover", "re_embed: cover from photosDir")

    # Detail view commands.
    w = invoke("get_waveform", {"wavPath": os.path.join(outs["Replace"], "take3.wav")})
    check(w and len(w["peaks"]) == 200 and max(w["peaks"]) == 1.0 and w["sample_rate"] == 48000
          and w["total_samples"] == 144000, "get_waveform")
    url = invoke("read_photo", {"photosDir": os.path.join(root, "photos"), "filename": "cover.jpg"})
    check(url == "data:image/jpeg;base64," + base64.b64encode(JPEG).decode(), "read_photo data URL")


def main():
    missing = [t for t in TOOLS if shutil.which(t) is None]
    if missing:
        msg = "missing tools: " + ", ".join(missing)
        if os.environ.get("CI") == "true":
            print(msg, file=sys.stderr)
            return 1
        print("skipped:", msg)
        return 0
    if not os.access(INVOKE, os.X_OK):
        print("invoke not built at", INVOKE, file=sys.stderr)
        return 1

    root = tempfile.mkdtemp(prefix="vv-embed-e2e-")
    try:
        run_session(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
