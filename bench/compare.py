#!/usr/bin/env python3
"""Measurement half of bench/compare.sh: times zq's ASC and HSC filters and the
peer packers on corpus files, verifies every round trip, and writes the tables,
the target ratios and the gnuplot plots. Run it through compare.sh, which
installs the tools it needs and names the zq binary in $ZQ."""

import argparse
import dataclasses
import datetime
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

PACKED = "{packed}"  # stands for the packed file in a command that names it


@dataclass
class Tool:
    key: str          # short name for -t
    name: str         # name in the tables and plots
    pack: list        # command reading stdin, writing stdout (or PACKED)
    unpack: list      # command reading stdin (or PACKED), writing stdout
    is_zq: bool = False
    names_packed: bool = False  # pack writes PACKED itself, unpack reads it


def make_tools(zq):
    return [
        Tool("asc", "zq ASC", [zq, "+"], [zq, "-"], is_zq=True),
        Tool("hsc", "zq HSC", [zq, "+2"], [zq, "-2"], is_zq=True),
        Tool("gzip", "gzip -9", ["gzip", "-9", "-n", "-c"], ["gzip", "-d", "-c"]),
        Tool("bzip2", "bzip2 -9", ["bzip2", "-9", "-c"], ["bzip2", "-d", "-c"]),
        Tool("xz", "xz -9e", ["xz", "-9e", "-T1", "-c"], ["xz", "-d", "-T1", "-c"]),
        Tool("zstd", "zstd -19", ["zstd", "-19", "-q", "-c"], ["zstd", "-d", "-q", "-c"]),
        Tool("ppmd", "7z PPMd o4",
             ["7zz", "a", "-bso0", "-bsp0", "-m0=PPMd:o=4", "-si", PACKED],
             ["7zz", "e", "-so", "-bsp0", PACKED], names_packed=True),
    ]


@dataclass
class Result:
    """One tool on one file: medians come from the lists of all runs."""
    size: int
    packed: int = 0
    pack_s: list = field(default_factory=list)
    unpack_s: list = field(default_factory=list)
    pack_kib: list = field(default_factory=list)
    unpack_kib: list = field(default_factory=list)
    failed: str = ""
    sha256: str = ""  # of the packed output (7-Zip's holds a time stamp)

    def pack_time(self):
        return statistics.median(self.pack_s)

    def unpack_time(self):
        return statistics.median(self.unpack_s)

    def pack_peak(self):
        return max(self.pack_kib)

    def unpack_peak(self):
        return max(self.unpack_kib)


class Failure(Exception):
    pass


TIMEOUT_S = 600  # one command; a hung zq is marked failed, not waited for


def timed(argv, stdin_path, stdout_path, work):
    """Runs argv under /usr/bin/time; returns (wall seconds, peak KiB)."""
    mem_file = os.path.join(work, "mem")
    cmd = ["/usr/bin/time", "-f", "%M", "-o", mem_file] + argv
    shown = f"{os.path.basename(argv[0])} {argv[1]}"
    with open(stdin_path, "rb") as fin, open(stdout_path, "wb") as fout:
        start = time.perf_counter()
        # Own process group, so that a timeout ends the command with its timer.
        proc = subprocess.Popen(cmd, stdin=fin, stdout=fout, stderr=subprocess.PIPE,
                                start_new_session=True)
        try:
            _, err = proc.communicate(timeout=TIMEOUT_S)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, 9)
            proc.communicate()
            raise Failure(f"{shown} took more than {TIMEOUT_S} s")
        wall = time.perf_counter() - start
    if proc.returncode != 0:
        text = err.decode(errors="replace").strip().splitlines()
        raise Failure(f"{shown} exited with {proc.returncode}"
                      + (f": {text[0]}" if text else ""))
    with open(mem_file) as f:
        peak = int(f.read().split()[-1])
    return wall, peak


