#!/usr/bin/env python3
"""Peak resident memory of zq's archive commands: `zq a21r` of a folder, then
`zq t` and `zq xy` of that archive, with ZQ_THREADS = 1, 2, 8, ..., printed as
a table with what each extra thread adds (goals: at most 4 MiB with one
thread, at most 3 MiB more per extra thread).

Usage: bench/peak_memory.py [--threads 1,2,8] [--runs N] [--gen-files N] [FOLDER...]
Without FOLDER: the tree benchmark's generated tree (made in a temporary
folder). $ZQ names the binary (default build/zq).

Each run is pinned to threads + 1 processors (one for the sequential run): the kernel keeps its resident
counts per processor and folds them together only now and then, so the peak
of an unpinned run can come out several hundred KB too low or high; pinned,
repeated runs agree to the KB. The figure is the largest of --runs runs
(/usr/bin/time's maximum resident set size). Not part of CI."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ONE_THREAD_GOAL_KB = 4096
PER_THREAD_GOAL_KB = 3072


def peak_kb(cmd, cwd, threads, cpus, work):
    # Through taskset and /usr/bin/time, both small: a process's peak counts
    # what it held before its exec too, so zq must not be forked from Python.
    env = dict(os.environ, ZQ_THREADS=str(threads))
    # One thread is the sequential path: no workers beside the main thread.
    pinned = ",".join(str(c) for c in cpus[: 1 if threads == 1 else threads + 1])
    figure = os.path.join(work, "peak")
    with open(os.devnull, "wb") as null:
        code = subprocess.call(["taskset", "-c", pinned, "/usr/bin/time", "-f", "%M", "-o", figure] + cmd,
                               cwd=cwd, env=env, stdout=null, stderr=null)
    if code != 0:
        sys.exit(f"{' '.join(cmd)} failed in {cwd}")
    with open(figure) as f:
        return int(f.read().split()[-1])


def measure(zq, folder, threads, runs, work, cpus):
    archive = os.path.join(work, "m.zq")
    out = os.path.join(work, "x")
    best = {"a21r": 0, "t": 0, "x": 0}
    for _ in range(runs):
        if os.path.exists(archive):
            os.remove(archive)
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        best["a21r"] = max(best["a21r"], peak_kb([zq, "a21r", archive, "*.*"], folder, threads, cpus, work))
        best["t"] = max(best["t"], peak_kb([zq, "t", archive], folder, threads, cpus, work))
        best["x"] = max(best["x"], peak_kb([zq, "xy", archive], out, threads, cpus, work))
    shutil.rmtree(out, ignore_errors=True)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folders", nargs="*")
    ap.add_argument("--threads", default="1,2,8")
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--gen-files", type=int, default=4000)
    a = ap.parse_args()
    zq = os.path.abspath(os.environ.get("ZQ", os.path.join(HERE, "..", "build", "zq")))
    counts = [int(t) for t in a.threads.split(",")]
    cpus = sorted(os.sched_getaffinity(0))
    if 1 not in counts:
        counts.insert(0, 1)
    if max(counts) + 1 > len(cpus):
        sys.exit(f"{max(counts)} threads need {max(counts) + 1} processors, {len(cpus)} allowed")
    work = tempfile.mkdtemp(prefix="zq-mem-")
    try:
        folders = a.folders
        if not folders:
            sys.path.insert(0, HERE)
            import tree_bench
            gen = os.path.join(work, "gen")
            os.makedirs(gen)
            tree_bench.make_gen_tree(gen, a.gen_files, 4)
            tree_bench.set_times(gen)
            folders = [gen]
        print(f"zq: {zq}; peak resident KB, pinned to threads + 1 processors, largest of {a.runs} run(s)")
        print("goals: 1 thread <= %d KB; each extra thread <= %d KB more\n" % (ONE_THREAD_GOAL_KB, PER_THREAD_GOAL_KB))
        print("| folder | threads | a21r | t | x | per extra thread (a21r / t / x) | goal |")
        print("|---|---|---|---|---|---|---|")
        for folder in folders:
            base = None
            for n in counts:
                m = measure(zq, os.path.abspath(folder), n, a.runs, work, cpus)
                if n == 1:
                    base = m
                    extra = "-"
                    ok = all(v <= ONE_THREAD_GOAL_KB for v in m.values())
                else:
                    per = {k: (m[k] - base[k]) / (n - 1) for k in m}
                    extra = " / ".join(f"{per[k]:+,.0f}" for k in ("a21r", "t", "x"))
                    ok = all(v <= PER_THREAD_GOAL_KB for v in per.values())
                print(f"| {os.path.basename(folder.rstrip('/'))} | {n} | {m['a21r']:,} | {m['t']:,} | {m['x']:,} "
                      f"| {extra} | {'met' if ok else 'NOT met'} |")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
