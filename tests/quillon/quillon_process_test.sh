#!/bin/bash
# The quillon program itself, at its fixed paths: a private mount namespace
# puts a harness database over /run/openvswitch, a relay directory over
# /sys/kernel/debug/openvswitch and a log directory over /var/log.
#   quillon_process_test.sh <quillon binary>
# Checks: no database → exit status 1; with a TCP collector that has no
# listener and a working UDP collector, records reach the UDP collector and
# SIGTERM ends the program with status 0 within a second.
set -u
quillon=${1:?usage: $0 <quillon binary>}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../harness/ovs_harness.sh"
ovs_harness_check || exit $?
[ "$(id -u)" = 0 ] || { echo "skipped: needs root for a mount namespace" >&2; exit 77; }

work=$(mktemp -d /tmp/quillon-process-XXXXXX)
qpid=
cleanup() {
  [ -n "$qpid" ] && kill -9 "$qpid" 2>/dev/null
  OVS_HARNESS_NO_SWITCH=1 ovs_harness_stop "$work/ovs" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/ovs" "$work/relay" "$work/log" "$work/empty"
fail() { echo "FAIL: $*" >&2; [ -f "$work/log/engine-quillon.log" ] && tail -20 "$work/log/engine-quillon.log" >&2; exit 1; }

# Runs quillon with $1 over the database run directory.
run_quillon() {
  unshare -m bash -c "
    set -e
    mount -t tmpfs tmpfs /run && mkdir -p /run/openvswitch && mount --bind '$1' /run/openvswitch
    mount -t tmpfs tmpfs /sys/kernel/debug 2>/dev/null || true
    mkdir -p /sys/kernel/debug/openvswitch && mount --bind '$work/relay' /sys/kernel/debug/openvswitch
    mount --bind '$work/log' /var/log
    exec '$quillon'" 2>"$work/stderr" &
  qpid=$!
}

run_quillon "$work/empty"
wait "$qpid"; status=$?; qpid=
[ "$status" = 1 ] || fail "exit status $status without a database, want 1"
grep -q '"Failed to initialize configurator"' "$work/log/engine-quillon.log" || fail "no record of the failed start"

OVS_HARNESS_NO_SWITCH=1 ovs_harness_start "$work/ovs" >/dev/null || exit 1
db=unix:$work/ovs/db.sock
ports=$(python3 -c '
import socket
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind(("127.0.0.1", 0))
t = socket.socket(); t.bind(("127.0.0.1", 0))
print(u.getsockname()[1], t.getsockname()[1])')
set -- $ports; udp=$1; dead=$2
out=$(ovsdb-client transact "$db" "[\"Open_vSwitch\",
  {\"op\":\"insert\",\"table\":\"LogTimestampExport\",\"uuid-name\":\"d\",\"row\":{\"protocol\":\"tcp\",\"target\":\"127.0.0.1\",\"target_port\":$dead}},
  {\"op\":\"insert\",\"table\":\"LogTimestampExport\",\"uuid-name\":\"u\",\"row\":{\"protocol\":\"udp\",\"target\":\"127.0.0.1\",\"target_port\":$udp,\"cache_total_packets\":1000}},
  {\"op\":\"insert\",\"table\":\"Bridge\",\"uuid-name\":\"b\",\"row\":{\"name\":\"br0\",\"log_timestamp_export\":[\"set\",[[\"named-uuid\",\"d\"],[\"named-uuid\",\"u\"]]]}},
  {\"op\":\"mutate\",\"table\":\"Open_vSwitch\",\"where\":[],\"mutations\":[[\"bridges\",\"insert\",[\"set\",[[\"named-uuid\",\"b\"]]]]]}]") || fail "transact"
bridge=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])[2]["uuid"][1])' "$out")
mkfifo "$work/relay/quillrec0"

# A collector that counts the records of the samples it receives.
python3 - "$udp" "$work/received" <<'PY' &
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", int(sys.argv[1]))); s.settimeout(20)
n = 0
try:
    while n < 1000:
        d = s.recv(70000)
        n += int.from_bytes(d[16:20], "big")
except socket.timeout:
    pass
open(sys.argv[2], "w").write(str(n))
PY
collector=$!
sleep 0.3

run_quillon "$work/ovs"
python3 - "$work/relay/quillrec0" "$bridge" <<'PY' || fail "feeder"
import os, sys, time, uuid, struct
path, bridge = sys.argv[1], uuid.UUID(sys.argv[2]).bytes
def swap(b): return b"".join(b[i:i+4][::-1] for i in range(0, 16, 4))
rule = uuid.uuid4().bytes
for _ in range(200):
    try:
        fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK); break
    except OSError:
        time.sleep(0.05)
else:
    sys.exit("the exporter never opened the relay file")
os.set_blocking(fd, True)
for i in range(1000):
    os.write(fd, swap(rule) + swap(bridge) + struct.pack("=Q", 10**9 + i * 10**6))
os.close(fd)
PY
wait "$collector"
[ "$(cat "$work/received")" = 1000 ] || fail "UDP collector received $(cat "$work/received") records, want 1000"

start=$(date +%s%N)
kill -TERM "$qpid"
wait "$qpid"; status=$?; qpid=
ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$status" = 0 ] || fail "exit status $status after SIGTERM, want 0"
[ "$ms" -lt 1000 ] || fail "stop took $ms ms"
grep -q '"quillon stopped"' "$work/log/engine-quillon.log" || fail "no last record"
grep -q '"failed to connect to server"' "$work/log/engine-quillon.log" || fail "the dead collector was never tried"
echo "ok: stopped in $ms ms"
