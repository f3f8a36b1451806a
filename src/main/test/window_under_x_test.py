"""The window tests' set-up leaves nothing running when a start fails
inside it: the X server it started and whatever a test's own set-up
started before the failure are ended, and its folder removed."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_under_x import WindowUnderX  # noqa: E402


def running(pid):
    """Whether the process is alive (a zombie counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[1].split()[0] != "Z"
    except OSError:
        return False


class Failing(WindowUnderX):
    """Its set-up starts a helper after the X server, then fails, as a start
    of the application or the simulated camera can."""
    seen = {}

    def setUp(self):
        super().setUp()
        helper = self.spawn(["sleep", "600"])
        Failing.seen.update(root=self.root, pids=[p.pid for p in self.procs], helper=helper.pid)
        if self._testMethodName == "test_fails_in_set_up":
            raise RuntimeError("the camera did not start")

    def test_fails_in_set_up(self):
        pass

    def test_fails_in_the_test(self):
        self.fail("a step of the test failed")


class SetUpFailures(unittest.TestCase):
    def test_nothing_is_left_whatever_fails(self):
        for name in ("test_fails_in_set_up", "test_fails_in_the_test"):
            with self.subTest(name):
                Failing.seen.clear()
                result = unittest.TestResult()
                Failing(name).run(result)
                self.assertEqual(len(result.errors) + len(result.failures), 1, result.errors + result.failures)
                self.assertEqual(len(Failing.seen["pids"]), 2, "the X server and the helper were started")
                for pid in Failing.seen["pids"]:
                    self.assertFalse(running(pid), "process %d left running" % pid)
                self.assertFalse(os.path.exists(Failing.seen["root"]))


def load_tests(loader, tests, pattern):
    # The failing case is run by the test above, not on its own.
    return loader.loadTestsFromTestCase(SetUpFailures)


if __name__ == "__main__":
    unittest.main()
