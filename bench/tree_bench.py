#!/usr/bin/env python3
"""Tree half of bench/compare.sh (--tree): times zq's archive commands on
whole folder trees against zip/unzip, 7-Zip and tar, checks every extraction
with diff -r, and writes a table and plots. Run it through compare.sh, which
installs the peers and names the zq binary in $ZQ.

Trees: "gen", generated and deterministic (thousands of small source-like
files in nested folders and a few large ones); "real", a copy of
/usr/include when present; "flat", folders of n one-byte files, for the cost
per added file as n grows and for an archive of 65,535 members."""

import argparse
import datetime
import json
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TIMEOUT_S = 1800
FIXED_TIME = 1_700_000_000  # every input file's mtime: the archives repeat


# ---------------------------------------------------------------- trees

WORDS = ("int char const static return if else for while struct unsigned void "
         "size_t uint32_t buffer count length value index result state table "
         "node next prev data file name path error flags mode offset begin end "
         "#include #define typedef enum switch case break default sizeof").split()


def source_text(rng, size):
    out, n = [], 0
    while n < size:
        indent = "    " * rng.randrange(4)
        line = indent + " ".join(rng.choice(WORDS) for _ in range(rng.randrange(2, 12)))
        line += rng.choice([";", " {", "", " }", ");", " = 0;"]) + "\n"
        out.append(line)
        n += len(line)
    return "".join(out)[:size]


def set_times(top):
    for d, dirs, files in os.walk(top):
        for f in files:
            os.utime(os.path.join(d, f), (FIXED_TIME, FIXED_TIME))