def measure_once(tool, path, result, work):
    """One pack and unpack of a file, the round trip checked by cmp."""
    # 7-Zip adds .7z to an archive name without it.
    packed = os.path.join(work, "packed.7z" if tool.names_packed else "packed")
    unpacked = os.path.join(work, "unpacked")
    fill = lambda argv: [packed if a == PACKED else a for a in argv]
    try:
        if tool.is_zq and not os.access(tool.pack[0], os.X_OK):
            raise Failure(f"no zq binary at {tool.pack[0]}")
        for name in (packed, unpacked):
            if os.path.exists(name):
                os.remove(name)
        pack_out = os.devnull if tool.names_packed else packed
        wall, peak = timed(fill(tool.pack), path, pack_out, work)
        result.pack_s.append(wall)
        result.pack_kib.append(peak)
        result.packed = os.path.getsize(packed)
        with open(packed, "rb") as f:
            sha256 = hashlib.sha256(f.read()).hexdigest()
        if result.sha256 and sha256 != result.sha256 and not tool.names_packed:
            raise Failure("packed output differs from the first run's")
        result.sha256 = sha256
        unpack_in = os.devnull if tool.names_packed else packed
        wall, peak = timed(fill(tool.unpack), unpack_in, unpacked, work)
        result.unpack_s.append(wall)
        result.unpack_kib.append(peak)
        if subprocess.run(["cmp", "-s", path, unpacked]).returncode != 0:
            raise Failure("unpacked output differs from the original")
    except (Failure, OSError) as err:
        result.failed = str(err)


# ---------------------------------------------------------------- formatting

def mbs(size, seconds):
    return size / seconds / 1e6 if seconds > 0 else float("inf")


def fmt_speed(x):
    return f"{x:.3g}" if x < 100 else f"{x:.0f}"


def fmt_ratio(x):
    return f"{x:.2f}"


def table(header, rows, align):
    out = ["| " + " | ".join(header) + " |",
           "|" + "|".join("---:" if a == "r" else "---" for a in align) + "|"]
    out += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(out)


@dataclass
class Total:
    """A folder's sums of one tool's medians, over the files that did not fail."""
    size: int
    packed: int
    pack_s: float
    unpack_s: float
    pack_kib: int
    unpack_kib: int
    failed: int  # number of files that failed

    def pack_time(self):
        return self.pack_s

    def unpack_time(self):
        return self.unpack_s

    def pack_peak(self):
        return self.pack_kib

    def unpack_peak(self):
        return self.unpack_kib


def total_of(results):
    good = [r for r in results if not r.failed]
    return Total(
        size=sum(r.size for r in results),
        packed=sum(r.packed for r in good),
        pack_s=sum(r.pack_time() for r in good),
        unpack_s=sum(r.unpack_time() for r in good),
        pack_kib=max((r.pack_peak() for r in good), default=0),
        unpack_kib=max((r.unpack_peak() for r in good), default=0),
        failed=len(results) - len(good))


def measure_row(name, r):
    """Table cells for one Result or Total, the tool's name first."""
    if r.failed:
        why = r.failed if isinstance(r, Result) else f"{r.failed} file(s) failed"
        return [name, "FAILED", "", "", "", "", why]
    return [name, f"{r.packed:,}", f"{8 * r.packed / r.size:.3f}" if r.size else "-",
            fmt_speed(mbs(r.size, r.pack_time())), fmt_speed(mbs(r.size, r.unpack_time())),
            f"{r.pack_peak():,}", f"{r.unpack_peak():,}"]


MEASURE_HEADER = ["tool", "packed bytes", "bits/byte", "pack MB/s", "unpack MB/s",
                  "pack peak KiB", "unpack peak KiB"]
MEASURE_ALIGN = "lrrrrrr"

# Time targets, each met when time(tool a, direction a) / time(tool b, direction b)
# is at most 1: (label, tool a, direction a, tool b, direction b).
RATIO_TARGETS = [
    ("HSC pack / PPMd o4 pack", "hsc", "pack", "ppmd", "pack"),
    ("HSC unpack / PPMd o4 unpack", "hsc", "unpack", "ppmd", "unpack"),
    ("ASC unpack / xz -d", "asc", "unpack", "xz", "unpack"),
    ("ASC unpack / bzip2 -d", "asc", "unpack", "bzip2", "unpack"),
    ("ASC pack / bzip2 -9", "asc", "pack", "bzip2", "pack"),
]
MEMORY_LIMIT_KIB = 4096


def file_time(r, direction):
    return r.pack_time() if direction == "pack" else r.unpack_time()


def ratio_cells(results_of, target, files):
    """Per-file ratios of one target and the ratio of the folder's totals."""
    _, a, da, b, db = target
    per_file = []
    for f in files:
        ra, rb = results_of[a][f], results_of[b][f]
        if ra.failed or rb.failed:
            per_file.append(None)
        else:
            per_file.append(file_time(ra, da) / file_time(rb, db))
    if any(x is None for x in per_file):
        return per_file, None
    ta = sum(file_time(results_of[a][f], da) for f in files)
    tb = sum(file_time(results_of[b][f], db) for f in files)
    return per_file, ta / tb


