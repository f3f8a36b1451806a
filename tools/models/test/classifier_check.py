"""The installed face classification models against their networks run by
their own runtime.

Each installed file runs in OpenCV's DNN module on a real face, prepared as
the classifier prepares its task input; the reference takes the same face
through numpy and OpenCV (grey, pooling, the inverse normalisation,
resizing), runs the network in @tensorflow/tfjs and sums its scores into the
task's classes. Faces: the astronaut of python3-skimage and Grace Hopper of
python3-matplotlib's sample data (boxes found by the LBP frontal-face
cascade that python3-skimage ships).
"""

import json
import os
import sys
import unittest

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, HERE)

import classifier_models  # noqa: E402
import containers  # noqa: E402
import install_models  # noqa: E402
from installed_case import FACES, InstalledModelsCase, face_photo  # noqa: E402

TOLERANCE = 1e-4


def face_rgb(name):
    img, (x, y, w, h) = face_photo(name)
    return np.ascontiguousarray(img[y:y + h, x:x + w, ::-1])


def task_input(rgb, side, profile):
    """The classifier's input: resized, R, G, B planes normalised."""
    scale, mean, factor = profile
    resized = cv2.resize(rgb, (side, side), interpolation=cv2.INTER_LINEAR).astype(np.float32)
    planes = [(resized[..., k] * np.float32(scale) - np.float32(mean[k])) * np.float32(factor[k]) for k in range(3)]
    return np.stack(planes)[None]


def samples(x, profile):
    scale, mean, factor = profile
    return np.stack([(x[0, k] / np.float32(factor[k]) + np.float32(mean[k])) / np.float32(scale)
                     for k in range(3)], axis=-1)


class InstalledClassifiers(InstalledModelsCase):
    TMP_PREFIX = "veyra-classifier-check."

    def reference(self, stem, x):
        """The task's class probabilities by the network's own runtime."""
        task, side, profile, net, _ = classifier_models.MODELS[stem]
        if net == "emotion":
            luma = np.array([0.2989, 0.5870, 0.1140], np.float32)
            grey = np.tensordot(luma, x[0], axes=1)
            small = grey.reshape(64, 2, 64, 2).mean(axis=(1, 3)).astype(np.float32)
            p = self.oracle.run("emotion", ["Identity"], [{"input_1": small[None, :, :, None]}])[0][0].ravel()
            return np.array([p[:6].sum(), p[6]]), p
        face = cv2.resize(samples(x, profile), (classifier_models.FACERES_SIDE,) * 2, interpolation=cv2.INTER_LINEAR)
        gender, age = self.oracle.run("faceres", ["gender_pred/Sigmoid", "age_pred/Softmax"],
                                      [{"input_1": face[None].astype(np.float32)}])[0]
        gender, age = float(gender.ravel()[0]), age.ravel().astype(np.float64)
        if stem == "classifier_gender":
            return np.array([gender, 1.0 - gender]), age
        groups = ([classifier_models.AGE_GROUPS[k] for k in classifier_models.AGE_GROUP_ORDER]
                  if stem == "classifier_age_group" else [b for _, b in classifier_models.CHILD_ORDER])
        return np.array([age[b[0]:b[1]].sum() if b else 0.0 for b in groups]), age

    def test_files_are_laid_out_for_both_engines(self):
        key = containers.load_key(install_models.KEY_SETTING, install_models.KEY_INDEX)
        for stem, (task, side, _, _, image) in classifier_models.MODELS.items():
            with self.subTest(stem=stem):
                folder = os.path.join(self.folder, stem + ".mlmodelc")
                with open(os.path.join(folder, "manifest.json")) as f:
                    manifest = json.load(f)
                self.assertEqual(manifest["outputs"], ["probs"])
                self.assertEqual(manifest["inputs"][0]["type"], "image" if image else "multiArray")
                with open(os.path.join(folder, "model.onnx"), "rb") as f:
                    plain = f.read()
                with open(os.path.join(self.folder, stem + ".mnn"), "rb") as f:
                    self.assertEqual(containers.decrypt_container(f.read(), key), plain)

    def test_faces_match_the_networks_own_runtime(self):
        verdicts = {}
        for stem, (task, side, profile, _, _) in sorted(classifier_models.MODELS.items()):
            net = self.compiled_net(stem)
            for face in FACES:
                with self.subTest(stem=stem, face=face):
                    x = task_input(face_rgb(face), side, profile)
                    net.setInput(x, "input")
                    got = np.exp(net.forward("probs").astype(np.float64)).ravel()
                    want, raw = self.reference(stem, x)
                    diff = float(np.abs(got - np.maximum(want, classifier_models.EPSILON)).max())
                    self.assertLess(diff, TOLERANCE, "%s on %s: %s against %s" % (stem, face, got, want))
                    verdicts[stem, face] = (got, raw)
                    print("%s on %s: %s, largest difference %.2g" % (stem, face, np.round(got, 4), diff))
        # What the networks say of the two faces, read through the task's
        # classes: a smiling astronaut of about forty; an older woman whom
        # the face network takes for a man.
        self.assertGreater(verdicts["classifier_emotion", "astronaut"][0][0], 0.9)
        self.assertEqual(int(np.argmax(verdicts["classifier_emotion", "astronaut"][1])), 3)  # happy
        self.assertGreater(verdicts["classifier_gender", "astronaut"][0][1], 0.5)  # woman
        for face in FACES:
            groups = verdicts["classifier_age_group", face][0]
            self.assertEqual(int(np.argmax(groups)), classifier_models.AGE_GROUP_ORDER.index("adult"), face)
            self.assertGreater(verdicts["classifier_child", face][0][0], 0.5, face)
        ages = {face: float((verdicts["classifier_age_group", face][1] * np.arange(100)).sum()) for face in FACES}
        self.assertLess(ages["astronaut"], ages["hopper"])


if __name__ == "__main__":
    unittest.main()
