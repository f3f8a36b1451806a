#!/usr/bin/python3
"""Detections of the trained detector "nanodet" run by its own runtime, for
the Yolov3 person, car and dog model: each photograph is letterboxed into
the 416 x 416 input as the Yolov3 detector does it (nearest-neighbour
scaling by the largest fitting factor, grey 127 around it), the network
runs in @tensorflow/tfjs (pure JavaScript CPU back end), and its head maps
are decoded with the network's published box decoding for person, car and
dog, suppressed across classes with OpenCV.

Usage: yolov3_reference.py REQUEST.json. REQUEST: {"photos": [paths],
"score": threshold, "iou": overlap limit, "out": folder}. For photo k the
file OUT/reference_k.f64 receives rows (class, score, x1, y1, x2, y2, held)
on the photograph itself; held is 1 when the box's centre lies outside the
cell that found it, where a Yolov3 map holds it at the cell's edge."""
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

CLASS_MAP = [[nanodet.COCO_PERSON], [nanodet.COCO_CAR], [nanodet.COCO_DOG]]


def letterbox(bgr):
    h, w = bgr.shape[:2]
    size = nanodet.SIZE
    s = float(min(np.float32(size) / np.float32(w), np.float32(size) / np.float32(h)))
    scaled = bgr.copy() if s == 1.0 else cv2.resize(bgr, None, fx=s, fy=s, interpolation=cv2.INTER_NEAREST)
    pad_x = (size - scaled.shape[1]) * 0.5
    pad_y = (size - scaled.shape[0]) * 0.5
    canvas = cv2.copyMakeBorder(scaled, int(pad_y), int(pad_y + 0.5), int(pad_x), int(pad_x + 0.5),
                                cv2.BORDER_CONSTANT, value=(127, 127, 127))
    rgb = canvas[:, :, ::-1].astype(np.float32) / 255.0
    return np.ascontiguousarray(rgb.transpose(2, 0, 1)[None]), s, float(int(pad_x)), float(int(pad_y))


def decode(heads, score_threshold, iou_threshold):
    """The network's published decoding (as nanodet.reference_decode), each
    row also telling whether its centre left its cell; suppressed across
    classes, highest score first."""
    rows = []
    for head, s in zip(heads, nanodet.STRIDES):
        c, h, w = head.shape
        flat = head.reshape(c, h * w).astype(np.float64)
        prob = 1.0 / (1.0 + np.exp(-flat[:nanodet.CLASSES]))
        prob = np.stack([prob[ids].max(0) for ids in CLASS_MAP])
        bins = flat[nanodet.CLASSES:].reshape(4, nanodet.BINS, h * w)
        e = np.exp(bins - bins.max(1, keepdims=True))
        dist = (e / e.sum(1, keepdims=True) * np.arange(nanodet.BINS)[None, :, None]).sum(1) * s
        ys, xs = np.divmod(np.arange(h * w), w)
        cx, cy = (xs + 0.5) * s, (ys + 0.5) * s
        label, score = prob.argmax(0), prob.max(0)
        for i in np.where(score > score_threshold)[0]:
            held = abs(dist[2, i] - dist[0, i]) / 2 >= s / 2 or abs(dist[3, i] - dist[1, i]) / 2 >= s / 2
            rows.append((int(label[i]), float(score[i]), cx[i] - dist[0, i], cy[i] - dist[1, i], cx[i] + dist[2, i],
                         cy[i] + dist[3, i], 1.0 if held else 0.0))
    if not rows:
        return []
    idx = cv2.dnn.NMSBoxes([[r[2], r[3], r[4] - r[2], r[5] - r[3]] for r in rows], [r[1] for r in rows],
                           score_threshold, iou_threshold)
    kept = [rows[i] for i in np.array(idx).ravel()]
    kept.sort(key=lambda r: -r[1])
    return kept


def main():
    with open(sys.argv[1]) as f:
        req = json.load(f)
    frames, geometry = [], []
    for path in req["photos"]:
        bgr = cv2.imread(path, cv2.IMREAD_COLOR)
        if bgr is None:
            sys.exit("cannot read " + path)
        x, s, left, top = letterbox(bgr)
        frames.append({"input_1": x})
        geometry.append((s, left, top))
    with tempfile.TemporaryDirectory(prefix="veyra-yolov3-ref.") as tmp:
        heads = Oracle(tmp).run("nanodet", [ref + ":0" for ref in nanodet.HEAD_REFS], frames)
    for k, (outs, (s, left, top)) in enumerate(zip(heads, geometry)):
        maps = [o[0].transpose(2, 0, 1) for o in outs]  # NHWC in the graph
        out = [[c, sc, (x1 - left) / s, (y1 - top) / s, (x2 - left) / s, (y2 - top) / s, held]
               for c, sc, x1, y1, x2, y2, held in decode(maps, req["score"], req["iou"])]
        np.asarray(out, np.float64).reshape(-1, 7).tofile(os.path.join(req["out"], "reference_%d.f64" % k))


if __name__ == "__main__":
    main()
