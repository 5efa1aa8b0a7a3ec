#!/usr/bin/env python3
"""Checks that every project include goes down the layer table, never up or sideways.

Every target sees the repository root, so the compiler accepts any include; this check is what
keeps the layers. A file may include headers of its own group and of groups of a lower rank,
except a backend's, which only tests and benchmarks include (the program includes the one header
that makes its backend). Tests, benchmarks and fuzz targets
may include anything. Tools sit apart: they may use the vocabulary, and nothing but tools,
tests and benchmarks may include them. Exits non-zero and names every
offending include.
"""

import os
import pathlib
import re
import sys

# Group (a path prefix) and its rank, lowest first. Groups of one rank do not see each other.
LAYERS = [
    ("webshell/base", 0),
    ("webshell/lazylink", 0),
    ("webshell/url", 1),
    ("webshell/glob", 1),
    ("webshell/semver", 1),
    ("webshell/statefile", 1),
    ("webshell/urlpattern", 2),
    ("webshell/plist", 2),
    ("webshell/acl", 3),
    ("webshell/assets", 3),
    ("webshell/core", 4),
    ("webshell/bridge", 5),
    ("webshell/gtk", 6),
    ("webshell/testing", 6),
    ("components", 7),
    ("context", 7),
    ("src", 8),
]
TOOLS_RANK = 3  # tools use the vocabulary and the asset table, nothing of the running shell
# Programs and components reach a backend only through the webshell API and the link line.
BACKENDS = ("webshell/gtk", "webshell/testing")
# ... except the header that makes the backend, which the program hands to build_application.
BACKEND_FACTORIES = {"webshell/gtk/make_backend.h": ("src",)}
FREE = ("tests/", "bench/", "fuzz/")
# The runtime record and the backend interface belong to the shell: the program and the
# components reach the application through ApplicationHandle.
SHELL_ONLY = ("webshell/core/runtime.h", "webshell/core/backend.h")

# The backend-neutral code reaches GTK and WebKit only through the webshell API.
TOOLKIT_HEADER = re.compile(r"#\s*include\s*<(gtk|gdk|webkit2|webkit|JavaScriptCore)/")
PROJECT_INCLUDE = re.compile(r'#\s*include\s*"([^"]+)"')


def group_of(path):
    for prefix, rank in sorted(LAYERS, key=lambda layer: -len(layer[0])):
        if path == prefix or path.startswith(prefix + "/"):
            return prefix, rank
    if path.startswith("tools/"):
        return "tools", None
    return None, None


def sources(root):
    for folder, subfolders, files in os.walk(root):
        # Build trees and hidden folders hold no sources of the project.
        subfolders[:] = sorted(d for d in subfolders if not d.startswith((".", "build")))
        for name in sorted(files):
            if name.endswith((".h", ".cpp", ".cc", ".hpp")):
                yield pathlib.Path(folder, name)


def check(root):
    faults = []
    for source in sources(root):
        rel = source.relative_to(root).as_posix()
        if rel.startswith(FREE):
            continue
        group, rank = group_of(rel)
        if group is None:
            faults.append(f"{rel}: not in the layer table (scripts/check-layers.py)")
            continue
        text = source.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            if TOOLKIT_HEADER.match(line.strip()) and group != "webshell/gtk":
                faults.append(f"{rel}:{number}: toolkit header outside the GTK backend: {line}")
            match = PROJECT_INCLUDE.match(line.strip())
            if not match:
                continue
            target = match.group(1)
            if not (root / target).is_file():
                continue  # a generated header or one beside the source
            target_group, target_rank = group_of(target)
            if target_group == group:
                continue
            if target in SHELL_ONLY and not group.startswith("webshell"):
                allowed = False
            elif target_group in BACKENDS:
                allowed = group in BACKEND_FACTORIES.get(target, ())
            elif group == "tools":
                allowed = target_rank is not None and target_rank <= TOOLS_RANK
            else:
                allowed = target_rank is not None and target_rank < rank
            if not allowed:
                faults.append(f"{rel}:{number}: {group} may not include {target}")
    return faults


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    faults = check(root)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"{len(faults)} include(s) against the layer table", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
