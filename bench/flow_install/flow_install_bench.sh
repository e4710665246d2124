#!/usr/bin/env bash
# Installing many flows in one bundle, side by side against one private
# ovs-vswitchd (userspace datapath): our connection (flow_installer, flows
# built with the flow model) and `ovs-ofctl -O OpenFlow15 --bundle add-flows`
# with the same flows as text. Each run starts from an emptied bridge and is
# checked by the switch's flow count; the dumps of both must be identical.
#
#   bench/flow_install/flow_install_bench.sh <build dir> [count] [rounds]
# Like for like: ours is the time from building the flow entries in code to
# the switch's commit, in one process on one thread (entries, flow
# modifications, bundle; each member is sent as soon as it is built, so the
# switch works while we build), on a connection already open; theirs is the
# whole ovs-ofctl run (reading the text, connection, bundle). The variant
# with 8 threads building entries is printed too, with each run's phases.
# Best of the rounds; last line: ratio=<ours on one thread/theirs>.
set -uo pipefail
build=${1:?usage: flow_install_bench.sh <build dir> [count] [rounds]}
count=${2:-100000}
rounds=${3:-2}
. "$(cd "$(dirname "$0")" && pwd)/../private_switch.sh"
INSTALL=$build/bench/flow_installer
[ -x "$INSTALL" ] || { echo "missing $INSTALL (build the flow_installer target)"; exit 1; }

bench_private_switch flowbench
vsctl add-br br0 -- set bridge br0 protocols=OpenFlow15 fail-mode=secure || exit 1

"$INSTALL" text "$count" >"$dir/flows.txt" || exit 1

flow_count() { ofctl dump-aggregate br0 | sed -n 's/.*flow_count=\([0-9]*\).*/\1/p'; }
now() { date +%s.%N; }

best() { awk -v a="$1" -v b="${2:-$1}" 'BEGIN { print (a < b ? a : b) }'; }
best_ours= best_ours8= best_theirs=
for ((r = 1; r <= rounds; r++)); do
  for threads in 1 8; do
    ofctl del-flows br0
    out=$("$INSTALL" install "$dir/br0.mgmt" "$count" "$threads" 2>"$dir/ours.err") || { cat "$dir/ours.err"; exit 1; }
    n=$(flow_count)
    [ "$n" = "$count" ] || { echo "ours: switch holds $n flows, want $count"; exit 1; }
    ofctl --no-stats --no-names dump-flows br0 | sort >"$dir/ours$threads.dump"
    t=${out#install=}
    echo "round $r: ours ($threads thread(s)) $t s ($(cat "$dir/ours.err"))"
    if [ "$threads" = 1 ]; then best_ours=$(best "$t" "$best_ours"); else best_ours8=$(best "$t" "$best_ours8"); fi
  done

  ofctl del-flows br0
  t0=$(now)
  ofctl --bundle add-flows br0 "$dir/flows.txt" || exit 1
  t1=$(now)
  n=$(flow_count)
  [ "$n" = "$count" ] || { echo "ovs-ofctl: switch holds $n flows, want $count"; exit 1; }
  ofctl --no-stats --no-names dump-flows br0 | sort >"$dir/theirs.dump"
  theirs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  echo "round $r: ovs-ofctl $theirs s"

  for threads in 1 8; do
    if ! cmp -s "$dir/ours$threads.dump" "$dir/theirs.dump"; then
      echo "the two installs differ:"; diff "$dir/ours$threads.dump" "$dir/theirs.dump" | head -5; exit 1
    fi
  done
  best_theirs=$(best "$theirs" "$best_theirs")
done
echo "flows=$count ours=${best_ours}s ours-8-threads=${best_ours8}s ovs-ofctl=${best_theirs}s"
awk -v a="$best_ours8" -v b="$best_theirs" 'BEGIN { printf "ratio-8-threads=%.3f\n", a / b }'
awk -v a="$best_ours" -v b="$best_theirs" 'BEGIN { printf "ratio=%.3f\n", a / b }'
