#!/bin/bash
# Side by side: the lossless rate from 4 relay FIFOs to one UDP collector on
# loopback, through quillon (records counted in the decoded samples) and
# through one `socat -u -b 40 PIPE:<fifo> UDP-SENDTO:...` per FIFO (each
# 40-byte record forwarded as read). The same stepped feeder drives both:
# each step feeds at a higher rate; a step is lossless when quillon delivers
# at least 99.9 % of its records and socat all of them. Prints each step's
# drops, quillon's own counters, its idle CPU over 10 s, and last
# ratio=<quillon's lossless rate / socat's lossless rate>.
#   bench/quillon/export_bench.sh <build dir> [rates, comma-separated records/s]
# Needs root (a private mount namespace puts the test database, relay
# directory and log directory where quillon expects them).
set -euo pipefail
build=$(cd "${1:?usage: $0 <build dir> [rates]}" && pwd)
rates=${2:-25000,50000,100000,200000,400000,800000,1600000,3200000,6400000}
src=$(cd "$(dirname "$0")/../.." && pwd)
quillon=$build/bin/quillon
tool=$build/bench/quillon_bench_tool
for p in "$quillon" "$tool"; do [ -x "$p" ] || { echo "missing $p (build the targets cmd_quillon quillon_bench_tool)" >&2; exit 1; }; done
command -v socat >/dev/null || { echo "socat is not installed" >&2; exit 77; }
[ "$(id -u)" = 0 ] || { echo "needs root" >&2; exit 77; }

work=$(mktemp -d /tmp/quillon-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  OVS_HARNESS_NO_SWITCH=1 "$src/tests/harness/ovs_harness.sh" stop "$work/ovs" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/ovs" "$work/relay" "$work/log"
OVS_HARNESS_NO_SWITCH=1 "$src/tests/harness/ovs_harness.sh" start "$work/ovs" >/dev/null
db=unix:$work/ovs/db.sock

free_port() { python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
# cache_timeout 300: no timer drain during the run, so every sample holds
# exactly 8000 records and each step's count is a whole number of samples.
out=$(ovsdb-client transact "$db" "[\"Open_vSwitch\",
  {\"op\":\"insert\",\"table\":\"LogTimestampExport\",\"uuid-name\":\"c\",\"row\":{\"protocol\":\"udp\",\"target\":\"127.0.0.1\",\"target_port\":$port,\"cache_total_packets\":8000,\"cache_timeout\":300}},
  {\"op\":\"insert\",\"table\":\"Bridge\",\"uuid-name\":\"b\",\"row\":{\"name\":\"br0\",\"log_timestamp_export\":[\"named-uuid\",\"c\"]}},
  {\"op\":\"mutate\",\"table\":\"Open_vSwitch\",\"where\":[],\"mutations\":[[\"bridges\",\"insert\",[\"set\",[[\"named-uuid\",\"b\"]]]]]}]")
bridge=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])[1]["uuid"][1])' "$out")

fifos() { local d=$1; rm -f "$d"/quillrec*; for i in 0 1 2 3; do mkfifo "$d/quillrec$i"; done; }
cpu_ticks() { awk '{print $14+$15}' "/proc/$1/stat"; }

# --- ours ---
fifos "$work/relay"
unshare -m bash -c "
  set -e
  mount -t tmpfs tmpfs /run && mkdir -p /run/openvswitch && mount --bind '$work/ovs' /run/openvswitch
  mount -t tmpfs tmpfs /sys/kernel/debug 2>/dev/null || mount -t tmpfs tmpfs /sys/kernel
  mkdir -p /sys/kernel/debug/openvswitch && mount --bind '$work/relay' /sys/kernel/debug/openvswitch
  mount --bind '$work/log' /var/log
  exec '$quillon'" 2>/dev/null &
qpid=$!
pids+=($qpid)
# The pollers are up once every FIFO has a reader.
for _ in $(seq 100); do
  n=$(ls -l /proc/$qpid/fd 2>/dev/null | grep -c quillrec || true)
  [ "$n" -ge 4 ] && break
  sleep 0.1
done
t0=$(cpu_ticks $qpid); sleep 10; t1=$(cpu_ticks $qpid)
hz=$(getconf CLK_TCK)
idle=$(python3 -c "print(f'{($t1-$t0)/$hz/10*100:.2f}')")
"$tool" steps "$port" samples "$bridge" 0.999 "$rates" "$work"/relay/quillrec{0,1,2,3} | tee "$work/ours.out" | sed 's/^/quillon /'
# quillon's own counters, written back at its next 5 s tick: where a loss
# happened (ring overwrites) or that it did not happen inside quillon.
sleep 5.5
counters=$(ovsdb-client transact "$db" '["Open_vSwitch",{"op":"select","table":"LogTimestampExport","where":[],"columns":["statistics"]}]' |
  python3 -c 'import json,sys; m=dict(json.load(sys.stdin)[0]["rows"][0]["statistics"][1]); print(" ".join(f"{k}={m.get(k)}" for k in ("reader_total","reader_enq_drop","router_enq_drop","total_sample","total_sample_packets_drained")))')
kill $qpid 2>/dev/null || true; wait $qpid 2>/dev/null || true

# --- theirs ---
fifos "$work/relay"
port2=$(free_port)
for i in 0 1 2 3; do
  socat -u -b 40 "PIPE:$work/relay/quillrec$i" "UDP-SENDTO:127.0.0.1:$port2" &
  pids+=($!)
done
"$tool" steps "$port2" raw "$bridge" 1.0 "$rates" "$work"/relay/quillrec{0,1,2,3} | tee "$work/theirs.out" | sed 's/^/socat   /'

ours=$(grep '^lossless=' "$work/ours.out" | cut -d= -f2)
theirs=$(grep '^lossless=' "$work/theirs.out" | cut -d= -f2)
echo "quillon counters: $counters"
echo "quillon idle CPU over 10 s: $idle%"
echo "quillon lossless rate: $ours records/s"
echo "socat lossless rate: $theirs records/s"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
python3 -c "import sys; o, t = float(sys.argv[1]), float(sys.argv[2]); print(f'ratio={o / t if t > 0 else 0:.2f}')" "$ours" "$theirs"