def zq_peak(results_of, f, key):
    """Peak resident memory of one zq method on one file, both directions."""
    r = results_of[key][f]
    return None if r.failed else max(r.pack_peak(), r.unpack_peak())


def report(folders, results, tools, notes, before=None):
    keys = [t.key for t in tools]
    name_of = {t.key: t.name for t in tools}
    zq_keys = [t.key for t in tools if t.is_zq]
    targets = [t for t in RATIO_TARGETS if t[1] in keys and t[3] in keys]
    lines = ["# ZQ compared with peer packers", ""]
    lines += notes

    lines += ["## Totals per folder", ""]
    for folder, files in folders:
        size = sum(results[folder][keys[0]][f].size for f in files)
        lines += [f"### {os.path.basename(folder)} ({len(files)} files, {size:,} bytes)", ""]
        rows = [measure_row(name_of[k], total_of([results[folder][k][f] for f in files]))
                for k in keys]
        lines += [table(MEASURE_HEADER, rows, MEASURE_ALIGN), ""]

    targets_table = targets_section(folders, results, targets, zq_keys, name_of)
    lines += ["## Targets", "",
              "Ratio of wall times (median of the runs) on the same file in the same run; "
              "target: at most 1.00 (targets hold on large and calgary; canterbury is "
              "shown for information). \"totals\" is the ratio of the summed times of the "
              "folder, \"worst file\" the largest per-file ratio. On files of a few KB "
              "the times are mostly the start of the process.", "", targets_table, ""]
    if before:
        lines += before_after(folders, results, tools, targets, before)
    lines += ratios_section(folders, results, targets, zq_keys, name_of)
    lines += per_file_section(folders, results, keys, name_of)
    return "\n".join(lines), targets_table


def targets_section(folders, results, targets, zq_keys, name_of):
    """The table of every target on every folder: ratio of totals, worst file."""
    rows = []
    for folder, files in folders:
        fname = os.path.basename(folder)
        for target in targets:
            per_file, tot = ratio_cells(results[folder], target, files)
            if tot is None:
                rows.append([target[0], fname, "FAILED", "", "", "no"])
                continue
            worst = max(range(len(files)), key=lambda i: per_file[i])
            within = sum(1 for x in per_file if x <= 1.0)
            met = "yes" if within == len(files) else ("totals only" if tot <= 1.0 else "no")
            rows.append([target[0], fname, fmt_ratio(tot),
                         f"{fmt_ratio(per_file[worst])} ({os.path.basename(files[worst])})",
                         f"{within}/{len(files)}", met])
        for key in zq_keys:
            label = f"{name_of[key]} peak memory <= {MEMORY_LIMIT_KIB} KiB"
            peaks = [zq_peak(results[folder], f, key) for f in files]
            if any(p is None for p in peaks):
                rows.append([label, fname, "FAILED", "", "", "no"])
                continue
            worst = max(range(len(files)), key=lambda i: peaks[i])
            within = sum(1 for p in peaks if p <= MEMORY_LIMIT_KIB)
            rows.append([label, fname, f"{peaks[worst]:,} KiB",
                         f"{peaks[worst]:,} KiB ({os.path.basename(files[worst])})",
                         f"{within}/{len(files)}", "yes" if within == len(files) else "no"])
    return table(["target", "folder", "totals", "worst file", "files within", "met"],
                 rows, "llrrrl")


def ratios_section(folders, results, targets, zq_keys, name_of):
    lines = ["## Ratios per file", ""]
    header = (["file"] + [t[0] for t in targets]
              + [f"{name_of[k]} peak KiB" for k in zq_keys])
    for folder, files in folders:
        lines += [f"### {os.path.basename(folder)}", ""]
        cols = [ratio_cells(results[folder], t, files) for t in targets]
        rows = []
        for i, f in enumerate(files):
            row = [os.path.basename(f)]
            row += [fmt_ratio(c[0][i]) if c[0][i] is not None else "FAILED" for c in cols]
            for k in zq_keys:
                p = zq_peak(results[folder], f, k)
                row.append(f"{p:,}" if p is not None else "FAILED")
            rows.append(row)
        row = ["**total**"] + [fmt_ratio(c[1]) if c[1] is not None else "FAILED" for c in cols]
        for k in zq_keys:
            peaks = [zq_peak(results[folder], f, k) for f in files]
            row.append("FAILED" if None in peaks else f"{max(peaks):,}")
        rows.append(row)
        lines += [table(header, rows, "l" + "r" * (len(header) - 1)), ""]
    return lines


