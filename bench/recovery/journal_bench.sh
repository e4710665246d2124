#!/usr/bin/env bash
# The journal's Add at 1,000 entries against the I/O floor every Add pays
# (one write, fsync and rename of the same file), and the reload and walk
# of those entries, on one file system.
#
#   bench/recovery/journal_bench.sh <build dir> [dir]
# Last line: ratio=<mean Add at 1,000 entries / anchor>.
set -euo pipefail
build=${1:?usage: journal_bench.sh <build dir> [dir]}
BIN=$build/bench/recovery_journal_bench
[ -x "$BIN" ] || { echo "missing $BIN (build the recovery_journal_bench target)"; exit 1; }
dir=$(mktemp -d "${2:-/tmp}/corvane-journal-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
"$BIN" "$dir"
