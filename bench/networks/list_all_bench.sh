#!/usr/bin/env bash
# Listing every network of a host, side by side against the same daemons:
# ListAll (every network read back: bridges, ports, patches, pipelines, the
# datalinks' keepalived instances and BIRD sessions, the L3 networks' BVIs,
# relay entries and NAT objects) and what an operator reads to see the same
# networks, `ovs-vsctl --format=json list bridge`, `list port` and
# `list interface`. networks_list_all starts a private ovsdb-server and
# ovs-vswitchd (real links in a namespace of its own), keepalived under the
# systemd stand-in on a private bus, and BIRD; builds 10 datalink networks
# with 10 L3 networks each (untimed, as their create use cases build them,
# no VM interfaces); then times both sides over the same rounds.
#
#   bench/networks/list_all_bench.sh <build dir> [rounds]
# Run it as root, through wtrun (the harness's paths are the tree's). Both
# sides: the median of the rounds. Also printed: the share of our time in
# keepalived (timed where it is spent, through a timing keepalived client)
# and in BIRD (its queries timed alone, as many as ListAll makes). Last
# line: ratio=<ours/theirs>.
set -uo pipefail
build=${1:?usage: list_all_bench.sh <build dir> [rounds]}
rounds=${2:-10}
PROG=$build/bench/networks_list_all
[ -x "$PROG" ] || { echo "missing $PROG (build the networks_list_all target)"; exit 1; }
harness=$(cd "$(dirname "$0")/../../tests/harness" && pwd)/ovs_harness.sh

dir=$(mktemp -d /tmp/corvane-listall.XXXXXX)
# Whatever the program leaves (a crash, a kill): the daemons it started
# are stopped through their pid files and run directories, then removed.
cleanup() {
  local d p f
  if [ -f "$dir/dirs" ]; then
    while read -r d; do
      case $d in
        /tmp/corvane-ovs.*) [ -d "$d" ] && bash "$harness" stop "$d" >/dev/null 2>&1 ;;
      esac
    done <"$dir/dirs"
  fi
  for f in keepalived.pid vrrp.pid checkers.pid bird.pid; do
    p=$(cat "$dir/$f" 2>/dev/null) || continue
    [ -n "$p" ] && kill "$p" 2>/dev/null
  done
  if [ -f "$dir/dirs" ]; then
    while read -r d; do
      case $d in /tmp/corvane-*) rm -rf "$d" ;; esac
    done <"$dir/dirs"
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

out=$("$PROG" "$dir" "$rounds" 2>"$dir/stderr")
st=$?
if [ "$st" != 0 ]; then
  echo "networks_list_all failed (exit $st):"
  grep -v '^{' "$dir/stderr" | tail -5
  exit 1
fi
val() { sed -n "s/.*\\b$1=\\([0-9.]*\\).*/\\1/p" <<<"$out" | head -1; }
ours=$(val ours_median)
theirs=$(val theirs_median)
[ -n "$ours" ] && [ -n "$theirs" ] || { echo "no figures in the program's output:"; echo "$out"; exit 1; }
echo "networks: $(val datalink) datalink x $(( $(val l3) / $(val datalink) )) L3 (listed $(val listed)); rows: bridge $(val bridge) port $(val port) interface $(val interface)"
echo "ours: ListAll ${ours}s median (best $(val ours_best)s, CPU $(val ours_cpu_seconds_per_listall)s) over $rounds rounds"
echo "theirs: ovs-vsctl --format=json list bridge + port + interface ${theirs}s median (best $(val theirs_best)s) over $rounds rounds"
awk -v k="$(val keepalived_seconds_per_listall)" -v n="$(val keepalived_dumps_per_listall)" -v s="$(val keepalived_share)" \
  'BEGIN { printf "keepalived: %d reads per ListAll, %.4fs, %.1f%% of ours (timed in place)\n", n, k, s * 100 }'
awk -v b="$(val bird_seconds_per_listall)" -v q="$(val bird_queries_per_datalink)" -v s="$(val bird_share)" \
  -v r="$(val router_share)" \
  'BEGIN { printf "BIRD: %d queries per datalink read, %.4fs per ListAll, %.1f%% of ours (router read-back with its files %.1f%%; timed alone)\n", q, b, s * 100, r * 100 }'
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio=%.3f\n", a / b }'