def make_gen_tree(top, files, large_mb):
    """files small files in 3 levels of folders, plus three large ones."""
    rng = random.Random(15)
    per_dir = 40
    dirs = max(1, files // per_dir)
    made = 0
    for i in range(dirs):
        d = os.path.join(top, f"mod{i // 16:02d}", f"sub{i % 16:02d}")
        if i % 3 == 0:
            d = os.path.join(d, "detail")
        os.makedirs(d, exist_ok=True)
        for j in range(per_dir):
            if made == files:
                break
            size = int(math.exp(rng.uniform(math.log(120), math.log(40000))))
            ext = rng.choice([".c", ".h", ".cpp", ".txt", ".py"])
            with open(os.path.join(d, f"file{j:03d}{ext}"), "w") as fh:
                fh.write(source_text(rng, size))
            made += 1
    big = os.path.join(top, "large")
    os.makedirs(big, exist_ok=True)
    for k in range(3):
        with open(os.path.join(big, f"big{k}.dat"), "wb") as fh:
            if k == 2:  # one that nothing shrinks
                fh.write(random.Random(k).randbytes(large_mb << 20))
            else:
                fh.write(source_text(random.Random(k), large_mb << 20).encode())
    set_times(top)


def make_real_tree(top, source):
    shutil.copytree(source, top, symlinks=False, ignore_dangling_symlinks=True)
    # Only what every tool stores alike: regular, non-hidden files; no empty folders.
    for d, dirs, files in os.walk(top, topdown=False):
        for f in files:
            p = os.path.join(d, f)
            if f.startswith(".") or os.path.islink(p) or not os.path.isfile(p):
                os.remove(p)
        for sub in dirs:
            p = os.path.join(d, sub)
            if sub.startswith("."):
                shutil.rmtree(p)
            elif not os.listdir(p):
                os.rmdir(p)
    set_times(top)


def make_flat(top, n):
    os.makedirs(top)
    for i in range(n):
        with open(os.path.join(top, f"f{i:05d}.txt"), "wb") as fh:
            fh.write(b"x")
    set_times(top)


def tree_stats(top):
    n = size = 0
    for d, _, files in os.walk(top):
        for f in files:
            n += 1
            size += os.path.getsize(os.path.join(d, f))
    return n, size


def first_member(top):
    """A file in a subfolder, by its path relative to top (sorted walk)."""
    for d, dirs, files in sorted(os.walk(top)):
        dirs.sort()
        if d != top and files:
            return os.path.relpath(os.path.join(d, sorted(files)[0]), top)
    return sorted(os.listdir(top))[0]


# ---------------------------------------------------------------- tools

class Peer:
    """How one tool does each operation; every command runs inside the tree
    (cwd) or inside the output folder; ARC is the archive path."""

    def __init__(self, key, name, ext, ops):
        self.key, self.name, self.ext, self.ops = key, name, ext, ops


def zq_peer(key, name, zq):
    return Peer(key, name, ".zq", {
        "a": [zq, "ar", "{arc}", "*.*"],
        "a21": [zq, "a21r", "{arc}", "*.*"],
        "a0": [zq, "a0r", "{arc}", "*.*"],
        "u": [zq, "ur", "{arc}", "*.*"],
        "l": [zq, "l", "{arc}", "*.*"],
        "t": [zq, "t", "{arc}", "*.*"],
        "x": [zq, "xy", "{arc}", "*.*"],
        "d": [zq, "d", "{arc}", "{member}"],
    })


def peers(zq, ref):
    out = []
    if ref:
        out.append(zq_peer("zqref", "zq before", ref))
    out.append(zq_peer("zq", "zq", zq))
    out += [
        Peer("zip", "zip -9", ".zip", {
            "a": ["zip", "-q", "-9", "-r", "{arc}", "."],
            "a0": ["zip", "-q", "-0", "-r", "{arc}", "."],
            "u": ["zip", "-q", "-u", "-r", "{arc}", "."],
            "l": ["unzip", "-l", "{arc}"],
            "t": ["unzip", "-t", "{arc}"],
            "x": ["unzip", "-q", "{arc}"],
            "d": ["zip", "-q", "-d", "{arc}", "{member}"],
        }),
        Peer("ppmd", "7zz PPMd o4", ".7z", {
            "a": ["7zz", "a", "-bso0", "-bsp0", "-m0=PPMd:o=4", "{arc}", "."],
            "u": ["7zz", "u", "-bso0", "-bsp0", "-m0=PPMd:o=4", "{arc}", "."],
            "l": ["7zz", "l", "{arc}"],
            "t": ["7zz", "t", "-bso0", "-bsp0", "{arc}"],
            "x": ["7zz", "x", "-bso0", "-bsp0", "{arc}"],
            "d": ["7zz", "d", "-bso0", "-bsp0", "{arc}", "{member}"],
        }),
        Peer("7z", "7zz default", ".7z", {
            "a": ["7zz", "a", "-bso0", "-bsp0", "{arc}", "."],
            "u": ["7zz", "u", "-bso0", "-bsp0", "{arc}", "."],
            "l": ["7zz", "l", "{arc}"],
            "t": ["7zz", "t", "-bso0", "-bsp0", "{arc}"],
            "x": ["7zz", "x", "-bso0", "-bsp0", "{arc}"],
            "d": ["7zz", "d", "-bso0", "-bsp0", "{arc}", "{member}"],
        }),
        Peer("tgz", "tar gzip", ".tgz", {
            "a": ["tar", "czf", "{arc}", "."],
            "l": ["tar", "tzf", "{arc}"],
            "x": ["tar", "xzf", "{arc}"],
        }),
        Peer("txz", "tar xz", ".txz", {
            "a": ["tar", "cJf", "{arc}", "."],
            "l": ["tar", "tJf", "{arc}"],
            "x": ["tar", "xJf", "{arc}"],
        }),
    ]
    return out


OPS = ["a", "a21", "a0", "u", "l", "t", "x", "d"]
OP_TEXT = {
    "a": "add tree", "a21": "add, try ASC+HSC", "a0": "add, store only",
    "u": "update, 1 changed", "l": "list", "t": "test", "x": "extract",
    "d": "delete 1 member",
}


def run(argv, cwd):
    t0 = time.perf_counter()
    p = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=TIMEOUT_S)
    dt = time.perf_counter() - t0
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)}: exit {p.returncode}: {p.stderr.decode()[-300:]}")
    return dt


