#!/usr/bin/env bash
# Rebuilding a bridge's default pipeline in memory (restore from its row and
# Apply: 59 tables and their system flows, gateway, VNI and zone set), which
# every request that looks a bridge up pays, side by side with
# `ovs-ofctl -O OpenFlow15 dump-flows` of a bridge carrying that pipeline,
# the cheapest way an operator gets the same flow set. Both run on one
# private ovs-vswitchd (userspace datapath); the dump must hold every flow
# the pipeline installs.
#
#   bench/pipelines/pipeline_restore_bench.sh <build dir> [dumps] [rebuilds]
# Prints both times per operation; last line: ratio=<ours/theirs>.
set -uo pipefail
build=${1:?usage: pipeline_restore_bench.sh <build dir> [dumps] [rebuilds]}
dumps=${2:-50}
rebuilds=${3:-2000}
. "$(cd "$(dirname "$0")" && pwd)/../private_switch.sh"
PROG=$build/bench/pipeline_restore
[ -x "$PROG" ] || { echo "missing $PROG (build the pipeline_restore target)"; exit 1; }

bench_private_switch pipelinebench
vsctl add-br br0 -- set bridge br0 protocols=OpenFlow15 fail-mode=secure || exit 1
"$PROG" install "$dir/br0.mgmt" || { echo "installing the pipeline failed"; exit 1; }

ours_out=$("$PROG" time "$rebuilds") || exit 1
flows=$(sed -n 's/^flows=//p' <<<"$ours_out")
ours=$(sed -n 's/^seconds=//p' <<<"$ours_out")
# The stock switch refuses the four no-learn egress flows of a gateway overlay.
want=$((flows - 4))
got=$(ovs-ofctl -O OpenFlow15 --no-stats dump-flows br0 | grep -c 'cookie=')
[ "$got" = "$want" ] || { echo "the bridge holds $got flows, want $want"; exit 1; }

t0=$(date +%s.%N)
for ((i = 0; i < dumps; i++)); do ovs-ofctl -O OpenFlow15 dump-flows br0 >/dev/null || exit 1; done
t1=$(date +%s.%N)
theirs=$(awk -v a="$t0" -v b="$t1" -v n="$dumps" 'BEGIN { printf "%.9f", (b - a) / n }')
echo "ours: restorePipeline + Apply, $flows flows in memory: $ours s per rebuild ($rebuilds rebuilds)"
echo "theirs: ovs-ofctl dump-flows of $got flows: $theirs s per dump ($dumps dumps)"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio=%.4f\n", a / b }'
