#!/usr/bin/env python3
"""Where a build's time went: the steps of a Ninja build tree's log, summed
by kind (product and test objects, fuzz replays, generated code, linking),
and the most expensive steps."""
import collections
import os
import sys


def kind(output):
    if output.endswith(".gch"):
        return "precompiled headers"
    if "_autogen" in output or "qrc_" in output:
        return "meta-object and resource code"
    if output.startswith("fuzz/"):
        return "sanitized fuzz replays"
    if output.startswith("bench/"):
        return "benchmarks"
    if output.endswith(".o"):
        return "test objects" if "_test.dir" in output or "/test/" in output else "product objects"
    if output.endswith(".a"):
        return "archives"
    if output.endswith(".so") or "." not in os.path.basename(output):
        return "linking"
    return "other"


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: build_cost.py BUILD_DIR [TOP]")
    top = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    steps = {}
    with open(os.path.join(sys.argv[1], ".ninja_log")) as log:
        for line in log:
            if line.startswith("#"):
                continue
            start, end, _, output, command_hash = line.rstrip("\n").split("\t")
            # A step with several outputs is logged once per output; the
            # newest run of each command counts.
            steps[command_hash] = (int(end) - int(start), output, int(start), int(end))
    if not steps:
        sys.exit("no steps in the log")
    total = sum(s[0] for s in steps.values())
    wall = max(s[3] for s in steps.values()) - min(s[2] for s in steps.values())
    print("%d steps, %.0f s of steps, %.0f s wall" % (len(steps), total / 1000, wall / 1000))
    by_kind = collections.Counter()
    for duration, output, _, _ in steps.values():
        by_kind[kind(output)] += duration
    for name, duration in by_kind.most_common():
        print("  %-32s %7.0f s" % (name, duration / 1000))
    print("most expensive steps:")
    for duration, output, _, _ in sorted(steps.values(), reverse=True)[:top]:
        print("  %6.1f s  %s" % (duration / 1000, output))


if __name__ == "__main__":
    main()
