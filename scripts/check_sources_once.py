#!/usr/bin/env python3
"""Lists the sources that a build compiles more than once (into more than one target).

Reads BUILD_DIR/compile_commands.json and counts, per source file of the tree, the targets
that compile it. Generated files (anything inside the build directory, such as the
per-target *_version.cpp stamps) are left out.

Usage: check_sources_once.py BUILD_DIR [--exclude PREFIX]...
Prints each source compiled more than once with its targets; exits 1 when there is any
outside the excluded paths (paths relative to the source tree).
"""

import argparse
import json
import os
import re
import sys


def target_of(output):
    """The target an object file belongs to: .../CMakeFiles/<target>.dir/... ."""
    m = re.search(r"CMakeFiles/([^/]+)\.dir/", output.replace(os.sep, "/"))
    return m.group(1) if m else output


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("build_dir")
    ap.add_argument("--exclude", action="append", default=[], metavar="PREFIX",
                    help="do not fail for sources under this path (still listed)")
    ap.add_argument("--source-dir", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = ap.parse_args()

    build = os.path.realpath(args.build_dir)
    source = os.path.realpath(args.source_dir)
    path = os.path.join(build, "compile_commands.json")
    try:
        with open(path) as f:
            commands = json.load(f)
    except OSError as e:
        print(f"check_sources_once: cannot read {path}: {e.strerror}", file=sys.stderr)
        return 2

    targets = {}
    for entry in commands:
        file = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if file.startswith(build + os.sep) or not file.startswith(source + os.sep):
            continue  # generated
        rel = os.path.relpath(file, source).replace(os.sep, "/")
        output = entry.get("output") or entry.get("command", "")
        targets.setdefault(rel, set()).add(target_of(output))

    excluded = [p.strip("/") + "/" for p in args.exclude]
    failing = 0
    for rel in sorted(targets):
        if len(targets[rel]) < 2:
            continue
        allowed = any(rel.startswith(p) for p in excluded)
        failing += 0 if allowed else 1
        note = " (excluded)" if allowed else ""
        print(f"{rel}: compiled {len(targets[rel])} times{note}: {', '.join(sorted(targets[rel]))}")
    if failing:
        print(f"check_sources_once: {failing} source(s) compiled more than once", file=sys.stderr)
        return 1
    print(f"check_sources_once: {len(targets)} sources, each compiled once" + (" outside the excluded paths" if excluded else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
