#!/usr/bin/env bash
# The journal's reload at start-up at 1,000, 10,000 and 200,000 entries:
# time and peak memory of a fresh process per size (goal at 200,000: under
# 2 s and 200 MiB).
#
#   bench/recovery/load_bench.sh <build dir> [dir]
# Last line: ratio=<load time per entry at 200,000 / at 10,000> (1: linear).
set -euo pipefail
build=${1:?usage: load_bench.sh <build dir> [dir]}
BIN=$build/bench/recovery_load_bench
[ -x "$BIN" ] || { echo "missing $BIN (build the recovery_load_bench target)"; exit 1; }
dir=$(mktemp -d "${2:-/tmp}/corvane-load-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
"$BIN" "$dir"
