#!/usr/bin/env python3
# Compares, function by function, what the objects of a unity build reference with what the
# same functions reference in a file-by-file build of the same sources (objdump relocations and
# call targets). A call that resolves to another same-named function once files share a unit
# (another file's helper, another overload) shows as a function that references ns1::X in one
# build and ns2::X in the other; those are printed. Exact for the test programs (-O0); in the
# libraries (-O1) inlining differs between the builds, so leads only. Generated sources are
# skipped.
#   scripts/unity-calls.py UNITY_BUILD PLAIN_BUILD [--all] [TARGET...]
#   (--all: every difference, not only same-named ones)
import collections
import glob
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

args = sys.argv[1:]
show_all = "--all" in args
args = [a for a in args if a != "--all"]
if len(args) < 2:
    sys.exit("usage: unity-calls.py UNITY_BUILD PLAIN_BUILD [--all] [TARGET...]")
unity, plain, targets = args[0], args[1], args[2:]
source_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IGNORED = re.compile(r"(__asan|__ubsan|__sanitizer|\.L|\.text|\.rodata|\.data|\.bss|_GLOBAL__sub|ossl_check)")


def references(obj):
    out = subprocess.run(["objdump", "-dr", "-C", "--no-show-raw-insn", obj],
                         capture_output=True, text=True).stdout
    refs = collections.defaultdict(set)
    current = None
    for line in out.splitlines():
        head = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if head:
            current = re.sub(r"\.(cold|part|isra|constprop)\.\d+", "", head.group(1))
            continue
        if current is None:
            continue
        reloc = re.search(r"R_X86_64_\w+\s+(.*?)(?:[+-]0x[0-9a-f]+)?$", line)
        call = re.search(r"\b(?:call|jmp)\s+[0-9a-f]+ <(.*?)(?:\+0x[0-9a-f]+)?>", line)
        target = reloc.group(1) if reloc else call.group(1) if call else None
        if target and target != current and not IGNORED.match(target):
            refs[current].add(target)
    return refs


def base(name):
    name = re.sub(r"\(.*", "", name.replace("(anonymous namespace)", "anon"))
    while re.search(r"<[^<>]*>", name):
        name = re.sub(r"<[^<>]*>", "", name)
    return name.split("::")[-1].replace("vtable for ", "").strip()


def compare(job):
    target, unit_obj, plain_objs = job
    name = f"{target} {os.path.basename(unit_obj)}"
    if not os.path.exists(unit_obj) or not all(map(os.path.exists, plain_objs)):
        return f"{name}: objects missing (build both folders)"
    in_unit = references(unit_obj)
    apart = collections.defaultdict(set)
    for obj in plain_objs:
        for function, refs in references(obj).items():
            apart[function] |= refs
    lines = []
    for function in sorted(set(in_unit) & set(apart)):
        added, gone = in_unit[function] - apart[function], apart[function] - in_unit[function]
        same = ({base(x) for x in added} & {base(x) for x in gone}) - {""}
        if (added or gone) and (show_all or same):
            lines.append(f"  {function}\n    unit:  {sorted(added)}\n    apart: {sorted(gone)}")
    return f"{name} ({len(plain_objs)} files): {len(lines)}" + "".join("\n" + l for l in lines)


jobs = []
for unity_dir in sorted(glob.glob(f"{unity}/**/CMakeFiles/*.dir/Unity", recursive=True)):
    target_dir = os.path.dirname(unity_dir)
    target = os.path.basename(target_dir)[:-4]
    if targets and target not in targets:
        continue
    rel = os.path.relpath(target_dir, unity)
    folder = rel.split("/CMakeFiles/")[0]
    for unit in sorted(glob.glob(unity_dir + "/unity_*_cxx.cxx")):
        files = re.findall(r'#include "(.*)"', open(unit).read())
        files = [f for f in files if not f.startswith(os.path.abspath(unity) + "/")]
        objs = [os.path.join(plain, rel, os.path.relpath(f, os.path.join(source_dir, folder))
                             .replace("../", "__/") + ".o") for f in files]
        jobs.append((target, unit + ".o", objs))
with ThreadPoolExecutor(int(os.environ.get("JVO_JOBS", "2"))) as pool:
    for result in pool.map(compare, jobs):
        print(result, flush=True)
