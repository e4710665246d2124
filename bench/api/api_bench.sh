#!/bin/bash
# No-op API calls through the engine's server and through a bare grpc++
# callback server, same options, same process, same client load.
#   bench/api/api_bench.sh <build dir> [clients] [seconds per round] [rounds]
# Prints calls/s, p50 and p99 of both; last line ratio=<ours / bare>.
set -euo pipefail
build="${1:?usage: api_bench.sh <build dir> [clients] [seconds] [rounds]}"
exec "$build/bench/api_load" "${2:-16}" "${3:-3}" "${4:-3}"
