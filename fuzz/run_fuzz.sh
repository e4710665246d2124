#!/usr/bin/env bash
# Builds one libFuzzer target with clang-16 and runs it for a bounded time.
#
# Usage: run_fuzz.sh <source dir> <build dir> <target> <seconds> <input dir>... [-- <fuzzer option>...]
#
# Every fuzz target is built in the one clang build at <build dir>; a lock
# serialises configuring and building it, so the ctest tests of several
# targets can run side by side and share what they compile. The first input
# directory is the scratch corpus (made under the build directory when it is
# a bare name), the others (seeds, saved regression cases) are only read. A
# finding is saved under <build dir> with the prefix "<target>-"; copy it into
# the target's regressions directory once fixed.
set -euo pipefail
if [ $# -lt 5 ]; then
  echo "usage: $0 <source dir> <build dir> <target> <seconds> <input dir>... [-- <fuzzer option>...]" >&2
  exit 2
fi
src=$1 out=$2 target=$3 secs=$4
shift 4
inputs=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do inputs+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
for tool in clang-16 clang++-16; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (clang-16, libclang-rt-16-dev)"
    exit 77
  fi
done

mkdir -p "$out"
(
  flock 9
  cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    -DCORVANE_BUILD_FUZZ=ON -DCORVANE_BUILD_TESTS=OFF -DCORVANE_BUILD_BENCH=OFF >/dev/null
  cmake --build "$out" --target "$target" -j "${FUZZ_JOBS:-2}"
) 9>"$out.lock"

binary=$(find "$out/fuzz" -type f -name "$target" -perm -u+x | head -1)
[ -n "$binary" ] || { echo "run_fuzz: $target was not built" >&2; exit 1; }
corpus=${inputs[0]}
case "$corpus" in /*) ;; *) corpus="$out/$corpus" ;; esac
mkdir -p "$corpus"
exec "$binary" -max_total_time="$secs" -timeout=10 -error_exitcode=1 -timeout_exitcode=1 \
  -print_final_stats=1 -artifact_prefix="$out/$target-" "$@" "$corpus" "${inputs[@]:1}"
