#!/usr/bin/env bash
# The keepalived reader's fuzz run over the seeds (the package's samples, our
# golden texts) and the saved regression cases; -rss_limit_mb bounds memory.
# Usage: run_fuzz.sh <source dir> <build dir> [seconds]
set -euo pipefail
src=$1 out=$2
seeds="$out/keepalived-seeds"
mkdir -p "$seeds"
cp "$src"/internal/adapter/keepalived/testdata/* "$seeds"/
for f in /usr/share/doc/keepalived/samples/keepalived.conf.*; do
  [ -f "$f" ] && cp "$f" "$seeds"/
done
exec "$src/fuzz/run_fuzz.sh" "$src" "$out" keepalived_fuzz "${3:-60}" keepalived-corpus "$seeds" \
  "$src/fuzz/keepalived/regressions" -- -rss_limit_mb=1024 -max_len=131072