def per_file_section(folders, results, keys, name_of):
    lines = ["## Per file", ""]
    for folder, files in folders:
        lines += [f"### {os.path.basename(folder)}", ""]
        rows = []
        for f in files:
            for k in keys:
                r = results[folder][k][f]
                rows.append([os.path.basename(f), f"{r.size:,}"] + measure_row(name_of[k], r))
        lines += [table(["file", "size"] + MEASURE_HEADER, rows, "lr" + MEASURE_ALIGN), ""]
    return lines


def before_after(folders, results, tools, targets, before):
    """Folder totals and target ratios of an earlier run (--before) next to this
    one's, matched by folder and file name. The peers' rows show how much the
    machine itself varied between the two runs."""
    b_folders, b_results, b_notes = before
    b_files = {os.path.basename(folder): {os.path.basename(f): f for f in files}
               for folder, files in b_folders}
    b_folder = {os.path.basename(folder): folder for folder, _ in b_folders}
    lines = ["## Before and after", "", f"Before: {b_notes[0]}", "",
             "Speeds are MB/s of the folder totals; x is after / before. \"same streams\" "
             "compares the SHA-256 of zq's packed output file by file: the tuning must "
             "keep every stream identical.", ""]
    rows, ratio_rows = [], []
    for folder, files in folders:
        name = os.path.basename(folder)
        names = [os.path.basename(f) for f in files]
        if name not in b_files or any(n not in b_files[name] for n in names):
            continue  # the earlier run did not measure the same files
        then_of = b_results[b_folder[name]]
        then_files = [b_files[name][n] for n in names]
        for t in tools:
            if t.key not in then_of:
                continue
            now = total_of([results[folder][t.key][f] for f in files])
            then = total_of([then_of[t.key][f] for f in then_files])
            if now.failed or then.failed:
                rows.append([t.name, name, "FAILED" if then.failed else f"{then.packed:,}",
                             "FAILED" if now.failed else f"{now.packed:,}"] + [""] * 7)
                continue
            speeds = []
            for a, b in ((then.pack_s, now.pack_s), (then.unpack_s, now.unpack_s)):
                speeds += [fmt_speed(mbs(then.size, a)), fmt_speed(mbs(now.size, b)),
                           f"{a / b:.2f}"]
            differ = sum(1 for a, b in zip(then_files, files)
                         if then_of[t.key][a].sha256 != results[folder][t.key][b].sha256)
            same = ("-" if not t.is_zq else "?" if not then_of[t.key][then_files[0]].sha256
                    else "yes" if differ == 0 else f"{differ} differ")
            rows.append([t.name, name, f"{then.packed:,}", f"{now.packed:,}", same] + speeds)
        for target in targets:
            if target[1] not in then_of or target[3] not in then_of:
                continue
            then_tot = ratio_cells(then_of, target, then_files)[1]
            now_tot = ratio_cells(results[folder], target, files)[1]
            ratio_rows.append([target[0], name] + [fmt_ratio(x) if x is not None else "FAILED"
                                                   for x in (then_tot, now_tot)])
    lines += [table(["tool", "folder", "packed before", "packed after", "same streams",
                     "pack before", "pack after", "pack x", "unpack before", "unpack after",
                     "unpack x"], rows, "llrrlrrrrrr"), ""]
    lines += [table(["target", "folder", "ratio before", "ratio after"], ratio_rows,
                    "llrr"), ""]
    return lines


def command_output(argv):
    try:
        p = subprocess.run(argv, capture_output=True, text=True)
        return (p.stdout + p.stderr).strip().splitlines()
    except OSError:
        return []


