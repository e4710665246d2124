#!/bin/bash
# End to end: the `network` tree of corvctl against the real engine in the
# sandbox's kernel-links mode (scripts/sandbox.sh): an external network on a
# veth uplink, an L2 network on VLANs 10,20, the listing brief and full, VLAN
# add/remove, a datalink and an L3 network with a floating IP, the FDB after
# a ping between two network namespaces across the L2 network, then the
# deletes. Each step's exit status and key lines are checked, and the result
# with ovs-vsctl, ovs-appctl fdb/show and ip; nothing may be left at the end.
#
#   tests/cli/scenarios/network.sh [build dir]
#
# A flow whose use case the engine does not know yet ("unknown use-case") is
# reported SKIP with that reason and the steps that need it are skipped too;
# it never counts as passed. Exit status: 0 all checks passed (skips listed),
# 1 a check failed, 77 the scenario cannot run here (not root, or a daemon or
# build output missing).
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
BUILD="$(realpath "${1:-${CORVANE_BUILD_DIR:-$ROOT/build}}")"
export CORVANE_BUILD_DIR="$BUILD"
export CORVANE_SANDBOX_DIR="/tmp/corvane-scenario-network.$$"
export CORVANE_SANDBOX_KERNEL_LINKS=1 CORVANE_SANDBOX_NO_BUILD=1
SANDBOX="$ROOT/scripts/sandbox.sh"

[[ $EUID -eq 0 ]] || { echo "SKIP: needs root (namespaces, links)"; exit 77; }
for p in ovsdb-server ovs-vswitchd ovs-vsctl ovs-appctl dbus-daemon ip unshare nsenter; do
  command -v "$p" >/dev/null || { echo "SKIP: $p is not installed"; exit 77; }
done
for b in corvane corvctl corvane-systemd-standin; do
  [[ -x "$BUILD/bin/$b" ]] || { echo "SKIP: $BUILD/bin/$b is not built"; exit 77; }
done

FAILED=0
PASSED=0
SKIPPED=()
declare -A UNKNOWN=()  # flows the engine does not know, by name

cleanup() {
  "$SANDBOX" stop >/dev/null 2>&1 || true
  for _ in $(seq 1 100); do [[ -f "$CORVANE_SANDBOX_DIR/sandbox.pid" ]] || break; sleep 0.2; done
}
trap cleanup EXIT

in_sb() { "$SANDBOX" exec -- "$@"; }
ctl() { in_sb "$BUILD/bin/corvctl" "$@"; }
vsctl() { in_sb ovs-vsctl --db=unix:/run/openvswitch/db.sock "$@"; }

pass() { PASSED=$((PASSED + 1)); echo "ok   $1"; }
fail() { FAILED=$((FAILED + 1)); echo "FAIL $1: $2"; }
skip() { SKIPPED+=("$1: $2"); echo "SKIP $1: $2"; }

# run_ctl <flow> <step> <corvctl args...>: runs corvctl, leaves its output in
# OUT and ERR; returns 0 on success, 2 when the engine does not know the
# flow's use case (the flow is marked), 1 on any other failure.
run_ctl() {
  local flow="$1" step="$2"
  shift 2
  if [[ -n "${UNKNOWN[$flow]:-}" ]]; then
    skip "$step" "needs $flow (${UNKNOWN[$flow]})"
    return 2
  fi
  OUT="$(ctl "$@" 2>/tmp/corvane-scenario-err.$$)"
  local rc=$?
  ERR="$(cat /tmp/corvane-scenario-err.$$)"
  rm -f /tmp/corvane-scenario-err.$$
  if [[ $rc -ne 0 && "$ERR" == *"unknown use-case"* ]]; then
    UNKNOWN[$flow]="$(grep -o 'Error: .*' <<<"$ERR" | head -1)"
    skip "$step" "the engine does not know this use case yet: ${UNKNOWN[$flow]}"
    return 2
  fi
  if [[ $rc -ne 0 ]]; then
    fail "$step" "exit $rc: $(tail -1 <<<"$ERR")"
    return 1
  fi
  pass "$step"
}

