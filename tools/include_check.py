#!/usr/bin/env python3
"""Every include follows a declared link.

Reads a configured build: its compile_commands.json (the flags each source is
compiled with) and CMake's code model (the targets, what each links and where
each include directory was added, from the file API reply under
<build>/.cmake/api/v1). A folder is a directory that defines targets (Cadmo,
libfdm, korvan-interface/korvan-interface, ...); its library code is the
headers under its src/. Three rules:

  include-dir  No library target adds an include directory inside another
               folder's src/ (a folder's src/ is seen only through linking one
               of its targets).
  include      An include that resolves to library code of another folder
               resolves inside the link closure of the code that includes it.
               A header under a folder's src/ belongs to the targets that
               compile the sources beside it (or nearest above it). A source,
               and any file outside every src/ (tests, benchmarks, generated
               sources), answers for the target compiling it; a header under
               a folder's src/ answers for the targets it belongs to.
  cycle        The project's targets link in no circle.

Includes are resolved as the compiler resolves them: a quoted name from the
including file's own folder first, then -iquote, -I, -isystem and -idirafter
in order; what resolves outside the source tree (system and fetched headers)
and headers generated in the build are not followed. Conditional compilation
is not evaluated: an include inside an #if counts.

Prints every violation not in KNOWN_EXCEPTIONS and every exception that no
longer occurs, and exits 1 if there is any. With no reply in the build yet,
writes the code-model query and configures the build once more to get it.

Usage: include_check.py [--build DIR] [--source DIR] [--no-configure]
"""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys
from collections import defaultdict

# Violations the project still has, one entry per violation, each with why it
# is there: (rule, who, what is reached). For "include", who and what are the
# including and the included library targets ("a|b" when a header belongs to
# several); for "include-dir", the target and the folder whose src/ it adds;
# for "cycle", the targets of the circle. Delete an entry with the change that
# removes its violation: the check fails on entries that no longer occur. The
# goal is an empty list.
KNOWN_EXCEPTIONS = set()

QUERY = os.path.join(".cmake", "api", "v1", "query", "codemodel-v2")
REPLY = os.path.join(".cmake", "api", "v1", "reply")
LIBRARY_TYPES = {"STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY", "OBJECT_LIBRARY", "INTERFACE_LIBRARY"}
# What an archive links reaches its users' link whatever its visibility.
ARCHIVES = {"STATIC_LIBRARY", "OBJECT_LIBRARY"}
INCLUDE_LINE = re.compile(rb'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"\n]+)[>"]', re.M)
INCLUDE_DIR_COMMANDS = {"target_include_directories", "include_directories"}


class Target:
    def __init__(self, name, type_, folder, abstract):
        self.name = name
        self.type = type_
        self.folder = folder  # relative to the source root, "." for the root
        self.abstract = abstract
        self.links = []  # ids of every item linked directly
        self.interface_links = []  # ids of the items its users link through it
        self.include_dirs = []  # (absolute path, command that added it)
        self.source_dirs = set()  # folders of the sources it compiles


def write_query(build):
    path = os.path.join(build, QUERY)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if not os.path.exists(path):
        open(path, "w").close()


def latest_index(build):
    reply = os.path.join(build, REPLY)
    if not os.path.isdir(reply):
        return None
    indexes = sorted(f for f in os.listdir(reply) if f.startswith("index-") and f.endswith(".json"))
    return os.path.join(reply, indexes[-1]) if indexes else None


