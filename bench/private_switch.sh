# Sourced by the side-by-side benchmarks that time work against a switch:
# `bench_private_switch NAME` starts ovsdb-server and ovs-vswitchd (the test
# harness's) in a fresh /tmp/corvane-NAME.* run directory, stopped and removed
# when the script exits, and points the command-line tools at it. It sets
# `dir`; vsctl and ofctl talk to that switch.
bench_harness=$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/harness" && pwd)/ovs_harness.sh

bench_private_switch() {
  bash "$bench_harness" check || exit 1
  dir=$(mktemp -d "/tmp/corvane-$1.XXXXXX")
  trap 'bash "$bench_harness" stop "$dir"; rm -rf "$dir"' EXIT
  bash "$bench_harness" start "$dir" || exit 1
  . "$dir/env.sh"
}

vsctl() { ovs-vsctl --db="$OVS_HARNESS_DB" "$@"; }
ofctl() { ovs-ofctl -O OpenFlow15 "$@"; }
