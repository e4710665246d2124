#!/usr/bin/env bash
# Reading the whole keepalived configuration, side by side on one tree of
# instance files: the manager's ListInstances (read the main file, expand
# the include pattern, read and parse every instance file) and keepalived's
# own parse of the same tree (`keepalived -t -l -f keepalived.conf`, which
# reads and checks the same files). Trees of 1, 100 and 1,000 instances.
#
#   bench/keepalived/list_instances_bench.sh <build dir> [rounds]
# Both sides: best of the rounds. Ours must list every instance and
# keepalived must accept the tree (exit 0). Last line: ratio=<ours/theirs>
# at 1,000 instance files.
set -uo pipefail
build=${1:?usage: list_instances_bench.sh <build dir> [rounds]}
rounds=${2:-5}
LIST=$build/bench/keepalived_list
[ -x "$LIST" ] || { echo "missing $LIST (build the keepalived_list target)"; exit 1; }
KEEPALIVED=${KEEPALIVED:-/usr/sbin/keepalived}
[ -x "$KEEPALIVED" ] || { echo "missing $KEEPALIVED (apt-get install keepalived)"; exit 1; }

dir=$(mktemp -d /tmp/corvane-kabench.XXXXXX)
trap 'rm -rf "$dir"' EXIT
now() { date +%s.%N; }

ratio=
for n in 1 100 1000; do
  tree=$dir/$n
  mkdir -p "$tree"
  "$LIST" gen "$tree" "$n" || exit 1
  out=$("$LIST" list "$tree" "$rounds") || exit 1
  ours=$(echo "$out" | sed -n 's/^list=\([0-9.]*\).*/\1/p')
  got=$(echo "$out" | sed -n 's/.*instances=\([0-9]*\).*/\1/p')
  [ "$got" = "$n" ] || { echo "ours listed $got instances, want $n"; exit 1; }
  best=
  for ((r = 1; r <= rounds; r++)); do
    t0=$(now)
    "$KEEPALIVED" -t -l -f "$tree/keepalived.conf" >"$dir/check.out" 2>&1
    st=$?
    t1=$(now)
    [ "$st" = 0 ] || { echo "keepalived refused the tree of $n (exit $st):"; head -5 "$dir/check.out"; exit 1; }
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }')
    best=$(awk -v a="$t" -v b="${best:-$t}" 'BEGIN { print (a < b ? a : b) }')
  done
  r=$(awk -v a="$ours" -v b="$best" 'BEGIN { printf "%.3f", a / b }')
  echo "instances=$n ours=${ours}s keepalived=${best}s ratio=$r"
  ratio=$r
done
echo "ratio=$ratio"
