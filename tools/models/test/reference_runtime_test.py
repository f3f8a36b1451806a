"""The reference runtime the network checks rely on: its two back ends agree
on real networks and a real photograph, one serving process answers a whole
test and outlives a failed request, and a repeated run is answered from the
first one without sharing its arrays."""

import os
import sys
import tempfile
import unittest
from unittest import mock

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import installed_case  # noqa: E402

PHOTO = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"


def photo(h, w, grey=False):
    img = cv2.imread(PHOTO, cv2.IMREAD_COLOR)
    if img is None:
        raise AssertionError("the test photograph %s is missing (python3-skimage)" % PHOTO)
    img = cv2.resize(img, (w, h), interpolation=cv2.INTER_AREA)
    if grey:
        return (cv2.cvtColor(img, cv2.COLOR_BGR2GRAY).astype(np.float32) / 255.0)[None, :, :, None]
    return (img[:, :, ::-1].astype(np.float32) / 255.0)[None]


class ReferenceRuntime(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmpdir = tempfile.TemporaryDirectory(prefix="veyra-reference-test.")
        cls.oracles = {}
        for backend in installed_case.BACKENDS:
            folder = os.path.join(cls.tmpdir.name, backend)
            os.mkdir(folder)
            cls.oracles[backend] = installed_case.Oracle(folder, backend=backend)

    @classmethod
    def tearDownClass(cls):
        for oracle in cls.oracles.values():
            oracle.close()
        cls.tmpdir.cleanup()

    def test_back_ends_agree_on_networks_over_a_photograph(self):
        # Far inside the checks' tolerances (1e-4 on probabilities, 1e-3 on
        # mattes): float32 sums in another order, no more.
        cases = [("emotion", ["Identity"], {"input_1": photo(64, 64, grey=True)}, 1e-6),
                 ("meet", ["segment"], {"input_1": photo(144, 256)}, 1e-3)]
        for model, outputs, feeds, tolerance in cases:
            with self.subTest(model=model):
                wasm = self.oracles["wasm"].run(model, outputs, [feeds])[0]
                cpu = self.oracles["cpu"].run(model, outputs, [feeds])[0]
                for w, c in zip(wasm, cpu):
                    self.assertEqual(w.shape, c.shape)
                    self.assertGreater(float(np.abs(c).max()), 0.0)
                    np.testing.assert_allclose(w, c, rtol=0, atol=tolerance)

    def test_a_repeated_run_is_answered_once_with_copies(self):
        oracle = self.oracles["wasm"]
        feeds = [{"input_1": photo(64, 64, grey=True)}]
        first = oracle.run("emotion", ["Identity"], feeds)
        ran = oracle.n
        kept = first[0][0].copy()
        first[0][0][:] = -1.0
        again = oracle.run("emotion", ["Identity"], [{"input_1": feeds[0]["input_1"].copy()}])
        self.assertEqual(oracle.n, ran)
        np.testing.assert_array_equal(again[0][0], kept)
        self.assertAlmostEqual(float(kept.sum()), 1.0, places=5)  # a softmax
        other = oracle.run("emotion", ["Identity"], [{"input_1": feeds[0]["input_1"][:, ::-1].copy()}])
        self.assertEqual(oracle.n, ran + 1)
        self.assertFalse(np.array_equal(other[0][0], kept))

    def test_a_failed_request_is_reported_and_the_process_serves_on(self):
        oracle = self.oracles["wasm"]
        feeds = [{"input_1": photo(64, 64, grey=True)}]
        oracle.run("emotion", ["Identity"], feeds)
        proc = oracle.proc
        with self.assertRaisesRegex(AssertionError, "the reference runtime failed: .*no_such_output"):
            oracle.run("emotion", ["no_such_output"], feeds)
        with self.assertRaisesRegex(AssertionError, "the reference runtime failed: .*no-such-network"):
            oracle.run("no-such-network", ["Identity"], feeds)
        out = oracle.run("emotion", ["Identity"], [{"input_1": feeds[0]["input_1"] * 0.5}])
        self.assertIs(oracle.proc, proc)
        self.assertEqual(out[0][0].shape, (1, 7))

    def test_the_back_end_is_chosen_by_the_environment(self):
        for value, want in (("", "wasm"), ("cpu", "cpu"), ("wasm", "wasm")):
            with mock.patch.dict(os.environ, {installed_case.BACKEND_VARIABLE: value}):
                self.assertEqual(installed_case.oracle_backend(), want)
        with mock.patch.dict(os.environ, {installed_case.BACKEND_VARIABLE: "gpu"}):
            with self.assertRaisesRegex(AssertionError, "gpu"):
                installed_case.oracle_backend()


if __name__ == "__main__":
    unittest.main()