def machine_notes(runs, zq, tools):
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    # The commit of the tree that holds the zq binary (build/zq of some clone).
    # The commit of the tree that holds the zq binary (build/zq of some clone),
    # and the latest change to its sources.
    git = ["git", "-C", os.path.dirname(zq), "log", "-1"]
    head = command_output(git + ["--format=%h"])
    change = command_output(git + ["--no-merges", "--format=%h %s", "--", ":/src"])
    commit = [f"{head[0]} (latest change to src/: {change[0]})"] if head and change else []
    versions = []
    for argv in (["gzip", "--version"], ["bzip2", "--help"], ["xz", "--version"],
                 ["zstd", "--version"], ["7zz"]):
        out = [l for l in command_output(argv) if l.strip()]
        if out:  # first line, without banners and copyright
            versions.append(out[0].strip(" *").split(" : ")[0].split(", by ")[0]
                            .replace(", a block-sorting file compressor.  Version", ""))
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    def shown(argv):  # the zq binary by its name alone
        return " ".join([os.path.basename(argv[0])] + argv[1:])
    commands = "; ".join(f"{t.name}: `{shown(t.pack)}` / `{shown(t.unpack)}`" for t in tools)
    return [
        f"Measured {now} on {cpu} ({os.cpu_count()} threads), median of {runs} runs, "
        f"zq at commit {commit[0] if commit else 'unknown'}.", "",
        f"Peers: {'; '.join(versions)}.", "",
        f"Commands: {commands}.", "",
        "Each command reads its input from a file on standard input and writes to a "
        "file on standard output (7-Zip writes its archive file itself and extracts "
        "with -so); wall time is taken around `/usr/bin/time -f %M`, which gives the "
        "peak resident memory (the largest of the runs). MB/s is 10^6 bytes of the "
        "original per second, in both directions. The 7-Zip size is the whole .7z "
        "archive, headers included. Every unpacked output was compared with the "
        "original by cmp in every run.", ""]


def plot(folder, files, results, tools, out_dir, work):
    """bits/byte against pack and unpack speed of the folder's totals; zq in red.
    Labels stand right of a point, or left of it for zq and for zstd, whose point
    tends to fall on xz's: so close points keep readable names."""
    rows = {True: [], False: []}  # zq, peers
    for t in tools:
        tot = total_of([results[t.key][x] for x in files])
        if tot.failed or tot.pack_s <= 0 or tot.unpack_s <= 0:
            continue
        place = 1 if t.is_zq or t.key == "zstd" else 0  # 0 right, 1 left
        rows[t.is_zq].append(f'"{t.name}" {8 * tot.packed / tot.size:.4f} '
                             f'{mbs(tot.size, tot.pack_s):.4f} '
                             f'{mbs(tot.size, tot.unpack_s):.4f} {place}\n')
    sets = []
    for is_zq, colour, shape in ((False, "#3060c0", 7), (True, "#d02020", 5)):
        if rows[is_zq]:
            path = os.path.join(work, "zq.dat" if is_zq else "peers.dat")
            with open(path, "w") as f:
                f.writelines(rows[is_zq])
            used = {int(row.split()[-1]) for row in rows[is_zq]}
            sets.append((path, colour, shape, used))
    name = os.path.basename(folder)
    png = os.path.join(out_dir, f"{name}.png")
    placements = ((0, "left offset char 1,0"), (1, "right offset char -1,0"))
    panels = ""
    for column, label in ((4, "unpack"), (3, "pack")):
        curves = []
        for path, colour, shape, used in sets:
            curves.append(f'"{path}" using {column}:2 with points pt {shape} ps 1.5 '
                          f'lc rgb "{colour}"')
            # A label set with no point at all makes gnuplot crash: only used ones.
            curves += [f'"" using {column}:($5 == {p} ? $2 : NaN):1 with labels {how} '
                       f'font ",10" tc rgb "{colour}"' for p, how in placements if p in used]
        panels += f'set xlabel "{label} MB/s (log scale)"\nplot {", ".join(curves)}\n'
    script = f"""set terminal pngcairo size 1400,560 font ",11"
set output "{png}"
set multiplot layout 1,2 title "{name}: bits per byte against speed (folder totals)"
set logscale x
set grid
set offsets graph 0.15, graph 0.1, graph 0.1, graph 0.1
set ylabel "bits per byte (lower is better)"
set key off
{panels}unset multiplot
"""
    if sets:
        subprocess.run(["gnuplot"], input=script, text=True, check=True)
    return png


