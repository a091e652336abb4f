#!/usr/bin/env python3
# Lists the names that would meet in one unity unit: names with internal linkage (anonymous
# namespaces, static at namespace scope) that two C++ files of one target define in the same
# namespace, or that one file defines where another file of the target uses the same word,
# macros that a source file defines where another file defines or uses the name, and
# using-directives at file scope. Read from the sources, so
# a heuristic: each line is a lead to check, not a proof; a name inside a namespace of one file's
# own is not listed. Generated sources (in the build folder) are left out. The files of a target
# are all its C++ files, whichever unit a unity build puts them in (a unit's batch changes with
# the files), read from the build's compile_commands.json: a unity build lists its units, whose
# includes name the files; a file-by-file build lists the files.
#   scripts/unity-names.py BUILD_DIR TARGET...
#   scripts/unity-names.py FILE.cpp...
# Exits 0 when it found nothing, 1 when it lists names, 2 on a usage error.
import collections
import json
import os
import re
import sys

USAGE = "usage: unity-names.py BUILD_DIR TARGET... | FILE.cpp..."
CXX = (".cpp", ".cc", ".cxx")


def fail(text):
    sys.stderr.write(text + "\n")
    sys.exit(2)


def target_sources(build, target):
    commands = os.path.join(build, "compile_commands.json")
    if not os.path.isfile(commands):
        fail("%s: no compile_commands.json (configure with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)" % build)
    entries = json.load(open(commands))
    inside = os.path.abspath(build) + "/"
    found, seen = set(), False
    for e in entries:
        command = e.get("command") or " ".join(e.get("arguments", []))
        if not re.search(r"CMakeFiles/%s\.dir/" % re.escape(target), command) or not e["file"].endswith(CXX):
            continue
        seen = True
        path = os.path.abspath(os.path.join(e.get("directory", ""), e["file"]))
        if path.startswith(inside):
            # A unity unit: the files it includes.
            if re.search(r"/Unity/unity_[^/]*\.cxx$", path):
                for m in re.finditer(r'^\s*#\s*include\s+"([^"]+)"', open(path).read(), re.M):
                    name = os.path.abspath(os.path.join(os.path.dirname(path), m.group(1)))
                    if name.endswith(CXX) and not name.startswith(inside) and "_autogen/" not in name:
                        found.add(name)
        elif "_autogen/" not in path:
            found.add(path)
    if not seen:
        fail("%s: no C++ file of a target %s in %s" % (sys.argv[0], target, commands))
    return sorted(found)


args = sys.argv[1:]
if not args:
    fail(USAGE)
if os.path.isdir(args[0]):
    if len(args) < 2:
        fail(USAGE + "\n(name the targets of %s to check)" % args[0])
    runs = [(t, target_sources(args[0], t)) for t in args[1:]]
else:
    for f in args:
        if not os.path.isfile(f):
            fail("%s: no such file\n%s" % (f, USAGE))
    runs = [("files", args)]


def strip(t):
    t = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), t, flags=re.S)
    t = re.sub(r"//[^\n]*", "", t)
    t = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', t)
    t = re.sub(r"'(?:\\.|[^'\\\n])'", "''", t)
    return t
def path(stack):
    return "::".join(k[1] for k in stack if k[0] == "ns" and k[1] != "<anon>")
def report(sources):
    found = 0
    defs = collections.defaultdict(set); texts = {}; opened = collections.defaultdict(set)
    for f in sources:
        t = strip(open(f, errors="replace").read()); texts[f] = t
        # walk braces: stack of kinds
        stack = []; i = 0; n = len(t); stmt_start = 0
        tokens = re.finditer(r"[{};]|\bnamespace\s*(\w*)\s*(?=\{)|^\s*#[^\n]*", t, re.M)
        pending_ns = None
        for m in tokens:
            s = m.group(0)
            if s.lstrip().startswith("#"): stmt_start = m.end(); continue
            if s.startswith("namespace"):
                pending_ns = m.group(1) or "<anon>"; continue
            in_ns = all(k[0] == "ns" for k in stack)
            anon = any(k == ("ns", "<anon>") for k in stack)
            stmt = t[stmt_start:m.start()]
            if in_ns and s in "{;":
                st = " ".join(stmt.split())
                if st and not st.startswith(("using namespace", "extern \"C\"", "template <>")):
                    local = anon or re.match(r"(static|constexpr|const)\b", st)
                    if local and not st.startswith(("using ", "friend")):
                        mm = re.match(r"(?:template\s*<[^{;]*?>\s*)?(?:struct|class|enum(?: class)?|union)\s+(\w+)", st)
                        if mm: name = mm.group(1)
                        else:
                            mm = re.search(r"(\w+)\s*\((?:[^()]|\([^()]*\))*\)\s*(?:const|noexcept|override|->[^{;]*)*\s*$", st) if s == "{" else None
                            if not mm: mm = re.search(r"(\w+)\s*(?:\[[^\]]*\])?\s*(?:=|\{|\(|$)", st if s == ";" else st)
                            name = mm.group(1) if mm else None
                        if name and name not in ("operator",) and not re.fullmatch(r"\d+", name):
                            defs[(path(stack), name)].add(f)
                    elif anon and st.startswith("using ") and "=" in st:
                        defs[(path(stack), st.split()[1])].add(f)
            if s == "{":
                if pending_ns:
                    stack.append(("ns", pending_ns)); pending_ns = None
                    opened[f].add(path(stack))
                else: stack.append(("blk", None))
                stmt_start = m.end()
            elif s == "}":
                if stack: stack.pop()
                stmt_start = m.end()
            else:
                stmt_start = m.end()
    files = list(texts)
    for (ns, name), fs in sorted(defs.items()):
        if name in ("TEST", "TEST_F", "TEST_P", "void", "for", "struct", "static_assert", "EXPECT_EQ"): continue
        users = [f for f in files if f not in fs and (ns == "" or ns in opened[f] or any(o.startswith(ns + "::") for o in opened[f]))
                 and re.search(r"(?<![.>:\w])%s\b" % re.escape(name), texts[f])]
        if len(fs) > 1 or users:
            found += 1
            print(f"  {ns + '::' if ns else ''}{name}: defined {sorted(fs)}" + (f" used-elsewhere {users}" if users else ""))
    macros = collections.defaultdict(set)
    for f in files:
        for m in re.finditer(r"^\s*#\s*define\s+(\w+)", texts[f], re.M): macros[m.group(1)].add(f)
    for name, fs in sorted(macros.items()):
        users = [f for f in files if f not in fs and re.search(r"\b%s\b" % re.escape(name), texts[f])]
        if len(fs) > 1 or users:
            found += 1
            print(f"  MACRO {name}: {sorted(fs)}" + (f" used-elsewhere {users}" if users else ""))
    # A using-directive at file scope reaches the files after it in the unit.
    for f in files if len(files) > 1 else []:
        t = re.sub(r'R"(\w*)\((.*?)\)\1"', '""', texts[f], flags=re.S)
        depth = 0
        for m in re.finditer(r"[{}]|^\s*using\s+namespace\s+([\w:]+)\s*;", t, re.M):
            if m.group(0) == "{": depth += 1
            elif m.group(0) == "}": depth -= 1
            elif depth == 0:
                found += 1
                print(f"  USING namespace {m.group(1)} at file scope: {f}")
    return found


listed = 0
for target, sources in runs:
    print("%s: %d C++ files" % (target, len(sources)))
    listed += report(sources)
sys.exit(1 if listed else 0)
