#!/usr/bin/env python3
"""Merge the project's additions into the installed Open_vSwitch schema.

usage: ovs-merge-schema.py [--base SCHEMA] [--extension FILE] [-o OUTPUT]

The base defaults to the schema that openvswitch-common installs, the
extension to the file kept in the tree. Tables of the extension are added
whole; its columns are added to the tables that exist. A table or column
that the base already has is accepted only when both define it alike, so a
newer base never silently changes the type the records expect.
"""
import argparse
import json
import os
import stat
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BASE = "/usr/share/openvswitch/vswitch.ovsschema"
DEFAULT_EXTENSION = os.path.join(
    HERE, "..", "internal", "adapter", "ovs", "ovsdb", "schema", "extension.json")


def merge(base, extension):
    tables = base["tables"]
    problems = []
    for name, table in extension.get("tables", {}).items():
        if name in tables and tables[name] != table:
            problems.append(f"table {name} exists with another definition")
        tables[name] = table
    for name, columns in extension.get("columns", {}).items():
        if name not in tables:
            problems.append(f"table {name} missing from the base schema")
            continue
        have = tables[name]["columns"]
        for column, definition in columns.items():
            if column in have and have[column]["type"] != definition["type"]:
                problems.append(f"column {name}.{column} exists with another type")
                continue
            have[column] = definition
    if problems:
        raise SystemExit("ovs-merge-schema: " + "; ".join(problems))
    # The checksum covers the base text only; a stale one would mislead.
    base.pop("cksum", None)
    return base


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--base", default=DEFAULT_BASE)
    parser.add_argument("--extension", default=DEFAULT_EXTENSION)
    parser.add_argument("-o", "--output", default="-")
    args = parser.parse_args()
    try:
        with open(args.base) as f:
            base = json.load(f)
        with open(args.extension) as f:
            extension = json.load(f)
    except (OSError, ValueError) as e:
        raise SystemExit(f"ovs-merge-schema: {e}")
    merged = json.dumps(merge(base, extension), indent=2, sort_keys=True) + "\n"
    if args.output == "-":
        sys.stdout.write(merged)
    else:
        write_output(args.output, merged)


def write_output(path, text):
    """Replaces PATH with TEXT through a temporary file beside it.

    The rename would put the schema in place of whatever PATH names, so a
    PATH that exists and is not a regular file (a device node, a directory,
    a symbolic link) is refused and left as it is.
    """
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        st = None
    except OSError as e:
        raise SystemExit(f"ovs-merge-schema: {path}: {e.strerror}")
    if st is not None and not stat.S_ISREG(st.st_mode):
        raise SystemExit(f"ovs-merge-schema: {path} exists and is not a regular file; not replacing it")
    directory = os.path.dirname(os.path.abspath(path))
    try:
        fd, tmp = tempfile.mkstemp(prefix=".ovs-merge-schema.", dir=directory)
    except OSError as e:
        raise SystemExit(f"ovs-merge-schema: {directory}: {e.strerror}")
    try:
        with os.fdopen(fd, "w") as f:
            f.write(text)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


if __name__ == "__main__":
    main()
