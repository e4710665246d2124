#!/bin/bash
# scripts/sandbox.sh: the directory it removes and the PID file it writes.
#
#   sandbox_test.sh refusals <source dir>
#   sandbox_test.sh run <source dir> <build dir>     (root; exit 77 to skip)
set -uo pipefail

what="$1" src="$2"
script="$src/scripts/sandbox.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp="$(mktemp -d /tmp/corvane-sandbox-test-XXXXXX)"
cleanup() {
  if [[ -f "$tmp/sb/sandbox.pid" ]]; then
    CORVANE_SANDBOX_DIR="$tmp/sb" "$script" stop >/dev/null 2>&1 || true
    for _ in $(seq 1 100); do [[ -f "$tmp/sb/sandbox.pid" ]] || break; sleep 0.1; done
  fi
  [[ -n "${runner:-}" ]] && kill "$runner" 2>/dev/null
  wait 2>/dev/null
  rm -rf -- "$tmp"
}
trap cleanup EXIT

case "$what" in
  refusals)
    # A directory the script did not make is never removed, whatever it is.
    # Should the script go on to build, its build stops at once (a script
    # that removed the directory would only do so after building).
    mkdir -p "$tmp/bin" "$tmp/precious"
    printf '#!/bin/sh\nexit 99\n' >"$tmp/bin/cmake"
    chmod +x "$tmp/bin/cmake"
    export PATH="$tmp/bin:$PATH"
    echo keep >"$tmp/precious/file"
    ln -s "$tmp/precious" "$tmp/link"
    for dir in / /// relative/dir "$tmp/precious" "$tmp/link" "$tmp/precious/.."; do
      out="$(CORVANE_SANDBOX_DIR="$dir" "$script" 2>&1)"
      status=$?
      [[ $status -ne 0 ]] || fail "CORVANE_SANDBOX_DIR=$dir was accepted"
      grep -q "refusing\|absolute path" <<<"$out" || fail "CORVANE_SANDBOX_DIR=$dir: no reason given: $out"
      grep -q "building" <<<"$out" && fail "CORVANE_SANDBOX_DIR=$dir: went on to build"
    done
    [[ "$(cat "$tmp/precious/file")" == keep ]] || fail "the directory's content was touched"
    echo "ok"
    ;;
  run)
    build="$3"
    [[ $EUID -eq 0 ]] || { echo "needs root"; exit 77; }
    for p in unshare dbus-daemon ovsdb-server ovs-vswitchd ovsdb-tool ip cmake; do
      command -v "$p" >/dev/null || { echo "$p is missing"; exit 77; }
    done
    CORVANE_SANDBOX_DIR="$tmp/sb" CORVANE_BUILD_DIR="$build" CORVANE_SANDBOX_NO_BUILD=1 \
      "$script" >"$tmp/out" 2>&1 &
    runner=$!
    for _ in $(seq 1 300); do [[ -s "$tmp/sb/corvane.pid" ]] && break; sleep 0.1; done
    [[ -s "$tmp/sb/corvane.pid" ]] || fail "no corvane.pid: $(cat "$tmp/out")"
    pid="$(cat "$tmp/sb/corvane.pid")"
    exe="$(readlink "/proc/$pid/exe")" || fail "PID $pid of corvane.pid is no process on the host"
    [[ "$exe" == "$build/bin/corvane" || "$exe" == */bin/corvane ]] || fail "PID $pid is $exe, not corvane"
    # The in-process applications run beside the Open vSwitch one.
    log="$tmp/sb/log/corvane.log"
    for owner in '"owner":"grpc"' '"owner":"recovery"' '"application_type":"libvirt"' '"owner":"ovs"'; do
      for _ in $(seq 1 300); do
        grep -F "$owner" "$log" | grep -q '"msg":"Application has been started' && break
        sleep 0.1
      done
      grep -F "$owner" "$log" | grep -q '"msg":"Application has been started' || fail "$owner did not start: $(cat "$log")"
    done
    # The marked directory is the script's own: a second run may replace it.
    [[ -f "$tmp/sb/.corvane-sandbox" ]] || fail "no marker in the sandbox directory"
    CORVANE_SANDBOX_DIR="$tmp/sb" "$script" stop >/dev/null || fail "stop failed"
    for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && fail "corvane still runs after stop"
    wait "$runner"
    runner=""
    echo "ok"
    ;;
esac
