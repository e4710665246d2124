#!/usr/bin/env bash
# Measures what a clean build of the tree costs, as CI and a new developer pay it.
#
# Usage: scripts/build-budget.sh [-j N] [BEFORE]
#   -j N     parallel jobs of the clean builds (default 2, the smallest machine)
#   BEFORE   a commit to measure the same way first (e.g. main~5); then the
#            last line is ratio=<after CPU / before CPU>
#
# For the commit checked out (HEAD) and for BEFORE, it clones the commit into a
# temporary directory and makes a clean configure + build with the compiler
# cache off, printing the wall time, the compile CPU time summed over every
# unit and the ten slowest units. For HEAD it then builds a second clone of
# the same commit, in another directory, with a cache that a first clone
# filled, and prints its wall time: what CI and a fresh worktree pay when the
# cache is warm. Nothing outside the temporary directory is touched (the
# cache is a private one there). Run it on a quiet machine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

jobs=2
if [ "${1:-}" = "-j" ]; then jobs=${2:-}; shift 2 || true; fi
before=${1:-}

case "$jobs" in ''|*[!0-9]*) echo "build-budget: -j needs a number" >&2; exit 2;; esac
if [ -n "$before" ] && ! git -C "$root" rev-parse -q --verify "$before^{commit}" >/dev/null; then
  echo "build-budget: $before: not a commit" >&2
  exit 2
fi

work=$(mktemp -d /tmp/corvane-budget.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Each compile runs under these wrappers of the compilers, which append
# "<cpu seconds> <object>" to $BUDGET_LOG: the CPU the compiler used, not the
# wall time it waited. Wrapping the compiler rather than adding a launcher
# also times commits whose build sets a launcher of its own.
cat >"$work/timed-cc" <<'TIMED'
#!/usr/bin/env bash
out=""
prev=""
for a in "$@"; do
  [ "$prev" = "-o" ] && out=$a
  prev=$a
done
TIMEFORMAT='%3U %3S'
exec 3>&2
tfile=$(mktemp)
{ time "$@" 2>&3; } 2>"$tfile"
rc=$?
read -r u s <"$tfile" || true
rm -f "$tfile"
if [ -n "${BUDGET_LOG:-}" ]; then
  echo "$(awk -v u="${u:-0}" -v s="${s:-0}" 'BEGIN{printf "%.3f", u + s}') $out" >>"$BUDGET_LOG"
fi
exit "$rc"
TIMED
chmod +x "$work/timed-cc"
for cc in gcc g++; do
  printf '#!/usr/bin/env bash\nexec "%s" "%s" "$@"\n' "$work/timed-cc" "$(command -v "$cc")" >"$work/timed-$cc"
  chmod +x "$work/timed-$cc"
done

now() { date +%s.%N; }
fmt_min() { awk -v s="$1" 'BEGIN{printf "%d min %02d s (%d s)", s / 60, s % 60, s}'; }

# build <commit> <dir> <cache: off|on> <log or empty>; prints the wall seconds
build() {
  local commit=$1 dir=$2 mode=$3 log=$4
  git clone -q --no-checkout "$root" "$dir"
  git -C "$dir" checkout -q "$commit"
  local compilers=()
  if [ "$mode" = off ]; then
    compilers=(-DCMAKE_C_COMPILER="$work/timed-gcc" -DCMAKE_CXX_COMPILER="$work/timed-g++")
  fi
  local t0 t1
  t0=$(now)
  if ! (
    cd "$dir"
    export CCACHE_DIR=$work/ccache CCACHE_MAXSIZE=20G
    if [ "$mode" = off ]; then export CCACHE_DISABLE=1; fi
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${compilers[@]}" >"$work/cmake.log" 2>&1
    if [ -n "$log" ]; then : >"$log"; export BUDGET_LOG=$log; fi
    cmake --build build -j "$jobs" >"$work/build.log" 2>&1
  ); then
    echo "build-budget: the build of $commit failed:" >&2
    tail -30 "$work/cmake.log" "$work/build.log" >&2
    exit 1
  fi
  t1=$(now)
  awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.0f", b - a}'
}

# report <name> <wall> <log>; prints the lines, then the CPU seconds alone
report() {
  local name=$1 wall=$2 log=$3 cpu
  cpu=$(awk '{s += $1} END {printf "%.0f", s}' "$log")
  echo "$name: clean build -j$jobs, cache off: wall $(fmt_min "$wall"), compile CPU $(fmt_min "$cpu") over $(wc -l <"$log") units"
  echo "$name: ten slowest units (CPU seconds):"
  sort -rn "$log" | head -10 | awk '{printf "  %7.1f  %s\n", $1, $2}'
  echo "$cpu"
}

head_commit=$(git -C "$root" rev-parse HEAD)
before_cpu=""
if [ -n "$before" ]; then
  b=$(git -C "$root" rev-parse "$before")
  wall=$(build "$b" "$work/before" off "$work/before.log")
  out=$(report "before ${b:0:10}" "$wall" "$work/before.log")
  echo "$out" | sed '$d'
  before_cpu=$(echo "$out" | tail -1)
  rm -rf "$work/before"
fi

wall=$(build "$head_commit" "$work/after" off "$work/after.log")
out=$(report "after ${head_commit:0:10}" "$wall" "$work/after.log")
echo "$out" | sed '$d'
after_cpu=$(echo "$out" | tail -1)
rm -rf "$work/after"

# Fill a private cache from one clone, then time a second clone elsewhere.
build "$head_commit" "$work/clone-a/corvane" on "" >/dev/null
CCACHE_DIR=$work/ccache ccache -z >/dev/null
wall=$(build "$head_commit" "$work/clone-b/elsewhere/corvane" on "")
hits=$(CCACHE_DIR=$work/ccache ccache -s 2>/dev/null | awk '/^ *Hits:/ {print $2 " of " $4; exit}')
echo "after ${head_commit:0:10}: second clone in another directory, warm cache: wall $(fmt_min "$wall"), cache hits ${hits:-unknown}"

if [ -n "$before_cpu" ]; then
  awk -v a="$after_cpu" -v b="$before_cpu" 'BEGIN{printf "ratio=%.3f\n", a / b}'
fi
