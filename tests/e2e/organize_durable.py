"""execute_organize through real `invoke` processes: two runs into one library at once keep
both history records; each copy, each folder and the history reach the disk (fsync) before they
are renamed into place or reported, as strace shows; and a run killed in the middle of a copy
leaves nothing that the next run into that folder does not remove."""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from checks import check, verdict  # noqa: E402
from wavs import pcm_wav  # noqa: E402

INVOKE = os.path.join(os.environ["VV_BINARY_DIR"], "invoke")


def organize_args(src, lib):
    return json.dumps({"settings": {"source_dir": src, "library_root": lib}})


def history(lib):
    with open(os.path.join(lib, ".velquora_imports.json"), encoding="utf-8") as f:
        return json.load(f)["imports"]


def seed_history(lib, records):
    """A history of many earlier runs, so that a run's read, merge and replace takes a while."""
    one = {"date": "2025-01-01T00:00:00+00:00", "source_folder": "/earlier", "files_copied": 1, "files_skipped": 0,
           "total_size_bytes": 1000, "nesting": "nested",
           "files": [{"filename": "x.wav", "destination": "/lib/UNSORTED/x.wav", "size_bytes": 1000,
                      "status": "copied"}]}
    with open(os.path.join(lib, ".velquora_imports.json"), "w", encoding="utf-8") as f:
        json.dump({"version": 1, "imports": [one] * records}, f, indent=2)


def two_runs_at_once(work):
    lib = os.path.join(work, "shared-lib")
    os.makedirs(lib)
    sources = []
    for name in ("first", "second"):
        src = os.path.join(work, "cards", name)
        for i in range(3):
            pcm_wav(os.path.join(src, f"{name}{i}.wav"), 400 + i)
        sources.append(src)
    seed = 40000
    seed_history(lib, seed)
    for trial in range(3):
        runs = [subprocess.Popen([INVOKE, "execute_organize", organize_args(src, lib)], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True) for src in sources]
        outs = [r.communicate(timeout=120) for r in runs]
        for (out, err), r in zip(outs, runs):
            check(r.returncode == 0, f"trial {trial}: execute_organize failed: {out} {err}")
            check("Warning" not in err, f"trial {trial}: history warning: {err}")
        records = history(lib)
        mine = [r["source_folder"] for r in records[seed:]]
        check(len(records) == seed + 2 * (trial + 1) and mine.count(sources[0]) == trial + 1
              and mine.count(sources[1]) == trial + 1,
              f"trial {trial}: both runs' records kept ({len(records) - seed} new records: {mine})")
    check(not [n for n in os.listdir(lib) if n.endswith(".tmp")], "temporary files left in the library root")


