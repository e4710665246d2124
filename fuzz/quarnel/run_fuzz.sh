#!/usr/bin/env bash
# The codec's fuzz run. Usage: run_fuzz.sh <source dir> <build dir> [seconds]
src=$1
exec "$src/fuzz/run_fuzz.sh" "$src" "$2" quarnel_fuzz "${3:-60}" quarnel-corpus "$src/fuzz/quarnel/regressions" \
  -- -rss_limit_mb=2048
