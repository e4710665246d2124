#!/bin/bash
# Starts a private Open vSwitch (ovsdb-server on the project's merged schema
# plus ovs-vswitchd with its userspace dummy datapath) in a run directory of
# its own, so that tests never touch the host's /var/run/openvswitch.
#
# As a command:
#   ovs_harness.sh start DIR      create DIR/conf.db, start both daemons, wait
#                                 until ovs-vswitchd has applied the database;
#                                 writes DIR/env.sh (source it for ovs-vsctl)
#   ovs_harness.sh stop DIR       stop both daemons (DIR itself is left)
#   ovs_harness.sh stop-db DIR    stop ovsdb-server only
#   ovs_harness.sh start-db DIR   start ovsdb-server again on DIR/conf.db
#   ovs_harness.sh kill-switch DIR    kill ovs-vswitchd at once (SIGKILL), as a crash
#   ovs_harness.sh start-switch DIR   start ovs-vswitchd again and wait until ready
#   ovs_harness.sh check          exit 77 with the reason when something the
#                                 harness needs is missing
# OVS_HARNESS_NO_SWITCH=1 starts ovsdb-server alone; OVS_HARNESS_ALL_ROOT=1
# makes every table a root table (rows survive without a reference).
# OVS_HARNESS_KERNEL_LINKS=1 starts ovs-vswitchd without the dummy override, so
# that ports of "netdev" bridges are the host's real links (QoS reaches tc);
# bridges of the default "system" type then need the kernel module.
# Sourced from a shell test, it defines the functions ovs_harness_<command>;
# a test typically does:
#   dir=$(mktemp -d); trap 'ovs_harness_stop "$dir"; rm -rf "$dir"' EXIT
#   ovs_harness_start "$dir" || exit $?; . "$dir/env.sh"; ovs-vsctl add-br br0
# Exit status 77 means "skipped" (CTest's SKIP_RETURN_CODE), with the reason
# on stderr.

OVS_HARNESS_HOME=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
OVS_HARNESS_BASE_SCHEMA=${OVS_HARNESS_BASE_SCHEMA:-/usr/share/openvswitch/vswitch.ovsschema}
OVS_HARNESS_TIMEOUT=${OVS_HARNESS_TIMEOUT:-20}

ovs_harness_find() {
  local name=$1 d
  for d in /usr/sbin /usr/bin /usr/local/sbin /usr/local/bin; do
    if [ -x "$d/$name" ]; then echo "$d/$name"; return 0; fi
  done
  command -v "$name"
}

ovs_harness_check() {
  local p
  for p in ovsdb-tool ovsdb-server ovs-vswitchd ovs-vsctl ovs-appctl python3; do
    if ! ovs_harness_find "$p" >/dev/null; then
      echo "ovs harness: skipped: $p is not installed (package openvswitch-switch)" >&2
      return 77
    fi
  done
  if [ ! -r "$OVS_HARNESS_BASE_SCHEMA" ]; then
    echo "ovs harness: skipped: $OVS_HARNESS_BASE_SCHEMA is missing (package openvswitch-common)" >&2
    return 77
  fi
}

ovs_harness_env() {
  local dir=$1
  export OVS_RUNDIR=$dir OVS_DBDIR=$dir OVS_LOGDIR=$dir OVS_SYSCONFDIR=$dir
  export OVS_PKGDATADIR=$dir OVS_SCRIPTDIR=$dir
  export OVS_HARNESS_DB=unix:$dir/db.sock
}

