"""The installed face landmark model against the "facemesh" network run by
its own runtime, on faces from photographs.

Each face is prepared as the landmark contexts prepare it (the face box
padded with mid-grey to the square 1.1 times its longer side, R, G, B
planes resized to 112 x 112 and scaled to 0..1). The installed files run in
OpenCV's DNN module (the engine the product uses); the network runs in
@tensorflow/tfjs on the same face resized by OpenCV to its 192 x 192 input,
and its 468 mesh points are gathered into the 98 by numpy. The two must
agree within 1e-4 of the face square, and the eye centres, the nose tip and
the mouth corners must fall inside boxes drawn by hand on each photograph.
Faces: the astronaut of python3-skimage and Grace Hopper of
python3-matplotlib's sample data.
"""

import os
import sys
import unittest

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import face_landmarks  # noqa: E402
from installed_case import FACES, InstalledModelsCase, face_photo  # noqa: E402

TOLERANCE = 1e-4
# Boxes (x, y, w, h) drawn by hand around each face's points in the
# photograph, for the points the face aligner uses.
DRAWN = {
    "astronaut": {96: (194, 93, 18, 16), 97: (237, 95, 18, 16), 54: (213, 119, 20, 18), 76: (196, 131, 16, 15),
                  82: (235, 132, 16, 15)},
    "hopper": {96: (207, 181, 28, 22), 97: (291, 178, 28, 22), 54: (252, 229, 28, 26), 76: (218, 259, 24, 24),
               82: (290, 256, 24, 24)},
}


def face_square(img, box):
    """The padded face square as 8-bit RGB, and (side, left, top)."""
    x, y, w, h = box
    side = max(w, h) * float(np.float32(1.1))
    top, left = int((side - h) * 0.5), int((side - w) * 0.5)
    bottom, right = int((side - h) * 0.5 + 0.5), int((side - w) * 0.5 + 0.5)
    padded = cv2.copyMakeBorder(img[y:y + h, x:x + w], top, bottom, left, right, cv2.BORDER_CONSTANT,
                                value=(127.5, 127.5, 127.5))
    return cv2.cvtColor(padded, cv2.COLOR_BGR2RGB), (int(side), left, top)


def model_input(rgb):
    small = cv2.resize(rgb, (face_landmarks.SIDE,) * 2, interpolation=cv2.INTER_LINEAR)
    return np.transpose(small.astype(np.float32) / np.float32(255.0), (2, 0, 1))[None].copy()


class InstalledFaceLandmarks(InstalledModelsCase):
    TMP_PREFIX = "veyra-face-landmarks-check."

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.nets = cls.installed_nets(face_landmarks.VERSION)

    def points(self, inp, engine):
        net = self.nets[engine]
        net.setInput(inp, face_landmarks.INPUT)
        return net.forward(face_landmarks.OUTPUT)

    def test_the_converted_file_agrees_with_the_network(self):
        for name in FACES:
            img, box = face_photo(name)
            rgb, _ = face_square(img, box)
            inp = model_input(rgb)
            # The network's own input: the same 112 x 112 planes resized to 192.
            net_in = cv2.resize(np.transpose(inp[0], (1, 2, 0)), (face_landmarks.NET,) * 2,
                                interpolation=cv2.INTER_LINEAR)
            (mesh,) = self.oracle.run(face_landmarks.NETWORK, [face_landmarks.NETWORK_OUTPUT + ":0"],
                                      [{"input_1": net_in[None]}])[0]
            self.assertEqual(mesh.shape, (1, 3 * face_landmarks.MESH))
            want = face_landmarks.points_from_mesh(mesh)
            for engine in self.nets:
                with self.subTest(face=name, engine=engine):
                    got = self.points(inp, engine)
                    self.assertEqual(got.shape, (1, 2 * face_landmarks.POINTS))
                    np.testing.assert_allclose(got, want, atol=TOLERANCE, rtol=0)

    def test_the_aligner_points_land_on_the_face(self):
        for name in FACES:
            img, box = face_photo(name)
            rgb, (side, left, top) = face_square(img, box)
            pts = self.points(model_input(rgb), "mnn").reshape(-1, 2) * side + [box[0] - left, box[1] - top]
            for index, (x, y, w, h) in DRAWN[name].items():
                px, py = pts[index]
                with self.subTest(face=name, point=index):
                    self.assertTrue(x <= px <= x + w and y <= py <= y + h,
                                    "point %d at (%.1f, %.1f), not in %s" % (index, px, py, (x, y, w, h)))


if __name__ == "__main__":
    unittest.main()
