#!/bin/bash
# The shell entry of the harness: start, use with the stock tools, stop.
set -u
. "$(dirname "$0")/ovs_harness.sh"
ovs_harness_check || exit $?
dir=$(mktemp -d /tmp/corvane-ovs.XXXXXX)
trap 'ovs_harness_stop "$dir"; rm -rf "$dir"' EXIT
ovs_harness_start "$dir" || exit 1
. "$dir/env.sh"
ovs-vsctl --timeout=20 add-br br0 || exit 1
# ovs-vsctl knows only the tables compiled into it; the added ones are
# reached with ovsdb-client.
ovsdb-client transact "$OVS_HARNESS_DB" '["Open_vSwitch",
  {"op":"insert","table":"Pipeline","row":{"type":"default","version":1},"uuid-name":"p"},
  {"op":"update","table":"Bridge","where":[["name","==","br0"]],
   "row":{"pipeline":["named-uuid","p"]}}]' >/dev/null || exit 1
ovsdb-client dump "$OVS_HARNESS_DB" Open_vSwitch Bridge name pipeline | grep -q 'br0' || exit 1
[ "$(ovsdb-client dump "$OVS_HARNESS_DB" Open_vSwitch Pipeline type | grep -c default)" = 1 ] || {
  echo "pipeline row missing" >&2
  exit 1
}
ovs-appctl -t "$dir/ovs-vswitchd.ctl" dpif/show | grep -q br0 || exit 1
ovs_harness_stop "$dir"
[ ! -e "$dir/ovs-vswitchd.pid" ] || { echo "ovs-vswitchd still running" >&2; exit 1; }
echo ok