# Waits until pid file $1 names a live process, or times out.
ovs_harness_wait_pid() {
  local file=$1 i
  for ((i = 0; i < OVS_HARNESS_TIMEOUT * 10; i++)); do
    if [ -s "$file" ] && kill -0 "$(cat "$file")" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

ovs_harness_start_db() {
  local dir=$1
  ovs_harness_env "$dir"
  "$(ovs_harness_find ovsdb-server)" "$dir/conf.db" \
    --remote="punix:$dir/db.sock" --unixctl="$dir/ovsdb-server.ctl" \
    --pidfile="$dir/ovsdb-server.pid" --log-file="$dir/ovsdb-server.log" \
    --detach --no-chdir -vconsole:off </dev/null >/dev/null 2>>"$dir/ovsdb-server.err" || {
    echo "ovs harness: ovsdb-server failed to start:" >&2
    cat "$dir/ovsdb-server.err" >&2
    return 1
  }
  local i
  for ((i = 0; i < OVS_HARNESS_TIMEOUT * 10; i++)); do
    [ -S "$dir/db.sock" ] && return 0
    sleep 0.1
  done
  echo "ovs harness: ovsdb-server did not open $dir/db.sock" >&2
  return 1
}

ovs_harness_start() {
  local dir=$1
  [ -n "$dir" ] && [ -d "$dir" ] || { echo "ovs harness: no run directory given" >&2; return 2; }
  ovs_harness_check || return $?
  ovs_harness_env "$dir"
  python3 "$OVS_HARNESS_HOME/../../scripts/ovs-merge-schema.py" \
    --base "$OVS_HARNESS_BASE_SCHEMA" -o "$dir/vswitch.ovsschema" || return 1
  if [ -n "${OVS_HARNESS_ALL_ROOT:-}" ]; then
    python3 - "$dir/vswitch.ovsschema" <<'PY' || return 1
import json, sys
s = json.load(open(sys.argv[1]))
for t in s["tables"].values():
    t["isRoot"] = True
json.dump(s, open(sys.argv[1], "w"), indent=2)
PY
  fi
  "$(ovs_harness_find ovsdb-tool)" create "$dir/conf.db" "$dir/vswitch.ovsschema" || return 1
  ovs_harness_start_db "$dir" || return 1
  "$(ovs_harness_find ovs-vsctl)" --db="$OVS_HARNESS_DB" --no-wait init || return 1
  if [ -z "${OVS_HARNESS_NO_SWITCH:-}" ]; then
    ovs_harness_start_switch "$dir" || return 1
  fi
  ovs_harness_reaper "$dir"
  cat >"$dir/env.sh" <<ENV
export OVS_RUNDIR='$dir' OVS_DBDIR='$dir' OVS_LOGDIR='$dir' OVS_SYSCONFDIR='$dir'
export OVS_PKGDATADIR='$dir' OVS_SCRIPTDIR='$dir'
export OVS_HARNESS_DB='unix:$dir/db.sock' OVS_HARNESS_SCHEMA='$dir/vswitch.ovsschema'
ENV
}

ovs_harness_start_switch() {
  local dir=$1 vsctl
  ovs_harness_env "$dir"
  vsctl=$(ovs_harness_find ovs-vsctl)
  local dummy=--enable-dummy=override
  if [ -n "${OVS_HARNESS_KERNEL_LINKS:-}" ]; then dummy=; fi
  "$(ovs_harness_find ovs-vswitchd)" "$OVS_HARNESS_DB" ${dummy:+"$dummy"} \
    --unixctl="$dir/ovs-vswitchd.ctl" --pidfile="$dir/ovs-vswitchd.pid" \
    --log-file="$dir/ovs-vswitchd.log" --detach --no-chdir -vconsole:off \
    </dev/null >/dev/null 2>>"$dir/ovs-vswitchd.err" || {
    echo "ovs harness: ovs-vswitchd failed to start:" >&2
    cat "$dir/ovs-vswitchd.err" >&2
    return 1
  }
  # A waiting no-op returns once ovs-vswitchd has applied the database.
  "$vsctl" --db="$OVS_HARNESS_DB" --timeout="$OVS_HARNESS_TIMEOUT" -- set Open_vSwitch . \
    external_ids:harness=ready || {
    echo "ovs harness: ovs-vswitchd did not become ready (see $dir/ovs-vswitchd.log)" >&2
    return 1
  }
}

# With OVS_HARNESS_OWNER set to a pid, a detached watcher stops the daemons
# and removes the run directory once that process is gone without having
# stopped them, so a crashed or timed-out test leaves nothing running.
ovs_harness_reaper() {
  local dir=$1 owner=${OVS_HARNESS_OWNER:-}
  [ -n "$owner" ] || return 0
  setsid bash -c '
    . "$1"; dir=$2; owner=$3
    while kill -0 "$owner" 2>/dev/null && [ -d "$dir" ]; do sleep 1; done
    if [ -s "$dir/ovs-vswitchd.pid" ] || [ -s "$dir/ovsdb-server.pid" ]; then
      ovs_harness_stop "$dir"; rm -rf "$dir"
    fi' ovs-harness-reaper "${BASH_SOURCE[0]}" "$dir" "$owner" </dev/null >/dev/null 2>&1 &
}

# Stops the daemon whose pid file is $2 (unixctl socket $3) and waits for it.
ovs_harness_stop_one() {
  local dir=$1 pidfile=$2 ctl=$3 pid i
  [ -s "$pidfile" ] || return 0
  pid=$(cat "$pidfile")
  kill -0 "$pid" 2>/dev/null || { rm -f "$pidfile"; return 0; }
  if [ -S "$ctl" ]; then
    timeout 5 "$(ovs_harness_find ovs-appctl)" -t "$ctl" exit >/dev/null 2>&1
  fi
  kill -TERM "$pid" 2>/dev/null
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || { rm -f "$pidfile"; return 0; }
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null
  rm -f "$pidfile"
}

ovs_harness_stop_db() {
  local dir=$1
  [ -n "$dir" ] || return 0
  ovs_harness_stop_one "$dir" "$dir/ovsdb-server.pid" "$dir/ovsdb-server.ctl"
  rm -f "$dir/db.sock"
}

ovs_harness_kill_switch() {
  local dir=$1 pid i
  [ -s "$dir/ovs-vswitchd.pid" ] || return 0
  pid=$(cat "$dir/ovs-vswitchd.pid")
  kill -KILL "$pid" 2>/dev/null
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$dir/ovs-vswitchd.pid"
}

ovs_harness_stop() {
  local dir=$1
  [ -n "$dir" ] || return 0
  ovs_harness_stop_one "$dir" "$dir/ovs-vswitchd.pid" "$dir/ovs-vswitchd.ctl"
  ovs_harness_stop_db "$dir"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  cmd=${1:-}
  shift || true
  case $cmd in
    start | stop | stop-db | start-db | kill-switch | start-switch | check) "ovs_harness_${cmd//-/_}" "$@" ;;
    *) echo "usage: $0 start|stop|stop-db|start-db|kill-switch|start-switch DIR | check" >&2; exit 2 ;;
  esac
fi
