#!/usr/bin/env bash
# brantle end to end, in network namespaces made here: a DHCP server on the
# uplink, two clients on two downlinks. Exit 77 skips (no root, no tools).
set -uo pipefail
BRANTLE=${1:?usage: relay_netns_test.sh <brantle binary>}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/netns_lib.sh"

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root for network namespaces"
for t in ip dhcpd busybox tshark dumpcap python3; do
  command -v "$t" >/dev/null || skip "$t is not installed"
done
ip netns add "brtprobe$$" 2>/dev/null || skip "cannot make network namespaces"
ip netns del "brtprobe$$"

CREATED_NS=()
STARTED_PIDS=()
tmp=$(mktemp -d /tmp/brantle-test.XXXXXX)
prefix=brt$(printf '%x' $(( ($$ * 32768 + RANDOM) % 1048576 )))
failures=0
cleanup() {
  relay_ns_cleanup
  if [ $failures -ne 0 ] || [ -n "${KEEP_TMP:-}" ]; then
    echo "--- brantle log"; cat "$tmp/brantle.log" 2>/dev/null | tail -60
    echo "--- dhcpd log"; tail -30 "$tmp/dhcpd.log" 2>/dev/null
  fi
  if [ -n "${KEEP_TMP:-}" ]; then echo "kept $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

UUID1=11111111-1111-4111-8111-111111111111
UUID2=22222222-2222-4222-8222-222222222222
UUID3=33333333-3333-4333-8333-333333333333
colons() { echo "${1//-/}" | sed 's/../&:/g; s/:$//'; }
plain() { echo "${1//-/}"; }

relay_ns_setup "$prefix" 2 || { fail "namespace setup"; exit 1; }
C1=${prefix}c1 C2=${prefix}c2

relay_dhcpd_conf "$tmp/dhcpd.conf" "$(colons $UUID1)" "$(colons $UUID2)" "$(colons $UUID3)"
touch "$tmp/dhcpd.leases"
ip netns exec "$NS_S" dhcpd -4 -f -d -q -cf "$tmp/dhcpd.conf" -lf "$tmp/dhcpd.leases" -pf "$tmp/dhcpd.pid" s0 \
  >"$tmp/dhcpd.log" 2>&1 &
STARTED_PIDS+=($!)

# tshark's own capture engine: it starts in a moment, where tshark first
# loads every dissector; tshark reads the file at the end.
ip netns exec "$NS_S" dumpcap -q -i s0 -f "udp port 67" -w "$tmp/uplink.pcapng" >"$tmp/tshark.log" 2>&1 &
tshark_pid=$!
STARTED_PIDS+=($tshark_pid)
wait_for 60 grep -q "Capturing on" "$tmp/tshark.log" || fail "the uplink capture did not start"

write_config() {  # <uuid of d2>
  cat >"$tmp/relay.yaml.new" <<EOC
server: 10.0.0.1
uplink: u0
giaddr: 10.0.0.2
downlink:
    d1:
        uuid: $UUID1
        gateway: 10.1.1.1
    d2:
        uuid: $1
        gateway: 10.1.2.1
EOC
  mv "$tmp/relay.yaml.new" "$tmp/relay.yaml"
}
write_config $UUID2

ip netns exec "$NS_R" "$BRANTLE" --config "$tmp/relay.yaml" --pid-file "$tmp/brantle.pid" \
  --log-file "$tmp/brantle.log" 2>/dev/null &
brantle_pid=$!
STARTED_PIDS+=($brantle_pid)
handlers() { local n; n=$(grep -c "Starting DHCP handler on interface \\\\\"$1\\\\\"" "$tmp/brantle.log" 2>/dev/null); echo "${n:-0}"; }
all_started() { [ "$(handlers u0)" -ge "$1" ] && [ "$(handlers d1)" -ge "$1" ] && [ "$(handlers d2)" -ge "$1" ]; }
wait_for 30 all_started 1 || fail "handlers did not start"

cat >"$tmp/udhcpc.sh" <<'EOS'
#!/bin/sh
[ "$1" = bound ] && echo "$ip $serverid $router" >"$LEASE_FILE"
exit 0
EOS
chmod +x "$tmp/udhcpc.sh"

lease() {  # <ns> <iface> <out file> [udhcpc flags]
  local ns=$1 ifc=$2 out=$3
  shift 3
  rm -f "$out"
  LEASE_FILE=$out timeout 40 ip netns exec "$ns" busybox udhcpc -f -q -n -i "$ifc" -t 8 -T 2 -A 1 \
    -s "$tmp/udhcpc.sh" "$@" >>"$tmp/udhcpc.log" 2>&1
  [ -s "$out" ]
}
in_pool() { [[ $(cut -d' ' -f1 "$1") =~ ^10\.1\.$2\.(1[0-9][0-9]|200)$ ]]; }

# 1. Each client gets a lease from its own network's pool; the server it
#    sees is its network's gateway (broadcast reply to c1, unicast to c2).
if lease "$C1" c1 "$tmp/lease1" -B && in_pool "$tmp/lease1" 1; then
  pass "client 1 leased $(cat "$tmp/lease1")"
else fail "client 1 lease: $(cat "$tmp/lease1" 2>/dev/null)"; fi
if lease "$C2" c2 "$tmp/lease2" && in_pool "$tmp/lease2" 2; then
  pass "client 2 leased $(cat "$tmp/lease2")"
else fail "client 2 lease: $(cat "$tmp/lease2" 2>/dev/null)"; fi
[ "$(cut -d' ' -f2 "$tmp/lease1" 2>/dev/null)" = 10.1.1.1 ] || fail "client 1 server id is not its gateway"
[ "$(cut -d' ' -f2 "$tmp/lease2" 2>/dev/null)" = 10.1.2.1 ] || fail "client 2 server id is not its gateway"

# 1b. The neighbour entries are gone (aged out, or flushed): the relay has
#     the next hop resolved again and relays the requests that waited for
#     it, without dropping any of them.
relay_neigh_flush
ip -n "$NS_R" neigh show | grep -q "10.0.0.1 .*lladdr" && fail "the server's neighbour entry survived the flush"
if lease "$C1" c1 "$tmp/lease1b" -B && in_pool "$tmp/lease1b" 1; then
  pass "after a neighbour flush client 1 leased $(cat "$tmp/lease1b")"
else fail "after a neighbour flush client 1 lease: $(cat "$tmp/lease1b" 2>/dev/null)"; fi
relay_neigh_flush
if lease "$C2" c2 "$tmp/lease2b" && in_pool "$tmp/lease2b" 2; then
  pass "after a neighbour flush client 2 leased $(cat "$tmp/lease2b")"
else fail "after a neighbour flush client 2 lease: $(cat "$tmp/lease2b" 2>/dev/null)"; fi
grep -q 'default route not found' "$tmp/brantle.log" && fail "a request was dropped for want of a next hop"

# 2. SIGHUP after a file change takes effect: d2 now belongs to network 3.
write_config $UUID3
kill -HUP $brantle_pid
wait_for 30 grep -q "Reloading configuration" "$tmp/brantle.log" || fail "no reload record"
wait_for 30 all_started 2 || fail "handlers did not restart after SIGHUP"
if lease "$C2" c2 "$tmp/lease3" && in_pool "$tmp/lease3" 3; then
  pass "after SIGHUP client 2 leased $(cat "$tmp/lease3")"
else fail "after SIGHUP client 2 lease: $(cat "$tmp/lease3" 2>/dev/null)"; fi

# 3. Malformed requests are dropped with a log record; so is a request that
#    brings its own option 82. The relay keeps serving.
c1_mac=$(ip -n "$C1" -o link show c1 | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p')
ip netns exec "$C1" python3 - "$c1_mac" <<'EOP'
import socket, struct, sys
mac = bytes.fromhex(sys.argv[1].replace(":", ""))
def csum(b):
    if len(b) % 2: b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16: s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff
def frame(dhcp):
    udp = struct.pack("!HHHH", 68, 67, 8 + len(dhcp), 0) + dhcp
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0, bytes(4), b"\xff" * 4)
    ip = ip[:10] + struct.pack("!H", csum(ip)) + ip[12:]
    return b"\xff" * 6 + mac + b"\x08\x00" + ip + udp
bootp = struct.pack("!BBBBIHH", 1, 1, 6, 0, 0x1234, 0, 0) + bytes(16) + mac + bytes(10) + bytes(192)
cookie = b"\x63\x82\x53\x63"
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind(("c1", 0))
s.send(frame(bootp[:100]))                                     # truncated DHCP
s.send(frame(bootp + cookie + b"\x35\x01\x01\x0c\xc8abc\xff"))  # option 12 claims 200 bytes
s.send(frame(bootp + cookie + b"\x35\x01\x01\x52\x06\x01\x04abcd\xff"))  # client's own option 82
def discover(xid, hops):
    b = struct.pack("!BBBBIHH", 1, 1, 6, hops, xid, 0, 0x8000) + bytes(16) + mac + bytes(10) + bytes(192)
    return frame(b + cookie + b"\x35\x01\x01\xff")
s.send(discover(0x16161616, 16))  # relayed with 17
s.send(discover(0x17171717, 17))  # one relay too many
s.send(discover(0x18181818, 0))   # relayed after them: once it is in the uplink capture, so are they
EOP
logged() { grep -F "$1" "$tmp/brantle.log" | grep -qF "$2"; }
wait_for 30 logged 'dropping malformed DHCP packet from interface \"d1\"' "message of 100 bytes is too short" \
  || fail "truncated DHCP not logged"
wait_for 30 logged 'dropping malformed DHCP packet from interface \"d1\"' "option 12 length 200" \
  || fail "bad option length not logged"
wait_for 30 grep -q 'DHCP request already carries option 82' "$tmp/brantle.log" || fail "client option 82 not refused"
wait_for 30 grep -q 'DHCP request has passed 17 relays already' "$tmp/brantle.log" || fail "hops 17 not refused"
if lease "$C1" c1 "$tmp/lease4" && in_pool "$tmp/lease4" 1; then
  pass "after malformed packets client 1 leased $(cat "$tmp/lease4")"
else fail "relay stopped serving after malformed packets"; fi

# 4. On the uplink, every relayed request carried option 82 with its
#    network's UUID; the client's own option 82 never reached the server.
#    dumpcap takes frames from the kernel a while after they pass (long on
#    a loaded machine) and loses those it has not taken when it is stopped;
#    so it is stopped only once its file holds the last request of step 3,
#    which left after every request checked here.
captured() {
  tshark -r "$tmp/uplink.pcapng" -Y "dhcp.id == 0x18181818" -T fields -e dhcp.id 2>/dev/null | grep -q .
}
wait_for 60 captured || fail "the last request of step 3 is not in the uplink capture"
kill -INT $tshark_pid
wait $tshark_pid 2>/dev/null
tshark -r "$tmp/uplink.pcapng" -Y "udp.srcport == 68" -T fields -E occurrence=f \
  -e dhcp.hw.mac_addr -e dhcp.option.agent_information_option.agent_circuit_id -e dhcp.ip.relay \
  2>/dev/null | tr -d ':' >"$tmp/requests.txt"
c2_mac=$(ip -n "$C2" -o link show c2 | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p')
m1=${c1_mac//:/} m2=${c2_mac//:/}
grep -qP "^$m1\t$(plain $UUID1)\t10.0.0.2$" "$tmp/requests.txt" || fail "no request of client 1 with its UUID on the uplink"
grep -qP "^$m2\t$(plain $UUID2)\t10.0.0.2$" "$tmp/requests.txt" || fail "no request of client 2 with network 2's UUID"
grep -qP "^$m2\t$(plain $UUID3)\t10.0.0.2$" "$tmp/requests.txt" || fail "no request of client 2 with network 3's UUID"
if awk -F'\t' -v m1="$m1" -v u1="$(plain $UUID1)" '$1 == m1 && $2 != u1 { bad = 1 } END { exit !bad }' \
  "$tmp/requests.txt"; then fail "a request of client 1 carried another UUID"; fi
grep -q "61626364" "$tmp/requests.txt" && fail "the client's own option 82 reached the server"
tshark -r "$tmp/uplink.pcapng" -Y "udp.srcport == 68" -T fields -e dhcp.id -e dhcp.hops \
  2>/dev/null >"$tmp/hops.txt"
grep -qP "^0x16161616\t17$" "$tmp/hops.txt" || fail "the request with hops 16 did not leave with hops 17"
grep -q "^0x17171717" "$tmp/hops.txt" && fail "the request with hops 17 was relayed"
[ $failures -eq 0 ] && pass "option 82 on the uplink: $(wc -l <"$tmp/requests.txt") requests checked"

# 4b. Replies are relayed only when they are addressed to the relay: a
#     frame on the uplink from the server's address but to another host is
#     not, one to the relay is (the control).
u0_mac=$(ip -n "$NS_R" -o link show u0 | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p')
cat >"$tmp/watch.py" <<'EOP'
import socket, sys, time
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0800))
s.bind((sys.argv[1], 0))
s.settimeout(0.2)
want = [bytes.fromhex(x) for x in sys.argv[2:]]
seen = set()
print("ready", flush=True)
# Until the control (the last xid) arrives: a reply relayed by mistake would
# come before it, on the same path. The limit only ends a failing run.
end = time.time() + 60
while time.time() < end and want[-1].hex() not in seen:
    try:
        f = s.recv(2048)
    except socket.timeout:
        continue
    if len(f) > 46 and f[42] == 2 and f[46:50] in want:
        seen.add(f[46:50].hex())
print(" ".join(sorted(seen)) or "none", flush=True)
EOP
ip netns exec "$C1" python3 -u "$tmp/watch.py" c1 5b00f00d 600df00d >"$tmp/watch.txt" 2>&1 &
watch_pid=$!
STARTED_PIDS+=($watch_pid)
wait_for 60 grep -q ready "$tmp/watch.txt" || fail "the client-side watch did not start"
s0_mac=$(ip -n "$NS_S" -o link show s0 | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p')
ip netns exec "$NS_S" python3 - "$s0_mac" "$u0_mac" "$c1_mac" "$(plain $UUID1)" <<'EOP'
import socket, struct, sys
src, relay, chaddr = (bytes.fromhex(a.replace(":", "")) for a in sys.argv[1:4])
uuid = bytes.fromhex(sys.argv[4])
def csum(b):
    if len(b) % 2: b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16: s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff
def offer(xid, eth_dst, ip_dst):
    bootp = struct.pack("!BBBBIHH", 2, 1, 6, 1, xid, 0, 0x8000) + bytes(4) + socket.inet_aton("10.1.1.150") \
        + bytes(4) + socket.inet_aton("10.0.0.2") + chaddr + bytes(10) + bytes(192)
    opts = b"\x63\x82\x53\x63\x35\x01\x02\x36\x04" + socket.inet_aton("10.0.0.1") \
        + b"\x52\x12\x01\x10" + uuid + b"\xff"
    dhcp = bootp + opts
    udp = struct.pack("!HHHH", 67, 67, 8 + len(dhcp), 0) + dhcp
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0, socket.inet_aton("10.0.0.1"),
                     socket.inet_aton(ip_dst))
    ip = ip[:10] + struct.pack("!H", csum(ip)) + ip[12:]
    return eth_dst + src + b"\x08\x00" + ip + udp
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind(("s0", 0))
s.send(offer(0x5b00f00d, bytes.fromhex("020000009999"), "10.0.0.99"))  # to another host
s.send(offer(0x600df00d, relay, "10.0.0.2"))                           # to the relay
EOP
wait $watch_pid
watched=$(tail -1 "$tmp/watch.txt")
[[ $watched == *600df00d* ]] || fail "the reply addressed to the relay did not reach client 1 ($watched)"
[[ $watched == *5b00f00d* ]] && fail "a reply addressed to another host was relayed to client 1"
logged 'failed to relaying DHCP request from interface \"u0\"' 'DHCP reply to 10.0.0.99 at 02:00:00:00:99:99 is not addressed to the relay 10.0.0.2' \
  || fail "the misaddressed reply was not refused with its reason"
[ $failures -eq 0 ] && pass "only replies addressed to the relay are relayed"

# 4c. A flood of malformed frames writes a bounded number of error records
#     and then one count of the rest.
ip netns exec "$C1" python3 - "$c1_mac" <<'EOP'
import socket, struct, sys
mac = bytes.fromhex(sys.argv[1].replace(":", ""))
def csum(b):
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16: s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff
udp = struct.pack("!HHHH", 68, 67, 8 + 100, 0) + struct.pack("!BBBB", 1, 1, 6, 0) + bytes(96)
ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 1, 0, 64, 17, 0, bytes(4), b"\xff" * 4)
ip = ip[:10] + struct.pack("!H", csum(ip)) + ip[12:]
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW)
s.bind(("c1", 0))
for _ in range(500):
    s.send(b"\xff" * 6 + mac + b"\x08\x00" + ip + udp)
