#!/usr/bin/env python3
"""Checks that quoted includes follow the project's layers.

Layers, lowest first: platform < Common < Middleware < Apps. drivers sits beside Middleware:
it may include platform and Common only, and only Apps may include it.

Inside the core service (Middleware/WYSRV), lowest first: records < store, log, radio <
ccx, core < cm < kit, credcache, ipmon, radiostate, handlers < dispatch < service. store, log and radio are
one level and do not include each other, except that radio may include store; kit, credcache, ipmon,
radiostate and handlers are one level and do not include each other. A folder of that list that does
not exist yet is simply absent.

A header belongs to the folder that holds the include directory it is found in (for
Middleware/WYSRV/records/include/wys/profile.h: Middleware/WYSRV/records). An include is
resolved as the compiler does: next to the including file first, then in every include
directory of the tree; a private header (a folder's src/ or tests/) is found by its name.
An include whose path goes through "../" into another folder is always an error.

Files under tests/, testsupport/, bench/, fuzz/, tool/ or tools/ are checked like their folder's
code, and may include the test support headers (kvtest/...). Tests of the core service start whole
services: Middleware/WYSRV/*/tests may include any layer of the core service.

Usage: check_layers.py [--only PREFIX]... [--exclude PREFIX]... [--root DIR]
Prints each fault as file:line: include "x": reason, and exits 1 when there is any.
"""

import argparse
import os
import re
import sys

TOP_LEVELS = {"platform": 0, "Common": 1, "Middleware": 2, "drivers": 2, "Apps": 3}
WYSRV = "Middleware/WYSRV"
WYSRV_LEVELS = {"records": 0, "store": 1, "log": 1, "radio": 1, "ccx": 2, "core": 2, "cm": 3, "kit": 4, "credcache": 4, "ipmon": 4, "radiostate": 4, "handlers": 4,
                "dispatch": 5, "service": 6}
# Within one level of the core service: who may include whom.
WYSRV_PEERS = {("radio", "store")}
TEST_DIRS = {"tests", "testsupport", "bench", "tool", "tools", "fuzz"}
SOURCE_EXTS = (".h", ".hpp", ".inc", ".cpp", ".cc", ".c")
SKIP_DIRS = {".git", "build", ".ci", "docs", "scripts", "cmake"}
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def component(path):
    """The folder a file belongs to: platform/kernel, Middleware/WYSRV/records, ..."""
    parts = path.split("/")
    if path.startswith(WYSRV + "/") and len(parts) > 3:
        return "/".join(parts[:3])
    return "/".join(parts[:2]) if len(parts) > 2 else parts[0]


def is_test_file(path):
    return any(p in TEST_DIRS for p in path.split("/")[:-1])


def under_tests(path):
    return "tests" in path.split("/")[:-1]


def scan(root):
    """Every source file of the tree, and the include directories with their owners."""
    files, include_dirs = [], []
    for top in sorted(TOP_LEVELS):
        base = os.path.join(root, top)
        if not os.path.isdir(base):
            continue
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS)
            rel = os.path.relpath(dirpath, root).replace(os.sep, "/")
            if os.path.basename(dirpath) == "include":
                include_dirs.append((rel, os.path.dirname(rel)))
            for f in sorted(filenames):
                if f.endswith(SOURCE_EXTS):
                    files.append(rel + "/" + f)
    return files, include_dirs


def resolve(include, including, include_dirs, all_files, by_name):
    """The tree path of an include and the folder that owns it, or (None, None)."""
    here = os.path.dirname(including)
    local = os.path.normpath(os.path.join(here, include)).replace(os.sep, "/")
    if local in all_files:
        return local, None
    for inc_dir, owner in include_dirs:
        candidate = inc_dir + "/" + include
        if candidate in all_files:
            return candidate, owner
    # A private header reached through a target's own include path (src/, tests/): by name,
    # preferring the including file's own folder.
    matches = by_name.get(include, [])
    if not matches and "/" not in include:
        matches = by_name.get(os.path.basename(include), [])
    own = [m for m in matches if component(m) == component(including)]
    if own:
        return own[0], None
    if len(matches) == 1:
        return matches[0], None
    return None, None


def fault(including, target, owner):
    """Why `including` may not include `target` (owned by `owner`), or None."""
    src = component(including)
    dst = component(target)
    if src == dst:
        return None
    src_top, dst_top = src.split("/")[0], dst.split("/")[0]
    test = is_test_file(including)
    if dst == "platform/testsupport":
        return None if test or src == dst else "only tests may include the test support"
    if src_top != dst_top:
        if src_top == "drivers" and dst_top not in ("platform", "Common"):
            return "drivers may include only platform and Common"
        if dst_top == "drivers" and src_top != "Apps":
            return "only Apps may include drivers"
        if TOP_LEVELS[src_top] < TOP_LEVELS[dst_top]:
            return f"{src_top} is below {dst_top}"
        if TOP_LEVELS[src_top] == TOP_LEVELS[dst_top]:
            return f"{src_top} and {dst_top} do not include each other"
        return None
    if src.startswith(WYSRV + "/") and dst.startswith(WYSRV + "/"):
        a, b = src.split("/")[2], dst.split("/")[2]
        if a not in WYSRV_LEVELS or b not in WYSRV_LEVELS:
            unknown = a if a not in WYSRV_LEVELS else b
            return f"{WYSRV}/{unknown} is not a layer of the core service"
        if under_tests(including):
            return None
        if WYSRV_LEVELS[a] < WYSRV_LEVELS[b]:
            return f"{a} is below {b} in the core service"
        if WYSRV_LEVELS[a] == WYSRV_LEVELS[b] and (a, b) not in WYSRV_PEERS:
            return f"{a} may not include {b} (one level of the core service)"
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--only", action="append", default=[], metavar="PREFIX",
                    help="check only files under this path (may be repeated)")
    ap.add_argument("--exclude", action="append", default=[], metavar="PREFIX",
                    help="skip files under this path (may be repeated)")
    ap.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = ap.parse_args()
    root = os.path.abspath(args.root)

    files, include_dirs = scan(root)
    all_files = set(files)
    by_name = {}
    for f in files:
        by_name.setdefault(os.path.basename(f), []).append(f)
        parts = f.split("/")
        for i in range(1, len(parts) - 1):  # "plat/x.h", "wys/y.h" forms of private headers
            by_name.setdefault("/".join(parts[i:]), []).append(f)

    def wanted(path):
        norm = lambda p: p.strip("/").rstrip("/")
        if args.only and not any(path == norm(p) or path.startswith(norm(p) + "/") for p in args.only):
            return False
        return not any(path == norm(p) or path.startswith(norm(p) + "/") for p in args.exclude)

    faults = 0
    checked = 0
    for path in files:
        if not wanted(path):
            continue
        checked += 1
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
        for number, line in enumerate(lines, 1):
            m = INCLUDE_RE.match(line)
            if not m:
                continue
            include = m.group(1)
            target, owner = resolve(include, path, include_dirs, all_files, by_name)
            if target is None:
                continue
            reason = None
            if "../" in include and component(target) != component(path):
                reason = 'a "../" path into another folder'
            else:
                reason = fault(path, target, owner)
            if reason:
                faults += 1
                print(f'{path}:{number}: include "{include}" ({owner or component(target)}): {reason}')
    if faults:
        print(f"check_layers: {faults} include(s) break the layers ({checked} files checked)", file=sys.stderr)
        return 1
    print(f"check_layers: {checked} files follow the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
