#!/usr/bin/env python3
"""Checks cmake/gtest_shards.py with small stand-in programs that answer as
a GoogleTest program does: what a failing shard reports comes before every
shard's whole output, and a shard whose process lowers its own file size
limit (as the tests of refused saves do) keeps every line its threads print."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gtest_shards.py")

PROGRAM = textwrap.dedent("""\
    #!/usr/bin/python3
    import os, resource, signal, sys, threading
    if "--gtest_list_tests" in sys.argv:
        print("Suite.\\n  A\\n  B\\n  C")
        sys.exit(0)
    index = int(os.environ["GTEST_SHARD_INDEX"])
    print("[==========] 1 test from 1 test suite ran.")
    print("filler " * 40, flush=True)
    if index == 1:
        print("case_test.cpp:12: Failure\\nExpected equality of these values:\\n[  FAILED  ] Suite.B")
        sys.exit(1)
    if index == 2:
        # A refused save's window: the limit is far below what was printed.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (64, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
        worker = threading.Thread(target=lambda: print("a line from another thread", flush=True))
        worker.start()
        worker.join()
        print("still printed", flush=True)
    """)


class ShardRunner(unittest.TestCase):
    def run_program(self):
        with tempfile.TemporaryDirectory() as folder:
            program = os.path.join(folder, "fake_test")
            with open(program, "w") as out:
                out.write(PROGRAM)
            os.chmod(program, 0o700)
            return subprocess.run([sys.executable, RUNNER, "3", program], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=120)

    def test_the_failure_comes_first_and_every_line_is_kept(self):
        result = self.run_program()
        text = result.stdout.decode()
        self.assertEqual(result.returncode, 1, text)
        lines = text.splitlines()
        self.assertEqual(lines[0], "===== shard 2 of 3 failed (exit 1) =====", text)
        self.assertEqual(lines[1], "case_test.cpp:12: Failure", text)
        self.assertLess(text.index("[  FAILED  ] Suite.B"), text.index("===== shard 1 of 3 (exit 0) ====="))
        for shard in ("===== shard 1 of 3 (exit 0) =====", "===== shard 2 of 3 (exit 1) =====",
                      "===== shard 3 of 3 (exit 0) ====="):
            self.assertIn(shard, lines)
        # Printed while its process could not grow a file past 64 bytes.
        self.assertIn("a line from another thread", lines)
        self.assertIn("still printed", lines)


if __name__ == "__main__":
    unittest.main()
