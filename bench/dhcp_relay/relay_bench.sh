#!/usr/bin/env bash
# DISCOVER->OFFER relay rate and latency, side by side: brantle and the
# Debian package isc-dhcp-relay (dhcrelay) relay in turn between the same
# client namespace and the same dhcpd, driven by the same generator.
#
#   bench/dhcp_relay/relay_bench.sh <build dir> [count] [window] [rounds] [server]
# server: "dhcpd" (default, the real server) or "fast" (the generator's own
# immediate responder, so that the relays rather than the server limit the
# rate). Last line: ratio=<brantle rate / dhcrelay rate>.
set -uo pipefail
build=${1:?usage: relay_bench.sh <build dir> [count] [window] [rounds]}
count=${2:-5000}
window=${3:-32}
rounds=${4:-2}
server=${5:-dhcpd}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tests/dhcp_relay/netns_lib.sh"
BRANTLE=$build/bin/brantle
LOAD=$build/bench/dhcp_load
[ "$(id -u)" -eq 0 ] || { echo "needs root"; exit 1; }
for t in dhcpd dhcrelay "$BRANTLE" "$LOAD"; do command -v "$t" >/dev/null || { echo "missing $t"; exit 1; }; done

CREATED_NS=()
STARTED_PIDS=()
tmp=$(mktemp -d /tmp/brantle-bench.XXXXXX)
prefix=brb$(printf '%x' $(( ($$ * 32768 + RANDOM) % 1048576 )))
trap 'relay_ns_cleanup; rm -rf "$tmp"' EXIT

relay_ns_setup "$prefix" 1 || exit 1
C1=${prefix}c1
# Both relays' gateway addresses (brantle: the uplink's; dhcrelay: the
# downlink's) select one shared network with one large pool.
cat >"$tmp/dhcpd.conf" <<EOC
authoritative; ping-check false; default-lease-time 600; max-lease-time 600;
shared-network relayed {
  subnet 10.0.0.0 netmask 255.255.255.0 { }
  subnet 10.1.1.0 netmask 255.255.255.0 { }
  subnet 10.2.0.0 netmask 255.255.0.0 { range 10.2.0.10 10.2.250.250; }
}
EOC
touch "$tmp/dhcpd.leases"
if [ "$server" = fast ]; then
  ip netns exec "$NS_S" "$LOAD" serve 10.0.0.1 &
else
  ip netns exec "$NS_S" dhcpd -4 -f -q -cf "$tmp/dhcpd.conf" -lf "$tmp/dhcpd.leases" -pf "$tmp/dhcpd.pid" s0 \
    >"$tmp/dhcpd.log" 2>&1 &
fi
STARTED_PIDS+=($!)
sleep 1

cat >"$tmp/relay.yaml" <<EOC
server: 10.0.0.1
uplink: u0
giaddr: 10.0.0.2
downlink:
    d1:
        uuid: 6ba7b810-9dad-11d1-80b4-00c04fd430c8
        gateway: 10.1.1.1
EOC

run_brantle() {
  ip netns exec "$NS_R" "$BRANTLE" --config "$tmp/relay.yaml" --pid-file "$tmp/brantle.pid" \
    --log-file "$tmp/brantle.log" 2>/dev/null &
  local pid=$!
  wait_for 10 grep -qs 'Starting DHCP handler on interface \\"d1\\"' "$tmp/brantle.log"
  wait_for 10 grep -qs 'Starting DHCP handler on interface \\"u0\\"' "$tmp/brantle.log"
  sleep 0.5
  ip netns exec "$C1" "$LOAD" c1 "$count" "$window" 1
  kill -TERM $pid
  wait $pid 2>/dev/null
  : >"$tmp/brantle.log"
}
run_dhcrelay() {
  ip netns exec "$NS_R" dhcrelay -4 -d -q -pf "$tmp/dhcrelay.pid" -iu u0 -id d1 10.0.0.1 >"$tmp/dhcrelay.log" 2>&1 &
  local pid=$!
  sleep 1
  ip netns exec "$C1" "$LOAD" c1 "$count" "$window" 1
  kill -TERM $pid
  wait $pid 2>/dev/null
}
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
best() { printf '%s\n' "$@" | sort -g | tail -1; }

# A first unmeasured pass lets the server learn every client once.
run_brantle >/dev/null
ours=() theirs=()
for r in $(seq 1 "$rounds"); do
  o=$(run_brantle)
  t=$(run_dhcrelay)
  echo "round $r brantle:  $o"
  echo "round $r dhcrelay: $t"
  ours+=("$(field rate "$o")")
  theirs+=("$(field rate "$t")")
done
o=$(best "${ours[@]}")
t=$(best "${theirs[@]}")
echo "brantle_rate=$o dhcrelay_rate=$t (offers/s, best of $rounds rounds of $count, window $window, server $server)"
awk -v o="$o" -v t="$t" 'BEGIN { if (t > 0) printf "ratio=%.2f\n", o / t; else print "ratio=nan" }'
