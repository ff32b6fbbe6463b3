"""parse_csv end to end: a session CSV as the recorder exports it, through build/invoke."""
import json
import os
import subprocess
import sys
import tempfile

INVOKE = os.path.join(os.environ["VV_BINARY_DIR"], "invoke")

HEADER = ("RecorderFilename,Take,Scene,Project,Category,SubCategory,CatID,FXName,Description,"
          "Recordist,Source,Library,Location,FullLocation,GPSLat,GPSLon,GPSAlt,UserCategory,"
          "VendorCategory,Notes,OpenTier,Microphone,MicPerspective,SessionNotes,WildTrack,"
          "TimecodeStart,Markers,PhotoFilename,CreationDate")
ROWS = [
    'ZOOM0001.WAV,1,Harbour,Coast 2026,AMBIENCE,URBAN,AMBUrbn,Harbour Morning,'
    '"Gulls, distant horns and a ""quiet"" crowd",Ana Ruiz,Field,Coastlines,Port Vell,'
    '"Moll de la Fusta, Barcelona",41.3755,2.1810,3.5,Dawn,,,,MKH 8040,ORTF,'
    '"Wind picked up\nafter 10 min",no,01:00:00:00,'
    'Horn@01:00:12:05[Ferry horn];Gulls@01:01:03:10,photos/IMG_0042.jpg,2026-03-01T07:12:00',
    'ZOOM0002.WAV,+2,Harbour,Coast 2026,DOORS,WOOD,DOORWood,Shed Door,,Ana Ruiz,Field,'
    'Coastlines,Port Vell,,,,,,,Two slams,,MKH 8040,Close,,YES,01:05:00:00,,,2026-03-01T07:30:00',
    ' ,3,skipped row without a file name' + ',' * 26,
    'Ñandú_03.wav,x,Zoo,,ANIMALS,BIRD,,,,,,,,,,,,,,,,,,,1,,,,',
]

with tempfile.TemporaryDirectory() as d:
    path = os.path.join(d, "session.csv")
    with open(path, "wb") as f:
        f.write(b"\xef\xbb\xbf" + "\r\n".join([HEADER] + ROWS).encode() + b"\r\n")

    out = subprocess.run([INVOKE, "parse_csv", json.dumps({"csvPath": path})],
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stdout + out.stderr
    records = {r["recorder_filename"]: r for r in json.loads(out.stdout)}
    assert set(records) == {"Ñandú_03.wav", "ZOOM0001.WAV", "ZOOM0002.WAV"}, records.keys()

    first = records["ZOOM0001.WAV"]
    assert list(first)[0] == "recorder_filename" and len(first) == 29
    assert first["description"] == 'Gulls, distant horns and a "quiet" crowd'
    assert first["full_location"] == "Moll de la Fusta, Barcelona"
    assert first["altitude"] == "3.5" and first["latitude"] == "41.3755"
    assert first["session_notes"] == "Wind picked up\nafter 10 min"
    assert first["microphone"] == "MKH 8040" and first["mic_perspective"] == "ORTF"
    assert first["wild_track"] is False
    assert first["photo_filename"] == "IMG_0042.jpg"
    assert first["markers"] == [
        {"name": "Horn", "timecode": "01:00:12:05", "comment": "Ferry horn"},
        {"name": "Gulls", "timecode": "01:01:03:10", "comment": ""},
    ]
    second = records["ZOOM0002.WAV"]
    assert second["take"] == 2 and second["wild_track"] is True and second["markers"] == []
    assert records["Ñandú_03.wav"]["take"] == 1

    # A missing file rejects the call with the system's text, unprefixed.
    out = subprocess.run([INVOKE, "parse_csv", json.dumps({"csvPath": os.path.join(d, "none.csv")})],
                         capture_output=True, text=True)
    assert out.returncode == 1
    assert json.loads(out.stdout) == "No such file or directory (os error 2)", out.stdout

print("ok")
sys.exit(0)
