#!/usr/bin/env python3
"""Prints where the time of a CI run went, from the lines scripts/timed.sh wrote.

    ci-report.py TIMING_LOG

Lines are "KIND<TAB>NAME<TAB>wall<TAB>user<TAB>sys": phases of the run (phase), each compile
and link of the build (compile, link: CPU only, they overlap), each test program (test) and
each fuzz target's run (fuzz-run). CPU is user + sys of the command and its children.
"""
import collections

import re
import sys


def main():
    rows = []
    with open(sys.argv[1], encoding="utf-8", errors="replace") as log:
        for line in log:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 5:
                continue
            try:
                rows.append((parts[0], parts[1], float(parts[2]), float(parts[3]) + float(parts[4])))
            except ValueError:
                continue

    def of(kind):
        return [r for r in rows if r[0] == kind]

    def line(name, wall, cpu, extra="", indent=0):
        wall_text = "" if wall is None else f"{wall:8.1f}"
        print(f"{' ' * indent}{name:<{34 - indent}}{wall_text:>8}{cpu:9.1f}  {extra}".rstrip())

    print()
    print("== Time split of this run (seconds; CPU = user + sys) ==")
    print(f"{'':<34}{'wall':>8}{'CPU':>9}")
    total_wall = total_cpu = 0.0
    phases = of("phase")
    for _, name, wall, cpu in phases:
        total_wall += wall
        total_cpu += cpu
        line(name, wall, cpu)
        if name.endswith("build"):
            units = of("compile") if name == "build" else []
            links = of("link") if name == "build" else []
            if units:
                line(f"compile ({len(units)} units)", None, sum(r[3] for r in units), indent=2)
                per_target = collections.Counter()
                for _, unit, _, cpu_unit in units:
                    m = re.search(r"([^/]+)\.dir/", unit)
                    per_target[m.group(1) if m else "?"] += cpu_unit
                for target, cpu_target in per_target.most_common(8):
                    line(target, None, cpu_target, indent=4)
            if links:
                line(f"link ({len(links)} programs and libraries)", None, sum(r[3] for r in links), indent=2)
        if name == "test":
            for _, program, wall_p, cpu_p in sorted(of("test"), key=lambda r: -r[2]):
                line(program, wall_p, cpu_p, indent=2)
        if name == "fuzz":
            for _, target, wall_t, cpu_t in of("fuzz-run"):
                line(target, wall_t, cpu_t, indent=2)
    line("total", total_wall, total_cpu)


if __name__ == "__main__":
    main()
