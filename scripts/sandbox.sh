#!/bin/bash
# Runs corvane with real Open vSwitch in a private sandbox:
#
#   scripts/sandbox.sh          build, start, and stay in the foreground (Ctrl-C stops it)
#   scripts/sandbox.sh stop     stop a running sandbox from another shell
#   scripts/sandbox.sh enter    a shell inside the sandbox (its mounts and network)
#   scripts/sandbox.sh exec -- <command> [args...]
#                               runs one command inside the running sandbox and
#                               gives its exit status (for scripts and tests)
#   scripts/sandbox.sh start    as run, but in the background: returns once the
#                               engine answers on 127.0.0.1:30666 inside
#
# CORVANE_SANDBOX_KERNEL_LINKS=1 (kernel-links mode): ovs-vswitchd runs without
# its dummy override, so ports are real kernel links (veth pairs made inside
# the sandbox), and the engine takes the test-only settings netdev_datapath
# (bridges on the userspace datapath, no kernel module) and veth_as_nic (veth
# ends count as host NICs). The end-to-end scenarios use this mode.
#
# CORVANE_SANDBOX_DIR (default /tmp/corvane-sandbox) is made afresh on each
# run; CORVANE_BUILD_DIR names the build; CORVANE_SANDBOX_NO_BUILD=1 uses the
# build as it is.
#
# Inside private mount, PID and network namespaces it starts a private
# system bus, the service-manager stand-in, and corvane. The stand-in's units
# run ovsdb-server and ovs-vswitchd (userspace datapath, no kernel module) in
# the sandbox's run directory. /etc is an overlay and /run a fresh tmpfs
# inside the sandbox, so nothing outside changes; when the sandbox ends, the
# PID namespace ends every process that was started in it.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${CORVANE_BUILD_DIR:-$ROOT/build}"
SB="${CORVANE_SANDBOX_DIR:-/tmp/corvane-sandbox}"

die() { echo "sandbox: $*" >&2; exit 1; }

