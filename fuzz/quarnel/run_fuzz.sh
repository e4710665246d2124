#!/usr/bin/env bash
# Builds the codec's libFuzzer target with clang-16 in a build of its own and
# runs it for a bounded time over the seed and regression inputs.
# Usage: run_fuzz.sh <source dir> <build dir> [seconds] [target]
# The target is quarnel (the codec's, the default) or match (the flow
# match's); its saved cases are fuzz/<target>/regressions.
set -euo pipefail
src=$1
out=$2
secs=${3:-60}
name=${4:-quarnel}
for tool in clang-16 clang++-16; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (clang-16, libclang-rt-16-dev)"
    exit 77
  fi
done
cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DCORVANE_BUILD_FUZZ=ON -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$out" --target "${name}_fuzz" -j "${FUZZ_JOBS:-2}"
corpus="$out/${name}-corpus"
mkdir -p "$corpus"
# New inputs go to the scratch corpus (the first directory); the regression
# cases are read, never written. A finding is saved under $out with the
# prefix <target>-; copy it into fuzz/<target>/regressions once fixed.
exec "$out/fuzz/$name/${name}_fuzz" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -error_exitcode=1 -timeout_exitcode=1 \
  -print_final_stats=1 -artifact_prefix="$out/$name-" "$corpus" "$src/fuzz/$name/regressions"
