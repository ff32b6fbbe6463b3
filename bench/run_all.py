#!/usr/bin/env python3
"""Every benchmark of bench/ side by side with its baseline, one table of figures.

Each engine figure is timed as whole processes in turn, A B A B ..., after one warm-up pair;
the ratio A/B is taken pair by pair, and the table gives its minimum, median and maximum
beside the target and the verdict on the median ("meets" or "misses"), then the load average
at start and at end. Peak memory is each process's own, from one more run under /usr/bin/time
(the rusage of a child started from this script would count the script's own memory). The window figures come
from bench/window_bench.py, run several times on one generated session.

Usage: bench/run_all.py [--build DIR] [--runs N] [--window-runs N] [--only NAME,...] [--work DIR]
                        [--organize-count N]
Names: riff, zip, embed, waveform, waveform-disk, scan, organize, organize-scale, history, window. Run on an
idle machine, as root for the from-disk figures (the page cache is dropped before each of those runs).
"""
import argparse
import json
import math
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


def build_type(build):
    """CMAKE_BUILD_TYPE of a build folder; none given is the default build (CMakeLists.txt picks
    RelWithDebInfo then)."""
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("CMAKE_BUILD_TYPE:"):
                    return line.split("=", 1)[1].strip() or "default"
    except OSError:
        pass
    return "unknown"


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
    """One figure of the table: its values' minimum, median and maximum, its target (an upper
    bound, or None for a figure shown beside the others) and the verdict on the median. A figure
    that could not be taken is given as inf."""
    lo, med, hi = min(values), statistics.median(values), max(values)
    verdict = "shown" if target is None else "meets" if med <= target else "misses"
    rows.append((name, lo, med, hi, target, unit, verdict))
    print(f"  {name}: {med:.3f} (min {lo:.3f}, max {hi:.3f}) target <= {target}{unit}  {verdict}", file=sys.stderr)


def load_average():
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def print_table(load_at_start):
    print(f"\n{'figure':64} {'min':>8} {'median':>8} {'max':>8}  {'target':14} verdict")
    for name, lo, med, hi, target, unit, verdict in rows:
        goal = "-" if target is None else f"<= {target}{unit}"
        print(f"{name:64} {lo:8.3f} {med:8.3f} {hi:8.3f}  {goal:14} {verdict}")
    print(f"load average (1, 5, 15 min): {load_at_start} at start, {load_average()} at end")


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


def small_wav(path, data):
    """A 48 kHz mono 16-bit take of `data` bytes of noise, for trees of many files."""
    fmt = struct.pack("<HHIIHH", 1, 1, 48000, 96000, 2, 16)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + data) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", data) + os.urandom(data))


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


