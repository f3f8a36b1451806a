#!/usr/bin/python3
"""Person boxes of a YOLOX-layout person network run by OpenCV's own DNN
runtime, for the person handler's tests.

Usage: person_reference.py REQUEST.json. REQUEST: {"model": ONNX file,
"size": square input side, "photos": [paths], "score": threshold, "iou":
overlap limit, "out": folder}. Each photo is letterboxed into the input
(bilinear, centred, grey 127, RGB / 255); the network's maps (cls_L, obj_L,
det_L for strides 8, 16 and 32) are decoded as the YOLOX paper does
(centre = (offset + cell) * stride, size = exp(t) * stride, score =
sigmoid(class) * sigmoid(objectness)), suppressed with cv2.dnn.NMSBoxes, and
for photo k the file OUT/reference_k.f64 receives rows (score, x1, y1, x2,
y2) in photo pixels, highest score first.
"""
import json
import os
import sys

import cv2
import numpy as np

STRIDES = (8, 16, 32)


def letterbox(bgr, size):
    h, w = bgr.shape[:2]
    s = min(size / w, size / h)
    nw, nh = int(round(w * s)), int(round(h * s))
    left, top = (size - nw) // 2, (size - nh) // 2
    scaled = cv2.resize(bgr, (nw, nh), interpolation=cv2.INTER_LINEAR)
    canvas = cv2.copyMakeBorder(scaled, top, size - nh - top, left, size - nw - left, cv2.BORDER_CONSTANT,
                                value=(127, 127, 127))
    rgb = canvas[:, :, ::-1].astype(np.float32) / 255.0
    return np.ascontiguousarray(rgb.transpose(2, 0, 1)[None]), s, left, top


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x.astype(np.float64)))


def main():
    with open(sys.argv[1]) as f:
        req = json.load(f)
    net = cv2.dnn.readNetFromONNX(req["model"])
    names = ["%s_%d" % (role, level) for level in range(3) for role in ("cls", "obj", "det")]
    for k, path in enumerate(req["photos"]):
        bgr = cv2.imread(path, cv2.IMREAD_COLOR)
        if bgr is None:
            sys.exit("cannot read " + path)
        x, s, left, top = letterbox(bgr, req["size"])
        net.setInput(x, "img")
        outs = dict(zip(names, net.forward(names)))
        boxes, scores = [], []
        for level, stride in enumerate(STRIDES):
            cls, obj, det = (outs["%s_%d" % (r, level)][0] for r in ("cls", "obj", "det"))
            score = sigmoid(cls[0]) * sigmoid(obj[0])
            ys, xs = np.mgrid[0:score.shape[0], 0:score.shape[1]]
            cx = (det[0] + xs) * stride
            cy = (det[1] + ys) * stride
            bw = np.exp(det[2].astype(np.float64)) * stride
            bh = np.exp(det[3].astype(np.float64)) * stride
            for i in zip(*np.where(score > req["score"])):
                boxes.append([cx[i] - bw[i] / 2, cy[i] - bh[i] / 2, bw[i], bh[i]])
                scores.append(float(score[i]))
        rows = []
        if boxes:
            keep = np.array(cv2.dnn.NMSBoxes(boxes, scores, req["score"], req["iou"])).ravel()
            for i in keep:
                bx, by, bw, bh = boxes[i]
                rows.append([scores[i], (bx - left) / s, (by - top) / s, (bx + bw - left) / s, (by + bh - top) / s])
        rows.sort(key=lambda r: -r[0])
        np.asarray(rows, np.float64).reshape(-1, 5).tofile(os.path.join(req["out"], "reference_%d.f64" % k))


if __name__ == "__main__":
    main()
