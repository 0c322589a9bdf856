#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a fixed time:
#   fuzz/run.sh [SECONDS]   (default 60)
# Findings (crash-*, leak-*, timeout-*) land in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

CXX=clang++ cmake -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_FUZZ=ON -DZQ_TESTS=OFF -DZQ_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" >/dev/null
cmake -B build -DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build build -j"$jobs" --target zq >/dev/null

seeds=build-fuzz/seeds
bash fuzz/make_seeds.sh "$PWD/build/zq" "$seeds" >/dev/null
mkdir -p build-fuzz/findings

status=0
for target in build-fuzz/fuzz/*_fuzz; do
  name=$(basename "$target")
  case $name in
    asc_decode_fuzz) seed=$seeds/asc ;;
    hsc_decode_fuzz) seed=$seeds/hsc ;;
    archive_*) seed=$seeds/archive ;;
    *) seed=$seeds/plain ;;
  esac
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  log=build-fuzz/$name.log
  echo "== $name for ${seconds}s"
  if ASAN_OPTIONS=detect_leaks=1 "$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
       -max_len=65536 -print_final_stats=1 -artifact_prefix=build-fuzz/findings/"$name"- \
       "$corpus" "$seed" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^#[0-9]+.*DONE' "$log" | tr '\n' ' '
    echo
  else
    status=1
    echo "FAILED: $name (see $log)"
    tail -40 "$log"
  fi
done
exit $status
