#!/usr/bin/env bash
# import_zip end to end: a session ZIP made by Python's zipfile goes through `invoke`, the
# answer is checked field by field and the extracted WAV is read back by libsndfile.
set -euo pipefail
invoke="$VV_BINARY_DIR/invoke"
work=$(mktemp -d "${TMPDIR:-/tmp}/e2e-zip.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp"

python3 - "$work/Dawn_Chorus_2024-05-02.zip" <<'PY'
import io, math, struct, sys, wave, zipfile
buf = io.BytesIO()
with wave.open(buf, "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(48000)
    w.writeframes(b"".join(struct.pack("<hh", int(8000 * math.sin(i / 20)), 0) for i in range(48000)))
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("Dawn Chorus/", "")
    z.writestr("Dawn Chorus/session.csv", "Filename,Category\nT01.wav,BIRDS\n")
    z.writestr("Dawn Chorus/audio/T01.wav", buf.getvalue())
    z.writestr("Dawn Chorus/photos/T01.jpg", b"\xff\xd8\xff\xe0 not much of a photo")
    z.writestr("__MACOSX/Dawn Chorus/._T01.wav", b"fork")
    z.writestr("../escape.csv", "never written")
PY

out=$(TMPDIR="$work/tmp" "$invoke" import_zip "{\"zipPath\":\"$work/Dawn_Chorus_2024-05-02.zip\"}")
python3 - "$out" "$work/tmp" <<'PY'
import json, os, sys
r = json.loads(sys.argv[1])
tmp = sys.argv[2]
assert list(r) == ["csv_path", "photos_dir", "wav_dir", "extract_dir", "photo_count", "wav_count", "session_name"], r
d = r["extract_dir"]
assert os.path.dirname(d) == tmp and os.path.basename(d).startswith("velquora_import_"), d
assert r["csv_path"] == d + "/Dawn Chorus/session.csv", r
assert r["wav_dir"] == d + "/Dawn Chorus/audio" and r["photos_dir"] == d + "/Dawn Chorus/photos", r
assert (r["wav_count"], r["photo_count"], r["session_name"]) == (1, 1, "Dawn Chorus"), r
assert not os.path.exists(os.path.join(d, "__MACOSX")) and not os.path.exists(os.path.join(tmp, "escape.csv"))
PY
wav=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["wav_dir"] + "/T01.wav")' "$out")
if command -v sndfile-info >/dev/null; then
    info=$(sndfile-info "$wav")
    grep -q "Channels    : 2" <<<"$info" && grep -q "Frames      : 48000" <<<"$info" || { echo "$info"; exit 1; }
fi

# A file that is not a ZIP is rejected with the reader's text, exit status 1.
echo "plain text" > "$work/notes.zip"
set +e
err=$(TMPDIR="$work/tmp" "$invoke" import_zip "{\"zipPath\":\"$work/notes.zip\"}")
rc=$?
set -e
[[ $rc -eq 1 && $err == '"Not a ZIP archive, or an invalid one (no end of central directory record)"' ]] || { echo "got $rc $err"; exit 1; }
echo ok
