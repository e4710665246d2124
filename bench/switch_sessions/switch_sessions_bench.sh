#!/usr/bin/env bash
# Saving a bridge's state and replacing its flows by difference, side by
# side against one private ovs-vswitchd (userspace datapath) holding a mix
# of flows over 4 tables:
#   (a) SaveSnapshot to a file      vs  ovs-ofctl -O OpenFlow15 dump-flows br0 > file
#   (b) ReplaceFlows from a file    vs  ovs-ofctl -O OpenFlow15 --bundle replace-flows br0 file
#       with 1 % of the flows changed (their output port)
# Each side is timed as a whole process run. Every result is checked: the
# saved files hold every flow, and after each replacement the switch's dump
# equals the target state. Prints every time (best of the rounds); last
# line: ratio=<ours/theirs> of the summed times.
#
#   bench/switch_sessions/switch_sessions_bench.sh <build dir> [count] [rounds]
set -uo pipefail
build=${1:?usage: switch_sessions_bench.sh <build dir> [count] [rounds]}
count=${2:-50000}
rounds=${3:-3}
. "$(cd "$(dirname "$0")" && pwd)/../private_switch.sh"
TOOL=$build/bench/session_bench_tool
[ -x "$TOOL" ] || { echo "missing $TOOL (build the session_bench_tool target)"; exit 1; }

bench_private_switch sessbench
vsctl add-br br0 -- set bridge br0 protocols=OpenFlow15 fail-mode=secure || exit 1
for p in 1 2 3; do
  vsctl add-port br0 p$p -- set interface p$p type=dummy ofport_request=$p || exit 1
done

"$TOOL" flows "$count" >"$dir/flows.txt" || exit 1
ofctl --bundle add-flows br0 "$dir/flows.txt" || exit 1
state() { ofctl --no-stats --no-names dump-flows br0 | sed 's/^ *//' | sort; }
state >"$dir/base.state"
[ "$(wc -l <"$dir/base.state")" = "$count" ] || { echo "the switch holds $(wc -l <"$dir/base.state") flows, want $count"; exit 1; }
cp "$dir/base.state" "$dir/base.txt"

# The target: every 25th flow of table 3 (a quarter of the flows), so 1 %.
# A flow already on port 2 goes to port 1, the others to port 2.
awk '/^table=3,/ { if (++n % 25 == 0) { if (/actions=output:2$/) sub(/actions=output:2$/, "actions=output:1"); else sub(/actions=output:[0-9]+$/, "actions=output:2") } } { print }' \
  "$dir/base.txt" >"$dir/target.txt"
changed=$(diff "$dir/base.txt" "$dir/target.txt" | grep -c '^>')
ofctl --bundle replace-flows br0 "$dir/target.txt" || exit 1
state >"$dir/target.state"
"$TOOL" save "$dir" "$dir/target.ofp" || exit 1
ofctl --bundle replace-flows br0 "$dir/base.txt" || exit 1
echo "flows=$count changed=$changed ($(awk -v c="$changed" -v n="$count" 'BEGIN { printf "%.2f", 100 * c / n }') %)"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
min() { awk -v a="$1" -v b="${2:-$1}" 'BEGIN { print (a < b ? a : b) }'; }
check_state() {
  state >"$dir/now.state"
  cmp -s "$dir/now.state" "$1" || { echo "$2: the switch does not hold the target flows"; diff "$dir/now.state" "$1" | head -5; exit 1; }
}

best_save_ours= best_save_theirs= best_repl_ours= best_repl_theirs=
for ((r = 1; r <= rounds; r++)); do
  # (a) saving
  rm -f "$dir/ours.ofp"
  t0=$(now); "$TOOL" save "$dir" "$dir/ours.ofp" || exit 1; t1=$(now)
  n=$("$TOOL" count "$dir/ours.ofp") || exit 1
  [ "$n" = "$count" ] || { echo "ours: the snapshot holds $n flows, want $count"; exit 1; }
  save_ours=$(elapsed "$t0" "$t1")
  t0=$(now); ofctl dump-flows br0 >"$dir/theirs.txt" || exit 1; t1=$(now)
  n=$(grep -c 'actions=' "$dir/theirs.txt")
  [ "$n" = "$count" ] || { echo "ovs-ofctl: the dump holds $n flows, want $count"; exit 1; }
  save_theirs=$(elapsed "$t0" "$t1")

  # (b) replacing 1 % of the flows, then back to the base untimed
  t0=$(now); "$TOOL" replace "$dir" "$dir/target.ofp" || exit 1; t1=$(now)
  repl_ours=$(elapsed "$t0" "$t1")
  check_state "$dir/target.state" ours
  ofctl --bundle replace-flows br0 "$dir/base.txt" || exit 1
  check_state "$dir/base.state" reset
  t0=$(now); ofctl --bundle replace-flows br0 "$dir/target.txt" || exit 1; t1=$(now)
  repl_theirs=$(elapsed "$t0" "$t1")
  check_state "$dir/target.state" ovs-ofctl
  ofctl --bundle replace-flows br0 "$dir/base.txt" || exit 1

  echo "round $r: save ours ${save_ours}s ovs-ofctl ${save_theirs}s; replace ours ${repl_ours}s ovs-ofctl ${repl_theirs}s"
  best_save_ours=$(min "$save_ours" "$best_save_ours"); best_save_theirs=$(min "$save_theirs" "$best_save_theirs")
  best_repl_ours=$(min "$repl_ours" "$best_repl_ours"); best_repl_theirs=$(min "$repl_theirs" "$best_repl_theirs")
done
echo "save: ours=${best_save_ours}s ovs-ofctl=${best_save_theirs}s"
echo "replace: ours=${best_repl_ours}s ovs-ofctl=${best_repl_theirs}s"
awk -v a="$best_save_ours" -v b="$best_repl_ours" -v c="$best_save_theirs" -v d="$best_repl_theirs" \
  'BEGIN { printf "sum: ours=%.3fs ovs-ofctl=%.3fs\nratio=%.3f\n", a + b, c + d, (a + b) / (c + d) }'
