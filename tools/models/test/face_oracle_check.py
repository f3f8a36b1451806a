"""The installed face model of the camera detector against the "blazeface"
network run by its own runtime, on photographs of the scientific image
library.

Each photograph is letterboxed to the model's 320 x 320 input as the camera
detector does it; the installed file runs in OpenCV's DNN module (the engine
the product uses), and the network runs in @tensorflow/tfjs on the same
picture scaled to its 256 x 256 input, its anchors decoded here. The faces
both find must have the same boxes within 2 pixels of the photograph and the
same scores within 1e-3; the astronaut's face must also agree with OpenCV's
LBP frontal-face cascade (IoU above 0.5).
"""

import os
import sys
import unittest

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import blazeface  # noqa: E402
from installed_case import InstalledModelsCase  # noqa: E402

DATA = "/usr/lib/python3/dist-packages/skimage/data"
PHOTOS = ("astronaut.png", "chelsea.png", "coffee.png", "motorcycle_left.png")
KEPT = 0.3


def letterbox(img, size=320, value=114):
    r = min(size / img.shape[1], size / img.shape[0])
    w, h = int(round(img.shape[1] * r)), int(round(img.shape[0] * r))
    scaled = cv2.resize(img, (w, h), interpolation=cv2.INTER_LINEAR)
    dw, dh = (size - w) / 2.0, (size - h) / 2.0
    top, left = int(round(dh - 0.1)), int(round(dw - 0.1))
    out = cv2.copyMakeBorder(scaled, top, size - h - top, left, size - w - left, cv2.BORDER_CONSTANT,
                             value=(value, value, value))
    return out, r, dw, dh


def network_faces(reg, logit, r, dw, dh):
    """The network's own outputs decoded: anchors of the two levels, offsets
    in 256-pixel units, boxes in photograph pixels."""
    centres = []
    for grid, per in ((16, 2), (8, 6)):
        for y in range(grid):
            for x in range(grid):
                centres += [((x + 0.5) * 256.0 / grid, (y + 0.5) * 256.0 / grid)] * per
    centres = np.asarray(centres)
    score = 1.0 / (1.0 + np.exp(-logit.astype(np.float64)))
    k = 320.0 / 256.0
    cx, cy = (reg[:, 0] + centres[:, 0]) * k, (reg[:, 1] + centres[:, 1]) * k
    w, h = reg[:, 2] * k, reg[:, 3] * k
    boxes = np.stack([(cx - w / 2 - dw) / r, (cy - h / 2 - dh) / r, w / r, h / r], 1)
    return boxes, score


def iou(a, b):
    ix = max(0.0, min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0]))
    iy = max(0.0, min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1]))
    inter = ix * iy
    return inter / (a[2] * a[3] + b[2] * b[3] - inter)


class InstalledFaceModel(InstalledModelsCase):
    TMP_PREFIX = "veyra-face-check."

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.net = cls.compiled_net(blazeface.VERSION)

    def faces(self, name):
        img = cv2.imread(os.path.join(DATA, name), cv2.IMREAD_COLOR)
        if img is None:
            raise AssertionError("the photograph %s is missing (python3-skimage)" % name)
        boxed, r, dw, dh = letterbox(img)
        self.net.setInput(cv2.dnn.blobFromImage(boxed, 1 / 255.0, swapRB=True), "images")
        rows = self.net.forward("output0")[0].T.astype(np.float64)
        self.assertEqual(rows.shape, (896, 20))
        got = np.stack([(rows[:, 0] - rows[:, 2] / 2 - dw) / r, (rows[:, 1] - rows[:, 3] / 2 - dh) / r,
                        rows[:, 2] / r, rows[:, 3] / r], 1)
        # Scaled in floating point, as the model does it (an 8-bit resize rounds).
        net_in = cv2.resize(boxed.astype(np.float32), (256, 256), interpolation=cv2.INTER_LINEAR)[:, :, ::-1]
        net_in = (net_in / 127.5 - 1.0)[None]
        reg16, cls16, reg32, cls32 = self.oracle.run("blazeface", ["Identity_2:0", "Identity:0", "Identity_3:0",
                                                                   "Identity_1:0"], [{"input": net_in}])[0]
        reg = np.concatenate([reg16[0], reg32[0]], 0)
        logit = np.concatenate([cls16[0], cls32[0]], 0)[:, 0]
        want, want_score = network_faces(reg, logit, r, dw, dh)
        return img, got, rows, want, want_score, reg

    def test_faces_match_the_network_on_photographs(self):
        for name in PHOTOS:
            with self.subTest(photo=name):
                _, got, rows, want, want_score, reg = self.faces(name)
                np.testing.assert_allclose(rows[:, 4], want_score, atol=1e-3)
                kept = want_score > KEPT
                np.testing.assert_allclose(got[kept], want[kept], atol=2.0)
                # The five points kept, in the network's order, and their
                # visibility is the face's score.
                for j, p in enumerate(blazeface.POINTS):
                    np.testing.assert_allclose(rows[kept, 5 + 3 * j] * 256.0 / 320.0,
                                               reg[kept, 4 + 2 * p] + (rows[kept, 0] * 256.0 / 320.0 - reg[kept, 0]),
                                               atol=1.0)
                    np.testing.assert_allclose(rows[:, 7 + 3 * j], rows[:, 4])

    def test_the_astronauts_face_agrees_with_the_lbp_cascade(self):
        from skimage.feature import Cascade
        img, got, rows, _, _, _ = self.faces("astronaut.png")
        cascade = Cascade(os.path.join(DATA, "lbpcascade_frontalface_opencv.xml"))
        found = cascade.detect_multi_scale(img=img[:, :, ::-1], scale_factor=1.2, step_ratio=1, min_size=(60, 60),
                                           max_size=(240, 240))
        self.assertTrue(found, "the cascade found no face")
        ref = max(found, key=lambda d: d["width"])
        best = got[int(np.argmax(rows[:, 4]))]
        self.assertGreater(rows[:, 4].max(), 0.5)
        self.assertGreater(iou(best, (ref["c"], ref["r"], ref["width"], ref["height"])), 0.5)


if __name__ == "__main__":
    unittest.main()
