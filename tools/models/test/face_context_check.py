"""The installed face model of the face-detection context against the
"blazeface" network run by its own runtime, on photographs of the
scientific image library.

Each photograph is letterboxed into the model's 192 x 352 input; the
installed file runs in OpenCV's DNN module (the engine the product uses) and
its maps are read as the context's detector reads them (cell corner plus
offset times the stride, size e^t times the stride); the network runs in
@tensorflow/tfjs on the same input padded and scaled to its 256 x 256, its
anchors decoded with the network's own decoding. Every anchor must score
the same within 1e-3 in the model's cell, its box within one input pixel
where it scores above 0.3; the mask class and the cells that hold no anchor
never score.
"""

import os
import sys
import unittest

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import face_context as fc  # noqa: E402
import face_context_reference as ref  # noqa: E402
from installed_case import InstalledModelsCase  # noqa: E402

DATA = "/usr/lib/python3/dist-packages/skimage/data"
PHOTOS = ("astronaut.png", "camera.png", "coffee.png", "chelsea.png")
MEAN = np.asarray((123.675, 116.28, 103.53), np.float32)
SCALE = np.asarray((0.017124753, 0.017507004, 0.017429193), np.float32)


def sigmoid(x):
    with np.errstate(over="ignore"):
        return 1.0 / (1.0 + np.exp(-x.astype(np.float64)))


class InstalledFaceContextModel(InstalledModelsCase):
    TMP_PREFIX = "veyra-face-context-check."

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.net = cls.compiled_net(fc.VERSION)

    def test_every_anchor_matches_the_network(self):
        names = [n for n, _ in fc.contract_io()[1]]
        for name in PHOTOS:
            with self.subTest(photo=name):
                bgr = cv2.imread(os.path.join(DATA, name), cv2.IMREAD_COLOR)
                self.assertIsNotNone(bgr, name)
                canvas, _, _, _ = ref.letterbox(bgr)
                x = ((canvas[:, :, ::-1].astype(np.float32) - MEAN) * SCALE).transpose(2, 0, 1)[None]
                self.net.setInput(np.ascontiguousarray(x), "img")
                maps = dict(zip(names, self.net.forward(names)))
                want_score, want_box = ref.network_faces(
                    self.oracle.run("blazeface", ref.NETWORK_OUTPUTS, [{"input": ref.network_input(canvas)}])[0])
                # The finest grid's cells, row by row, as the detector reads them.
                h, w = fc.grids()[0]
                s = fc.STRIDES[0]
                cls = maps["cls_0"][0].reshape(2, -1)
                obj = maps["obj_0"][0].reshape(-1)
                reg = maps["reg_0"][0].reshape(4, -1).astype(np.float64)
                ys, xs = np.divmod(np.arange(h * w), w)
                score = sigmoid(cls[0]) * sigmoid(obj)
                bw, bh = np.exp(reg[2]) * s, np.exp(reg[3]) * s
                box = np.stack([(reg[0] + xs) * s - bw / 2, (reg[1] + ys) * s - bh / 2, bw, bh], 1)
                n = fc.ANCHORS
                np.testing.assert_allclose(score[:n], want_score, atol=1e-3)
                kept = want_score > 0.3
                np.testing.assert_allclose(box[:n][kept], want_box[kept], atol=1.0)
                self.assertLess(sigmoid(cls[1]).max(), 1e-6)  # the mask class
                self.assertLess(score[n:].max(), 1e-6)
                for level in (1, 2):
                    self.assertLess(sigmoid(maps["cls_%d" % level]).max(), 1e-6)
                if name in ("astronaut.png", "camera.png"):
                    self.assertGreater(score.max(), 0.8)
                else:
                    self.assertLess(score.max(), 0.75)


if __name__ == "__main__":
    unittest.main()