# need <value> <flow> <step>: true when the value a step needs was made;
# otherwise the step is reported skipped with the reason its flow gave.
need() {
  [[ -n "$1" ]] && return 0
  skip "$3" "needs $2 (${UNKNOWN[$2]:-not made: the step that makes it was skipped or failed})"
  return 1
}

expect_line() {  # <step> <text> <haystack>
  if grep -qF -- "$2" <<<"$3"; then pass "$1"; else fail "$1" "missing \"$2\""; fi
}
uuid_of() { grep -oE '[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}' <<<"$1" | tail -1; }

echo "starting the sandbox (kernel-links mode) in $CORVANE_SANDBOX_DIR"
"$SANDBOX" start >/dev/null || { echo "FAIL: the sandbox did not start"; exit 1; }
BRIDGES_BEFORE="$(vsctl list-br | sort)"
LINKS_BEFORE="$(in_sb ip -o link show | awk -F': ' '{print $2}' | sed 's/@.*//' | grep -vx ovs-netdev | sort)"

# ---- external network on a veth uplink ----
in_sb ip link add uplink0 type veth peer name uplink0-p
in_sb ip link set uplink0 up
in_sb ip link set uplink0-p up
EXT=""
if run_ctl external "external create" network external create --device-name uplink0; then
  expect_line "external create prints its UUID" "Created external network with UUID:" "$OUT"
  EXT="$(uuid_of "$OUT")"
  if vsctl port-to-br uplink0 >/dev/null 2>&1; then pass "uplink0 is a port of a bridge"; else fail "uplink0 port" "no Port row"; fi
fi

# ---- L2 network on VLANs 10,20 ----
L2=""
if need "$EXT" external "l2 create" && run_ctl l2 "l2 create" network l2 create -e "$EXT" -v 10,20; then
  L2="$(uuid_of "$OUT")"
  run_ctl listing "network show (brief)" network show && {
    expect_line "listing holds the L2 network" "Network UUID: $L2" "$OUT"
    expect_line "listing holds the external network" "Network UUID: $EXT" "$OUT"
    if grep -q "Switchport Mode" <<<"$OUT"; then fail "listing is brief" "full lines in the listing"; else pass "listing is brief"; fi
  }
  run_ctl listing "network show <l2> (full)" network show "$L2" && {
    expect_line "full L2 shows its VLANs" "Vlans: [10, 20]" "$OUT"
    L2_BRIDGE="$(sed -n 's/^OvS Bridge: //p' <<<"$OUT" | head -1)"
  }
  # Each step names the flow of its own use case, so one the engine does not
  # know yet skips only the steps that need it.
  WANT_VLANS="10, 20"
  run_ctl vlans "vlans add 30 remove 10" network l2 update vlans --id "$L2" -a 30 -r 10 && {
    expect_line "vlans update line" "Successfully update VLANs in L2 network $L2" "$OUT"
    WANT_VLANS="20, 30"
  }
  run_ctl l2 "l2 show" network l2 show "$L2" &&
    expect_line "VLANs of the L2 network" "Vlans: [$WANT_VLANS]" "$OUT"
  TRUNKS="$(vsctl --columns=trunks find Port "name=uplink0" 2>/dev/null | tr -s ' ')"
  if grep -qF "[$WANT_VLANS]" <<<"$TRUNKS"; then pass "the uplink trunks VLANs $WANT_VLANS"; else fail "ovs trunks" "$TRUNKS"; fi
fi

# ---- datalink and L3 with a floating IP ----
DL=""
L3=""
if need "$EXT" external "datalink create" && run_ctl datalink "datalink create" network datalink create -e "$EXT" -v 100 \
  -a 192.168.100.2/24 -m 192.168.100.1; then
  DL="$(uuid_of "$OUT")"
  run_ctl datalink "datalink show" network datalink show "$DL" && expect_line "datalink VRRP block" "VRRP configuration:" "$OUT"
