#!/usr/bin/python3
"""Detections of the trained detector run by its own runtime: the network
in @tensorflow/tfjs (pure JavaScript CPU back end), decoded with the
network's published box decoding and OpenCV's suppression.

Usage: nanodet_reference.py REQUEST.json. REQUEST: {"version": catalogue
version, "photos": [paths], "score": threshold, "iou": overlap limit,
"out": folder}. Each photo is letterboxed into the network input with
OpenCV (bilinear, centred, grey 127), and for photo k the file
OUT/reference_k.f64 receives rows (class, score, x1, y1, x2, y2) on the
photo itself.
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
from installed_case import Oracle  # noqa: E402


def letterbox(bgr):
    h, w = bgr.shape[:2]
    s = min(nanodet.SIZE / w, nanodet.SIZE / h)
    nw, nh = int(round(w * s)), int(round(h * s))
    left, top = (nanodet.SIZE - nw) // 2, (nanodet.SIZE - nh) // 2
    scaled = cv2.resize(bgr, (nw, nh), interpolation=cv2.INTER_LINEAR)
    canvas = cv2.copyMakeBorder(scaled, top, nanodet.SIZE - nh - top, left, nanodet.SIZE - nw - left,
                                cv2.BORDER_CONSTANT, value=(127, 127, 127))
    rgb = canvas[:, :, ::-1].astype(np.float32) / 255.0
    return np.ascontiguousarray(rgb.transpose(2, 0, 1)[None]), s, left, top


def main():
    with open(sys.argv[1]) as f:
        req = json.load(f)
    class_map = nanodet.CATALOGUE[req["version"]]["classes"]
    frames, geometry = [], []
    for path in req["photos"]:
        bgr = cv2.imread(path, cv2.IMREAD_COLOR)
        if bgr is None:
            sys.exit("cannot read " + path)
        x, s, left, top = letterbox(bgr)
        frames.append({"input_1": x})
        geometry.append((s, left, top))
    with tempfile.TemporaryDirectory(prefix="veyra-nanodet-ref.") as tmp:
        oracle = Oracle(tmp)
        heads = oracle.run("nanodet", [ref + ":0" for ref in nanodet.HEAD_REFS], frames)
    for k, (outs, (s, left, top)) in enumerate(zip(heads, geometry)):
        maps = [o[0].transpose(2, 0, 1) for o in outs]  # NHWC in the graph
        rows = nanodet.reference_decode(maps, class_map, req["score"], req["iou"])
        out = [[c, sc, (x1 - left) / s, (y1 - top) / s, (x2 - left) / s, (y2 - top) / s]
               for c, sc, x1, y1, x2, y2 in rows]
        np.asarray(out, np.float64).reshape(-1, 6).tofile(os.path.join(req["out"], "reference_%d.f64" % k))


if __name__ == "__main__":
    main()
