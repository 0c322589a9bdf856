#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets from small inputs, using a built
# zq for the packed streams and archives: fuzz/make_seeds.sh ZQ OUTDIR
set -euo pipefail
zq=$1
out=$2
mkdir -p "$out"/{plain,asc,hsc,archive}

i=0
plain() {  # plain NAME: stdin becomes one plain seed
  cat > "$out/plain/$1"
}
printf '' | plain empty
printf 'a' | plain one
printf 'abc' | plain abc
printf 'abcQbcdeRabcde' | plain repeats
head -c 2000 /dev/zero | plain zeros
for k in $(seq 1 40); do printf 'the quick brown fox %d jumps over the lazy dog\n' "$k"; done | plain text
head -c 3000 /dev/urandom | plain random
awk 'BEGIN { for (i = 0; i < 3000; i++) printf "%c", (i * 7 + i / 13) % 256 }' | plain ramp

for f in "$out"/plain/*; do
  name=$(basename "$f")
  "$zq" + < "$f" > "$out/asc/$name" || true
  "$zq" +2 < "$f" > "$out/hsc/$name" || true
done

# Archives with every method, a path and an empty member.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/sub"
cp "$out/plain/text" "$work/src/readme.txt"
cp "$out/plain/random" "$work/src/sub/noise.bin"
cp "$out/plain/zeros" "$work/zeros"
: > "$work/empty"
(
  cd "$work"
  "$zq" a1r one.zq src/readme.txt zeros empty >/dev/null 2>&1 || true
  "$zq" a2r two.zq 'src/*.*' >/dev/null 2>&1 || true
  "$zq" a0 three.zq zeros >/dev/null 2>&1 || true
)
for a in one two three; do
  [ -f "$work/$a.zq" ] && cp "$work/$a.zq" "$out/archive/$a.zq"
done
printf 'ZQ\0\0' > "$out/archive/empty.zq"
echo "seeds in $out"