fi
if need "$DL" datalink "l3 create (with a floating IP)" && run_ctl l3 "l3 create" network l3 create --vni 10001 --internal-address 192.168.0.1/24 \
  --datalink-uuid "$DL"; then
  L3="$(uuid_of "$OUT")"
  run_ctl nat "floating create" network l3 nat floating create --network-uuid "$L3" --external 100.64.0.100 \
    --internal 192.168.0.100 &&
    expect_line "floating line" "Floating NAT 100.64.0.100 <-> 192.168.0.100 successfully created" "$OUT"
  run_ctl l3 "l3 show" network l3 show "$L3" && expect_line "l3 shows its datalink" "Datalink:" "$OUT"
fi

# ---- FDB after a ping across the L2 network ----
if need "$L2" l2 "fdb after a ping across the L2 network" && need "${L2_BRIDGE:-}" listing "fdb (the L2 bridge)"; then
  for i in 1 2; do
    in_sb ip netns add "ns$i"
    in_sb ip link add "h$i" type veth peer name "h$i-p"
    in_sb ip link set "h$i-p" netns "ns$i"
    in_sb ip -n "ns$i" addr add "10.20.0.$i/24" dev "h$i-p"
    in_sb ip -n "ns$i" link set "h$i-p" up
    in_sb ip link set "h$i" up
    vsctl add-port "$L2_BRIDGE" "h$i" tag=20
  done
  if in_sb ip netns exec ns1 ping -c 2 -W 2 10.20.0.2 >/dev/null; then pass "ping across VLAN 20"; else fail "ping" "no reply"; fi
  MAC1="$(in_sb ip -n ns1 -o link show h1-p | grep -oE 'link/ether [0-9a-f:]+' | awk '{print $2}')"
  run_ctl fdb "fdb show" network fdb show "$L2" && expect_line "fdb lists ns1's address" "$MAC1" "$OUT"
  if in_sb ovs-appctl fdb/show "$L2_BRIDGE" | grep -q "$MAC1"; then pass "ovs-appctl fdb/show agrees"; else fail "fdb/show" "no $MAC1"; fi
  run_ctl fdb "fdb flush" network fdb flush "$L2" && expect_line "flush line" "FDB table flushed for network $L2." "$OUT"
  for i in 1 2; do vsctl del-port "$L2_BRIDGE" "h$i"; in_sb ip link del "h$i"; in_sb ip netns del "ns$i"; done
fi

# ---- deletes ----
need "$L3" l3 "floating delete" && run_ctl nat "floating delete" network l3 nat floating delete --network-uuid "$L3" \
  --external 100.64.0.100 --internal 192.168.0.100
need "$L3" l3 "l3 delete" && run_ctl l3 "l3 delete" network l3 delete "$L3"
need "$DL" datalink "datalink delete" && run_ctl datalink "datalink delete" network datalink delete "$DL"
need "$L2" l2 "l2 delete" && run_ctl l2 "l2 delete" network l2 delete "$L2"
need "$EXT" external "external delete" && run_ctl external "external delete" network external delete "$EXT"
in_sb ip link del uplink0 2>/dev/null

if [[ "$(vsctl list-br | sort)" == "$BRIDGES_BEFORE" ]]; then pass "no bridge left"; else fail "bridges left" "$(vsctl list-br | tr '\n' ' ')"; fi
# "ovs-netdev" is the switch daemon's own device of its userspace datapath,
# made with the first such bridge; it is the daemon's, not a network's.
LINKS_AFTER="$(in_sb ip -o link show | awk -F': ' '{print $2}' | sed 's/@.*//' | grep -vx ovs-netdev | sort)"
if [[ "$LINKS_AFTER" == "$LINKS_BEFORE" ]]; then pass "no link left"; else fail "links left" "$(comm -13 <(echo "$LINKS_BEFORE") <(echo "$LINKS_AFTER") | tr '\n' ' ')"; fi
run_ctl listing "listing at the end" network show && {
  if [[ -z "$EXT" ]] || ! grep -q "$EXT" <<<"$OUT"; then pass "no network left"; else fail "networks left" "$OUT"; fi
}

echo "passed $PASSED, failed $FAILED, skipped ${#SKIPPED[@]}"
for s in "${SKIPPED[@]}"; do echo "  skipped: $s"; done
[[ $FAILED -eq 0 ]] || exit 1
exit 0
