#!/bin/sh
# Builds bench/hsc_bench against the objects of a configured build folder
# (default: build), without touching the benchmark CMake setup.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
cmake --build "$build" --target zqcore
objects=$(find "$build/CMakeFiles/zqcore.dir" -name '*.o')
${CXX:-g++} -std=c++20 -O2 -Wall -Wextra -I"$here/src" -I"$here/src/machine" "$here/bench/hsc_bench.cpp" $objects -o "$build/hsc_bench"
echo "$build/hsc_bench"
