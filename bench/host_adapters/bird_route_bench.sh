#!/usr/bin/env bash
# Reading a BIRD table of many static routes, side by side against one BIRD
# in a network namespace of its own: the adapter (bird_route_reader: fetch
# and parse, static ShowRoute) and `birdc -s <sock> show route all table T`
# writing to /dev/null. Both are timed as whole processes; both must see the
# same number of routes.
#
#   bench/host_adapters/bird_route_bench.sh <build dir> [routes] [rounds]
# Prints both times (best of the rounds) and ours without its process start;
# last line: ratio=<ours/theirs> of the whole processes.
set -uo pipefail
build=${1:?usage: bird_route_bench.sh <build dir> [routes] [rounds]}
count=${2:-100000}
rounds=${3:-3}
READER=$build/bench/bird_route_reader
[ -x "$READER" ] || { echo "missing $READER (build the bird_route_reader target)"; exit 1; }
for p in /usr/sbin/bird /usr/sbin/birdc /usr/sbin/ip; do [ -x $p ] || { echo "missing $p"; exit 1; }; done

dir=$(mktemp -d /tmp/corvane-birdbench.XXXXXX)
ns=corvbench$$
cleanup() {
  [ -f "$dir/bird.pid" ] && kill "$(cat "$dir/bird.pid")" 2>/dev/null
  ip netns del "$ns" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
ip netns add "$ns" || exit 1
{
  echo "router id 10.255.0.1;"
  echo "ipv4 table T;"
  echo "protocol static s1 {"
  echo "  ipv4 { table T; };"
  awk -v n="$count" 'BEGIN { for (i = 0; i < n; i++) printf "  route 10.%d.%d.%d/32 blackhole;\n", int(i / 65536) % 256, int(i / 256) % 256, i % 256 }'
  echo "}"
} >"$dir/bird.conf"
ip netns exec "$ns" bird -c "$dir/bird.conf" -s "$dir/bird.ctl" -P "$dir/bird.pid" || exit 1
for ((i = 0; i < 600; i++)); do
  birdc -s "$dir/bird.ctl" show route table T count 2>/dev/null | grep -q "^$count of $count routes" && break
  sleep 0.1
done
birdc -s "$dir/bird.ctl" show route table T count | grep -q "^$count of $count routes" || { echo "BIRD did not load the routes"; exit 1; }

now() { date +%s.%N; }
best_ours= best_theirs= best_inproc=
for ((r = 1; r <= rounds; r++)); do
  t0=$(now)
  out=$("$READER" "$dir/bird.ctl" T) || { echo "reader failed: $out"; exit 1; }
  t1=$(now)
  n=${out#routes=}; n=${n%% *}
  [ "$n" = "$count" ] || { echo "ours: $n routes, want $count"; exit 1; }
  ours=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  inproc=${out#*seconds=}
  echo "round $r: ours $ours s ($out)"

  t0=$(now)
  birdc -s "$dir/bird.ctl" show route all table T >/dev/null || exit 1
  t1=$(now)
  theirs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  echo "round $r: birdc $theirs s"
  best_ours=$(awk -v a="$ours" -v b="${best_ours:-$ours}" 'BEGIN { print (a < b ? a : b) }')
  best_inproc=$(awk -v a="$inproc" -v b="${best_inproc:-$inproc}" 'BEGIN { print (a < b ? a : b) }')
  best_theirs=$(awk -v a="$theirs" -v b="${best_theirs:-$theirs}" 'BEGIN { print (a < b ? a : b) }')
done
n=$(birdc -s "$dir/bird.ctl" show route all table T | grep -c '^10\.')
[ "$n" = "$count" ] || { echo "birdc listed $n routes, want $count"; exit 1; }
echo "best: ours $best_ours s, birdc $best_theirs s ($count routes)"
# Beside the like-for-like figure: ours without its process start (fetch and
# parse inside the reader) against the whole birdc run.
awk -v a="$best_inproc" -v b="$best_theirs" 'BEGIN { printf "in-process: ours %.3f s, ratio %.2f\n", a, a / b }'
awk -v a="$best_ours" -v b="$best_theirs" 'BEGIN { printf "ratio=%.2f\n", a / b }'
