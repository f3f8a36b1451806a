#!/usr/bin/python3
"""Detections of the trained detector run by its own runtime: the network
in @tensorflow/tfjs (installed_case.Oracle), decoded with the
network's published box decoding and OpenCV's suppression.

Usage: nanodet_reference.py REQUEST.json... (one runtime answers them
all). REQUEST: {"version": catalogue
version, "photos": [paths], "score": threshold, "iou": overlap limit,
"out": folder}; the versions of tracker_detectors.py too. Each photo is
letterboxed into the version's input with OpenCV (bilinear, centred, grey
127; a version's larger or smaller input then scaled
to the network's in floating point, as its model does), and for photo k the file
OUT/reference_k.f64 receives rows (class, score, x1, y1, x2, y2) on the
photo itself.

With "task" (a camera detector task of nanodet_camera.py) instead of
"version", each photo is letterboxed into the task's input as the camera
detector does it (grey 114), padded to a square and scaled to the network
input in floating point, as the model does it; boxes are suppressed across
classes, as the camera detector does.
"""
import json
import os
import sys
import tempfile

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))

import nanodet  # noqa: E402
import nanodet_camera  # noqa: E402
import tracker_detectors  # noqa: E402
from installed_case import Oracle  # noqa: E402


def letterbox(bgr, size=nanodet.SIZE):
    """Letterboxed into the version's square input; a larger input is then
    scaled to the network's in floating point, as the model does it."""
    h, w = bgr.shape[:2]
    s = min(size / w, size / h)
    nw, nh = int(round(w * s)), int(round(h * s))
    left, top = (size - nw) // 2, (size - nh) // 2
    scaled = cv2.resize(bgr, (nw, nh), interpolation=cv2.INTER_LINEAR)
    canvas = cv2.copyMakeBorder(scaled, top, size - nh - top, left, size - nw - left,
                                cv2.BORDER_CONSTANT, value=(127, 127, 127))
    rgb = canvas[:, :, ::-1].astype(np.float32) / 255.0
    if size != nanodet.SIZE:
        rgb = cv2.resize(rgb, (nanodet.SIZE, nanodet.SIZE), interpolation=cv2.INTER_LINEAR)
    # Network pixels to photograph pixels: x_photo = (x * k - left) / s.
    k = size / float(nanodet.SIZE)
    return np.ascontiguousarray(rgb.transpose(2, 0, 1)[None]), s / k, left / k, top / k


def camera_letterbox(bgr, task):
    """The camera detector's letterbox into the task's input, then the
    model's own padding to a square and scaling to the network input."""
    nh, nw = nanodet_camera.TASKS[task]["size"]
    h, w = bgr.shape[:2]
    r = min(np.float32(nw) / np.float32(w), np.float32(nh) / np.float32(h))
    uw, uh = int(np.floor(np.float32(w) * r + 0.5)), int(np.floor(np.float32(h) * r + 0.5))
    scaled = cv2.resize(bgr, (uw, uh), interpolation=cv2.INTER_LINEAR) if (uw, uh) != (w, h) else bgr
    dw, dh = (nw - uw) / 2.0, (nh - uh) / 2.0
    top, left = int(np.floor(dh - 0.1 + 0.5)), int(np.floor(dw - 0.1 + 0.5))
    side, sl, st = nanodet_camera.square_offset(task)
    canvas = cv2.copyMakeBorder(scaled, top + st, side - uh - top - st, left + sl, side - uw - left - sl,
                                cv2.BORDER_CONSTANT, value=(nanodet_camera.PAD_VALUE,) * 3)
    net_in = cv2.resize(canvas.astype(np.float32) / 255.0, (nanodet.SIZE, nanodet.SIZE),
                        interpolation=cv2.INTER_LINEAR)[:, :, ::-1]
    # Network pixels to photograph pixels: x_photo = (x * k - pad) / r.
    k = side / float(nanodet.SIZE)
    return np.ascontiguousarray(net_in.transpose(2, 0, 1)[None]), float(r) / k, (dw + sl) / k, (dh + st) / k


def answer(req, oracle):
    task = req.get("task")
    if task:
        class_map = [[c] for c in nanodet_camera.TASKS[task]["classes"]]
    elif req["version"] in tracker_detectors.DERIVED:
        class_map = tracker_detectors.DERIVED[req["version"]]["classes"]
    else:
        class_map = nanodet.CATALOGUE[req["version"]]["classes"]
    frames, geometry = [], []
    for path in req["photos"]:
        bgr = cv2.imread(path, cv2.IMREAD_COLOR)
        if bgr is None:
            sys.exit("cannot read " + path)
        if task:
            x, s, left, top = camera_letterbox(bgr, task)
        else:
            derived = req["version"] in tracker_detectors.DERIVED
            x, s, left, top = letterbox(bgr, tracker_detectors.SIDE if derived else nanodet.input_size(req["version"]))
        frames.append({"input_1": x})
        geometry.append((s, left, top))
    heads = oracle.run("nanodet", [ref + ":0" for ref in nanodet.HEAD_REFS], frames)
    for k, (outs, (s, left, top)) in enumerate(zip(heads, geometry)):
        maps = [o[0].transpose(2, 0, 1) for o in outs]  # NHWC in the graph
        rows = nanodet.reference_decode(maps, class_map, req["score"], req["iou"], across_classes=bool(task))
        out = [[c, sc, (x1 - left) / s, (y1 - top) / s, (x2 - left) / s, (y2 - top) / s]
               for c, sc, x1, y1, x2, y2 in rows]
        np.asarray(out, np.float64).reshape(-1, 6).tofile(os.path.join(req["out"], "reference_%d.f64" % k))


def main():
    requests = []
    for name in sys.argv[1:]:
        with open(name) as f:
            requests.append(json.load(f))
    if not requests:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory(prefix="veyra-nanodet-ref.") as tmp:
        with Oracle(tmp) as oracle:
            for req in requests:
                answer(req, oracle)


if __name__ == "__main__":
    main()
