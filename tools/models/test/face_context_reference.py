#!/usr/bin/python3
"""Faces the "blazeface" network finds when its own runtime runs it on the
input of the face-detection context's face model (face_context.py).

Usage: face_context_reference.py OUT SCORE IOU PHOTO...

Each photo is letterboxed into the model's 192 x 352 input with OpenCV
(bilinear, centred, grey 127), padded to a square with the grey the model
pads with and scaled to the network's 256 x 256 in floating point, as the
model does it; the network runs in @tensorflow/tfjs (installed_case.Oracle)
and its anchors are decoded here, kept above SCORE and suppressed with
OpenCV at IOU. For photo k the file OUT/reference_k.f64 receives rows
(score, x, y, w, h) on the photo itself, highest score first.
"""
import os
import sys
import tempfile

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))

import blazeface  # noqa: E402
import face_context as fc  # noqa: E402
from installed_case import Oracle  # noqa: E402


def letterbox(bgr):
    """The photo letterboxed into the model's input (8-bit BGR), its scale
    and the left and top padding."""
    h, w = bgr.shape[:2]
    s = min(fc.WIDTH / w, fc.HEIGHT / h)
    nw, nh = int(s * w), int(s * h)
    top, left = (fc.HEIGHT - nh) // 2, (fc.WIDTH - nw) // 2
    scaled = cv2.resize(bgr, (nw, nh), interpolation=cv2.INTER_LINEAR)
    canvas = cv2.copyMakeBorder(scaled, top, fc.HEIGHT - nh - top, left, fc.WIDTH - nw - left,
                                cv2.BORDER_CONSTANT, value=(127, 127, 127))
    return canvas, s, left, top


def network_input(canvas):
    """The letterboxed input as the network's 1 x 256 x 256 x 3 samples."""
    square = cv2.copyMakeBorder(canvas.astype(np.float32), fc.TOP, fc.SQUARE - fc.HEIGHT - fc.TOP, fc.LEFT,
                                fc.SQUARE - fc.WIDTH - fc.LEFT, cv2.BORDER_CONSTANT, value=(127.5,) * 3)
    net_in = cv2.resize(square, (fc.NET, fc.NET), interpolation=cv2.INTER_LINEAR)[:, :, ::-1] / 127.5 - 1.0
    return np.ascontiguousarray(net_in[None])


def network_faces(outputs):
    """The network's four outputs decoded: scores and boxes (x, y, w, h) of
    its 896 anchors in pixels of the model's input."""
    reg16, cls16, reg32, cls32 = outputs
    centres = blazeface.anchor_centres().astype(np.float64)
    reg = np.concatenate([reg16[0], reg32[0]], 0).astype(np.float64)
    logit = np.concatenate([cls16[0], cls32[0]], 0)[:, 0].astype(np.float64)
    with np.errstate(over="ignore"):
        score = 1.0 / (1.0 + np.exp(-logit))
    g = fc.GAIN
    cx, cy = (reg[:, 0] + centres[:, 0]) * g - fc.LEFT, (reg[:, 1] + centres[:, 1]) * g - fc.TOP
    w, h = reg[:, 2] * g, reg[:, 3] * g
    return score, np.stack([cx - w / 2, cy - h / 2, w, h], 1)


NETWORK_OUTPUTS = ["Identity_2:0", "Identity:0", "Identity_3:0", "Identity_1:0"]


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    out, score_thr, iou_thr, photos = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4:]
    frames, geometry = [], []
    for path in photos:
        bgr = cv2.imread(path, cv2.IMREAD_COLOR)
        if bgr is None:
            sys.exit("cannot read " + path)
        canvas, s, left, top = letterbox(bgr)
        frames.append({"input": network_input(canvas)})
        geometry.append((s, left, top))
    with tempfile.TemporaryDirectory(prefix="veyra-face-ctx-ref.") as tmp:
        with Oracle(tmp) as oracle:
            results = oracle.run("blazeface", NETWORK_OUTPUTS, frames)
    for k, (outputs, (s, left, top)) in enumerate(zip(results, geometry)):
        score, boxes = network_faces(outputs)
        boxes = np.stack([(boxes[:, 0] - left) / s, (boxes[:, 1] - top) / s, boxes[:, 2] / s, boxes[:, 3] / s], 1)
        keep = np.where(score > score_thr)[0]
        idx = cv2.dnn.NMSBoxes(boxes[keep].tolist(), score[keep].tolist(), score_thr, iou_thr)
        chosen = sorted((keep[i] for i in np.array(idx, int).ravel()), key=lambda i: -score[i])
        rows = [[score[i]] + boxes[i].tolist() for i in chosen]
        np.asarray(rows, np.float64).reshape(-1, 5).tofile(os.path.join(out, "reference_%d.f64" % k))


if __name__ == "__main__":
    main()
