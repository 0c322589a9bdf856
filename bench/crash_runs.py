#!/usr/bin/env python3
"""Kills zq with SIGKILL at random moments while it changes a large archive.

Builds an archive of about --size-mb megabytes, then for each of the commands
a (three new members), a replacing (three members with new contents), f (three
members newer on disk) and d (one member in the middle) runs the command on a
fresh copy, killing it after a random delay between 0 and the time a whole run
takes, until --runs kills have landed. After each kill the archive must hold the members
it held before the command or those it holds after it (names, sizes and CRC-32
of the counted entries, read from the file), zq t must pass, and one more zq a
must work. Prints a table; exits 1 when any run lost anything.

Usage: bench/crash_runs.py [--zq build/zq] [--runs 50] [--size-mb 100]
                           [--work DIR] [--seed 1]
Not part of CI: it takes a few minutes and writes a few hundred megabytes.
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

OLD = 1000000000
NEWER = 1100000000


def members(path):
    """The counted entries of the archive file as (path, name, size, crc), or
    None when there is no file; raises ValueError on a malformed one."""
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 4 or data[:2] != b"ZQ":
        raise ValueError("not an archive")
    count = struct.unpack_from("<H", data, 2)[0]
    at, out = 4, []
    while len(out) < count:
        kind = data[at]
        csize, osize, crc, _ = struct.unpack_from("<IIII", data, at + 1)
        p = at + 17
        path_end = data.index(b"\0", p)
        name_end = data.index(b"\0", path_end + 1)
        block = data[name_end + 1]
        header = name_end + 2 + block - at
        if kind != 0xFF:
            out.append((data[p:path_end], data[path_end + 1:name_end], osize, crc))
        at += header + csize
        if at > len(data):
            raise ValueError("entry past the end")
    return out


def text(n, seed):
    rng = random.Random(seed)
    words = [b"archive", b"member", b"kill", b"commit", b"durable", b"count", b"header", b"entry"]
    parts, size = [], 0
    while size < n:
        w = rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
        parts.append(w)
        size += len(w)
    return b"".join(parts)[:n]


def write(path, data, mtime=OLD):
    with open(path, "wb") as f:
        f.write(data)
    os.utime(path, (mtime, mtime))


def run(zq, args, cwd):
    return subprocess.run([zq] + args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--zq", default=os.path.join(here, "..", "build", "zq"))
    ap.add_argument("--runs", type=int, default=50)
    ap.add_argument("--size-mb", type=int, default=100)
    ap.add_argument("--work", default=None, help="folder for the files (default: a new one in /tmp)")
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    zq = os.path.abspath(a.zq)
    rng = random.Random(a.seed)
    work = a.work or tempfile.mkdtemp(prefix="zq-crash-")
    src = os.path.join(work, "src")
    os.makedirs(src, exist_ok=True)

    # Twenty members of incompressible bytes, stored: about size_mb in all.
    each = a.size_mb * 1000000 // 20
    names = ["m%02d.bin" % i for i in range(20)]
    for i, n in enumerate(names):
        write(os.path.join(src, n), random.Random(i).randbytes(each))
    base = os.path.join(work, "base.zq")
    if os.path.exists(base):
        os.remove(base)
    r = run(zq, ["a0", base] + names, src)
    if r.returncode != 0:
        sys.exit("cannot build the archive: " + r.stderr.decode())

    def prepare_sources(kind):
        for i, n in enumerate(names):
            os.utime(os.path.join(src, n), (OLD, OLD))
        for k in range(3):
            write(os.path.join(src, "new%d.txt" % k), text(2000000, 100 + k))
        if kind in ("a replacing", "f"):
            for k, n in enumerate(["m05.bin", "m10.bin", "m15.bin"]):
                path = os.path.join(src, n)
                write(path, text(2000000, 200 + k), NEWER)
        else:
            for n in ["m05.bin", "m10.bin", "m15.bin"]:
                write(os.path.join(src, n), random.Random(names.index(n)).randbytes(each))

    commands = {
        "a": ["a1", "ARC", "new0.txt", "new1.txt", "new2.txt"],
        "a replacing": ["a1", "ARC", "m05.bin", "m10.bin", "m15.bin"],
        "f": ["f1", "ARC"],
        "d": ["d", "ARC", "m07.bin"],
    }
    arc = os.path.join(work, "arc.zq")
    table = []
    lost_any = False
    for kind, words in commands.items():
        args = [arc if w == "ARC" else w for w in words]
        prepare_sources(kind)
        shutil.copyfile(base, arc)
        before = members(arc)
        whole = None
        for _ in range(3):  # the quickest of three whole runs
            prepare_sources(kind)
            shutil.copyfile(base, arc)
            start = time.monotonic()
            r = run(zq, args, src)
            took = time.monotonic() - start
            whole = took if whole is None else min(whole, took)
            if r.returncode != 0:
                sys.exit("%s fails: %s" % (kind, r.stderr.decode()))
        after = members(arc)
        counts = {"killed": 0, "finished": 0, "before": 0, "after": 0, "lost": 0}
        # Until runs kills have landed (a run that ends before its kill is
        # checked too, and counted apart).
        while counts["killed"] < a.runs and counts["finished"] < 2 * a.runs:
            prepare_sources(kind)
            shutil.copyfile(base, arc)
            for leftover in os.listdir(work):
                if leftover.startswith(".arc.zq."):
                    os.remove(os.path.join(work, leftover))
            delay = rng.uniform(0, whole)
            p = subprocess.Popen([zq] + args, cwd=src, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(delay)
            if p.poll() is None:
                p.kill()
                counts["killed"] += 1
            else:
                counts["finished"] += 1
            p.wait()
            problem = None
            try:
                now = members(arc)
            except (ValueError, IndexError, struct.error) as e:
                now, problem = None, "malformed: %s" % e
            if problem is None:
                if now == before:
                    counts["before"] += 1
                elif now == after:
                    counts["after"] += 1
                else:
                    problem = "members neither as before nor as after"
            if problem is None:
                t = run(zq, ["t", arc], src)
                if t.returncode != 0:
                    problem = "t exits %d: %s" % (t.returncode, t.stderr.decode().strip())
            if problem is None:
                write(os.path.join(src, "extra.txt"), b"one more")
                n = run(zq, ["a0", arc, "extra.txt"], src)
                try:
                    grown = members(arc)
                except (ValueError, IndexError, struct.error):
                    grown = None
                if n.returncode != 0 or grown is None or grown[:-1] != now or grown[-1][1] != b"extra.txt":
                    problem = "the next add fails: %s" % n.stderr.decode().strip()
                os.remove(os.path.join(src, "extra.txt"))
            if problem:
                counts["lost"] += 1
                lost_any = True
                print("%s, killed after %.3f s: %s" % (kind, delay, problem), file=sys.stderr)
        table.append((kind, whole, counts))

    print("archive: %.1f MB, %d runs per command, zq: %s" % (os.path.getsize(base) / 1e6, a.runs, zq))
    print("| command | whole run (s) | killed | ended before the kill | as before | as after | lost |")
    print("|---|---|---|---|---|---|---|")
    for kind, whole, c in table:
        print("| %s | %.2f | %d | %d | %d | %d | %d |" % (kind, whole, c["killed"], c["finished"], c["before"],
                                                         c["after"], c["lost"]))
    if not a.work:
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if lost_any else 0)


if __name__ == "__main__":
    main()