EOP
suppressed() { grep 'dropping malformed DHCP packet from interface \\"d1\\": [0-9]* more error records suppressed' "$tmp/brantle.log" | grep -q WARN; }
wait_for 30 suppressed || fail "no count of the suppressed error records"
n=$(grep 'dropping malformed DHCP packet from interface' "$tmp/brantle.log" | grep -c '"level":"ERROR"')
[ "$n" -le 12 ] || fail "$n error records for a flood of malformed frames"
[ $failures -eq 0 ] && pass "a flood of malformed frames wrote $n error records and a count"

# 5. Interfaces going away: the listeners notice, restart and wait again.
ip -n "$NS_R" link del d2
# Either the watcher or the capture notices first.
restarted_d2() {
  logged 'Downlink interface \"d2\" is not ready, restarting DHCP listener: interface is not ready' WARN ||
    logged 'DHCP listener stopped on downlink interface \"d2\", restarting' WARN
}
wait_for 30 restarted_d2 || fail "no warning for a deleted downlink"
wait_for 30 logged 'Waiting for interface \"d2\"' "INFO" || fail "no new wait for d2"
ip -n "$NS_R" addr del 10.0.0.2/24 dev u0
wait_for 30 logged 'Uplink interface \"u0\" is not ready, restarting DHCP listener: interface is not ready: ip address 10.0.0.2 is not configured on interface \"u0\"' "WARN" \
  || fail "no warning for the uplink address removed"
ip -n "$NS_R" addr add 10.0.0.2/24 dev u0
wait_for 30 all_started 3 2>/dev/null
wait_for 30 logged 'Interface \"u0\" is ready with IP address 10.0.0.2' "INFO" || fail "uplink not ready again"
[ $failures -eq 0 ] && pass "listeners restart when interfaces go away"

# 6. SIGTERM stops the relay with status 0.
kill -TERM $brantle_pid
wait $brantle_pid
rc=$?
[ $rc -eq 0 ] || fail "brantle exited with $rc after SIGTERM"

[ $failures -eq 0 ] && echo "PASS" && exit 0
exit 1
