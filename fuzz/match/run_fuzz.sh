#!/usr/bin/env bash
# The flow match's fuzz run. Usage: run_fuzz.sh <source dir> <build dir> [seconds]
src=$1
exec "$src/fuzz/run_fuzz.sh" "$src" "$2" match_fuzz "${3:-60}" match-corpus "$src/fuzz/match/regressions" \
  -- -rss_limit_mb=2048
