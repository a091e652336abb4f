#!/usr/bin/env python3
"""Prints where the time of a CI run went, from the lines scripts/timed.sh wrote, and after it
the tests that were skipped with the reason each gave, and the lines that tell why a test
program failed, from CTest's logs of the run.

    ci-report.py TIMING_LOG [CTEST_LOG...]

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


# Lines of a failed test program's output that say what went wrong; the line after a
# GoogleTest failure's location holds its message.
TELLING = re.compile(r"\[  FAILED  \]|: Failure$|^ERROR: |^SUMMARY: |runtime error: |Tracer caught|"
                     r"killed after|[Tt]imeout|Sanitizer|terminate called|"
                     r"what\(\): |Segmentation|Aborted|^note: ")
PER_PROGRAM = 80


def records_of(ctest_log):
    """The records of CTest's LastTest.log, one per test: "N/M Testing: NAME" ... "Output:" ...
    "<end of output>" ... "Test Passed." or "Test Failed." ([] without the log)."""
    try:
        with open(ctest_log, encoding="utf-8", errors="replace") as log:
            text = log.read()
    except OSError:
        return []
    return re.split(r"(?m)^(?=\d+/\d+ Testing: )", text)


def skipped(ctest_logs):
    """Prints each GoogleTest test that was skipped, with the reason it gave (GTEST_SKIP's
    message, the lines between "FILE:LINE: Skipped" and "[  SKIPPED ] NAME (N ms)")."""
    found = {}
    for ctest_log in ctest_logs:
        for record in records_of(ctest_log):
            reason = None
            for text_line in record.split("\n"):
                if text_line.endswith(": Skipped"):
                    reason = []
                elif text_line.startswith("[ RUN      ] "):
                    reason = None
                elif text_line.startswith("[  SKIPPED ] "):
                    m = re.match(r"\[  SKIPPED \] (\S+) \(\d+ ms\)$", text_line)
                    if m:
                        found[m.group(1)] = " ".join(reason or []) or "(no reason given)"
                    reason = None
                elif reason is not None and text_line.strip():
                    reason.append(text_line.strip())
    if found:
        print()
        print("== Tests skipped (from CTest's logs) ==")
        for name, why in sorted(found.items()):
            print(f"  {name}: {why[:300]}")


def failures(ctest_log):
    """Prints, for each failed test program in CTest's LastTest.log, the lines that tell why."""
    records = records_of(ctest_log)
    shown = False
    for record in records:
        m = re.match(r"\d+/\d+ Testing: (.*)", record)
        if not m or "Test Passed." in record:
            continue
        if not shown:
            print()
            print("== Why tests failed (from CTest's log) ==")
            shown = True
        print(f"{m.group(1)}:")
        lines = record.split("\n")
        chosen = set()
        running = None  # a test that started and never ended: where the program stopped
        for i, text_line in enumerate(lines):
            if text_line.startswith("[ RUN      ] "):
                running = text_line
            elif text_line.startswith(("[       OK ] ", "[  FAILED  ] ", "[  SKIPPED ] ")):
                running = None
            if TELLING.search(text_line) or text_line.startswith("Test time"):
                chosen.add(i)
                if text_line.endswith(": Failure"):
                    chosen.update(range(i + 1, min(i + 6, len(lines))))
        picked = [lines[i] for i in sorted(chosen)]
        if running:
            picked.append(f"unfinished: {running}")
        if len(picked) > PER_PROGRAM:
            picked = picked[:PER_PROGRAM - 10] + ["  [...]"] + picked[-10:]
        for text_line in picked:
            print(f"  {text_line[:300]}")


if __name__ == "__main__":
    main()
    skipped(sys.argv[2:])
    for path in sys.argv[2:]:
        failures(path)