def organize_scale_tree(src, nfiles, audio=4096):
    """A card's worth of small takes for the organizer at library scale: `nfiles` WAVs in folders
    of 500, each a header (fmt, bext, and the category chunks a recorder or an earlier embed
    writes) and `audio` bytes of sound. Per six takes: an iXML UCS category, an iXML CatID (after
    the audio), an INFO genre behind an iXML without UCS elements, an INFO keyword, a UCS name
    only, nothing at all. Categories are drawn from the UCS table."""
    with open(os.path.join(HERE, "..", "data", "ucs", "catids.csv")) as f:
        table = [line.rstrip("\n").split(",") for line in f.readlines()[1:]]

    def chunk(cid, body):
        return cid + struct.pack("<I", len(body)) + body + b"\0" * (len(body) % 2)

    def ixml(inner):
        return chunk(b"iXML", ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><IXML_VERSION>2.10</IXML_VERSION>"
                               "<PROJECT>Field</PROJECT><SCENE>12</SCENE><TAKE>3</TAKE><TAPE>D01</TAPE>"
                               "<SPEED><MASTER_SPEED>25/1</MASTER_SPEED><TIMECODE_RATE>25/1</TIMECODE_RATE>"
                               "<FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE><AUDIO_BIT_DEPTH>24</AUDIO_BIT_DEPTH></SPEED>"
                               "<TRACK_LIST><TRACK_COUNT>2</TRACK_COUNT><TRACK><CHANNEL_INDEX>1</CHANNEL_INDEX>"
                               "<NAME>L</NAME></TRACK><TRACK><CHANNEL_INDEX>2</CHANNEL_INDEX><NAME>R</NAME></TRACK>"
                               f"</TRACK_LIST><USER>{inner}</USER></BWFXML>").encode())

    def info(**tags):
        body = b"INFO" + b"".join(chunk(k.encode(), v.encode() + b"\0") for k, v in tags.items())
        return chunk(b"LIST", body)

    fmt = chunk(b"fmt ", struct.pack("<HHIIHH", 1, 2, 48000, 48000 * 6, 6, 24))
    bext = chunk(b"bext", b"Field take".ljust(256, b"\0") + b"Recorder".ljust(346, b"\0"))
    data = chunk(b"data", os.urandom(audio // 6 * 6))
    for i in range(nfiles):
        d = os.path.join(src, f"card{i // 5000:02d}", f"day{i // 500 % 10:02d}")
        if i % 500 == 0:
            os.makedirs(d, exist_ok=True)
        cat_id, cat, sub = table[(i * 7919) % len(table)]
        kind = i % 6
        name = f"T{i:06d}.wav"
        if kind == 0:
            head, tail = [fmt, bext, ixml(f"<UCS_CATEGORY>{cat}</UCS_CATEGORY><UCS_SUBCATEGORY>{sub}</UCS_SUBCATEGORY>")], []
        elif kind == 1:
            head, tail = [fmt, bext], [ixml(f"<UCS_CATID>{cat_id}</UCS_CATID>")]
        elif kind == 2:
            head, tail = [fmt, bext, ixml("<NOTE>wind</NOTE>"), info(INAM="Take", IGNR=f"{cat} - {sub}")], []
        elif kind == 3:
            head, tail = [fmt, bext, info(IKEY=cat_id, ICMT="field")], []
        elif kind == 4:
            head, tail, name = [fmt, bext], [], f"{cat_id}_Take {i:06d}_JD_Field.wav"
        else:
            head, tail = [fmt, bext], []
        body = b"WAVE" + b"".join(head) + data + b"".join(tail)
        with open(os.path.join(d, name), "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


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


def history_restorer(lib, hist, pristine):
    """What puts the history back as generated (a link: the organizer renames its new file over
    it), the run's copies gone, so that every run does the same."""
    def restore():
        for name in os.listdir(lib):
            p = os.path.join(lib, name)
            shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)
        os.link(pristine, hist)
    return restore


def tree(root, n):
    """`n` takes in 100 day folders, each a WAV header and 4 KiB of audio, with a CSV row each."""
    header = "filename,category,subcategory,catid,fxname,recordist,markers,photo\n"
    lines = []
    for i in range(n):
        d = os.path.join(root, f"tree{n}", f"day{i % 100:03d}")
        os.makedirs(d, exist_ok=True)
        name = f"T{i:05d}.wav"
        small_wav(os.path.join(d, name), 4096)
        lines.append(f"{name},AMBIENCE,FOREST,AMBForst,Take {i},JD,A@00:00:01:00;B@00:00:02:00,\n")
    with open(os.path.join(root, f"tree{n}.csv"), "w") as f:
        f.write(header + "".join(lines))
    return os.path.join(root, f"tree{n}"), os.path.join(root, f"tree{n}.csv")


def organize_scale(build, invoke, work, count, n):
    """The organizer at library scale: planning `count` small takes (one thread, as the scan's
    walker with -t 1 reads them) into an empty library, then a second run of execute_organize
    once every take is in the library (all duplicates) against the plan of that same state. The
    history of the first run is put back before each second run, so that every one reads and
    writes the same history."""
    src = os.path.join(work, f"organize-scale-{count}")
    if not os.path.exists(os.path.join(work, f"organize-scale-{count}.done")):
        shutil.rmtree(src, ignore_errors=True)
        organize_scale_tree(src, count)
        open(os.path.join(work, f"organize-scale-{count}.done"), "w").close()
    lib = os.path.join(work, f"organize-scale-lib-{count}")
    shutil.rmtree(lib, ignore_errors=True)
    os.makedirs(lib)
    settings = json.dumps({"settings": {"source_dir": src, "library_root": lib}})
    plan = [invoke, "plan_organize", settings]
    walker = [os.path.join(build, "bench", "walker"), "-t", "1", src]
    r, _, _, peak = paired(plan, walker, n)
    row(f"plan_organize {count} takes / walker -t 1", r, 2.0)
    row(f"plan_organize {count} takes peak memory", [peak], 64, " MiB")

    run([invoke, "execute_organize", settings])
    history = os.path.join(lib, ".velquora_imports.json")
    first = history + ".first"
    shutil.copyfile(history, first)
    execute = [invoke, "execute_organize", settings]
    r, _, _, peak = paired(execute, plan, n, before=lambda: shutil.copyfile(first, history))
    row(f"execute_organize {count} duplicates / plan_organize", r, 2.0)
    print(f"  execute_organize {count} duplicates peak memory: {peak:.1f} MiB "
          f"(reads a history of {os.path.getsize(first) >> 20} MiB and writes it with one more run)", file=sys.stderr)
    shutil.rmtree(lib, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--window-runs", type=int, default=5)
    ap.add_argument("--only", default="riff,zip,embed,waveform,waveform-disk,scan,organize,history,window")
    ap.add_argument("--work", default=None, help="scratch folder (default: a new one under $TMPDIR)")
    ap.add_argument("--organize-count", type=int, default=100000, help="takes in the organize-scale tree")
    args = ap.parse_args()
    only = set(args.only.split(","))
    build = os.path.abspath(args.build)
    invoke = os.path.join(build, "invoke")
    work = args.work or tempfile.mkdtemp(prefix="vv-bench-")
    os.makedirs(work, exist_ok=True)
    n = args.runs
    load_at_start = load_average()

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
        r, embed_t, _, peak = paired([invoke, "embed_all", settings], ["cp", take, cpout], n, before=clean)
        clean()
        row(f"embed_all 1 GiB / cp ({build_type(build)} build)", r, 1.12)
        row("embed_all peak memory", [peak], 16, " MiB")
        # The share of invoke's own start-up, which the window pays once and not per command.
        _, start_t, true_t, _ = paired([invoke, "is_directory", json.dumps({"path": work})], ["true"], n)
        start = statistics.median(start_t) - statistics.median(true_t)
        print(f"  embed_all: invoke's start-up is {start * 1000:.1f} ms over /bin/true, "
              f"{100 * start / statistics.median(embed_t):.1f} % of embed_all's time", file=sys.stderr)

    if only & {"waveform", "waveform-disk"}:
        big = os.path.join(work, "take3_9g.wav")
        if not os.path.exists(big):
            wav(big, 3994)
        may_drop = os.access("/proc/sys/vm/drop_caches", os.W_OK)
        for path, label in ((take, "1 GiB"), (big, "3.9 GiB")):
            a = [invoke, "get_waveform", json.dumps({"wavPath": path})]
            b = ["sh", "-c", 'exec cat "$0" > /dev/null', path]
            if "waveform" in only:
                run(b)
                r, _, _, _ = paired(a, b, n)
                row(f"get_waveform {label} cached / cat", r, 1.2)
            if "waveform-disk" not in only:
                continue
            if may_drop:
                # The page cache is dropped before each run of either side.
                r, _, _, _ = paired(a, b, n, before=drop_caches)
                row(f"get_waveform {label} from disk / cat", r, 1.1)
                # The same with both programs read back in after the drop: the window asks a
                # running process for the waveform, so only the take comes from disk.
                def drop_then_warm():
                    drop_caches()
                    run([invoke, "is_directory", json.dumps({"path": work})])
                    run(["sh", "-c", "exec cat /dev/null > /dev/null"])
                r, _, _, _ = paired(a, b, n, before=drop_then_warm)
                row(f"get_waveform {label} from disk, programs in memory / cat", r, 1.1)
            else:
                print(f"  get_waveform {label} from disk: not measured, only root may drop the page cache",
                      file=sys.stderr)
                row(f"get_waveform {label} from disk / cat (not measured: not root)", [float("inf")], 1.1)

    if "scan" in only:
        # Whole processes, start-up included, against what any scan must do (bench/walker: the
        # tree listed, each take opened and its head read, on 4 threads) and against `find`.
        walker = os.path.join(build, "bench", "walker")
        scan_threads = min(max(len(os.sched_getaffinity(0)), 4), 8)  # as the scan picks them
        print(f"  load average before scan: {os.getloadavg()}", file=sys.stderr)
        r, ta, tb, _ = paired([invoke, "is_directory", json.dumps({"path": work})], ["/bin/true"], max(n, 9))
        row("invoke start-up (is_directory) / /bin/true", r, None)
        row("invoke start-up (is_directory)", [t * 1000 for t in ta], None, " ms")
        row("/bin/true", [t * 1000 for t in tb], None, " ms")
        for count in (10000, 50000):
            folder, csv = tree(work, count) if not os.path.exists(os.path.join(work, f"tree{count}.csv")) else \
                (os.path.join(work, f"tree{count}"), os.path.join(work, f"tree{count}.csv"))
            for label, csv_path in (("with CSV", csv), ("__cloud__", "__cloud__")):
                scan = [invoke, "scan_and_match", json.dumps({"csvPath": csv_path, "wavFolder": folder})]
                r, _, _, peak = paired(scan, [walker, folder], n)
                row(f"scan_and_match {count} {label} / walker (4 threads)", r, 1.3)
                row(f"scan_and_match {count} {label} peak memory", [peak], 32, " MiB")
                if scan_threads > 4:
                    r, _, _, _ = paired(scan, [walker, "-t", str(scan_threads), folder], n)
                    row(f"scan_and_match {count} {label} / walker ({scan_threads} threads, as the scan's)", r, None)
                r, _, _, _ = paired(scan, ["find", folder], n)
                row(f"scan_and_match {count} {label} / find", r, None)
        print(f"  load average after scan: {os.getloadavg()}", file=sys.stderr)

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

    if "organize-scale" in only:
        organize_scale(build, invoke, work, args.organize_count, n)

    if "history" in only:
        def history_read(size, ratio_bound, peak_bound):
            """get_import_history of a history of `size` bytes against Python's json.load of it."""
            src, lib, hist, pristine = history_library(work, invoke, size)
            size_mib = os.path.getsize(pristine) / (1 << 20)
            pyload = [sys.executable, "-c", "import json,sys; json.load(open(sys.argv[1], encoding='utf-8'))", pristine]
            restore = history_restorer(lib, hist, pristine)
            restore()
            r, _, _, peak = paired([invoke, "get_import_history", json.dumps({"libraryRoot": lib})], pyload, n,
                                   before=restore)
            label = f"{os.path.getsize(pristine) / 1e6:.0f} MB"
            row(f"get_import_history {label} history / python json.load", r, ratio_bound)
            row(f"get_import_history {label} peak memory / history size", [peak / size_mib], peak_bound)
            return src, lib, hist, pristine, pyload, restore, size_mib

        # 50 MB: the reader's bound (the library's parser, side by side with Python's).
        history_read(50_000_000, 1.5, 2.0)
        src, lib, hist, pristine, pyload, restore, size_mib = history_read(206_000_000, 1.0, 3.0)
        size_mb = os.path.getsize(pristine) / 1e6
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
        # A figure a run could not take (the scroll never reached the end) counts as inf: it misses.
        col = lambda k: [math.inf if f[k] is None else f[k] for f in figs]  # noqa: E731
        row("window: WAV folder dropped -> match list drawn", col("list_s"), 2.0, " s")
        row("window: first click -> details and waveform", col("first_click_s"), 0.3, " s")
        row("window: later click", col("second_click_s"), 0.3, " s")
        row("window: click in the middle of the list", col("middle_click_s"), 0.3, " s")
        row("window: longest frame of a scroll that reached the end", col("scroll_frame_ms_max"), 50, " ms")
        row("window: runs whose end of the list hid its last row", [sum(not f["scroll_end_shows_last_row"] for f in figs)],
            0, "")
        row("window: Embed All -> summary / (1.5 x back end + 1 s)",
            [f["embed_s"] / (1.5 * f["backend_embed_s"] + 1) for f in figs], 1.0)
        row("window: web process peak memory", col("web_peak_mib"), 400, " MiB")
        # The page's own time around the awaited call, held to what the command takes as a whole
        # process plus twice the page's JSON.parse of the answer (the bridge's own allowance):
        # in ms against the median bound, and run by run as a ratio to that run's bound.
        bounds = [f["backend_parse_csv_ms"] + 2 * f["json_parse_ms"] for f in figs]
        row("bridge: 21 MB parse_csv answer awaited in the page", col("bridge_call_ms"),
            round(statistics.median(bounds)), " ms")
        row("bridge: that call / (back end + 2 x page's JSON.parse)",
            [f["bridge_call_ms"] / b for f, b in zip(figs, bounds)], 1.0)
        print(json.dumps(figs), file=sys.stderr)

    print_table(load_at_start)
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
