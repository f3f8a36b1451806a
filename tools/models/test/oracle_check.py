"""The installed matting models against the networks run by their own runtime.

Each installed model file runs in OpenCV's DNN module (the engine the
product uses) and is compared with the same network run by
@tensorflow/tfjs (in node, installed_case.Oracle) on the same
frames; the recurrent network over three consecutive frames with its states
fed back. Frames come from a real photograph.
"""

import json
import os
import sys
import unittest

import cv2
import numpy as np
import onnx
from onnx import numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import containers  # noqa: E402
import install_models  # noqa: E402
import matting  # noqa: E402
from installed_case import InstalledModelsCase  # noqa: E402

TOLERANCE = 1e-3
PHOTO = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"


def photo_frame(h, w, shift=0):
    """RGB / 255, NHWC, from the photograph (shifted to the right by `shift`
    pixels before scaling, so consecutive frames differ)."""
    img = cv2.imread(PHOTO, cv2.IMREAD_COLOR)
    if img is None:
        raise AssertionError("the test photograph %s is missing (python3-skimage)" % PHOTO)
    img = np.roll(img, shift, axis=1)
    img = cv2.resize(img, (w, h), interpolation=cv2.INTER_AREA)
    return (img[:, :, ::-1].astype(np.float32) / 255.0)[None]


def nchw(a):
    return np.ascontiguousarray(a.transpose(0, 3, 1, 2))


def person_share(scores):
    """Two-class softmax, person channel, of NHWC scores -> N x 1 x H x W."""
    s = scores.astype(np.float64)
    e = np.exp(s - s.max(axis=3, keepdims=True))
    p = e[..., 1] / e.sum(axis=3)
    return p[:, None].astype(np.float32)


