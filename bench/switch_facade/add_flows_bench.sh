#!/usr/bin/env bash
# Adding one flow to a bridge that holds many, and keeping a copy of the
# bridge's state, side by side against one private ovs-vswitchd (userspace
# datapath): the facade's AddFlows (the flow, then the bridge's snapshot in
# the same session) and what an operator would run, `ovs-ofctl -O OpenFlow15
# add-flow` followed by `ovs-ofctl dump-flows > file`.
#
#   bench/switch_facade/add_flows_bench.sh <build dir> [base flows] [rounds]
# Prints p50 and p99 of each side in milliseconds; both must leave the same
# number of flows. Last line: ratio=<ours p50 / theirs p50>.
set -uo pipefail
build=${1:?usage: add_flows_bench.sh <build dir> [base flows] [rounds]}
base=${2:-10000}
rounds=${3:-50}
. "$(cd "$(dirname "$0")" && pwd)/../private_switch.sh"
OURS=$build/bench/facade_add_flows
[ -x "$OURS" ] || { echo "missing $OURS (build the facade_add_flows target)"; exit 1; }

bench_private_switch addbench
flow_count() { ofctl dump-aggregate br0 | sed -n 's/.*flow_count=\([0-9]*\).*/\1/p'; }
percentiles() { sort -n | awk '{ v[NR] = $1 } END { printf "p50=%.3f p99=%.3f", v[int((NR + 1) / 2)], v[int(NR * 0.99 + 0.999)] }'; }

"$OURS" "$dir" "$base" "$rounds" >"$dir/ours.ms" || exit 1
n=$(flow_count)
[ "$n" = "$((base + rounds))" ] || { echo "ours: switch holds $n flows, want $((base + rounds))"; exit 1; }
[ -s "$dir/br0.ofp" ] || { echo "ours: no snapshot"; exit 1; }

: >"$dir/theirs.ms"
for ((r = 0; r < rounds; r++)); do
  t0=$(date +%s%N)
  ofctl add-flow br0 "table=0,priority=100,tcp,nw_dst=172.17.$((r >> 8)).$((r & 255)),actions=LOCAL" || exit 1
  ofctl dump-flows br0 >"$dir/br0.dump" || exit 1
  t1=$(date +%s%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", (b - a) / 1e6 }' >>"$dir/theirs.ms"
done
n=$(flow_count)
[ "$n" = "$((base + 2 * rounds))" ] || { echo "ovs-ofctl: switch holds $n flows, want $((base + 2 * rounds))"; exit 1; }

ours=$(percentiles <"$dir/ours.ms")
theirs=$(percentiles <"$dir/theirs.ms")
echo "ours (facade AddFlows + snapshot, $base flows): $ours ms"
echo "theirs (ovs-ofctl add-flow + dump-flows > file): $theirs ms"
o=${ours#p50=}; o=${o%% *}
t=${theirs#p50=}; t=${t%% *}
awk -v a="$o" -v b="$t" 'BEGIN { printf "ratio=%.3f\n", a / b }'
