#!/usr/bin/env bash
# Inserting many rules in one batch, side by side in one network namespace
# of its own holding inet TABLE_FILTER: the adapter (nft_rule_inserter: build
# the rules, encode, one netlink batch) and `nft -f` of the same rules as
# text. Both are timed as whole processes from an emptied chain, and both
# must leave the same number of rules with the same comments.
#
#   bench/host_adapters/nft_insert_bench.sh <build dir> [rules] [rounds]
# Prints both times (best of the rounds); last line: ratio=<ours/theirs>.
set -uo pipefail
build=${1:?usage: nft_insert_bench.sh <build dir> [rules] [rounds]}
count=${2:-1000}
rounds=${3:-5}
INSERT=$build/bench/nft_rule_inserter
[ -x "$INSERT" ] || { echo "missing $INSERT (build the nft_rule_inserter target)"; exit 1; }
for p in /usr/sbin/nft /usr/sbin/ip; do [ -x $p ] || { echo "missing $p"; exit 1; }; done

dir=$(mktemp -d /tmp/corvane-nftbench.XXXXXX)
ns=corvnbench$$
trap 'ip netns del "$ns" 2>/dev/null; rm -rf "$dir"' EXIT
ip netns add "$ns" || exit 1
in_ns() { ip netns exec "$ns" "$@"; }
in_ns nft -f - <<'NFT' || exit 1
table inet TABLE_FILTER {
  chain CHAIN_INPUT { type filter hook input priority filter; policy accept; }
}
NFT
"$INSERT" text "$count" >"$dir/rules.nft" || exit 1

comments() { in_ns nft list chain inet TABLE_FILTER CHAIN_INPUT | grep -o 'comment "[0-9]*"' | sort; }
now() { date +%s.%N; }
best_ours= best_theirs=
for ((r = 1; r <= rounds; r++)); do
  in_ns nft flush chain inet TABLE_FILTER CHAIN_INPUT || exit 1
  t0=$(now)
  out=$(in_ns "$INSERT" insert "$count") || { echo "inserter failed: $out"; exit 1; }
  t1=$(now)
  comments >"$dir/ours"
  n=$(wc -l <"$dir/ours")
  [ "$n" = "$count" ] || { echo "ours: $n rules, want $count"; exit 1; }
  ours=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
  echo "round $r: ours $ours s ($out)"

  in_ns nft flush chain inet TABLE_FILTER CHAIN_INPUT || exit 1
  t0=$(now)
  in_ns nft -f "$dir/rules.nft" || exit 1
  t1=$(now)
  comments >"$dir/theirs"
  cmp -s "$dir/ours" "$dir/theirs" || { echo "the two inserts differ"; diff "$dir/ours" "$dir/theirs" | head -5; exit 1; }
  theirs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
  echo "round $r: nft -f $theirs s"
  best_ours=$(awk -v a="$ours" -v b="${best_ours:-$ours}" 'BEGIN { print (a < b ? a : b) }')
  best_theirs=$(awk -v a="$theirs" -v b="${best_theirs:-$theirs}" 'BEGIN { print (a < b ? a : b) }')
done
echo "best: ours $best_ours s, nft -f $best_theirs s ($count rules)"
awk -v a="$best_ours" -v b="$best_theirs" 'BEGIN { printf "ratio=%.2f\n", a / b }'