# The sandbox directory is removed and made again on every run: only a
# directory this script made (it holds the marker) is ever removed.
MARKER=".corvane-sandbox"
check_sandbox_dir() {
  [[ "$SB" == /* ]] || die "CORVANE_SANDBOX_DIR must be an absolute path (got \"$SB\")"
  local real
  real="$(realpath -m -- "$SB")"
  [[ "$real" != "/" ]] || die "refusing to use / as the sandbox directory"
  if [[ -e "$real" || -L "$real" ]]; then
    [[ -d "$real" && ! -L "$real" && -f "$real/$MARKER" ]] ||
      die "$real exists and is not a sandbox directory made by this script; refusing to remove it (choose another CORVANE_SANDBOX_DIR)"
  fi
  SB="$real"
}
# unshare ignores SIGTERM while it waits: the sandbox's own PID 1 (its
# child) is the one to ask to stop.
inner_pid() { pgrep -P "$(cat "$SB/sandbox.pid")" | head -1; }

inner() {
  # PID 1 of the sandbox: everything below dies with it.
  local sb="$1" build="$2"
  ip link set lo up
  mount -t overlay overlay -o "lowerdir=/etc,upperdir=$sb/etc-upper,workdir=$sb/etc-work" /etc
  mkdir -p /etc/corvane
  [[ -f /etc/corvane/init.yaml ]] || cp "$sb/init.yaml" /etc/corvane/init.yaml
  mount -t tmpfs tmpfs /run
  mkdir -p /run/dbus /run/openvswitch
  export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket

  local pids=()
  cleanup() {
    trap - INT TERM
    echo "sandbox: stopping corvane (it stops its units)"
    if [[ -n "${CORVANE_PID:-}" ]] && kill -0 "$CORVANE_PID" 2>/dev/null; then
      kill -TERM "$CORVANE_PID" 2>/dev/null || true
      for _ in $(seq 1 400); do kill -0 "$CORVANE_PID" 2>/dev/null || break; sleep 0.1; done
    fi
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    echo "sandbox: stopped"
    exit 0
  }
  trap cleanup INT TERM

  dbus-daemon --config-file="$sb/bus.conf" --nofork --nopidfile >>"$sb/log/dbus-daemon.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do [[ -S /run/dbus/system_bus_socket ]] && break; sleep 0.05; done
  rm -f "$sb/standin.ready"
  "$build/bin/corvane-systemd-standin" --address "$DBUS_SYSTEM_BUS_ADDRESS" --unit-dir "$sb/units" \
    --log-dir "$sb/log" --ready-file "$sb/standin.ready" >>"$sb/log/standin.log" 2>&1 &
  pids=($! "${pids[@]}")  # stopped before the bus
  for _ in $(seq 1 100); do [[ -f "$sb/standin.ready" ]] && break; sleep 0.05; done
  [[ -f "$sb/standin.ready" ]] || { echo "sandbox: the stand-in did not start (see $sb/log)"; cleanup; }

  # corvane.pid is for the host: the PID as the host sees it. /proc is the
  # host's, so /proc/self read by this subshell's own shell (a builtin, no
  # fork) names the host PID that exec then hands to corvane.
  (
    read -r host_pid _ </proc/self/stat
    echo "$host_pid" >"$sb/corvane.pid"
    exec "$build/bin/corvane"
  ) >>"$sb/log/corvane.log" 2>&1 &
  CORVANE_PID=$!  # this namespace's PID, for the signals sent from here
  wait "$CORVANE_PID" || true
  echo "sandbox: corvane exited"
  CORVANE_PID=""
  cleanup
}

prepare() {
  local sb="$1"
  mkdir -p "$sb"/{etc-upper,etc-work,units,log,run}
  : >"$sb/$MARKER"
  : >"$sb/log/corvane.log"
  cat >"$sb/init.yaml" <<'YAML'
log_level: info
mode: 1
apps:
  ovs:
    enabled: true
YAML
  if [[ -n "${CORVANE_SANDBOX_KERNEL_LINKS:-}" ]]; then
    cat >>"$sb/init.yaml" <<'YAML'
testing:
  netdev_datapath: true
  veth_as_nic: true
YAML
  fi
  local dummy="--enable-dummy=override"
  [[ -z "${CORVANE_SANDBOX_KERNEL_LINKS:-}" ]] || dummy=""
  cat >"$sb/bus.conf" <<'XML'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>custom</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
XML
  # The engine refuses a database without the project's tables and columns.
  local schema="$sb/run/vswitch.ovsschema"
  python3 "$ROOT/scripts/ovs-merge-schema.py" -o "$schema"
  rm -f "$sb/run/conf.db"
  ovsdb-tool create "$sb/run/conf.db" "$schema"
  cat >"$sb/units/ovsdb-server.service" <<UNIT
Description=Open vSwitch database server (sandbox)
PartOf=openvswitch-switch.service
ExecStart=env OVS_RUNDIR=/run/openvswitch OVS_DBDIR=$sb/run ovsdb-server $sb/run/conf.db --remote=punix:/run/openvswitch/db.sock --unixctl=/run/openvswitch/ovsdb-server.ctl --pidfile=/run/openvswitch/ovsdb-server.pid -vconsole:info -vfile:off
UNIT
  cat >"$sb/units/ovs-vswitchd.service" <<UNIT
Description=Open vSwitch forwarding daemon, userspace datapath (sandbox)
PartOf=openvswitch-switch.service
Requires=ovsdb-server.service
ExecStart=env OVS_RUNDIR=/run/openvswitch ovs-vswitchd unix:/run/openvswitch/db.sock $dummy --pidfile=/run/openvswitch/ovs-vswitchd.pid -vconsole:info -vfile:off
UNIT
  cat >"$sb/units/openvswitch-switch.service" <<UNIT
Description=Open vSwitch (sandbox)
Type=oneshot
RemainAfterExit=yes
Requires=ovsdb-server.service ovs-vswitchd.service
ExecStart=sh -c 'for i in \$(seq 200); do [ -S /run/openvswitch/db.sock ] && ls /run/openvswitch/ovs-vswitchd.*.ctl >/dev/null 2>&1 && exit 0; sleep 0.1; done; exit 1'
UNIT
}

case "${1:-run}" in
  --inner)
    inner "$2" "$3"
    ;;
  stop)
    [[ -f "$SB/sandbox.pid" ]] || die "no sandbox is running ($SB/sandbox.pid missing)"
    kill -TERM "$(inner_pid)" 2>/dev/null || die "the sandbox is not running"
    echo "sandbox: stop requested"
    ;;
  enter)
    [[ -f "$SB/corvane.pid" && -f "$SB/sandbox.pid" ]] || die "no sandbox is running"
    exec nsenter --target "$(inner_pid)" --mount --net --pid bash
    ;;
  exec)
    shift
    [[ "${1:-}" == "--" ]] && shift
    [[ $# -gt 0 ]] || die "usage: scripts/sandbox.sh exec -- <command> [args...]"
    [[ -f "$SB/corvane.pid" && -f "$SB/sandbox.pid" ]] || die "no sandbox is running"
    exec nsenter --target "$(inner_pid)" --mount --net --pid -- "$@"
    ;;
  start)
    shift
    "$ROOT/scripts/sandbox.sh" run >"${TMPDIR:-/tmp}/corvane-sandbox-start.$$.log" 2>&1 &
    for _ in $(seq 1 600); do
      if [[ -f "$SB/corvane.pid" && -f "$SB/sandbox.pid" ]] &&
        nsenter --target "$(inner_pid)" --net -- bash -c 'exec 3<>/dev/tcp/127.0.0.1/30666' 2>/dev/null; then
        echo "sandbox: started in $SB"
        exit 0
      fi
      sleep 0.2
    done
    cat "${TMPDIR:-/tmp}/corvane-sandbox-start.$$.log" >&2
    die "the engine did not answer within 120 s (see $SB/log)"
    ;;
  run)
    check_sandbox_dir
    [[ $EUID -eq 0 ]] || die "run as root (namespaces and mounts)"
    for p in unshare dbus-daemon ovsdb-server ovs-vswitchd ovsdb-tool python3 ip cmake; do
      command -v "$p" >/dev/null || die "$p is missing: scripts/install-deps.sh installs it"
    done
    if [[ -f "$SB/sandbox.pid" ]] && kill -0 "$(cat "$SB/sandbox.pid")" 2>/dev/null; then
      die "a sandbox already runs (scripts/sandbox.sh stop)"
    fi
    if [[ -z "${CORVANE_SANDBOX_NO_BUILD:-}" ]]; then
      echo "sandbox: building"
      cmake -S "$ROOT" -B "$BUILD" -G Ninja >/dev/null
      cmake --build "$BUILD" -j"$(nproc)" --target cmd_engine corvctl tests_harness_dbus_standin_bin
    fi
    rm -rf -- "$SB"
    prepare "$SB"
    unshare --mount --net --pid --fork --propagation private --kill-child=SIGTERM \
      "$ROOT/scripts/sandbox.sh" --inner "$SB" "$BUILD" &
    echo $! >"$SB/sandbox.pid"
    cat <<INFO
sandbox: running in $SB (logs in $SB/log, corvane's in $SB/log/corvane.log)
  follow the engine:   tail -f $SB/log/corvane.log
  a shell inside:      scripts/sandbox.sh enter
                       (there: curl 127.0.0.1:6060/debug/vars, ovs-vsctl --db=unix:/run/openvswitch/db.sock show,
                        busctl --system call org.freedesktop.systemd1 /org/freedesktop/systemd1 \\
                          org.freedesktop.systemd1.Manager ListUnits)
  the gRPC API:        127.0.0.1:30666 inside the sandbox; from the shell inside:
                       $BUILD/bin/corvctl version, $BUILD/bin/corvctl engine reconfig
  stop:                Ctrl-C here, or scripts/sandbox.sh stop
INFO
    trap 'kill -TERM "$(inner_pid)" 2>/dev/null || true' INT TERM
    while kill -0 "$(cat "$SB/sandbox.pid")" 2>/dev/null; do wait || true; done
    rm -f "$SB/sandbox.pid" "$SB/corvane.pid"
    echo "sandbox: done; nothing of it is left running"
    ;;
  *)
    die "usage: scripts/sandbox.sh [run|start|stop|enter|exec -- <command>]"
    ;;
esac
