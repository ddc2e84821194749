#!/usr/bin/env python3
"""Compares builds of the shell with each other on the call and start-up figures (bench/compare
calls this through tests/e2e/sandbox/run).

A full run's ratios move with the machine's load from one session to the next, so a change is
judged against the code before it in the same sandbox and the same minutes: every shell given
runs the benchmark page's call blocks beside the others and the one baseline, all taking turns
block by block, and the start-ups alternate launch by launch. Ratios are to the baseline,
taken run by run; the medians are printed.

    compare.py --baseline BIN [--runs N] [--smoke] NAME=SHELL [NAME=SHELL ...]

--smoke makes one run with the small sizes of `bench.py --smoke` (ctest runs it so).
"""

import argparse
import copy
import os
import statistics
import sys
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import bench  # noqa: E402


def calls_run(base, shells, scale):
    """One run of the sequential call blocks: each shell and the baseline in turn, block by block."""
    blocks = scale["blocks"]
    names = ["%s-%d" % (figure, b) for figure in ("sync", "task") for b in range(blocks)]
    query = dict(n=scale["calls"] // blocks, blocks=blocks, burst=scale["burst"], sizes="")
    launches = {}
    try:
        for name, path in shells.items():
            one = copy.copy(base)
            one.shell = path
            launches[name] = bench.Launch(one, "shell", "calls", **query)
        launches["baseline"] = bench.Launch(base, "baseline", "calls", **query)
        for launch in launches.values():
            launch.wait_report("load", 60)
        us = {name: {"sync": [], "task": []} for name in launches}
        for block in names:
            for name, launch in launches.items():
                base.platform.report("go:%s:%s" % (launch.token, block))
                report = launch.wait_report("block:" + block, scale["timeout_calls"])
                if "us_per_call" not in report:
                    raise bench.BenchError("%s, block %s: %s" % (name, block, report.get("error", report)))
                us[name][block.split("-")[0]].append(report["us_per_call"])
    finally:
        for launch in launches.values():
            launch.close()
    floor = {figure: statistics.mean(us["baseline"][figure]) for figure in ("sync", "task")}
    return {name: {figure: statistics.mean(us[name][figure]) / floor[figure] for figure in floor}
            for name in shells}


def startup_run(base, shells):
    """One launch of each shell and of the baseline, spawn to load end, as a ratio to the baseline."""
    ms = {}
    for name, path in shells.items():
        one = copy.copy(base)
        one.shell = path
        ms[name] = one.startup("shell")["startup_ms"]
    floor = base.startup("baseline")["startup_ms"]
    return {name: ms[name] / floor for name in shells}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--runs", type=int, default=6)
    parser.add_argument("--smoke", action="store_true", help="one run with small sizes")
    parser.add_argument("--panel", default="velmo")
    parser.add_argument("--shell-version", default="1.2.0.11")
    parser.add_argument("shells", nargs="+", metavar="NAME=SHELL")
    args = parser.parse_args()
    shells = {}
    for item in args.shells:
        name, sep, path = item.partition("=")
        if not sep or not name or not os.access(path, os.X_OK):
            parser.error("not NAME=SHELL with an executable shell: %s" % item)
        shells[name] = path

    scale = dict(bench.SMOKE if args.smoke else bench.FULL)
    if args.smoke:
        args.runs = 1
    base = bench.Bench(types.SimpleNamespace(shell=None, baseline=args.baseline, decoder=None, panel=args.panel,
                                             shell_version=args.shell_version), [])
    base.serve_pages()
    bench.log("warming up")
    startup_run(base, shells)
    ratios = {name: {"sync": [], "task": [], "startup": []} for name in shells}
    for i in range(args.runs):
        bench.log("run %d/%d: calls, every shell and the baseline taking turns" % (i + 1, args.runs))
        for name, figures in calls_run(base, shells, scale).items():
            for figure, ratio in figures.items():
                ratios[name][figure].append(ratio)
        bench.log("run %d/%d: start-up, one launch of each" % (i + 1, args.runs))
        for name, ratio in startup_run(base, shells).items():
            ratios[name]["startup"].append(ratio)

    print("%d run(s); each figure is the shell's time over the baseline's, median (min-max) over the runs." % args.runs)
    print()
    print("| shell | sync call | task call | start-up |")
    print("|---|---|---|---|")
    for name, figures in ratios.items():
        cells = ["%.3f (%.3f-%.3f)" % (statistics.median(v), min(v), max(v))
                 for v in (figures["sync"], figures["task"], figures["startup"])]
        print("| %s | %s |" % (name, " | ".join(cells)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
