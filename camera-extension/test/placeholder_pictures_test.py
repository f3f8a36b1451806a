#!/usr/bin/python3
"""The placeholder pictures: their sizes, and builds that make them at the
same time into one folder (the installed models folder that every build
tree of a user links to)."""
import os
import subprocess
import sys
import tempfile
import unittest

import cv2

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "make_placeholder_pictures.py")


class PlaceholderPictures(unittest.TestCase):
    def test_builds_at_the_same_time_each_leave_both_whole_pictures(self):
        with tempfile.TemporaryDirectory() as out:
            runs = [subprocess.Popen([sys.executable, SCRIPT, out], stderr=subprocess.PIPE) for _ in range(8)]
            for run in runs:
                _, err = run.communicate(timeout=120)
                self.assertEqual(run.returncode, 0, err.decode())
            self.assertEqual(sorted(os.listdir(out)), ["placeholder.png", "v_placeholder.png"])
            self.assertEqual(cv2.imread(os.path.join(out, "placeholder.png")).shape, (1080, 1920, 3))
            self.assertEqual(cv2.imread(os.path.join(out, "v_placeholder.png")).shape, (1920, 1080, 3))
            self.assertEqual(os.stat(os.path.join(out, "placeholder.png")).st_mode & 0o777, 0o644)


if __name__ == "__main__":
    unittest.main()
