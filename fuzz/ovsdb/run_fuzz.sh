#!/usr/bin/env bash
# The OVSDB receive path's fuzz run. Usage: run_fuzz.sh <source dir> <build dir> [seconds]
src=$1
exec "$src/fuzz/run_fuzz.sh" "$src" "$2" ovsdb_fuzz "${3:-60}" ovsdb-corpus "$src/fuzz/ovsdb/regressions" \
  -- -rss_limit_mb=2048