def fill(argv, **kw):
    return [a.format(**kw) for a in argv]


def same_tree(a, b):
    p = subprocess.run(["diff", "-r", "-q", a, b], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return p.returncode == 0, p.stdout.decode()[:300]


def measure_tree(tree, peer, runs, work, results, log):
    """Times every operation peer has on tree; returns {op: [seconds]}."""
    times = {}
    member = first_member(tree)
    arc_main = os.path.join(work, "main" + peer.ext)

    def fresh(path):
        if os.path.exists(path):
            os.remove(path)

    def timed_add(op):
        arc = os.path.join(work, op + peer.ext)
        ts = []
        for _ in range(runs):
            fresh(arc)
            ts.append(run(fill(peer.ops[op], arc=arc), tree))
        times[op] = ts
        results.setdefault("sizes", {})[op] = os.path.getsize(arc)
        return arc

    for op in ("a0", "a21"):
        if op in peer.ops:
            os.remove(timed_add(op))
    timed_add("a")
    os.replace(os.path.join(work, "a" + peer.ext), arc_main)

    def on_copy(op, before=None, cwd=None):
        arc = os.path.join(work, "copy" + peer.ext)
        ts = []
        for _ in range(runs):
            shutil.copyfile(arc_main, arc)
            if before:
                before()
            ts.append(run(fill(peer.ops[op], arc=arc, member=member), cwd or tree))
        times[op] = ts
        os.remove(arc)

    if "u" in peer.ops:
        changed = os.path.join(tree, member)
        orig = open(changed, "rb").read()

        def touch():
            with open(changed, "wb") as fh:
                fh.write(orig + b"\n/* changed */\n")
            os.utime(changed, (FIXED_TIME + 3600, FIXED_TIME + 3600))
        try:
            on_copy("u", before=touch)
        finally:
            with open(changed, "wb") as fh:
                fh.write(orig)
            os.utime(changed, (FIXED_TIME, FIXED_TIME))
    for op in ("l", "t"):
        if op in peer.ops:
            times[op] = [run(fill(peer.ops[op], arc=arc_main), work) for _ in range(runs)]
    if "x" in peer.ops:
        ts = []
        for _ in range(runs):
            out = os.path.join(work, "out")
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            ts.append(run(fill(peer.ops["x"], arc=arc_main), out))
            ok, why = same_tree(tree, out)
            if not ok:
                raise RuntimeError(f"{peer.name}: extraction differs: {why}")
        shutil.rmtree(out)
        times["x"] = ts
    if "d" in peer.ops:
        on_copy("d", cwd=work)
    os.remove(arc_main)
    log(f"  {peer.name}: " + "  ".join(f"{op} {statistics.median(t):.3f}" for op, t in times.items()))
    return times


def measure_flat(zq_peers, counts, big, ref_max, runs, work, log):
    """One-byte files: zq a per file as n grows, zip -r beside it; the
    archive of big members: build, l, t, d one member, against zip/unzip
    and a plain copy of the archive."""
    rows = {}
    for n in sorted(set(counts + [big])):
        top = os.path.join(work, f"flat{n}")
        make_flat(top, n)
        row = rows.setdefault(str(n), {})
        tools = [p for p in zq_peers if p.key != "zqref" or n <= ref_max]
        for peer in tools:
            arc = os.path.join(work, "flat.zq")
            ts = []
            for _ in range(runs):
                if os.path.exists(arc):
                    os.remove(arc)
                ts.append(run([peer.ops["a"][0], "a", arc, "*.*"], top))
            row[peer.key + " a"] = ts
            if n == big:
                row[peer.key + " l"] = [run([peer.ops["a"][0], "l", arc, "*.*"], work) for _ in range(runs)]
                row[peer.key + " t"] = [run([peer.ops["a"][0], "t", arc, "*.*"], work) for _ in range(runs)]
                copy = os.path.join(work, "copy.zq")
                ds, cps, syncs = [], [], []
                for _ in range(runs):
                    shutil.copyfile(arc, copy)
                    ds.append(run([peer.ops["a"][0], "d", copy, f"f{n // 2:05d}.txt"], work))
                    os.remove(copy)
                    cps.append(run(["cp", arc, copy], work))  # a whole command, as the others
                    os.remove(copy)
                    # The copy made durable as d makes its result: cp, then
                    # an fsync of the copy (sync FILE), two commands.
                    syncs.append(run(["cp", arc, copy], work) + run(["sync", copy], work))
                    os.remove(copy)
                row[peer.key + " d"] = ds
                row["copy archive"] = cps
                row["copy archive, fsync"] = syncs
            os.remove(arc)
        zarc = os.path.join(work, "flat.zip")
        ts = []
        for _ in range(runs):
            if os.path.exists(zarc):
                os.remove(zarc)
            ts.append(run(["zip", "-q", "-r", zarc, "."], top))
        row["zip a"] = ts
        if n == big:
            row["unzip l"] = [run(["unzip", "-l", zarc], work) for _ in range(runs)]
            row["unzip t"] = [run(["unzip", "-t", zarc], work) for _ in range(runs)]
        os.remove(zarc)
        shutil.rmtree(top)
        log(f"  flat {n}: " + "  ".join(f"{k} {statistics.median(v):.3f}" for k, v in row.items()))
    return rows


# ---------------------------------------------------------------- report

def med(ts):
    return statistics.median(ts) if ts else None


def fmt(x):
    return "—" if x is None else (f"{x:.3f}" if x < 10 else f"{x:.1f}")


def ratio(a, b):
    return "—" if a is None or b is None or b == 0 else f"{a / b:.2f}"


def report(data):
    lines = [f"# Tree benchmark, {data['date']}", "",
             f"Wall time in seconds, median of {data['runs']} runs"
             + (f" ({data['ref_runs']} of 'zq before')" if data.get("ref_runs") else "")
             + f"; machine: {data['machine']}. Every extraction checked with diff -r.", ""]
    names = data["names"]
    for tree, t in data["trees"].items():
        lines += [f"## {tree}: {t['files']} files, {t['bytes'] / 1e6:.1f} MB", ""]
        keys = [k for k in t["tools"]]
        lines.append("| operation | " + " | ".join(names[k] for k in keys) + " |")
        lines.append("|---|" + "---:|" * len(keys))
        for op in OPS:
            cells = [fmt(med(t["tools"][k]["times"].get(op))) for k in keys]
            if any(c != "—" for c in cells):
                lines.append(f"| {op}: {OP_TEXT[op]} | " + " | ".join(cells) + " |")
        sizes = [t["tools"][k].get("sizes", {}).get("a") for k in keys]
        lines.append("| archive bytes (a) | " + " | ".join("—" if s is None else str(s) for s in sizes) + " |")
        lines.append("")
        def medians(key):
            return {op: med(t["tools"].get(key, {}).get("times", {}).get(op)) for op in OPS}
        z, zp = medians("zq"), medians("zip")
        lines.append(f"Targets: zq a0r / zip -0 -r = {ratio(z['a0'], zp['a0'])} (at most 1); "
                     f"zq u / zip -u = {ratio(z['u'], zp['u'])} (at most 2).")
        if "zqref" in t["tools"] and "zq" in t["tools"]:
            zr = {op: med(t["tools"]["zqref"]["times"].get(op)) for op in OPS}
            lines.append("Before / after: " + ", ".join(
                f"{op} {ratio(zr[op], z[op])}x" for op in OPS if zr[op] and z[op]) + ".")
        lines.append("")
    if data.get("flat"):
        flat = data["flat"]
        lines += ["## flat folders of one-byte files: `zq a arc *.*`", ""]
        cols = ["zqref a", "zq a", "zip a"]
        lines.append("| files | " + " | ".join(f"{c} s" for c in cols) + " | zq ms/file | zip ms/file |")
        lines.append("|---:|" + "---:|" * (len(cols) + 2))
        per = {}
        for n, row in sorted(flat.items(), key=lambda kv: int(kv[0])):
            z, zp = med(row.get("zq a")), med(row.get("zip a"))
            per[int(n)] = z / int(n) if z else None
            ms = "—" if z is None else f"{1000 * z / int(n):.3f}"
            lines.append(f"| {n} | " + " | ".join(fmt(med(row.get(c))) for c in cols) +
                         f" | {ms} | {1000 * zp / int(n):.3f} |")
        ns = [n for n in per if per[n] and n >= 1000]
        if ns:
            lo, hi = min(ns), max(ns)
            lines.append("")
            lines.append(f"Target: time per added file at {hi} over {lo} files = "
                         f"{per[hi] / per[lo]:.2f} (at most 1.5).")
        big = str(data["flat_big"])
        row = flat.get(big)
        if row:
            lines += ["", f"Archive of {big} one-byte members: "
                      f"build zq/zip = {ratio(med(row.get('zq a')), med(row.get('zip a')))} (at most 2); "
                      f"l zq/unzip = {ratio(med(row.get('zq l')), med(row.get('unzip l')))} (at most 2); "
                      f"t zq/unzip = {ratio(med(row.get('zq t')), med(row.get('unzip t')))} (at most 2); "
                      f"d of one member / cp of the archive = "
                      f"{ratio(med(row.get('zq d')), med(row.get('copy archive')))} (at most 1); "
                      f"d / (cp + fsync of the copy) = "
                      f"{ratio(med(row.get('zq d')), med(row.get('copy archive, fsync')))}.",
                      "", "| d of one member | cp of the archive | cp, then sync of the copy |", "|---:|---:|---:|",
                      f"| {fmt(med(row.get('zq d')))} | {fmt(med(row.get('copy archive')))} | "
                      f"{fmt(med(row.get('copy archive, fsync')))} |"]
        lines.append("")
    return "\n".join(lines)


def plot(data, out_dir, work):
    if not shutil.which("gnuplot"):
        return
    names = data["names"]
    for tree, t in data["trees"].items():
        keys = list(t["tools"])
        dat = os.path.join(work, f"{tree}.dat")
        with open(dat, "w") as fh:
            fh.write("op " + " ".join(f'"{names[k]}"' for k in keys) + "\n")
            for op in OPS:
                vals = [med(t["tools"][k]["times"].get(op)) for k in keys]
                if any(vals):
                    fh.write(op + " " + " ".join("?" if v is None else f"{v:.4f}" for v in vals) + "\n")
        script = f"""
set terminal pngcairo size 1100,600
set output '{os.path.join(out_dir, 'tree_' + tree + '.png')}'
set title '{tree}: {t["files"]} files, {t["bytes"] / 1e6:.1f} MB (wall seconds, log scale)'
set style data histograms
set style histogram clustered gap 1
set style fill solid border -1
set logscale y
set key outside right
set datafile missing '?'
plot for [i=2:{len(keys) + 1}] '{dat}' using i:xtic(1) title columnhead(i)
"""
        subprocess.run(["gnuplot"], input=script.encode(), check=False)
    if data.get("flat"):
        dat = os.path.join(work, "flat.dat")
        with open(dat, "w") as fh:
            for n, row in sorted(data["flat"].items(), key=lambda kv: int(kv[0])):
                vals = [med(row.get(c)) for c in ("zqref a", "zq a", "zip a")]
                fh.write(n + " " + " ".join("?" if v is None else f"{1000 * v / int(n):.5f}" for v in vals) + "\n")
        script = f"""
set terminal pngcairo size 900,550
set output '{os.path.join(out_dir, 'tree_flat.png')}'
set title 'one-byte files: milliseconds per added file'
set logscale xy
set xlabel 'files'
set datafile missing '?'
plot '{dat}' using 1:2 with linespoints title 'zq before', '' using 1:3 with linespoints title 'zq', \
     '' using 1:4 with linespoints title 'zip -r'
"""
        subprocess.run(["gnuplot"], input=script.encode(), check=False)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--root", required=True)
    ap.add_argument("-r", "--runs", type=int, default=int(os.environ.get("RUNS", 3)))
    ap.add_argument("-o", "--out")
    ap.add_argument("--ref", help="an earlier zq binary, timed in the same run as 'zq before'")
    ap.add_argument("--ref-runs", type=int, help="runs of the earlier binary (default: as -r)")
    ap.add_argument("--ref-max", type=int, default=8000,
                    help="largest flat folder the earlier binary is given (default 8000)")
    ap.add_argument("--trees", default="gen,real,flat", help="subset of gen,real,flat")
    ap.add_argument("--gen-files", type=int, default=4000)
    ap.add_argument("--large-mb", type=int, default=4)
    ap.add_argument("--flat", default="1000,4000,16000,64000")
    ap.add_argument("--flat-big", type=int, default=65535)
    ap.add_argument("--tools", help="comma-separated subset of zqref,zq,zip,ppmd,7z,tgz,txz")
    a = ap.parse_args()
    zq = os.path.abspath(os.environ.get("ZQ", os.path.join(a.root, "build", "zq")))
    out_dir = os.path.abspath(a.out or os.path.join(a.root, "bench", "results"))
    os.makedirs(out_dir, exist_ok=True)
    trees = a.trees.split(",")
    tools = peers(zq, os.path.abspath(a.ref) if a.ref else None)
    if a.tools:
        keep = a.tools.split(",")
        tools = [p for p in tools if p.key in keep]

    def log(s):
        print(s, file=sys.stderr, flush=True)

    data = {"date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
            "runs": a.runs, "machine": f"{os.cpu_count()} cpus", "trees": {},
            "names": {p.key: p.name for p in tools}, "flat_big": a.flat_big, "ref_runs": a.ref_runs}
    with tempfile.TemporaryDirectory(prefix="zq-tree-") as work:
        sources = {}
        if "gen" in trees:
            top = os.path.join(work, "gen")
            make_gen_tree(top, a.gen_files, a.large_mb)
            sources["gen"] = top
        if "real" in trees and os.path.isdir("/usr/include"):
            top = os.path.join(work, "real")
            make_real_tree(top, "/usr/include")
            sources["real"] = top
        for tree, top in sources.items():
            n, size = tree_stats(top)
            log(f"{tree}: {n} files, {size / 1e6:.1f} MB")
            entry = data["trees"][tree] = {"files": n, "bytes": size, "tools": {}}
            for peer in tools:
                res = {}
                pw = os.path.join(work, "w-" + peer.key)
                os.makedirs(pw)
                runs = a.ref_runs if peer.key == "zqref" and a.ref_runs else a.runs
                try:
                    res["times"] = measure_tree(top, peer, runs, pw, res, log)
                except (RuntimeError, subprocess.TimeoutExpired) as e:
                    log(f"  {peer.name}: FAILED {e}")
                    res = {"times": {}, "failed": str(e)}
                shutil.rmtree(pw)
                entry["tools"][peer.key] = res
        if "flat" in trees:
            zqs = [p for p in tools if p.key in ("zq", "zqref")]
            data["flat"] = measure_flat(zqs, [int(x) for x in a.flat.split(",")], a.flat_big,
                                        a.ref_max, a.runs, work, log)
        with open(os.path.join(out_dir, "tree.json"), "w") as fh:
            json.dump(data, fh, indent=1)
        text = report(data)
        print(text)
        with open(os.path.join(out_dir, "tree.md"), "w") as fh:
            fh.write(text + "\n")
        plot(data, out_dir, work)


if __name__ == "__main__":
    main()
