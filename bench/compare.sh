#!/usr/bin/env bash
# Side-by-side speed, ratio and memory comparison of zq's ASC and HSC filters
# with the peer packers (gzip, bzip2, xz, zstd, 7-Zip PPMd order 4).
#
# Usage: bench/compare.sh [-r RUNS] [-o DIR] [-t LIST] [--replot] [--before JSON]
#                         [FOLDER...]
#   FOLDER   corpus folders to measure; default: shared/corpus/{large,calgary,
#            canterbury}, with shared/ beside the repository (or beside one of
#            its parent folders, so git worktrees find it too).
#   -r RUNS  runs per file and tool; the median is reported (default 3, or $RUNS).
#   -o DIR   where the tables and plots go (default bench/results).
#   -t LIST  only these of asc,hsc,gzip,bzip2,xz,zstd,ppmd (default all).
#   --replot redo tables and plots from DIR/results.json, measuring nothing.
#   --before JSON  add a before/after section against an earlier results.json.
#   $ZQ      the zq binary (default build/zq of this repository).
#
# Tree mode: bench/compare.sh --tree [-r RUNS] [-o DIR] [--ref OLD_ZQ]
#   [--trees gen,real,flat] [--tools LIST] ... (see bench/tree_bench.py -h)
#   times zq a, a21, a0, u with one changed file, l, t, x and d of one member
#   on a generated tree, a copy of /usr/include and folders of one-byte
#   files, against zip/unzip, 7zz and tar; writes OUTDIR/tree.md, tree.json
#   and tree_*.png.
#
# Every file is packed and unpacked by every tool through standard input and
# output (7-Zip: stdin in, archive file out, -so out), each command wrapped in
# /usr/bin/time for its peak resident memory; wall time is taken around it.
# Every unpacked output is compared with the original by cmp; a tool that
# fails or does not round-trip is marked FAILED for that file, and the run
# goes on. The results (markdown tables, target ratios) are printed and saved
# in OUTDIR/results.md, the raw figures of every run in OUTDIR/results.json,
# and gnuplot draws bits per byte against pack and unpack speed into
# OUTDIR/<folder>.png. Missing tools are installed with apt-get. Not part of CI.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)

# Debian packages that provide each command the comparison needs.
declare -A package_of=(
  [gzip]=gzip [bzip2]=bzip2 [xz]=xz-utils [zstd]=zstd [7zz]=7zip
  [gnuplot]=gnuplot-nox [cmp]=diffutils [/usr/bin/time]=time
  [zip]=zip [unzip]=unzip [tar]=tar [diff]=diffutils
)
missing=()
for cmd in "${!package_of[@]}"; do
  command -v "$cmd" >/dev/null 2>&1 || missing+=("${package_of[$cmd]}")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

export ZQ=${ZQ:-$root/build/zq}
if [[ ${1:-} == --tree ]]; then
  shift
  exec python3 "$here/tree_bench.py" --root "$root" "$@"
fi
exec python3 "$here/compare.py" --root "$root" "$@"
