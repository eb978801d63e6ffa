#!/usr/bin/env python3
"""Checks the #include lines of every library and back-end folder against include_layers.txt.

The supervisor program's folder (libs/base/supervisor) has a rule of its own: besides the C and
C++ libraries' headers and its own, it includes only the base library's private
src/supervisor_link.hpp.

Usage: check_includes.py SOURCE_DIR. Prints one line per include that crosses the table
(file:line: the include, the folders it joins) and exits 1; exits 0 when none does.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]vessamond/([^">]+)[">]')
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".cc")


def read_table(path):
    rows, order = {}, []
    for number, line in enumerate(open(path, encoding="utf-8"), 1):
        line = line.split("#", 1)[0].split()
        if not line:
            continue
        name, deps = line[0], [d for d in line[1:] if d != "-"]
        if name in rows:
            sys.exit(f"{path}:{number}: {name} has two rows")
        for dep in deps:
            if dep != "libs/*" and dep not in rows:
                sys.exit(f"{path}:{number}: {name} names {dep}, which has no row above it")
        rows[name] = deps
        order.append(name)
    return rows, order


def allowed_closure(rows):
    libs = {name for name in rows if name.startswith("libs/")}
    closure = {}
    for name, deps in rows.items():  # rows come lowest first
        reach = set()
        for dep in deps:
            for target in (libs if dep == "libs/*" else [dep]):
                reach |= {target} | closure.get(target, set())
        closure[name] = reach
    return closure


def library_folders(root):
    """Library folder -> the first path part of its public headers (vessamond/<part>/)."""
    found = {}
    for base, dirs, _ in os.walk(os.path.join(root, "libs")):
        if os.path.basename(base) == "include" and "vessamond" in dirs:
            for part in os.listdir(os.path.join(base, "vessamond")):
                found[os.path.relpath(os.path.dirname(base), root)] = part
            dirs.clear()
    return found


def units(root, libraries):
    """(folder name, file) for every checked file."""
    for folder in libraries:
        for part in ("include", "src"):
            for base, _, files in os.walk(os.path.join(root, folder, part)):
                for name in files:
                    if name.endswith(SOURCE_SUFFIXES):
                        yield folder, os.path.join(base, name)
    backend = os.path.join(root, "apps/desktop/backend")
    headers = os.path.join(backend, "include/vessamond/desktop")
    for base, dirs, files in os.walk(backend):
        rel = os.path.relpath(base, backend)
        if rel == "tests" or rel.startswith("tests" + os.sep):
            dirs.clear()
            continue
        for name in files:
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(base, name)
            if base == backend:
                yield "desktop/" + os.path.splitext(name)[0], path
            elif base == headers:
                yield "desktop", path
            elif base.startswith(headers + os.sep):
                yield "desktop/" + os.path.relpath(base, headers).split(os.sep)[0], path
            elif not rel.startswith("include"):
                yield "desktop/" + rel.split(os.sep)[0], path


SUPERVISOR = "libs/base/supervisor"
SUPERVISOR_LINK = "supervisor_link.hpp"  # in libs/base/src, on the program's include path
ANY_INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def supervisor_faults(root):
    """The includes of the supervisor program that its rule does not allow."""
    folder = os.path.join(root, SUPERVISOR)
    own = {name for name in os.listdir(folder)} if os.path.isdir(folder) else set()
    faults = []
    for name in sorted(own):
        if not name.endswith(SOURCE_SUFFIXES):
            continue
        path = os.path.join(folder, name)
        for number, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
            found = ANY_INCLUDE.match(line)
            if not found:
                continue
            bracket, include = found.groups()
            if bracket == "<" and not include.startswith("vessamond/"):
                continue  # the C and C++ libraries
            if bracket == '"' and (include in own or include == SUPERVISOR_LINK):
                continue
            faults.append(f"{os.path.relpath(path, root)}:{number}: {line.strip()}: {SUPERVISOR} includes only its "
                          f"own headers and libs/base/src/{SUPERVISOR_LINK}")
    return faults


# Headers a library keeps for its own code: no other folder includes them (tests may, to reach
# what they check directly). The store's door is every other header of vessamond/store/.
LIBRARY_OWN = {
    "libs/infra/store": {"store/json_column.hpp", "store/timed.hpp", "store/sqlite.hpp", "store/schema.hpp"},
}


def own_header_fault(folder, include):
    """The library whose own header `include` is, when `folder` is not that library."""
    for library, headers in LIBRARY_OWN.items():
        if include in headers and folder != library:
            return library
    return None


def target_of(include, prefixes):
    parts = include.split("/")
    if parts[0] == "desktop":
        return "desktop" if len(parts) == 2 else "desktop/" + parts[1]
    return prefixes.get(parts[0])


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    table = os.path.join(os.path.dirname(os.path.abspath(__file__)), "include_layers.txt")
    rows, _ = read_table(table)
    closure = allowed_closure(rows)
    libraries = library_folders(root)
    prefixes = {part: folder for folder, part in libraries.items()}
    faults = []
    for folder in sorted(set(libraries) - set(rows)):
        faults.append(f"{folder}: a library without a row in {table}")
    for folder, path in sorted(units(root, libraries)):
        if folder not in rows:
            faults.append(f"{os.path.relpath(path, root)}: folder {folder} has no row in {table}")
            continue
        for number, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
            found = INCLUDE.match(line)
            if not found:
                continue
            owner = own_header_fault(folder, found.group(1))
            if owner is not None:
                faults.append(f"{os.path.relpath(path, root)}:{number}: {line.strip()}: a header {owner} keeps for "
                              f"its own code")
                continue
            target = target_of(found.group(1), prefixes)
            if target is None:
                if found.group(1).startswith("test_support/"):
                    target = "tests/support"
                else:
                    faults.append(f"{os.path.relpath(path, root)}:{number}: {line.strip()}: no folder holds it")
                    continue
            if target != folder and target not in closure[folder]:
                faults.append(f"{os.path.relpath(path, root)}:{number}: {line.strip()}: {folder} may not include "
                              f"{target} (see {os.path.relpath(table, root)})")
    faults += supervisor_faults(root)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