def load_code_model(build):
    """The targets of the build by id, and the source root."""
    index_path = latest_index(build)
    reply = os.path.dirname(index_path)
    with open(index_path) as f:
        index = json.load(f)
    codemodel_file = next(r["jsonFile"] for r in index["reply"].values()
                          if isinstance(r, dict) and r.get("kind") == "codemodel")
    with open(os.path.join(reply, codemodel_file)) as f:
        codemodel = json.load(f)
    source_root = os.path.realpath(codemodel["paths"]["source"])
    config = codemodel["configurations"][0]
    targets = {}
    for entry, abstract in [(t, False) for t in config.get("targets", [])] + \
                           [(t, True) for t in config.get("abstractTargets", [])]:
        with open(os.path.join(reply, entry["jsonFile"])) as f:
            data = json.load(f)
        if data.get("imported"):
            continue
        t = Target(data["name"], data["type"], data["paths"]["source"], abstract)
        if "linkLibraries" in data or "interfaceLinkLibraries" in data:
            t.links = [x["id"] for x in data.get("linkLibraries", []) if "id" in x]
            t.interface_links = [x["id"] for x in data.get("interfaceLinkLibraries", []) if "id" in x]
        else:
            # Older code models name every target built first, link or not.
            t.links = [x["id"] for x in data.get("dependencies", [])]
            t.interface_links = list(t.links)
        for src in data.get("sources", []):
            t.source_dirs.add(os.path.dirname(os.path.realpath(os.path.join(source_root, src["path"]))))
        graph = data.get("backtraceGraph", {})
        for group in data.get("compileGroups", []):
            for inc in group.get("includes", []):
                t.include_dirs.append((os.path.realpath(inc["path"]), adding_command(graph, inc.get("backtrace"))))
        targets[data["id"]] = t
    return targets, source_root


def adding_command(graph, backtrace):
    """The command that put an include directory on the target."""
    if backtrace is None or not graph:
        return None
    node = graph["nodes"][backtrace]
    return graph["commands"][node["command"]] if "command" in node else None


def link_closure(targets, tid):
    """The targets whose code the target's compiles may use: itself, what it
    links, and what those pass on to their users."""
    seen = {tid}
    todo = list(targets[tid].links)
    while todo:
        d = todo.pop()
        if d in seen or d not in targets:
            continue
        seen.add(d)
        t = targets[d]
        todo.extend(t.interface_links)
        if t.type in ARCHIVES:
            todo.extend(t.links)
    return seen


