#!/bin/bash
# The schema scripts: ovs-merge-schema.py writes only regular files, and the
# sandbox creates its database from the merged schema (the engine refuses
# the stock one).
# Usage: ovs_schema_scripts_test.sh <source dir>
set -uo pipefail
src=$1
base=/usr/share/openvswitch/vswitch.ovsschema
for p in python3 ovsdb-tool mkfifo; do
  command -v "$p" >/dev/null || { echo "SKIP: $p is not installed"; exit 77; }
done
[ -r "$base" ] || { echo "SKIP: $base is missing (openvswitch-common)"; exit 77; }
dir=$(mktemp -d /tmp/corvane-schema-test.XXXXXX)
trap 'rm -rf "$dir"' EXIT
fail=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
}
merge() { python3 "$src/scripts/ovs-merge-schema.py" "$@"; }

# A path that is not a regular file is refused and left as it was.
mkfifo "$dir/fifo"
mkdir "$dir/directory"
echo keep >"$dir/target"
ln -s "$dir/target" "$dir/link"
for p in fifo directory link; do
  check "-o $p is refused" bash -c '! python3 "$1/scripts/ovs-merge-schema.py" -o "$2" 2>"$3/err"' _ "$src" "$dir/$p" "$dir"
  check "-o $p names the refusal" grep -q "not a regular file" "$dir/err"
done
check "the fifo is still a fifo" test -p "$dir/fifo"
check "the directory is still a directory" test -d "$dir/directory"
check "the link is still a link" test -L "$dir/link"
check "the link's target is untouched" grep -qx keep "$dir/target"
# A regular file, or none, gets the merged schema; no temporary file stays.
check "-o on a regular file" merge -o "$dir/target"
check "-o on a new path" merge -o "$dir/new.ovsschema"
check "the output is the merged schema" grep -q '"LogTimestampExport"' "$dir/new.ovsschema"
check "no temporary file is left" bash -c '! ls -A "$1" | grep -q "^\.ovs-merge-schema"' _ "$dir"

# The sandbox's database carries the merged schema.
sb="$dir/sandbox"
mkdir -p "$sb"
(
  ROOT=$src
  # shellcheck disable=SC1090
  source <(sed -n -e '/^MARKER=/p' -e '/^prepare() {/,/^}/p' "$src/scripts/sandbox.sh")
  prepare "$sb" >/dev/null
) || { echo "FAILED: the sandbox's prepare step"; fail=1; }
query='["Open_vSwitch",{"op":"select","table":"LogTimestampExport","where":[]},{"op":"select","table":"Pipeline","where":[]}]'
check "the sandbox database has the added tables" bash -c \
  '! ovsdb-tool query "$1" "$2" | grep -q "\"error\""' _ "$sb/run/conf.db" "$query"
exit $fail
