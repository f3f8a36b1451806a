"""The installed face-embedding model of the feature extractor against the
"mobileface" network run by its own runtime, on faces from photographs.

Each face is prepared as each back end of the feature extractor prepares its
Face112 input (R, G, B planes of the face resized to 112 x 112, normalised
as face_embedding.PROFILES says for that back end's file); the installed
files run in OpenCV's DNN module (the engine the product uses), the network
in @tensorflow/tfjs on the same face as its own 0..255 input. The two
embeddings must agree within 1e-4, and the embeddings must tell faces apart:
the same face shifted by a few pixels or made brighter or darker stays
closer (cosine) to itself than to another person's face. Faces: the
astronaut of python3-skimage and Grace Hopper of python3-matplotlib's sample
data.
"""

import os
import sys
import unittest

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import face_embedding  # noqa: E402
from installed_case import FACES, InstalledModelsCase, face_photo  # noqa: E402

TOLERANCE = 1e-4
# Shifts of the face box in pixels and brightness changes (gain, offset).
SHIFTS = ((0, 0), (3, 0), (-3, 2), (0, -4), (4, 4))
LIGHT = ((1.0, 0.0), (0.8, 0.0), (1.15, 0.0), (1.0, 25.0), (1.0, -25.0))


def face_rgb(img, box, dx=0, dy=0, gain=1.0, offset=0.0):
    """The face box, moved, with its brightness changed, as 8-bit RGB."""
    x, y, w, h = box
    crop = img[y + dy:y + dy + h, x + dx:x + dx + w].astype(np.float32) * gain + offset
    return np.ascontiguousarray(np.clip(np.rint(crop), 0, 255).astype(np.uint8)[..., ::-1])


def resized(rgb):
    return cv2.resize(rgb, (face_embedding.SIDE,) * 2, interpolation=cv2.INTER_LINEAR).astype(np.float32)


def model_input(rgb, engine="mnn"):
    scale, mean, factor = face_embedding.PROFILES[engine]
    r = resized(rgb)
    return np.stack([(r[..., k] * np.float32(scale) - np.float32(mean[k])) * np.float32(factor[k])
                     for k in range(3)])[None]


def cosine(a, b):
    a, b = a.astype(np.float64).ravel(), b.astype(np.float64).ravel()
    return float(a @ b / (np.linalg.norm(a) * np.linalg.norm(b)))


class InstalledFaceEmbedding(InstalledModelsCase):
    TMP_PREFIX = "veyra-face-embedding-check."

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.nets = cls.installed_nets(face_embedding.VERSION)

    def embed(self, rgb, engine="mnn"):
        net = self.nets[engine]
        net.setInput(model_input(rgb, engine), "img")
        return net.forward("feat")

    def test_the_converted_file_agrees_with_the_network(self):
        for name in FACES:
            with self.subTest(face=name):
                img, box = face_photo(name)
                rgb = face_rgb(img, box)
                (want,) = self.oracle.run(face_embedding.NETWORK, [face_embedding.NETWORK_OUTPUT + ":0"],
                                          [{"data": resized(rgb)[None]}])[0]
                self.assertEqual(want.shape, (1, face_embedding.LENGTH))
                for engine in self.nets:
                    got = self.embed(rgb, engine)
                    self.assertEqual(got.shape, (1, face_embedding.LENGTH))
                    np.testing.assert_allclose(got, want, atol=TOLERANCE, rtol=0, err_msg=engine)

    def test_the_same_face_is_closer_than_another_face(self):
        views = {}
        for name in FACES:
            img, box = face_photo(name)
            views[name] = [self.embed(face_rgb(img, box, dx, dy)) for dx, dy in SHIFTS]
            views[name] += [self.embed(face_rgb(img, box, 0, 0, g, o)) for g, o in LIGHT[1:]]
        names = list(FACES)
        across = max(cosine(a, b) for a in views[names[0]] for b in views[names[1]])
        for name in names:
            base = views[name][0]
            same = min(cosine(base, v) for v in views[name][1:])
            with self.subTest(face=name):
                self.assertGreater(same, across, "%s: nearest other face %.3f, farthest own view %.3f" %
                                   (name, across, same))


if __name__ == "__main__":
    unittest.main()
