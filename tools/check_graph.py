#!/usr/bin/env python3
"""Checks the shape of the build and of the tree; exits 1 on any finding.

    tools/check_graph.py [BUILD_DIR]

- The graph of targets that `cmake --graphviz` writes for the configured
  build folder (default: build), what each target links and is built after,
  has no cycle: every library sits above the ones it links, down to the
  platform and the header-only contracts.
- The outside components (the support library, the two stores, the event
  manager) link the contracts and the platform, never the module's code;
  the front ends (the agent, the administrator's side, the command) load
  the module, never link its pass or its host (nor are they built after
  them).
- No CMake file resolves a cycle instead: no LINK_GROUP (rescan), no
  LINK_INTERFACE_MULTIPLICITY, no library linked twice by one target.
- Every source file is compiled by the CMakeLists.txt of its own folder (or
  of a folder above it), never by another folder's.
- Nothing outside cli/ and its tests includes a header of cli/: the command
  sits on top of the agent and the administrator's side, never below them.
"""

import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
SKIPPED_FOLDERS = {".git", ".cache"}

# Targets, and the libraries of the module that they must not reach.
COMPONENTS = ("tandil6", "wendaro_store", "wendaro_pgstore", "wendaro_events")
FRONT_ENDS = ("wendaro_agent", "wendaro_admin", "wendaro")
MODULE_LIBRARY = re.compile(r"^(module_.*|Wendaro)$")
MODULE_PASS_OR_HOST = re.compile(r"^(module_pass|module_host|Wendaro)$")

NODE = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]*)"')
EDGE = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')


