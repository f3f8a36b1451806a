#!/usr/bin/python3
"""Checks that every sanitized test runs the sanitized copies it names.

A bounds test or fuzz replay links sanitized copies of library sources in
front of the libraries themselves. If the link still loads a library member
compiled from one of those sources (a unity batch that holds the file, or
the file's own object), the library's other functions can call, or have
inlined, the unchecked copy, and a read past an end passes the test.

The check relinks each named test with the linker's trace into a scratch
folder (nothing in the build tree changes) and fails, naming the member, for
every loaded library member that holds a sanitized source.

Usage: sanitized_links_check.py NINJA BUILD_DIR TARGET...
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

INCLUDE = re.compile(r'#include "([^"]+)"')


def unity_sources(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return [os.path.realpath(p) for p in INCLUDE.findall(f.read())]


def main():
    ninja, build, targets = sys.argv[1], sys.argv[2], sys.argv[3:]
    failures = []
    unity_seen = 0
    scratch = tempfile.mkdtemp(prefix="sanitized-links-")
    try:
        for target in targets:
            commands = subprocess.run([ninja, "-C", build, "-t", "commands", target], capture_output=True,
                                      text=True, check=True).stdout.strip().splitlines()
            link = commands[-1]
            copies = sorted(set(re.findall(r"(\S+_sanitized\.dir/\S+?\.o)(?=\s)", link)))
            if not copies:
                failures.append(f"{target}: links no sanitized copy")
                continue
            # Names of the sanitized sources: a unity batch of a copy lists
            # its files; a single file's object is named after it.
            checked = set()
            for obj in copies:
                m = re.search(r"_sanitized\.dir/(.+)\.o$", obj)
                base = os.path.basename(m.group(1))
                if base.startswith("unity_"):
                    src = os.path.join(build, obj[: -len(".o")])
                    checked.update(os.path.basename(s) for s in unity_sources(src))
                else:
                    checked.add(base)
            out = os.path.join(scratch, target)
            relink, n = re.subn(r" -o \S+", " -o " + out + " -Wl,--trace", link, count=1)
            if n != 1:
                failures.append(f"{target}: no output in its link command")
                continue
            run = subprocess.run(relink, shell=True, cwd=build, capture_output=True, text=True)
            if run.returncode != 0:
                failures.append(f"{target}: the relink failed: {run.stderr.strip()[-400:]}")
                continue
            for line in run.stdout.splitlines():
                m = re.match(r"(\S+\.a)\(([^()]+\.o)\)$", line.strip())
                if not m:
                    continue
                archive, member = m.group(1), m.group(2)
                source = member[: -len(".o")]
                if source.startswith("unity_"):
                    unity_seen += 1
                    lib = os.path.basename(archive)[len("lib"):-len(".a")]
                    batch = os.path.join(build, os.path.dirname(archive), "CMakeFiles", lib + ".dir", "Unity",
                                         source)
                    if not os.path.exists(batch):
                        continue
                    held = sorted(os.path.basename(s) for s in unity_sources(batch)
                                  if os.path.basename(s) in checked)
                    if held:
                        failures.append(f"{target}: {archive}({member}) holds {', '.join(held)}")
                elif source in checked:
                    failures.append(f"{target}: {archive}({member}) is loaded beside its sanitized copy")
            print(f"{target}: {len(checked)} sanitized sources, link checked")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if unity_seen == 0 and targets:
        failures.append("no library unity batch was seen in any link: the trace was not read")
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