class InstalledModels(InstalledModelsCase):
    def run_installed(self, net, version, src, states):
        inputs, outputs = matting.contract_io(version)
        net.setInput(src, "src")
        for k in range(4):
            net.setInput(states[k], "r%di" % (k + 1))
        return net.forward([n for n, _ in outputs])

    def assertClose(self, got, want, what):
        self.assertEqual(tuple(got.shape), tuple(want.shape), what)
        diff = float(np.abs(got - want).max())
        self.assertLess(diff, TOLERANCE, "%s: largest difference %g" % (what, diff))

    def test_every_version_is_laid_out_with_the_contract(self):
        key = containers.load_key(install_models.KEY_SETTING, install_models.KEY_INDEX)
        for version in sorted(matting.CATALOGUE):
            with self.subTest(version=version):
                inputs, outputs = matting.contract_io(version)
                folder = os.path.join(self.folder, version + ".mlmodelc")
                with open(os.path.join(folder, "manifest.json")) as f:
                    manifest = json.load(f)
                self.assertEqual([(i["name"], i["shape"]) for i in manifest["inputs"]], inputs)
                self.assertEqual(manifest["outputs"], [n for n, _ in outputs])
                with open(os.path.join(folder, "model.onnx"), "rb") as f:
                    plain = f.read()
                with open(os.path.join(self.folder, version + ".mnn"), "rb") as f:
                    self.assertEqual(containers.decrypt_container(f.read(), key), plain)
                net = self.compiled_net(version)
                rng = np.random.default_rng(7)
                states = [rng.standard_normal(s).astype(np.float32) for _, s in inputs[1:]]
                outs = self.run_installed(net, version, rng.random(inputs[0][1], dtype=np.float32), states)
                for (name, shape), out in zip(outputs, outs):
                    self.assertEqual(list(out.shape), shape, name)
                self.assertGreaterEqual(float(outs[0].min()), 0.0)
                self.assertLessEqual(float(outs[0].max()), 1.0)

    def test_relu6_is_installed_in_the_form_the_dnn_module_fuses(self):
        # Bounds as attributes and one input: the DNN module refuses bounds
        # given as inputs, and the arithmetic form runs as three extra layers.
        for version in sorted(matting.CATALOGUE):
            with self.subTest(version=version):
                model = onnx.load(os.path.join(self.folder, version + ".mlmodelc", "model.onnx"))
                clips = [n for n in model.graph.node if n.op_type == "Clip"]
                self.assertGreater(len(clips), 10)
                for n in clips:
                    self.assertEqual(len(n.input), 1, n.name)
                    self.assertEqual(sorted((a.name, a.f) for a in n.attribute), [("max", 6.0), ("min", 0.0)], n.name)
                consts = {t.name for t in model.graph.initializer if numpy_helper.to_array(t).size == 1 and
                          float(numpy_helper.to_array(t).reshape(-1)[0]) == 6.0}
                self.assertFalse([n.name for n in model.graph.node if n.op_type == "Sub" and n.input[0] in consts],
                                 "six minus a tensor: relu6 written as arithmetic")
                matting.check_model(model)

    def test_landscape_segmentation_matches_reference(self):
        frames = [photo_frame(144, 256), np.random.default_rng(3).random((1, 144, 256, 3), dtype=np.float32)]
        ref = self.oracle.run("meet", ["segment"], [{"input_1": f} for f in frames])
        for version in ("4eadeda7", "606ea961", "ed919060"):
            net = self.compiled_net(version)
            inputs, _ = matting.contract_io(version)
            rng = np.random.default_rng(5)
            for i, frame in enumerate(frames):
                states = [rng.standard_normal(s).astype(np.float32) for _, s in inputs[1:]]
                outs = self.run_installed(net, version, nchw(frame), states)
                self.assertClose(outs[0], person_share(ref[i][0]), "%s frame %d pha" % (version, i))
                for k in range(4):
                    np.testing.assert_array_equal(outs[k + 1], states[k], "%s passes r%di through" % (version, k + 1))

    def test_portrait_segmentation_matches_reference(self):
        # The portrait frame scaled into the middle of the network's canvas,
        # segmented, the middle cut out and scaled back (done here by OpenCV).
        h, w = 256, 144
        frame = photo_frame(h, w, shift=40)
        sh, sw, left = matting.letterbox(h, w)
        canvas = np.zeros((1, 144, 256, 3), np.float32)
        canvas[0, :, left:left + sw] = cv2.resize(frame[0], (sw, sh), interpolation=cv2.INTER_LINEAR)
        scores = self.oracle.run("meet", ["segment"], [{"input_1": canvas}])[0][0]
        cut = scores[0, :, left:left + sw]
        back = cv2.resize(cut, (w, h), interpolation=cv2.INTER_LINEAR)[None]
        want = person_share(back)
        for version in ("2df8ffa1", "e20b265c", "c23c6068"):
            inputs, _ = matting.contract_io(version)
            states = [np.zeros(s, np.float32) for _, s in inputs[1:]]
            outs = self.run_installed(self.compiled_net(version), version, nchw(frame), states)
            self.assertClose(outs[0], want, "%s pha" % version)
        # The person in the middle of the photograph is found.
        self.assertGreater(float(outs[0][0, 0, 60:200, 40:110].mean()), 0.5)

    def test_recurrent_matting_matches_reference_over_frames(self):
        version = min((v for v in matting.CATALOGUE if matting.choice(v)[0] == "rvm"),
                      key=lambda v: matting.CATALOGUE[v][0] * matting.CATALOGUE[v][1])
        h, w, _ = matting.CATALOGUE[version]
        ratio = matting.choice(version)[1]
        frames = [photo_frame(h, w, shift=12 * i) for i in range(3)]
        with open(os.path.join(self.oracle.package, "models", "rvm.json")) as f:
            sig = json.load(f)["signature"]["outputs"]
        names = ["pha", "r1o", "r2o", "r3o", "r4o"]
        refs = [sig[n]["name"] for n in names]
        feeds = []
        for i, f in enumerate(frames):
            d = {"src": f, "downsample_ratio": np.float32(ratio).reshape(())}
            if i == 0:
                for k in range(4):
                    d["r%di" % (k + 1)] = np.zeros((1, 1, 1, 1), np.float32)
            feeds.append(d)
        ref = self.oracle.run("rvm", refs, feeds, feedback={"r%di" % (k + 1): refs[k + 1] for k in range(4)})
        net = self.compiled_net(version)
        inputs, _ = matting.contract_io(version)
        states = [np.zeros(s, np.float32) for _, s in inputs[1:]]
        for i, f in enumerate(frames):
            outs = self.run_installed(net, version, nchw(f), states)
            for k, name in enumerate(names):
                self.assertClose(outs[k], nchw(ref[i][k]), "%s frame %d %s" % (version, i, name))
            states = [np.ascontiguousarray(o) for o in outs[1:]]


if __name__ == "__main__":
    cv2.setNumThreads(2)
    unittest.main(verbosity=2)