def tree_files(predicate):
    for folder, subfolders, files in os.walk(ROOT):
        subfolders[:] = sorted(
            d for d in subfolders
            if d not in SKIPPED_FOLDERS and not d.startswith("build")
            and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(files):
            path = os.path.join(folder, name)
            if predicate(os.path.relpath(path, ROOT)):
                yield path


def is_cmake_file(relative):
    return os.path.basename(relative) == "CMakeLists.txt" or relative.endswith(".cmake")


def read_graph(build):
    """The targets of the build folder's graphviz output and its edges: what
    each target links, and what it is built after (add_dependencies)."""
    with tempfile.TemporaryDirectory(prefix="wendaro-graph.") as scratch:
        dot = os.path.join(scratch, "targets.dot")
        configure = subprocess.run(["cmake", "--graphviz=" + dot, build],
                                   stdout=subprocess.DEVNULL)
        if configure.returncode != 0:
            sys.exit(f"check_graph: cmake --graphviz={dot} {build} failed")
        names, edges = {}, {}
        with open(dot, encoding="utf-8") as graph:
            for line in graph:
                node = NODE.match(line)
                if node:
                    names[node.group(1)] = node.group(2)
                    continue
                edge = EDGE.match(line)
                if edge:
                    edges.setdefault(edge.group(1), set()).add(edge.group(2))
    return names, edges


def find_cycle(names, edges):
    """One cycle of the graph as a list of target names, or None."""
    unseen, on_path, done = 0, 1, 2
    state = {node: unseen for node in names}
    for start in sorted(names):
        if state[start] != unseen:
            continue
        path = [start]
        pending = [iter(sorted(edges.get(start, ())))]
        state[start] = on_path
        while pending:
            successor = next(pending[-1], None)
            if successor is None:
                state[path.pop()] = done
                pending.pop()
            elif state.get(successor, unseen) == on_path:
                cycle = path[path.index(successor):] + [successor]
                return [names.get(node, node) for node in cycle]
            elif state.get(successor, unseen) == unseen:
                state[successor] = on_path
                path.append(successor)
                pending.append(iter(sorted(edges.get(successor, ()))))
    return None


def check_reach(names, edges, targets, forbidden, findings):
    """Finds every target of `targets` that depends, directly or not, on a
    target whose name `forbidden` matches (being built after one counts as
    depending on it); a target missing from the graph is a finding too."""
    nodes = {name: node for node, name in names.items()}
    for target in targets:
        if target not in nodes:
            findings.append(f"{target}: not a target of the build")
            continue
        reached, pending = set(), [nodes[target]]
        while pending:
            for successor in edges.get(pending.pop(), ()):
                if successor not in reached:
                    reached.add(successor)
                    pending.append(successor)
        for node in sorted(reached, key=lambda node: names.get(node, node)):
            if forbidden.match(names.get(node, "")):
                findings.append(f"{target} reaches {names[node]}")


def without_comments(text):
    """CMake text with its line comments blanked (quoted text kept)."""
    kept, quoted, comment = [], False, False
    for character in text:
        if comment:
            if character == "\n":
                comment = False
                kept.append(character)
            continue
        if character == '"':
            quoted = not quoted
        elif character == "#" and not quoted:
            comment = True
            continue
        kept.append(character)
    return "".join(kept)


def commands(text, name):
    """The argument lists of every call of command `name`."""
    for match in re.finditer(r"\b" + name + r"\s*\(", text, re.IGNORECASE):
        depth, position = 1, match.end()
        while depth and position < len(text):
            depth += {"(": 1, ")": -1}.get(text[position], 0)
            position += 1
        yield re.findall(r'"[^"]*"|[^\s"]+', text[match.end():position - 1])


def check_cmake_files(findings):
    linked = {}
    for path in tree_files(is_cmake_file):
        relative = os.path.relpath(path, ROOT)
        with open(path, encoding="utf-8") as cmake_file:
            text = without_comments(cmake_file.read())
        for word in ("LINK_GROUP", "LINK_INTERFACE_MULTIPLICITY"):
            if word in text:
                findings.append(f"{relative}: uses {word}")
        for arguments in commands(text, "target_link_libraries"):
            if not arguments:
                continue
            target, items = arguments[0], arguments[1:]
            # A target named by a variable is another target in each loop
            # round: its calls are checked one by one.
            key = (relative, len(linked)) if "${" in target else target
            seen = linked.setdefault(key, set())
            for item in items:
                if item.upper() in ("PUBLIC", "PRIVATE", "INTERFACE"):
                    continue
                if item in seen:
                    findings.append(f"{relative}: {target} links {item} twice")
                seen.add(item)
        folder = os.path.dirname(path)
        for item in re.findall(r'[^\s"()]+\.(?:c|cc|cpp)(?=[\s")])', text):
            item = (item.replace("${PROJECT_SOURCE_DIR}", ROOT)
                    .replace("${CMAKE_SOURCE_DIR}", ROOT)
                    .replace("${CMAKE_CURRENT_SOURCE_DIR}", folder))
            if "${" in item:
                continue
            source = os.path.normpath(os.path.join(folder, item))
            if os.path.commonpath([source, folder]) != folder:
                findings.append(f"{relative}: compiles "
                                f"{os.path.relpath(source, ROOT)} of another folder")


def check_cli_includes(findings):
    include = re.compile(r'^\s*#\s*include\s*[<"]cli/', re.MULTILINE)

    cli_folders = ("cli" + os.sep, os.path.join("tests", "cli") + os.sep)

    def outside_cli(relative):
        return (relative.endswith((".h", ".hpp", ".c", ".cc", ".cpp"))
                and not relative.startswith(cli_folders))

    for path in tree_files(outside_cli):
        with open(path, encoding="utf-8", errors="replace") as source:
            if include.search(source.read()):
                findings.append(f"{os.path.relpath(path, ROOT)}: includes a header of cli/")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    findings = []
    names, edges = read_graph(build)
    cycle = find_cycle(names, edges)
    if cycle:
        findings.append("cycle: " + " -> ".join(cycle))
    check_reach(names, edges, COMPONENTS, MODULE_LIBRARY, findings)
    check_reach(names, edges, FRONT_ENDS, MODULE_PASS_OR_HOST, findings)
    check_cmake_files(findings)
    check_cli_includes(findings)
    for finding in findings:
        print("check_graph: " + finding, file=sys.stderr)
    if findings:
        return 1
    edge_count = sum(len(successors) for successors in edges.values())
    print(f"check_graph: {len(names)} targets, {edge_count} dependencies, no cycle; "
          "no module code in the components, no pass or host in the front ends; "
          "no rescan, multiplicity, library linked twice, source of another folder "
          "or include of cli/ outside it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
