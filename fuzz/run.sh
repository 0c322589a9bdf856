#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a fixed time, as
# many at once as there are cores (at most 8):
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

# One target per core at a time; each reports when all are done.
run_one() {  # run_one TARGET SEED
  local name
  name=$(basename "$1")
  mkdir -p "build-fuzz/corpus/$name"
  if ASAN_OPTIONS=detect_leaks=1 "$1" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
       -max_len=65536 -print_final_stats=1 -artifact_prefix=build-fuzz/findings/"$name"- \
       "build-fuzz/corpus/$name" "$2" "fuzz/corpus/$name" >"build-fuzz/$name.log" 2>&1; then
    echo ok >"build-fuzz/$name.result"
  else
    echo failed >"build-fuzz/$name.result"
  fi
}

names=()
for target in build-fuzz/fuzz/*_fuzz; do
  name=$(basename "$target")
  case $name in
    asc_decode_fuzz) seed=$seeds/asc ;;
    hsc_decode_fuzz) seed=$seeds/hsc ;;
    archive_*) seed=$seeds/archive ;;
    *) seed=$seeds/plain ;;
  esac
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$target" "$seed" &
  names+=("$name")
done
wait

status=0
for name in "${names[@]}"; do
  log=build-fuzz/$name.log
  echo "== $name for ${seconds}s"
  if [ "$(cat "build-fuzz/$name.result")" = ok ]; then
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|^#[0-9]+.*DONE' "$log" | tr '\n' ' '
    echo
  else
    status=1
    echo "FAILED: $name (see $log)"
    tail -40 "$log"
  fi
done
exit $status