def default_folders(root):
    """shared/corpus beside the repository, or beside one of its parents."""
    base = root
    while True:
        corpus = os.path.join(os.path.dirname(base), "shared", "corpus")
        if os.path.isdir(corpus):
            return [os.path.join(corpus, n) for n in ("large", "calgary", "canterbury")]
        if os.path.dirname(base) == base:
            sys.exit("compare: no shared/corpus beside the repository; name the folders")
        base = os.path.dirname(base)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--root", required=True, help="repository root")
    ap.add_argument("-r", "--runs", type=int, default=int(os.environ.get("RUNS", 3)))
    ap.add_argument("-o", "--out", help="output folder (default bench/results)")
    ap.add_argument("-t", "--tools", help="comma-separated subset of "
                    "asc,hsc,gzip,bzip2,xz,zstd,ppmd")
    ap.add_argument("--replot", action="store_true", help="redo the tables and plots "
                    "from OUTDIR/results.json without measuring")
    ap.add_argument("--before", metavar="JSON", help="results.json of an earlier run "
                    "to set beside this one")
    ap.add_argument("folders", nargs="*")
    args = ap.parse_args()
    root = os.path.abspath(args.root)
    zq = os.path.abspath(os.environ.get("ZQ", os.path.join(root, "build", "zq")))
    out_dir = os.path.abspath(args.out or os.path.join(root, "bench", "results"))
    os.makedirs(out_dir, exist_ok=True)
    tools = make_tools(zq)
    if args.tools:
        wanted = args.tools.split(",")
        tools = [t for t in tools if t.key in wanted]
    folders = []
    for folder in [] if args.replot else (args.folders or default_folders(root)):
        folder = os.path.abspath(folder)
        files = sorted(os.path.join(folder, n) for n in os.listdir(folder)
                       if not n.startswith(".") and os.path.isfile(os.path.join(folder, n)))
        folders.append((folder, files))

    raw = os.path.join(out_dir, "results.json")
    work = tempfile.mkdtemp(prefix="zq-compare-")
    try:
        if args.replot:
            folders, results, notes = load(raw)
            # Only the tools the saved run measured.
            tools = [t for t in tools if all(t.key in results[f] for f, _ in folders)]
        else:
            results = measure_all(folders, tools, args.runs, work)
            notes = machine_notes(args.runs, zq, tools)
            save(raw, folders, results, notes)
        before = load(args.before) if args.before else None
        text, targets_table = report(folders, results, tools, notes, before)
        pngs = [plot(folder, files, results[folder], tools, out_dir, work)
                for folder, files in folders]
        text += "\n## Plots\n\n" + "\n".join(
            f"![{os.path.basename(p)}]({os.path.basename(p)})" for p in pngs) + "\n"
        with open(os.path.join(out_dir, "results.md"), "w") as f:
            f.write(text)
        print(text)
        print("## Targets (repeated)\n\n" + targets_table + "\n")
        print(f"written: {os.path.join(out_dir, 'results.md')}, {raw}, " + ", ".join(pngs),
              file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def measure_all(folders, tools, runs, work):
    """results[folder][tool key][file] for every file of every folder."""
    results = {}
    for folder, files in folders:
        results[folder] = {t.key: {} for t in tools}
        for f in files:
            size = os.path.getsize(f)
            res = {t.key: Result(size=size) for t in tools}
            # Rounds over all tools, so that a noisy moment hits every tool alike.
            for run in range(runs):
                print(f"{os.path.basename(folder)}/{os.path.basename(f)}: run "
                      f"{run + 1}/{runs}", file=sys.stderr, flush=True)
                for t in tools:
                    if not res[t.key].failed:
                        measure_once(t, f, res[t.key], work)
            for t in tools:
                if res[t.key].failed:
                    print(f"  {t.name} FAILED: {res[t.key].failed}", file=sys.stderr)
                results[folder][t.key][f] = res[t.key]
    return results


def save(path, folders, results, notes):
    """The raw times and sizes of every run, for --replot and later comparison."""
    data = {"notes": notes, "folders": folders,
            "results": {folder: {key: {f: dataclasses.asdict(r) for f, r in by_file.items()}
                                 for key, by_file in by_tool.items()}
                        for folder, by_tool in results.items()}}
    with open(path, "w") as f:
        json.dump(data, f, indent=1)


def load(path):
    with open(path) as f:
        data = json.load(f)
    folders = [(folder, files) for folder, files in data["folders"]]
    results = {folder: {key: {f: Result(**r) for f, r in by_file.items()}
                        for key, by_file in by_tool.items()}
               for folder, by_tool in data["results"].items()}
    return folders, results, data["notes"]


if __name__ == "__main__":
    main()
