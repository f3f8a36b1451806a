#!/usr/bin/env python3
"""Runs a GoogleTest program as N shards side by side, for a test program
whose cases spend their time waiting on the clock (reminder delays, sound
servers, restarts) rather than computing: the shards wait at the same time
while the test takes one slot of CTest.

    gtest_shards.py N PROGRAM [ARGS...]

Every case runs exactly once, in one of the shards (GoogleTest's own
sharding); each shard is a process of its own, so whatever a program sets up
once (its application object, a private home, a sound server) it sets up per
shard. What failed is printed first, then the shards' outputs one after the
other; the exit status is the first failing shard's, or 0. A shard that ran no case, or cases that
add up to fewer than the program lists, fail the run."""
import ctypes
import os
import re
import signal
import subprocess
import sys
import threading

_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # A shard must not outlive the runner when CTest kills it at its timeout.
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def listed_cases(argv):
    out = subprocess.run(argv + ["--gtest_list_tests"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         check=True).stdout.decode("utf-8", "replace")
    # Suites start in the first column, their cases are indented; disabled
    # ones are listed but never run.
    cases = 0
    suite = ""
    for line in out.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.strip()
        elif not suite.startswith("DISABLED_") and not line.strip().startswith("DISABLED_"):
            cases += 1
    return cases


def failures(text, context=12):
    """The lines of a shard's output that say what failed: each assertion's
    first lines and GoogleTest's list of failed cases; the last lines when it
    printed neither (a crash, a kill)."""
    lines = text.splitlines()
    out = []
    for number, line in enumerate(lines):
        if re.search(r":\d+: Failure$", line):
            block = [line]
            for follow in lines[number + 1:number + context]:
                if follow.startswith("[ "):
                    break
                block.append(follow[:300])
            out.extend(block + ["..."])
        elif line.startswith("[  FAILED  ]"):
            out.append(line)
    if not any(l.startswith("[  FAILED  ]") for l in out):
        out.extend(lines[-context:])
    return out


def main():
    if len(sys.argv) < 3 or not sys.argv[1].isdigit() or int(sys.argv[1]) < 1:
        sys.exit("usage: gtest_shards.py N PROGRAM [ARGS...]")
    count = int(sys.argv[1])
    argv = sys.argv[2:]
    expected = listed_cases(argv)
    shards = []
    for index in range(count):
        env = dict(os.environ, GTEST_TOTAL_SHARDS=str(count), GTEST_SHARD_INDEX=str(index))
        env.pop("GTEST_SHARD_STATUS_FILE", None)
        # A pipe, not a file: a test that lowers its process's file size
        # limit to make a save fail must not see its other threads' log
        # lines refused (or taken as the refusal it waits for).
        process = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   preexec_fn=_die_with_parent)
        chunks = []
        reader = threading.Thread(target=lambda out=process.stdout, into=chunks: into.extend(iter(lambda: out.read1(65536), b"")),
                                  daemon=True)
        reader.start()
        shards.append((process, reader, chunks))
    status = 0
    ran = 0
    recap = []
    outputs = []
    for index, (process, reader, chunks) in enumerate(shards):
        code = process.wait()
        # A process the shard started and left running still holds the
        # pipe: its output is not waited for.
        reader.join(timeout=30)
        text = b"".join(chunks).decode("utf-8", "replace")
        if reader.is_alive():
            text += "\n(a process this shard started still holds its output)\n"
        outputs.append((index, code, text))
        match = re.search(r"^\[==========\] (\d+) tests? from \d+ test suites? ran", text, re.M)
        shard_ran = int(match.group(1)) if match else 0
        ran += shard_ran
        if code != 0 and status == 0:
            status = code if code > 0 else 1
        if code != 0:
            recap.append((index, code, failures(text)))
        if shard_ran == 0 and expected >= count and status == 0:
            recap.append((index, code, ["shard %d ran no case" % (index + 1)]))
            status = 1
    if ran != expected and status == 0:
        recap.append((None, 0, ["the shards ran %d cases, the program lists %d" % (ran, expected)]))
        status = 1
    # A long output is often shown by its head only (CTest's own summary
    # follows it): what failed comes first, then every shard's whole output.
    for index, code, lines in recap:
        if index is not None:
            print("===== shard %d of %d failed (exit %d) =====" % (index + 1, count, code))
        sys.stdout.write("".join(line + "\n" for line in lines))
    for index, code, text in outputs:
        print("===== shard %d of %d (exit %d) =====" % (index + 1, count, code))
        sys.stdout.write(text)
    sys.stdout.flush()
    sys.exit(status)


if __name__ == "__main__":
    main()
