#!/usr/bin/env python3
"""How much work the dynamic loader does to start a program.

The loader resolves each symbol a process binds by walking the process's
libraries in load order until one defines it, so a lookup costs about the
position of the library that answers. This runs PROGRAM [ARGS...] once under
LD_DEBUG=scopes,bindings and prints the number of libraries, of lookups and
of libraries walked, and the libraries whose lookups walk the most.

  tools/load_order.py [--top N] [--max-mean M] PROGRAM [ARGS...] [:: PROGRAM [ARGS...]]...

Several programs are separated by "::". With --max-mean it exits with 1 when
the mean walk per lookup of any of them is above M.
"""
import argparse
import collections
import glob
import os
import re
import subprocess
import sys
import tempfile

SCOPE = re.compile(r"scope 0: (.*)$")
BINDING = re.compile(r"binding file (\S+) \[\d+\] to (\S+) \[\d+\]")


def base(path):
    return path.rsplit("/", 1)[-1]


def measure(argv):
    """(global scope as library names, Counter of lookups per answering library)."""
    with tempfile.TemporaryDirectory() as folder:
        env = dict(os.environ, LD_DEBUG="scopes,bindings", LD_DEBUG_OUTPUT=os.path.join(folder, "ld"))
        subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120, check=False)
        # One log per process; the program's own is the one naming it first in its scope.
        program = os.path.realpath(argv[0])
        for log in sorted(glob.glob(os.path.join(folder, "ld.*"))):
            with open(log, errors="replace") as f:
                lines = f.read().splitlines()
            scope = None
            for line in lines:
                m = SCOPE.search(line)
                if m:
                    scope = [base(p) for p in m.group(1).split()]
                    break
            if not scope or scope[0] != base(program):
                continue
            answers = collections.Counter()
            for line in lines:
                m = BINDING.search(line)
                if m:
                    answers[base(m.group(2))] += 1
            return scope, answers
    raise SystemExit("load_order: no loader log of %s" % argv[0])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--top", type=int, default=10)
    parser.add_argument("--max-mean", type=float)
    parser.add_argument("program", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if not args.program:
        parser.error("no program")
    programs = [[]]
    for word in args.program:
        if word == "::":
            programs.append([])
        else:
            programs[-1].append(word)
    failed = False
    for program in programs:
        if program and not report(program, args.top, args.max_mean):
            failed = True
    return 1 if failed else 0


def report(program, top, max_mean):
    """Prints what starting `program` cost the loader; false when its mean walk is above max_mean."""
    scope, answers = measure(program)
    position = {name: i for i, name in enumerate(scope)}
    walked = collections.Counter({name: (position.get(name, len(scope)) + 1) * n for name, n in answers.items()})
    lookups = sum(answers.values())
    total = sum(walked.values())
    mean = total / max(lookups, 1)
    print("%s: %d libraries, %d lookups, %d libraries walked (%.1f a lookup)"
          % (base(program[0]), len(scope), lookups, total, mean))
    for name, steps in walked.most_common(top):
        print("  %-36s %6d lookups at %3d  %9d walked" % (name, answers[name], position.get(name, -1), steps))
    if max_mean is not None and mean > max_mean:
        print("load_order: %s walks %.1f libraries a lookup, more than %.1f" % (base(program[0]), mean, max_mean))
        return False
    return True


if __name__ == "__main__":
    sys.exit(main())