def strace_lines(log):
    """The calls that succeeded, in the order they ended; a call that another thread's line
    interrupted ("<unfinished ...>" ... "<... fsync resumed>") is joined into one line."""
    pending, out = {}, []
    with open(log, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.strip()
            m = re.match(r"(\d+)\s+(.*) <unfinished \.\.\.>$", line)
            if m:
                pending[m.group(1)] = m.group(2)
                continue
            m = re.match(r"(\d+)\s+<\.\.\. \w+ resumed>(.*)$", line)
            if m:
                line = f"{m.group(1)} {pending.pop(m.group(1), '')}{m.group(2)}"
            if re.search(r"= 0( |$)", line):
                out.append(line)
    return out


def flushed_before_placed(work):
    """Every copy is flushed before its rename, the folders after the renames, the history
    before its rename; the order as the system calls were made."""
    src, lib, log = os.path.join(work, "flush-src"), os.path.join(work, "flush-lib"), os.path.join(work, "strace.log")
    pcm_wav(os.path.join(src, "a.wav"), 800)
    pcm_wav(os.path.join(src, "day2", "b.wav"), 900)
    os.makedirs(lib)
    p = subprocess.run(["strace", "-f", "-qq", "-y", "-o", log, "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
                        INVOKE, "execute_organize", organize_args(src, lib)], capture_output=True, text=True)
    if p.returncode != 0 and "ptrace" in p.stderr:
        print("SKIP: strace cannot trace here:", p.stderr.strip())
        return
    results = json.loads(p.stdout.splitlines()[-1])
    check([r["status"] for r in results] == ["Copied", "Copied"], f"copied: {results}")
    lines = strace_lines(log)
    fsync = re.compile(r"f(?:data)?sync\(\d+<([^>]*)>")
    # A name may be relative to a folder's descriptor (its path shown by -y) or to AT_FDCWD.
    at = r"(?:(?:AT_FDCWD|\d+)(?:<([^>]*)>)?, )?"
    rename = re.compile(r"rename\w*\(" + at + r"\"([^\"]+)\", " + at + r"\"([^\"]+)\"")

    def full(folder, name):
        return os.path.join(folder, name) if folder and not name.startswith("/") else name

    fsynced = [(i, m.group(1)) for i, line in enumerate(lines) for m in [fsync.search(line)] if m]
    renamed = [(i, full(m.group(1), m.group(2)), full(m.group(3), m.group(4)))
               for i, line in enumerate(lines) for m in [rename.search(line)] if m]

    def synced(path, after=-1, before=len(lines)):
        return any(after < i < before and p == path for i, p in fsynced)

    unsorted = os.path.join(lib, "UNSORTED")
    last_copy = -1
    for r in results:
        moves = [(i, old) for i, old, new in renamed if new == r["destination"]]
        check(len(moves) == 1, f"one rename into {r['destination']}: {renamed}")
        for i, old in moves:
            check(os.path.basename(old).startswith(".velquora_copy."), f"copied under a temporary name: {old}")
            check(synced(old, before=i), f"{old} flushed before its rename: {lines}")
            last_copy = max(last_copy, i)
    hist = [(i, old) for i, old, new in renamed if new == os.path.join(lib, ".velquora_imports.json")]
    check(len(hist) == 1, f"the history renamed into place once: {renamed}")
    for i, old in hist:
        check(synced(old, before=i), f"the history {old} flushed before its rename: {lines}")
        check(synced(lib, after=i), f"the library root flushed after the history's rename: {lines}")
        # The copies' folder, and the root that got the new folder, before anything is recorded.
        check(synced(unsorted, after=last_copy, before=i), f"{unsorted} flushed after the copies: {lines}")
        check(synced(lib, after=last_copy, before=i), f"{lib} flushed after the new folder: {lines}")


def killed_copy_is_cleaned(work):
    """A kill in the middle of a copy leaves its temporary file; the next run into that folder
    removes it, and only it."""
    src, lib = os.path.join(work, "kill-src"), os.path.join(work, "kill-lib")
    os.makedirs(src)
    with open(os.path.join(src, "long.wav"), "wb") as f:  # a WAV header, then 512 MiB of zeros
        f.write(b"RIFF" + (4 + 24 + 8 + (512 << 20)).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little") +
                bytes.fromhex("01000100401f0000803e000002001000") + b"data" + (512 << 20).to_bytes(4, "little"))
        f.truncate(44 + (512 << 20))
    os.makedirs(os.path.join(lib, "UNSORTED"))
    notes = os.path.join(lib, "UNSORTED", "notes.tmp")
    with open(notes, "w") as f:
        f.write("the user's own file")
    folder = os.path.join(lib, "UNSORTED")
    left = []
    for _ in range(5):
        run = subprocess.Popen([INVOKE, "execute_organize", organize_args(src, lib)], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while run.poll() is None and time.monotonic() < deadline:
            left = [n for n in os.listdir(folder) if n.startswith(".velquora_copy.")]
            if left:
                break
            time.sleep(0.002)
        os.kill(run.pid, signal.SIGKILL)
        run.wait()
        left = [n for n in os.listdir(folder) if n.startswith(".velquora_copy.")]
        if left:
            break
        for n in os.listdir(folder):  # the copy finished first: try again from an empty folder
            if n != "notes.tmp":
                os.remove(os.path.join(folder, n))
    if not left:
        print("note: no run could be killed during its copy here; the kill case was not exercised")
        return
    results = json.loads(subprocess.run([INVOKE, "execute_organize", organize_args(src, lib)], capture_output=True,
                                        text=True).stdout)
    check([r["status"] for r in results] == ["Copied"], f"the next run copies: {results}")
    check(sorted(os.listdir(folder)) == ["long.wav", "notes.tmp"],
          f"only the copy and the user's file: {os.listdir(folder)}")


def main():
    work = tempfile.mkdtemp(prefix="e2e-organize-durable.")
    try:
        two_runs_at_once(work)
        if shutil.which("strace"):
            flushed_before_placed(work)
        elif os.environ.get("CI") == "true":
            check(False, "strace is not installed (CI): scripts/deps.sh installs it")
        else:
            print("SKIP: strace is not installed; install it with scripts/deps.sh")
        killed_copy_is_cleaned(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
