"""Small WAV files for the end-to-end scripts."""
import os
import struct


def chunk(cid, body):
    """A RIFF sub-chunk, padded to an even length."""
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def pcm_wav(path, frames, extra=b""):
    """Silence: 16-bit mono at 8 kHz, `frames` long, with `extra` chunks between fmt and data.
    Creates the folder."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    fmt = struct.pack("<HHIIHH", 1, 1, 8000, 16000, 2, 16)
    body = b"WAVE" + chunk(b"fmt ", fmt) + extra + chunk(b"data", bytes(frames * 2))
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