def link_cycles(targets):
    """The strongly connected groups of more than one target in the graph of
    direct links (Tarjan's algorithm), each with a path around it."""
    edges = {tid: [d for d in set(t.links) | set(t.interface_links) if d in targets and d != tid]
             for tid, t in targets.items()}
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in sorted(edges[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(group)

    sys.setrecursionlimit(max(sys.getrecursionlimit(), 10 * len(targets) + 100))
    for v in sorted(targets):
        if v not in index:
            visit(v)
    cycles = []
    for group in groups:
        # The shortest path around the group from its first target by name.
        members = set(group)
        start = min(group, key=lambda t: targets[t].name)
        came_from, frontier, path = {start: None}, [start], None
        while frontier and path is None:
            following = []
            for v in frontier:
                for w in sorted(edges[v], key=lambda t: targets[t].name):
                    if w == start:
                        path = [v]
                        while came_from[path[-1]] is not None:
                            path.append(came_from[path[-1]])
                        path.reverse()
                        break
                    if w in members and w not in came_from:
                        came_from[w] = v
                        following.append(w)
                if path is not None:
                    break
            frontier = following
        cycles.append((group, path + [start]))
    return cycles


class Folders:
    """Which folder a path of the source tree belongs to."""

    def __init__(self, source_root, names):
        self.root = source_root
        # Longest first: lib/liboptizor before lib.
        self.names = sorted((n for n in names if n not in (".", "")), key=len, reverse=True)

    def relative(self, path):
        rel = os.path.relpath(path, self.root)
        return None if rel.startswith("..") else rel

    def library_folder(self, path):
        """The folder whose src/ holds 'path', or None."""
        rel = self.relative(path)
        if rel is None:
            return None
        for n in self.names:
            if rel.startswith(n + "/src/") or rel == n + "/src":
                return n
        return None


def arguments(entry):
    if "arguments" in entry:
        return entry["arguments"]
    command = entry["command"]
    # Most commands quote nothing: a plain split is much faster than shlex.
    return shlex.split(command) if any(c in command for c in "\"'\\") else command.split()


def parse_command(args, directory):
    quote, angle = [], []
    i = 0
    while i < len(args):
        a = args[i]
        for flag, lists in (("-iquote", [quote]), ("-isystem", [angle]), ("-idirafter", [angle]), ("-I", [angle])):
            if a == flag and i + 1 < len(args):
                value = args[i + 1]
                i += 1
            elif a.startswith(flag) and len(a) > len(flag):
                value = a[len(flag):]
            else:
                continue
            for lst in lists:
                lst.append(os.path.realpath(os.path.join(directory, value)))
            break
        i += 1
    # -iquote directories come first for quoted names; -I, -isystem and
    # -idirafter serve both (in the order given, which is close enough to
    # gcc's -I before -isystem before -idirafter for the check).
    return tuple(quote + angle), tuple(angle)


def target_name_of_output(output):
    m = re.search(r"CMakeFiles/([^/]+)\.dir/", output or "")
    return m.group(1) if m else None


class Scanner:
    def __init__(self, root):
        self.root = root
        self.includes_of = {}
        self.exists = {}
        self.resolved = {}

    def includes(self, path):
        found = self.includes_of.get(path)
        if found is None:
            try:
                with open(path, "rb") as f:
                    text = f.read()
            except OSError:
                text = b""
            found = []
            for m in INCLUDE_LINE.finditer(text):
                line = text.count(b"\n", 0, m.start()) + 1
                found.append((m.group(1) == b'"', m.group(2).decode("utf-8", "replace").strip(), line))
            self.includes_of[path] = found
        return found

    def isfile(self, path):
        r = self.exists.get(path)
        if r is None:
            r = self.exists[path] = os.path.isfile(path)
        return r

    def resolve(self, includer, quoted, name, search):
        """'search': (key, quote_dirs, angle_dirs) of the compile."""
        key, quote_dirs, angle_dirs = search
        here = os.path.dirname(includer) if quoted else None
        cache_key = (key, here, name)
        if cache_key in self.resolved:
            return self.resolved[cache_key]
        found = None
        for d in ((here,) + quote_dirs) if quoted else angle_dirs:
            p = os.path.normpath(os.path.join(d, name))
            if self.isfile(p):
                found = p
                break
        self.resolved[cache_key] = found
        return found


class Owners:
    """The targets a header under a folder's src/ belongs to: those that
    compile sources in its own directory, else in the nearest directory above
    it inside the folder, else every library target of the folder."""

    def __init__(self, targets, folders):
        self.targets = targets
        self.folders = folders
        self.by_dir = defaultdict(set)
        self.libraries_of_folder = defaultdict(set)
        for tid, t in targets.items():
            for d in t.source_dirs:
                self.by_dir[d].add(tid)
            if t.type in LIBRARY_TYPES:
                self.libraries_of_folder[t.folder].add(tid)
        self.cache = {}

    def of(self, path, folder):
        d = os.path.dirname(path)
        found = self.cache.get(d)
        if found is None:
            top = os.path.join(self.folders.root, folder)
            found = set()
            while not found and d.startswith(top):
                found = self.by_dir.get(d, set())
                d = os.path.dirname(d)
            found = self.cache[os.path.dirname(path)] = frozenset(found or self.libraries_of_folder[folder])
        return found

    def name(self, tids):
        """The owners' names, their library targets when they have any."""
        libraries = [self.targets[t].name for t in tids if self.targets[t].type in LIBRARY_TYPES]
        return "|".join(sorted(set(libraries or [self.targets[t].name for t in tids])))


def check(build, source_root=None):
    """Returns the violations: (rule, who, what is reached) mapped to one
    example (the added directory, or "file:line includes name")."""
    targets, model_root = load_code_model(build)
    root = os.path.realpath(source_root) if source_root else model_root
    folders = Folders(root, {t.folder for t in targets.values()})
    owners = Owners(targets, folders)
    by_name = defaultdict(list)
    for tid, t in targets.items():
        by_name[t.name].append(tid)
    closures = {}

    def closure(tids):
        key = frozenset(tids)
        if key not in closures:
            closures[key] = set().union(*(link_closure(targets, tid) for tid in tids))
        return closures[key]

    violations = {}

    # Cycles of links between the project's libraries.
    for group, path in link_cycles(targets):
        violations[("cycle", "|".join(sorted(targets[t].name for t in group)), "")] = \
            " -> ".join(targets[t].name for t in path)

    # Include directories added into another folder's src/.
    for t in targets.values():
        for path, command in t.include_dirs:
            owner = folders.library_folder(path)
            if (t.type in LIBRARY_TYPES and owner is not None and owner != t.folder
                    and command in INCLUDE_DIR_COMMANDS):
                violations.setdefault(("include-dir", t.name, owner), os.path.relpath(path, root))

    # Includes of library code outside the link closure.
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = json.load(f)
    scanner = Scanner(root)
    # One walk per target and search path: the sources of a target share it.
    groups = defaultdict(list)
    for entry in commands:
        args = arguments(entry)
        output = entry.get("output") or (args[args.index("-o") + 1] if "-o" in args else None)
        name = target_name_of_output(output)
        if name not in by_name:
            continue
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        groups[(name, parse_command(args, entry["directory"]))].append(source)
    build_dir = os.path.realpath(build) + os.sep
    for n, ((name, (quote_dirs, angle_dirs)), sources) in enumerate(groups.items()):
        search = (n, quote_dirs, angle_dirs)
        compiling = by_name[name]
        home = targets[compiling[0]].folder
        own = set(sources)
        seen = set()
        todo = list(sources)
        while todo:
            path = todo.pop()
            if path in seen:
                continue
            seen.add(path)
            folder = folders.library_folder(path)
            # A source file answers for the target compiling it, and so does
            # everything outside every src/; a header under a folder's src/
            # answers for the targets it belongs to.
            if folder is None or path in own:
                who, home_folder = compiling, home
                allowed = closure(compiling) | (owners.of(path, folder) if folder else set())
            else:
                who, home_folder = owners.of(path, folder), folder
                allowed = closure(who)
            for quoted, inc, line in scanner.includes(path):
                resolved = scanner.resolve(path, quoted, inc, search)
                # Headers outside the tree or generated in the build are not
                # followed.
                if resolved is None or folders.relative(resolved) is None or resolved.startswith(build_dir):
                    continue
                todo.append(resolved)
                reached = folders.library_folder(resolved)
                if reached is None or reached == home_folder:
                    continue
                reached_owners = owners.of(resolved, reached)
                if not (reached_owners & allowed):
                    key = ("include", owners.name(who), owners.name(reached_owners))
                    violations.setdefault(key, f"{os.path.relpath(path, root)}:{line} includes {inc}")
    return violations


def report(violations, exceptions):
    problems = []
    for key in sorted(violations):
        if key not in exceptions:
            rule, who, reached = key
            if rule == "cycle":
                problems.append(f"the libraries link in a circle: {violations[key]}")
            elif rule == "include-dir":
                problems.append(f"{who} adds the include directory {violations[key]}, library code of "
                                f"{reached}: link a target of {reached} instead")
            else:
                problems.append(f"{who} includes a header of {reached}, which it does not link: "
                                f"{violations[key]}")
    for key in sorted(exceptions):
        if key not in violations:
            problems.append(f"known exception {key} no longer occurs: delete it from KNOWN_EXCEPTIONS")
    return problems


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build", help="the configured build folder")
    parser.add_argument("--source", help="the source root (default: the build's)")
    parser.add_argument("--no-configure", action="store_true",
                        help="fail instead of configuring when the build has no code model yet")
    args = parser.parse_args(argv)
    build = os.path.realpath(args.build)
    if not os.path.isfile(os.path.join(build, "compile_commands.json")):
        print(f"include check: {build} has no compile_commands.json: configure it first", file=sys.stderr)
        return 2
    if latest_index(build) is None:
        write_query(build)
        if args.no_configure:
            print(f"include check: {build} has no code model yet: configure it again", file=sys.stderr)
            return 2
        subprocess.run(["cmake", build], check=True, stdout=subprocess.DEVNULL)
    problems = report(check(build, args.source), KNOWN_EXCEPTIONS)
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"include check: {len(KNOWN_EXCEPTIONS)} known exception(s), nothing else")
    return 0


if __name__ == "__main__":
    sys.exit(main())
