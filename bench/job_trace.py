#!/usr/bin/env python3
"""Reads the job trace zq writes when ZQ_JOB_TRACE names a file (one line
per job: seq worker queued started ended wait taken cpu label, times in
microseconds) and prints where a parallel run's wall time went: busy and
idle workers over time, the longest job against total work / threads (the
bound no schedule beats), CPU time against wall time of the jobs (a loaded
machine shows as jobs that ran longer than their CPU time), and how long
the main thread waited for the oldest job.

Usage: ZQ_JOB_TRACE=/tmp/t ZQ_THREADS=8 zq a21r arc '*.*'; bench/job_trace.py /tmp/t [--slices N]
Not part of CI."""

import argparse
import collections


def read(path):
    """The jobs of a trace (those that started) and the largest thread count."""
    jobs, threads = [], 1
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                threads = max(threads, int(line.split()[3]))
                continue
            p = line.split(None, 8)
            seq, worker = int(p[0]), int(p[1])
            q, s, e, w, t, cpu = (int(x) for x in p[2:8])
            label = p[8].strip() if len(p) > 8 else ""
            if s == 0:  # cancelled before it started
                continue
            jobs.append(dict(seq=seq, worker=worker, queued=q, start=s, end=e, wait=w, taken=t, cpu=cpu, label=label))
    if not jobs:
        raise SystemExit(f"no jobs in {path}")
    return jobs, threads


def summary(trace):
    jobs, threads = trace
    t0 = min(j["queued"] for j in jobs)
    t1 = max(j["taken"] for j in jobs)
    wall = (t1 - t0) / 1e6
    work = sum(j["end"] - j["start"] for j in jobs) / 1e6
    longest = max(jobs, key=lambda j: j["end"] - j["start"])
    lj = (longest["end"] - longest["start"]) / 1e6
    return dict(t0=t0, t1=t1, wall=wall, work=work, cpu=sum(j["cpu"] for j in jobs) / 1e6, longest=lj,
                longest_cpu=longest["cpu"] / 1e6, threads=threads, bound=max(work / threads, lj),
                busy=work / (wall * threads) * 100,
                main_wait=sum(max(0, min(j["taken"], j["end"]) - j["wait"]) for j in jobs) / 1e6)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("trace")
    ap.add_argument("--slices", type=int, default=20, help="rows of the utilisation table")
    ap.add_argument("--top", type=int, default=8, help="longest jobs listed")
    a = ap.parse_args()
    jobs, threads = read(a.trace)
    s = summary((jobs, threads))
    t0, t1, wall, work, cpu = s["t0"], s["t1"], s["wall"], s["work"], s["cpu"]
    print(f"jobs {len(jobs)}, threads {threads}, wall (first queued to last taken) {wall:.3f} s")
    print(f"job wall time total {work:.3f} s, job CPU time total {cpu:.3f} s "
          f"(CPU/wall {cpu / work:.2f}: below 1 = jobs waited for a core)")
    print(f"bound: max(work/threads {work / threads:.3f} s, longest job {s['longest']:.3f} s) = "
          f"{s['bound']:.3f} s; with CPU time: {max(cpu / threads, s['longest_cpu']):.3f} s")
    print(f"workers busy {s['busy']:.1f} % of threads x wall; "
          f"main thread waited for the oldest job {s['main_wait']:.3f} s")
    # Wait between queued and started: how long jobs sat in the queue.
    delay = sorted((j["start"] - j["queued"]) / 1e3 for j in jobs)
    print(f"queued->started ms: median {delay[len(delay) // 2]:.2f}, 90% {delay[int(len(delay) * 0.9)]:.2f}, "
          f"max {delay[-1]:.2f}")
    # Done -> taken: how long finished results waited for their turn.
    held = sorted((j["taken"] - j["end"]) / 1e3 for j in jobs)
    print(f"ended->taken ms: median {held[len(held) // 2]:.2f}, 90% {held[int(len(held) * 0.9)]:.2f}, "
          f"max {held[-1]:.2f}")
    print(f"\nlongest jobs (wall s, CPU s, started at s, label):")
    for j in sorted(jobs, key=lambda j: j["start"] - j["end"])[: a.top]:
        print(f"  {(j['end'] - j['start']) / 1e6:7.3f} {j['cpu'] / 1e6:7.3f} {(j['start'] - t0) / 1e6:7.3f}  {j['label']}")
    # Busy workers per slice of the run.
    n = a.slices
    span = (t1 - t0) / n
    busy = [0.0] * n
    for j in jobs:
        s, e = j["start"] - t0, j["end"] - t0
        k = int(s // span)
        while k < n and s < e:
            edge = (k + 1) * span
            part = min(e, edge) - s
            busy[k] += part
            s = edge
            k += 1
    print(f"\nbusy workers per {span / 1e6:.3f} s slice (of {threads}):")
    for k in range(n):
        b = busy[k] / span
        print(f"  {k * span / 1e6:7.3f} {b:5.2f} {'#' * int(round(b * 4))}")
    per_worker = collections.Counter()
    for j in jobs:
        per_worker[j["worker"]] += j["end"] - j["start"]
    print("\nbusy s per worker: " + " ".join(f"{per_worker[w] / 1e6:.2f}" for w in sorted(per_worker)))


if __name__ == "__main__":
    main()
