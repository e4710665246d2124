#!/usr/bin/env bash
# `corvctl network show` side by side with what an operator reads to see the
# same networks, in the sandbox (scripts/sandbox.sh, kernel-links mode) with
# the set of the network listing benchmark: 10 datalink networks with 10 L3
# networks each on one external network. 30 alternating rounds of two whole
# processes, both run inside the sandbox the same way:
#
#   corvctl network show
#   ovs-vsctl --format=json list bridge -- list port -- list interface
#
# Also timed: `corvctl network show` against the fake engine replaying a
# listing of the same shape (the client's own share: start, health check,
# decode, print). Prints p50 and p90 of each; last line
# ratio=<corvctl p50 / ovs-vsctl p50>.
#
#   bench/cli/network_show_bench.sh [build dir] [rounds]
# Run as root. When the engine does not know a use case of the set yet
# ("unknown use-case"), the engine side is reported as not run with that
# reason, the client's share is still timed, and the ratio reads "n/a".
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(realpath "${1:-$ROOT/build}")"
ROUNDS="${2:-30}"
CORVCTL="$BUILD/bin/corvctl"
REPLAY="$BUILD/bench/cli_fake_engine_replay"
for f in "$CORVCTL" "$REPLAY"; do [[ -x "$f" ]] || { echo "missing $f (build corvctl and cli_fake_engine_replay)"; exit 1; }; done

now_ms() { date +%s%N; }
# p50 and p90 of the numbers (nanoseconds) on standard input, in ms.
pcts() { sort -n | awk '{a[NR]=$1} END {if (NR==0) {print "n/a n/a"; exit} i50=int((NR+1)*0.5); i90=int((NR+1)*0.9); if (i90<1) i90=1; if (i90>NR) i90=NR; printf "%.2f %.2f\n", a[i50]/1e6, a[i90]/1e6}'; }

# ---- the client's own share, against the fake engine ----
coproc REPLAYER { exec "$REPLAY"; }
read -r line <&"${REPLAYER[0]}"
port="${line#port=}"
fake_times=()
fake_cpu=()
lines=""
cpu_file="$(mktemp)"
for _ in $(seq 1 "$ROUNDS"); do
  t0=$(now_ms)
  out="$(CORVANE_PORT=$port /usr/bin/time -o "$cpu_file" -f "%U %S" "$CORVCTL" network show)" ||
    { echo "corvctl against the fake engine failed"; kill "$REPLAYER_PID"; exit 1; }
  t1=$(now_ms)
  fake_times+=($((t1 - t0)))
  # CPU time (user + system) in ns: what the client costs on an idle machine.
  fake_cpu+=("$(awk '{printf "%d", ($1 + $2) * 1e9}' "$cpu_file")")
  lines=$(wc -l <<<"$out")
done
rm -f "$cpu_file"
kill "$REPLAYER_PID" 2>/dev/null
read -r fake50 fake90 < <(printf '%s\n' "${fake_times[@]}" | pcts)
read -r cpu50 cpu90 < <(printf '%s\n' "${fake_cpu[@]}" | pcts)
echo "corvctl network show, fake engine (client's share): p50=${fake50}ms p90=${fake90}ms (${lines} lines)"
echo "  of which CPU (user+system): p50=${cpu50}ms p90=${cpu90}ms"

# ---- the engine side, in the sandbox ----
ratio="n/a"
if [[ $EUID -ne 0 ]]; then
  echo "engine side not run: needs root (the sandbox)"
else
  export CORVANE_BUILD_DIR="$BUILD" CORVANE_SANDBOX_DIR="/tmp/corvane-bench-network-show.$$"
  export CORVANE_SANDBOX_KERNEL_LINKS=1 CORVANE_SANDBOX_NO_BUILD=1
  SB="$ROOT/scripts/sandbox.sh"
  trap '"$SB" stop >/dev/null 2>&1 || true' EXIT
  if ! "$SB" start >/dev/null; then
    echo "engine side not run: the sandbox did not start"
  else
    ctl() { "$SB" exec -- "$CORVCTL" "$@"; }
    uuid() { grep -oE '[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}' | tail -1; }
    reason=""
    "$SB" exec -- ip link add benchup0 type veth peer name benchup0-p
    "$SB" exec -- ip link set benchup0 up
    if out="$(ctl network external create --device-name benchup0 2>&1)"; then
      ext="$(uuid <<<"$out")"
      for d in $(seq 0 9); do
        out="$(ctl network datalink create -e "$ext" -v $((100 + d)) -a "10.$d.0.2/24" -m "10.$d.0.1" --vrf $((1000 + d)) 2>&1)" ||
          { reason="$(grep -o 'Error: .*' <<<"$out" | head -1)"; break; }
        dl="$(uuid <<<"$out")"
        for l in $(seq 0 9); do
          out="$(ctl network l3 create --vni $((10000 + d * 10 + l)) --internal-address "192.168.$((d * 10 + l)).1/24" \
            --datalink-uuid "$dl" 2>&1)" || { reason="$(grep -o 'Error: .*' <<<"$out" | head -1)"; break 2; }
        done
      done
    else
      reason="$(grep -o 'Error: .*' <<<"$out" | head -1)"
    fi
    if [[ -n "$reason" ]]; then
      echo "engine side not run: building the set failed: $reason"
    else
      ours=()
      theirs=()
      for _ in $(seq 1 "$ROUNDS"); do
        t0=$(now_ms); ctl network show >/dev/null; t1=$(now_ms)
        "$SB" exec -- ovs-vsctl --db=unix:/run/openvswitch/db.sock --format=json list bridge -- list port -- list interface >/dev/null
        t2=$(now_ms)
        ours+=($((t1 - t0)))
        theirs+=($((t2 - t1)))
      done
      read -r o50 o90 < <(printf '%s\n' "${ours[@]}" | pcts)
      read -r t50 t90 < <(printf '%s\n' "${theirs[@]}" | pcts)
      echo "corvctl network show (engine): p50=${o50}ms p90=${o90}ms"
      echo "ovs-vsctl list bridge/port/interface: p50=${t50}ms p90=${t90}ms"
      ratio=$(awk -v a="$o50" -v b="$t50" 'BEGIN {printf "%.2f", a / b}')
    fi
  fi
fi
echo "load: $(uptime)"
echo "ratio=$ratio"
