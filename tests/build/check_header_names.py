#!/usr/bin/python3
"""Fails when one compile of the build can reach two headers of the same name.

`#include "Option.h"` takes the first Option.h on the include path, so two
folders that both hold one make the result depend on the order of the
folders: a target that links the desk and the camera libraries got whichever
came first. Every compile in compile_commands.json is checked: the folders of
its -I, -iquote and -isystem options and the folder of the source itself.

    check_header_names.py <build dir>/compile_commands.json [<project folder> ...]
    check_header_names.py --self-check


With a project folder, only clashes in which at least one header lies below
it (sources or build tree) are reported; the system's own headers are not
ours to rename.
"""
import json
import os
import shlex
import sys

HEADER_ENDINGS = (".h", ".hh", ".hpp", ".hxx")
PATH_OPTIONS = ("-I", "-iquote", "-isystem", "-idirafter")


def include_folders(entry):
    """The folders a compile searches for headers, in order."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    base = entry.get("directory", ".")
    folders = [os.path.dirname(os.path.join(base, entry["file"]))]
    i = 0
    while i < len(words):
        word = words[i]
        for option in PATH_OPTIONS:
            if word == option and i + 1 < len(words):
                folders.append(words[i + 1])
                i += 1
                break
            if word.startswith(option) and len(word) > len(option) and not word[len(option)].isalpha():
                folders.append(word[len(option):])
                break
        i += 1
    seen = []
    for folder in folders:
        folder = os.path.normpath(os.path.join(base, folder))
        if folder not in seen:
            seen.append(folder)
    return seen


def headers_in(folder, cache):
    if folder not in cache:
        try:
            names = [n for n in os.listdir(folder)
                     if n.endswith(HEADER_ENDINGS) and os.path.isfile(os.path.join(folder, n))]
        except OSError:
            names = []
        cache[folder] = names
    return cache[folder]


def target_of(entry):
    """The target a compile belongs to, from its object path (CMakeFiles/<target>.dir)."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    for i, word in enumerate(words):
        if word == "-o" and i + 1 < len(words):
            for part in words[i + 1].split("/"):
                if part.endswith(".dir"):
                    return part[:-4]
    return entry["file"]


def clashes(entries, own_roots=()):
    """{(target, header name): [paths]} for every name found in two folders."""
    cache = {}
    found = {}
    for entry in entries:
        where = {}
        for folder in include_folders(entry):
            for name in headers_in(folder, cache):
                where.setdefault(name, []).append(os.path.join(folder, name))
        for name, paths in where.items():
            if len(paths) < 2:
                continue
            if own_roots and not any(p.startswith(r) for p in paths for r in own_roots):
                continue
            found.setdefault((target_of(entry), name), sorted(set(paths)))
    return found


def self_check():
    """The checker itself finds a planted clash and passes a clean tree."""
    import tempfile
    with tempfile.TemporaryDirectory() as root:
        for folder, name in (("a", "Option.h"), ("b", "Option.h"), ("c", "Other.h")):
            os.makedirs(os.path.join(root, folder))
            open(os.path.join(root, folder, name), "w").close()
        source = os.path.join(root, "c", "x.cpp")
        clash = [{"directory": root, "file": source,
                  "command": f"c++ -I{root}/a -isystem {root}/b -o CMakeFiles/t.dir/x.o -c {source}"}]
        clean = [{"directory": root, "file": source,
                  "arguments": ["c++", "-I", "a", "-o", "CMakeFiles/t.dir/x.o", "-c", source]}]
        found = clashes(clash, [root + os.sep])
        problems = []
        if list(found) != [("t", "Option.h")]:
            problems.append(f"planted clash not found: {found}")
        if clashes(clean, [root + os.sep]):
            problems.append("a clean include path reported")
        if clashes(clash, ["/nowhere" + os.sep]):
            problems.append("a clash outside the project reported")
    for p in problems:
        print(p)
    return 1 if problems else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-check":
        return self_check()
    if len(argv) < 2:
        print(__doc__)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        entries = json.load(f)
    if not entries:
        print("no compile commands in", argv[1])
        return 1
    roots = [os.path.normpath(r) + os.sep for r in argv[2:]]
    found = clashes(entries, roots)
    for (target, name), paths in sorted(found.items()):
        print(f"{target}: {name} is reachable twice: " + ", ".join(paths))
    if found:
        return 1
    print(f"{len(entries)} compiles checked: no header name is reachable twice")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
