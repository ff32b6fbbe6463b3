#!/usr/bin/env python3
"""Every benchmark of bench/ side by side with its baseline, one table of figures.

Each engine figure is timed as whole processes in turn, A B A B ..., after one warm-up pair;
the ratio A/B is taken pair by pair, and the table gives its minimum, median and maximum
beside the target. Peak memory is each process's own, from one more run under /usr/bin/time
(the rusage of a child started from this script would count the script's own memory). The window figures come
from bench/window_bench.py, run several times on one generated session.

Usage: bench/run_all.py [--build DIR] [--runs N] [--window-runs N] [--only NAME,...] [--work DIR]
Names: riff, zip, embed, waveform, waveform-disk, scan, organize, history, window. Run on an idle machine, as
root for the from-disk figures (the page cache is dropped before each of those runs).
"""
import argparse
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def run(cmd, env=None, stdout=subprocess.DEVNULL):
    """Seconds of one process."""
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=stdout, stderr=subprocess.DEVNULL, env=env)
    _, status, _ = os.wait4(p.pid, 0)
    t = time.perf_counter() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"failed: {' '.join(cmd)}")
    return t, 0


def peak_mib(cmd, env=None):
    """Peak memory of one run of `cmd`, as /usr/bin/time sees it."""
    with tempfile.NamedTemporaryFile("r", suffix=".rss") as out:
        run(["/usr/bin/time", "-f", "%M", "-o", out.name] + cmd, env=env)
        return int(out.read().strip().splitlines()[-1]) / 1024


def drop_caches():
    subprocess.run(["sync"])
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def paired(a, b, runs, before=None):
    """a and b are argument lists (or functions returning one); `before` runs ahead of each."""
    ratios, ta, tb = [], [], []
    for i in range(runs + 1):
        if before:
            before()
        t1, _ = run(b() if callable(b) else b)
        if before:
            before()
        t2, _ = run(a() if callable(a) else a)
        if i == 0:
            continue  # warm-up
        ta.append(t2)
        tb.append(t1)
        ratios.append(t2 / t1)
    if before:
        before()
    return ratios, ta, tb, peak_mib(a() if callable(a) else a)


rows = []


def row(name, values, target, unit="×"):
    lo, med, hi = min(values), statistics.median(values), max(values)
    ok = med <= target
    rows.append((name, lo, med, hi, target, unit, "met" if ok else "NOT met"))
    print(f"  {name}: {med:.3f} (min {lo:.3f}, max {hi:.3f}) target <= {target}{unit}  {'met' if ok else 'NOT met'}",
          file=sys.stderr)


def noise_wav(path, data, extra=b"", channels=2, bits=24):
    """48 kHz noise of `data` bytes (cut to whole frames), `extra` chunks after fmt."""
    frame = channels * bits // 8
    data = data // frame * frame
    fmt = struct.pack("<HHIIHH", 1, channels, 48000, 48000 * frame, frame, bits)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + len(extra) + 8 + data) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + extra)
        f.write(b"data" + struct.pack("<I", data))
        block = os.urandom(6 << 20)
        left = data
        while left:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n


def wav(path, mib, channels=2, bits=24):
    noise_wav(path, mib << 20, channels=channels, bits=bits)


