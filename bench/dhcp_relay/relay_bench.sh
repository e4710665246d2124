#!/usr/bin/env bash
# DISCOVER->OFFER relay rate and latency, side by side: brantle and the
# Debian package isc-dhcp-relay (dhcrelay, run with -a so that both add
# option 82) relay in turn between the same client namespace and the same
# server, driven by the same generator.
#
#   bench/dhcp_relay/relay_bench.sh <build dir> [count] [window] [rounds] [server]
# count: DISCOVERs of each rate run (default 40000); window: DISCOVERs kept
# outstanding in the rate runs (default 32); rounds (default 3); server:
# "fast" (default: the generator's own immediate responder, so that the
# relays rather than the server limit the rate) or "dhcpd". Every round also
# times single DISCOVERs (window 1, LATENCY_COUNT of them, default 3000).
# Prints each run, the spread (min/median/max) of each figure, and last
# ratio=<brantle median rate / dhcrelay median rate>.
set -uo pipefail
build=${1:?usage: relay_bench.sh <build dir> [count] [window] [rounds] [fast|dhcpd]}
count=${2:-40000}
window=${3:-32}
rounds=${4:-3}
server=${5:-fast}
lat_count=${LATENCY_COUNT:-3000}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tests/dhcp_relay/netns_lib.sh"
BRANTLE=$build/bin/brantle
LOAD=$build/bench/dhcp_load
[ "$(id -u)" -eq 0 ] || { echo "needs root"; exit 1; }
for t in dhcpd dhcrelay "$BRANTLE" "$LOAD"; do command -v "$t" >/dev/null || { echo "missing $t"; exit 1; }; done
case $server in fast | dhcpd) ;; *) echo "server must be fast or dhcpd"; exit 1 ;; esac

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

# Each relay runs the same two loads: the rate run (window $window) and the
# latency run (window 1), with the same client numbers.
loads() {
  echo "rate $(ip netns exec "$C1" "$LOAD" c1 "$count" "$window" 1)"
  echo "latency $(ip netns exec "$C1" "$LOAD" c1 "$lat_count" 1 1)"
}
run_brantle() {
  : >"$tmp/brantle.log"
  ip netns exec "$NS_R" "$BRANTLE" --config "$tmp/relay.yaml" --pid-file "$tmp/brantle.pid" \
    --log-file "$tmp/brantle.log" 2>/dev/null &
  local pid=$!
  wait_for 10 grep -qs 'Starting DHCP handler on interface \\"d1\\"' "$tmp/brantle.log"
  wait_for 10 grep -qs 'Starting DHCP handler on interface \\"u0\\"' "$tmp/brantle.log"
  sleep 0.5
  loads
  kill -TERM $pid
  wait $pid 2>/dev/null
}
run_dhcrelay() {
  ip netns exec "$NS_R" dhcrelay -4 -d -q -a -pf "$tmp/dhcrelay.pid" -iu u0 -id d1 10.0.0.1 \
    >"$tmp/dhcrelay.log" 2>&1 &
  local pid=$!
  sleep 1
  loads
  kill -TERM $pid
  wait $pid 2>/dev/null
}
field() { sed -n "s/.*[^a-z_]$1=\([0-9.]*\).*/\1/p" <<<" $2" | head -1; }
spread() {  # min/median/max of the arguments
  printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END {
    m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2
    printf "min=%s median=%s max=%s", a[1], m, a[NR] }'
}
median() { spread "$@" | sed 's/.*median=\([0-9.e+-]*\).*/\1/'; }

# The server learns every client once before anything is measured.
[ "$server" = dhcpd ] && run_brantle >/dev/null

declare -A rate lat
short=0
record() {  # <relay> <round> <output of a run>
  local rl ll
  rl=$(grep '^rate ' <<<"$3") ll=$(grep '^latency ' <<<"$3")
  echo "round $2 $1 window $window: ${rl#rate }"
  echo "round $2 $1 window 1:  ${ll#latency }"
  [ "$(field offers "$rl")" = "$count" ] || { echo "  $1 answered $(field offers "$rl") of $count"; short=1; }
  [ "$(field offers "$ll")" = "$lat_count" ] || { echo "  $1 answered $(field offers "$ll") of $lat_count"; short=1; }
  rate[$1]+=" $(field rate "$rl")"
  lat[$1]+=" $(field p50_us "$ll")"
}
for r in $(seq 1 "$rounds"); do
  # Alternate which relay goes first, so neither always meets a warmer host.
  if [ $((r % 2)) -eq 1 ]; then
    record brantle "$r" "$(run_brantle)"
    record dhcrelay "$r" "$(run_dhcrelay)"
  else
    record dhcrelay "$r" "$(run_dhcrelay)"
    record brantle "$r" "$(run_brantle)"
  fi
done

echo "server $server, $rounds rounds; rate runs: $count DISCOVERs, window $window; latency runs: $lat_count, window 1"
for relay in brantle dhcrelay; do
  # shellcheck disable=SC2086
  echo "$relay rate (offers/s): $(spread ${rate[$relay]})"
  # shellcheck disable=SC2086
  echo "$relay latency p50 (us): $(spread ${lat[$relay]})"
done
[ $short -eq 0 ] || echo "note: some DISCOVERs went unanswered (see above); their rates count answered ones only"
# shellcheck disable=SC2086
o=$(median ${rate[brantle]})
# shellcheck disable=SC2086
t=$(median ${rate[dhcrelay]})
# shellcheck disable=SC2086
echo "latency ratio (dhcrelay median p50 / brantle median p50): $(awk -v o="$(median ${lat[brantle]})" \
  -v t="$(median ${lat[dhcrelay]})" 'BEGIN { if (o > 0) printf "%.2f", t / o; else print "nan" }')"
awk -v o="$o" -v t="$t" 'BEGIN { if (t > 0) printf "ratio=%.2f\n", o / t; else print "ratio=nan" }'
