#!/usr/bin/env python3
"""Thread scaling of zq's archive commands: times `zq a21r`, `zq t` and
`zq xy` on folders (a corpus folder, the generated tree of the tree
benchmark) with ZQ_THREADS = 1, 2, 4, 8, ... against 7-Zip (PPMd order 4
and its multithreaded default), checks that every thread count writes the
same archive bytes (and, with --ref, the same as an earlier zq binary), and
writes OUTDIR/threads.md, threads.json and threads.png (gnuplot).

Usage: bench/thread_scaling.py [-r RUNS] [-o DIR] [--threads 1,2,4,8]
                               [--ref OLD_ZQ] [--gen-files N] [FOLDER...]
       bench/thread_scaling.py [-o DIR] --replot JSON...  (one report from several runs)
Without FOLDER: shared/corpus/calgary (beside the repository or one of its
parents) and the generated tree. $ZQ names the binary (default build/zq).
Wall time is the median of RUNS runs; peak memory comes from /usr/bin/time.
Because the machine may be shared, each row also gives the load average,
what a plain CPU loop gains from that many processes at that moment, and
(from one more a21r run with ZQ_JOB_TRACE) the bound no schedule beats:
max(total job time / threads, longest job), with how busy the workers were.
--no-peers leaves 7-Zip out. Not part of CI."""

import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import job_trace  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def find_corpus(name):
    d = ROOT
    for _ in range(4):
        p = os.path.join(d, "shared", "corpus", name)
        if os.path.isdir(p):
            return p
        d = os.path.dirname(d)
    return None


def run(cmd, cwd, env=None):
    """Wall seconds and peak resident KiB of one run."""
    full = ["/usr/bin/time", "-f", "%M"] + cmd
    t0 = time.perf_counter()
    p = subprocess.run(full, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - t0
    lines = p.stderr.decode(errors="replace").strip().splitlines()
    try:
        rss = int(lines[-1])
    except (ValueError, IndexError):
        rss = 0
    return wall, rss, p.returncode


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def cpu_loop_speedup(n, work=3_000_000):
    """How much faster n processes do n loops than one process does them
    one after another, now (n when n cores are free)."""
    code = f"x = 0\nfor i in range({work}): x += i"
    t0 = time.perf_counter()
    subprocess.run([sys.executable, "-c", code], check=True)
    one = time.perf_counter() - t0
    t0 = time.perf_counter()
    ps = [subprocess.Popen([sys.executable, "-c", code]) for _ in range(n)]
    for p in ps:
        p.wait()
    many = time.perf_counter() - t0
    return n * one / many


def traced_bound(cmd, cwd, env, before, work):
    """One more run with the job trace: the bound and how busy the workers were."""
    trace = os.path.join(work, "jobs.trace")
    if os.path.exists(trace):
        os.remove(trace)
    before()
    subprocess.run(cmd, cwd=cwd, env=dict(env, ZQ_JOB_TRACE=trace), stdout=subprocess.DEVNULL, check=True)
    if not os.path.exists(trace):  # one thread: the run in turn, no queue
        return None
    s = job_trace.summary(job_trace.read(trace))
    return {"bound": s["bound"], "busy": s["busy"], "longest": s["longest"], "work": s["work"]}


def median_run(make_cmd, cwd, runs, env=None, before=None):
    walls, rsss = [], []
    for _ in range(runs):
        if before:
            before()
        cmd = make_cmd()
        w, r, rc = run(cmd, cwd, env)
        if rc != 0:
            raise SystemExit(f"failed ({rc}): {' '.join(cmd)} in {cwd}")
        walls.append(w)
        rsss.append(r)
    return statistics.median(walls), max(rsss)


def measure_folder(name, folder, zq, ref, threads, runs, work, no_peers=False):
    res = {"name": name, "zq": {}, "peers": {}, "hashes": {}}
    arc = os.path.join(work, "a.zq")
    out = os.path.join(work, "out")

    def rm_arc():
        if os.path.exists(arc):
            os.remove(arc)

    def fresh_out():
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)

    for n in threads:
        env = dict(os.environ, ZQ_THREADS=str(n))
        load = os.getloadavg()[0]
        loop = cpu_loop_speedup(n)
        a = median_run(lambda: [zq, "a21r", arc, "*.*"], folder, runs, env, rm_arc)
        res["hashes"][str(n)] = sha256(arc)
        bound = traced_bound([zq, "a21r", arc, "*.*"], folder, env, rm_arc, work)
        t = median_run(lambda: [zq, "t", arc], folder, runs, env)
        x = median_run(lambda: [zq, "xy", arc], out, runs, env, fresh_out)
        diff = subprocess.run(["diff", "-r", "-q", folder, out], stdout=subprocess.PIPE)
        res["zq"][str(n)] = {"a21r": a, "t": t, "x": x, "x_same": diff.returncode == 0,
                             "load": load, "loop": loop, "bound": bound}
        b = f", bound {bound['bound']:.3f}s busy {bound['busy']:.0f} %" if bound else ""
        print(f"  {name} threads {n}: a21r {a[0]:.3f}s {a[1]} KiB, t {t[0]:.3f}s, x {x[0]:.3f}s; "
              f"load {load:.1f}, CPU loop x{loop:.1f}{b}", flush=True)
    if ref:
        rm_arc()
        subprocess.run([ref, "a21r", arc, "*.*"], cwd=folder, stdout=subprocess.DEVNULL, check=True)
        res["hashes"]["ref"] = sha256(arc)

    s7 = os.path.join(work, "p.7z")

    def rm_7z():
        if os.path.exists(s7):
            os.remove(s7)

    for key, switches in () if no_peers else (("ppmd", ["-m0=PPMd:o=4"]), ("7z", [])):
        a = median_run(lambda: ["7zz", "a"] + switches + [s7, "."], folder, runs, None, rm_7z)
        t = median_run(lambda: ["7zz", "t", s7], folder, runs)
        x = median_run(lambda: ["7zz", "x", "-y", s7], out, runs, None, fresh_out)
        res["peers"][key] = {"a": a, "t": t, "x": x}
        print(f"  {name} 7zz {key}: a {a[0]:.3f}s, t {t[0]:.3f}s, x {x[0]:.3f}s", flush=True)
    return res