def organize_tree(src, mib, nfiles):
    """An organizer source: one long take of `mib` MiB filed by its iXML category, and `nfiles`
    short takes in 20 day folders (a third named after UCS, a third with an iXML category, a
    third with nothing)."""
    def ixml(cat, sub):
        doc = f"<BWFXML><USER><UCS_CATEGORY>{cat}</UCS_CATEGORY><UCS_SUBCATEGORY>{sub}</UCS_SUBCATEGORY></USER></BWFXML>".encode()
        return b"iXML" + struct.pack("<I", len(doc)) + doc + b"\0" * (len(doc) % 2)

    os.makedirs(src, exist_ok=True)
    noise_wav(os.path.join(src, "LONG_TAKE.wav"), mib << 20, ixml("AMBIENCE", "FOREST"))
    cats = [("AMBIENCE", "FOREST"), ("DOORS", "WOOD"), ("VEHICLES", "CAR"), ("WATER", "STREAM")]
    for i in range(nfiles):
        d = os.path.join(src, f"day{i % 20:02d}")
        os.makedirs(d, exist_ok=True)
        if i % 3 == 0:
            noise_wav(os.path.join(d, f"DOORWood_Take{i:04d}.wav"), 48000 * 6 // 10)
        elif i % 3 == 1:
            noise_wav(os.path.join(d, f"T{i:04d}.wav"), 48000 * 6 // 10, ixml(*cats[i % 4]))
        else:
            noise_wav(os.path.join(d, f"T{i:04d}.wav"), 48000 * 6 // 10)


def history_library(work, invoke, size):
    """A library whose import history is `size` bytes of realistic records: a small source
    organized twice by the application (a run that copies, a run of duplicates), its records
    repeated with their dates, sources and names varied. Returns (source, library, history)."""
    src, lib = os.path.join(work, "history-src"), os.path.join(work, "history-lib")
    hist = os.path.join(lib, ".velquora_imports.json")
    pristine = os.path.join(work, "history-%d.json" % size)
    if not os.path.exists(pristine):
        shutil.rmtree(src, ignore_errors=True)
        shutil.rmtree(lib, ignore_errors=True)
        organize_tree(src, 0, 6)
        os.remove(os.path.join(src, "LONG_TAKE.wav"))
        os.makedirs(lib)
        settings = json.dumps({"settings": {"source_dir": src, "library_root": lib}})
        for _ in range(2):
            subprocess.run([invoke, "execute_organize", settings], check=True, stdout=subprocess.DEVNULL)
        with open(hist, encoding="utf-8") as f:
            runs = json.load(f)["imports"]
        records, total, i = [], 0, 0
        while total < size:
            r = json.loads(json.dumps(runs[i % 2]))
            r["date"] = "2025-%02d-%02dT%02d:%02d:%02d.%03d+00:00" % (1 + i // 40000 % 12, 1 + i // 1440 % 28,
                                                                     i // 60 % 24, i % 60, i * 7 % 60, i % 1000)
            r["source_folder"] = "/media/recorder/CARD%d/Session_%06d" % (i % 7, i)
            for f in r["files"]:
                f["filename"] = f["filename"].replace(".wav", "_%06d.wav" % i)
                f["destination"] = f["destination"].replace(lib, "/srv/Library").replace(".wav", "_%06d.wav" % i)
            records.append(r)
            text = json.dumps(r, indent=2, ensure_ascii=False).encode()
            total += len(text) + 4 * (text.count(b"\n") + 1) + 2  # two levels in, and ",\n"
            i += 1
        with open(pristine, "w", encoding="utf-8") as f:
            f.write(json.dumps({"version": 1, "imports": records}, indent=2, ensure_ascii=False))
        shutil.rmtree(lib)
        os.makedirs(lib)
    return src, lib, hist, pristine


def tree(root, n):
    header = "filename,category,subcategory,catid,fxname,recordist,markers,photo\n"
    lines = []
    for i in range(n):
        d = os.path.join(root, f"tree{n}", f"day{i % 100:03d}")
        os.makedirs(d, exist_ok=True)
        name = f"T{i:05d}.wav"
        open(os.path.join(d, name), "wb").close()
        lines.append(f"{name},AMBIENCE,FOREST,AMBForst,Take {i},JD,A@00:00:01:00;B@00:00:02:00,\n")
    with open(os.path.join(root, f"tree{n}.csv"), "w") as f:
        f.write(header + "".join(lines))
    return os.path.join(root, f"tree{n}"), os.path.join(root, f"tree{n}.csv")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--window-runs", type=int, default=3)
    ap.add_argument("--only", default="riff,zip,embed,waveform,waveform-disk,scan,organize,history,window")
    ap.add_argument("--work", default=None, help="scratch folder (default: a new one under $TMPDIR)")
    args = ap.parse_args()
    only = set(args.only.split(","))
    build = os.path.abspath(args.build)
    invoke = os.path.join(build, "invoke")
    work = args.work or tempfile.mkdtemp(prefix="vv-bench-")
    os.makedirs(work, exist_ok=True)
    n = args.runs

    take = os.path.join(work, "take1g.wav")
    if only & {"riff", "embed", "waveform", "waveform-disk"} and not os.path.exists(take):
        wav(take, 1024)

    if "riff" in only:
        out = os.path.join(work, "rt.wav")
        r, _, _, peak = paired([os.path.join(build, "bench", "riff_roundtrip"), take, out],
                               ["cp", take, os.path.join(work, "cp.wav")], n,
                               before=lambda: [os.path.exists(p) and os.remove(p) for p in (out, os.path.join(work, "cp.wav"))])
        row("riff read+write 1 GiB / cp", r, 1.15)
        row("riff read+write peak memory", [peak], 64, " MiB")

    if "zip" in only:
        src = os.path.join(work, "zipsrc", "Session")
        z = os.path.join(work, "Bench_Session_2024-01-31.zip")
        if not os.path.exists(z):
            os.makedirs(os.path.join(src, "audio"), exist_ok=True)
            with open(os.path.join(src, "session.csv"), "w") as f:
                f.write("Filename,Category,FX Name\n" + "".join(f"take{i}.wav,RAIN,Rain {i}\n" for i in range(1, 9)))
            for i in range(1, 9):
                wav(os.path.join(src, "audio", f"take{i}.wav"), 1100 // 8, 2, 16)
            subprocess.run(["zip", "-q", "-0", "-r", z, "Session"], cwd=os.path.dirname(src), check=True)
            shutil.rmtree(os.path.dirname(src))
        tmp = os.path.join(work, "ziptmp")
        unz = os.path.join(work, "unzipped")

        def clean():
            shutil.rmtree(tmp, ignore_errors=True)
            shutil.rmtree(unz, ignore_errors=True)
            os.makedirs(tmp)
            subprocess.run(["sync"])
        env = dict(os.environ, TMPDIR=tmp)
        ratios, ta, tb, peak = [], [], [], 0
        for i in range(n + 1):
            clean()
            t1, _ = run(["unzip", "-q", z, "-d", unz])
            clean()
            t2, _ = run([invoke, "import_zip", json.dumps({"zipPath": z})], env=env)
            if i:
                ratios.append(t2 / t1)
        clean()
        peak = peak_mib([invoke, "import_zip", json.dumps({"zipPath": z})], env=env)
        clean()
        row("import_zip 1100 MiB / unzip -q", ratios, 1.2)
        row("import_zip peak memory", [peak], 64, " MiB")

    if "embed" in only:
        wavs = os.path.join(work, "embed-wavs")
        os.makedirs(wavs, exist_ok=True)
        if not os.path.exists(os.path.join(wavs, "take1.wav")):
            os.link(take, os.path.join(wavs, "take1.wav"))
        csv = os.path.join(work, "embed.csv")
        with open(csv, "w") as f:
            f.write("filename,category,subcategory,catid,fxname,recordist,markers\n"
                    "take1.wav,AMBIENCE,FOREST,AMBForst,Birds,JD,A@00:00:01:00;B@00:10:00:00[late]\n")
        out = os.path.join(work, "embed-out")
        settings = json.dumps({"settings": {"csv_path": csv, "wav_folder": wavs, "output_folder": out, "fps": 25,
                                            "metadata_strategy": "Merge"}})
        cpout = os.path.join(work, "cp.wav")

        def clean():
            shutil.rmtree(out, ignore_errors=True)
            os.path.exists(cpout) and os.remove(cpout)
            subprocess.run(["sync"])
        r, _, _, peak = paired([invoke, "embed_all", settings], ["cp", take, cpout], n, before=clean)
        clean()
        row("embed_all 1 GiB / cp", r, 1.15)
        row("embed_all peak memory", [peak], 64, " MiB")

    if only & {"waveform", "waveform-disk"}:
        big = os.path.join(work, "take3_9g.wav")
        if not os.path.exists(big):
            wav(big, 3994)
        for path, label in ((take, "1 GiB"), (big, "3.9 GiB")):
            a = [invoke, "get_waveform", json.dumps({"wavPath": path})]
            b = ["sh", "-c", 'exec cat "$0" > /dev/null', path]
            if "waveform" in only:
                run(b)
                r, _, _, _ = paired(a, b, n)
                row(f"get_waveform {label} cached / cat", r, 1.2)
            if "waveform-disk" in only and os.access("/proc/sys/vm/drop_caches", os.W_OK):
                r, _, _, _ = paired(a, b, max(3, n // 2), before=drop_caches)
                row(f"get_waveform {label} from disk / cat", r, 1.1)

    if "scan" in only:
        for count, target in ((10000, 1.5), (50000, 2.0)):
            folder, csv = tree(work, count) if not os.path.exists(os.path.join(work, f"tree{count}.csv")) else \
                (os.path.join(work, f"tree{count}"), os.path.join(work, f"tree{count}.csv"))
            find = ["find", folder]
            r, _, _, peak = paired([invoke, "scan_and_match", json.dumps({"csvPath": csv, "wavFolder": folder})],
                                   find, n)
            row(f"scan_and_match {count} with CSV / find", r, target)
            if count == 50000:
                row(f"scan_and_match {count} peak memory", [peak], 32, " MiB")
            r, _, _, _ = paired([invoke, "scan_and_match", json.dumps({"csvPath": "__cloud__", "wavFolder": folder})],
                                find, n)
            row(f"scan_and_match {count} __cloud__ / find", r, 1.5)

    if "organize" in only:
        src = os.path.join(work, "organize-src")
        if not os.path.exists(os.path.join(src, "LONG_TAKE.wav")):
            organize_tree(src, 1024, 1000)
        lib, cpdst = os.path.join(work, "organize-lib"), os.path.join(work, "organize-cp")
        settings = json.dumps({"settings": {"source_dir": src, "library_root": lib}})

        def clean():
            shutil.rmtree(lib, ignore_errors=True)
            shutil.rmtree(cpdst, ignore_errors=True)
            os.makedirs(lib)
            subprocess.run(["sync"])
        # Every copy, its folder and the history are flushed before a file counts as copied;
        # `cp -r` is flushed by the `sync` after it, so both end with the bytes on disk.
        r, _, _, peak = paired([invoke, "execute_organize", settings],
                               ["sh", "-c", 'cp -r "$0" "$1" && sync', src, cpdst], n, before=clean)
        clean()
        row("execute_organize 1 GiB + 1000 takes / cp -r + sync", r, 1.2)
        row("execute_organize peak memory", [peak], 64, " MiB")

    if "history" in only:
        src, lib, hist, pristine = history_library(work, invoke, 206_000_000)
        size_mb, size_mib = os.path.getsize(pristine) / 1e6, os.path.getsize(pristine) / (1 << 20)
        pyload = [sys.executable, "-c", "import json,sys; json.load(open(sys.argv[1], encoding='utf-8'))", pristine]

        def restore():
            # The history as generated (a link: the organizer renames its new file over it),
            # and the run's copies gone, so that every run does the same.
            for name in os.listdir(lib):
                p = os.path.join(lib, name)
                shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
            os.link(pristine, hist)
        restore()
        r, _, _, peak = paired([invoke, "get_import_history", json.dumps({"libraryRoot": lib})], pyload, n, before=restore)
        row(f"get_import_history {size_mb:.0f} MB history / python json.load", r, 1.0)
        row("get_import_history peak memory / history size", [peak / size_mib], 3.0)
        settings = json.dumps({"settings": {"source_dir": src, "library_root": lib}})
        r, _, _, peak = paired([invoke, "execute_organize", settings], pyload, n, before=restore)
        row(f"execute_organize into a {size_mb:.0f} MB history / python json.load", r, 1.0)
        row("execute_organize peak memory / history size", [peak / size_mib], 3.0)
        # The old records are written back as they were: the new file is the old one with the
        # run's record after the last.
        with open(pristine, "rb") as f:
            old = f.read()
        with open(hist, "rb") as f:
            new = f.read()
        kept = new.startswith(old[:-len(b"\n  ]\n}")] + b",\n    {") and new.endswith(b"\n    }\n  ]\n}")
        row("execute_organize: old records rewritten unchanged (0 = yes)", [0 if kept else 1], 0, "")
        restore()

    if "window" in only:
        figs = []
        for _ in range(args.window_runs):
            out = subprocess.run([sys.executable, os.path.join(HERE, "window_bench.py"), build,
                                  os.path.join(work, "window")], check=True, capture_output=True, text=True).stdout
            figs.append(json.loads(out.strip().splitlines()[-1]))
        col = lambda k: [f[k] for f in figs]  # noqa: E731
        row("window: WAV folder dropped -> match list drawn", col("list_s"), 2.0, " s")
        row("window: first click -> details and waveform", col("first_click_s"), 0.3, " s")
        row("window: later click", col("second_click_s"), 0.3, " s")
        row("window: click in the middle of the list", col("middle_click_s"), 0.3, " s")
        row("window: longest frame while scrolling to the end", col("scroll_frame_ms_max"), 50, " ms")
        row("window: runs whose end of the list hid its last row", [sum(not f["scroll_end_shows_last_row"] for f in figs)],
            0, "")
        row("window: Embed All -> summary / (1.5 x back end + 1 s)",
            [f["embed_s"] / (1.5 * f["backend_embed_s"] + 1) for f in figs], 1.0)
        row("window: web process peak memory", col("web_peak_mib"), 400, " MiB")
        row("bridge: 21 MB parse_csv answer / page's JSON.parse",
            [max(f["bridge_ms"], 0) / f["json_parse_ms"] for f in figs], 2.0)
        print(json.dumps(figs), file=sys.stderr)

    print(f"\n{'figure':58} {'min':>8} {'median':>8} {'max':>8}   target")
    for name, lo, med, hi, target, unit, verdict in rows:
        print(f"{name:58} {lo:8.3f} {med:8.3f} {hi:8.3f}   <= {target}{unit}  {verdict}")
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