def write_report(results, threads, outdir):
    lines = ["# Thread scaling", "",
             "Wall time, median of the runs; memory is the largest peak resident set of any run.", ""]
    for r in results:
        lines += [f"## {r['name']}", "",
                  "| threads | a21r s | a21r MiB | t s | t MiB | x s | x MiB | a21r speed-up | x = tree "
                  "| load | CPU loop speed-up | a21r bound s | workers busy |",
                  "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
        one = r["zq"][str(threads[0])]["a21r"][0]
        for n in threads:
            z = r["zq"][str(n)]
            lines.append(f"| {n} | {z['a21r'][0]:.3f} | {z['a21r'][1] / 1024:.1f} | {z['t'][0]:.3f} | "
                         f"{z['t'][1] / 1024:.1f} | {z['x'][0]:.3f} | {z['x'][1] / 1024:.1f} | "
                         f"{one / z['a21r'][0]:.2f} | {'yes' if z['x_same'] else 'NO'} | "
                         f"{z.get('load', 0):.1f} | {z.get('loop', 0):.1f} | "
                         f"{(z.get('bound') or {}).get('bound', float('nan')):.3f} | "
                         f"{(z.get('bound') or {}).get('busy', float('nan')):.0f} % |")
        same = len(set(r["hashes"].values())) == 1
        lines += ["", "Archive sha256 " + ("identical" if same else "DIFFERENT") + " for " +
                  ", ".join(sorted(r["hashes"])) + f": `{next(iter(r['hashes'].values()))[:16]}…`", ""]
        if not r["peers"]:
            continue
        p, d = r["peers"]["ppmd"], r["peers"]["7z"]
        one = r["zq"][str(threads[0])]
        lines += ["| target | threads | zq s | peer s | ratio |", "|---|---|---|---|---|"]
        for n in sorted({8, threads[-1]} & set(threads)):
            z = r["zq"][str(n)]
            lines += [f"| a21r vs 7zz PPMd o4 (at most 0.5) | {n} | {z['a21r'][0]:.3f} | {p['a'][0]:.3f} | {z['a21r'][0] / p['a'][0]:.2f} |",
                      f"| a21r vs 7zz default (at most 1.0) | {n} | {z['a21r'][0]:.3f} | {d['a'][0]:.3f} | {z['a21r'][0] / d['a'][0]:.2f} |",
                      f"| t vs 7zz t of PPMd (at most 0.5) | {n} | {z['t'][0]:.3f} | {p['t'][0]:.3f} | {z['t'][0] / p['t'][0]:.2f} |",
                      f"| x vs 7zz x of PPMd (at most 0.5) | {n} | {z['x'][0]:.3f} | {p['x'][0]:.3f} | {z['x'][0] / p['x'][0]:.2f} |",
                      f"| a21r speed-up over 1 thread (8: at least 5) | {n} | {z['a21r'][0]:.3f} | {one['a21r'][0]:.3f} | "
                      f"{one['a21r'][0] / z['a21r'][0]:.2f} |"]
        lines.append("")
    with open(os.path.join(outdir, "threads.md"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))


def plot(results, threads, outdir):
    if not shutil.which("gnuplot"):
        print("gnuplot not found: no plot", file=sys.stderr)
        return
    data = os.path.join(outdir, "threads.dat")
    with open(data, "w") as f:
        for r in results:
            f.write(f"# {r['name']}\n")
            one = {k: r["zq"][str(threads[0])][k][0] for k in ("a21r", "t", "x")}
            for n in threads:
                z = r["zq"][str(n)]
                f.write(f"{n} {one['a21r'] / z['a21r'][0]:.4f} {one['t'] / z['t'][0]:.4f} {one['x'] / z['x'][0]:.4f}\n")
            f.write("\n\n")
    plots = []
    for i, r in enumerate(results):
        for col, cmd in ((2, "a21r"), (3, "t"), (4, "x")):
            plots.append(f"'{data}' index {i} using 1:{col} with linespoints title '{r['name']} {cmd}'")
    plots.append(f"'{data}' index 0 using 1:1 with lines dashtype 2 lc rgb 'gray' title 'ideal'")
    script = f"""set terminal pngcairo size 900,600
set output '{os.path.join(outdir, 'threads.png')}'
set title 'zq: speed-up over one thread (wall time, median)'
set xlabel 'ZQ_THREADS' noenhanced
set ylabel 'speed-up'
set logscale x 2
set key left top noenhanced
set grid
plot [1:{threads[-1]}] [0:{threads[-1]}] {', '.join(plots)}
"""
    subprocess.run(["gnuplot"], input=script.encode(), check=True)
    os.remove(data)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-r", "--runs", type=int, default=3)
    ap.add_argument("-o", "--out", default=os.path.join(HERE, "results"))
    ap.add_argument("--threads", default="1,2,4,8")
    ap.add_argument("--ref", help="an earlier zq binary whose archives must be the same")
    ap.add_argument("--gen-files", type=int, default=4000)
    ap.add_argument("--no-peers", action="store_true", help="time zq only")
    ap.add_argument("--replot", nargs="+", metavar="JSON",
                    help="measure nothing: one report and plot from these threads.json files")
    ap.add_argument("folders", nargs="*")
    a = ap.parse_args()
    if a.replot:
        results, threads = [], None
        for path in a.replot:
            with open(path) as f:
                d = json.load(f)
            threads = threads or d["threads"]
            results += d["results"]
        os.makedirs(a.out, exist_ok=True)
        with open(os.path.join(a.out, "threads.json"), "w") as f:
            json.dump({"threads": threads, "results": results}, f, indent=1)
        write_report(results, threads, a.out)
        plot(results, threads, a.out)
        return
    zq = os.path.abspath(os.environ.get("ZQ", os.path.join(ROOT, "build", "zq")))
    threads = [int(t) for t in a.threads.split(",")]
    os.makedirs(a.out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        folders = [(os.path.basename(os.path.normpath(f)), os.path.abspath(f)) for f in a.folders]
        if not folders:
            cal = find_corpus("calgary")
            if cal:
                folders.append(("calgary", cal))
            sys.path.insert(0, HERE)
            import tree_bench  # the tree benchmark's generator: the same tree
            gen = os.path.join(work, "gen")
            tree_bench.make_gen_tree(gen, a.gen_files, 4)
            folders.append(("generated tree", gen))
        results = []
        for name, folder in folders:
            # A private copy, so that no archive lands in the measured folder.
            src = os.path.join(work, "src-" + str(len(results)))
            shutil.copytree(folder, src)
            w = os.path.join(work, "w-" + str(len(results)))
            os.makedirs(w)
            results.append(measure_folder(name, src, zq, a.ref, threads, a.runs, w, a.no_peers))
    with open(os.path.join(a.out, "threads.json"), "w") as f:
        json.dump({"threads": threads, "results": results}, f, indent=1)
    write_report(results, threads, a.out)
    plot(results, threads, a.out)


if __name__ == "__main__":
    main()
