#!/usr/bin/python3
"""Person detection per 1080p frame done the plain way: the installed person
detector (version e0547af4) in cv2.dnn, letterboxed with cv2 and decoded
with numpy (YOLOX maps, sigmoid scores, OpenCV's suppression), on the frame
bench_person_detector times (the astronaut portrait in a grey 1080p frame).

Usage: taskset -c 2,3 bench/person_detector_bench.py [MODELS_DIR] [RUNS]
Prints the median and fastest milliseconds per frame for 1 and 2 threads.
"""
import os
import sys
import time

import cv2
import numpy as np

SIZE, STRIDES = 416, (8, 16, 32)
VERSION = "e0547af4"
models = sys.argv[1] if len(sys.argv) > 1 else os.environ.get(
    "VEYRA_MODELS_DIR", os.path.expanduser("~/.local/share/veyra/models"))
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 40


def frame():
    out = np.full((1080, 1920, 3), 110, np.uint8)
    photo = cv2.imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv2.IMREAD_COLOR)
    out[:, 420:1500] = cv2.resize(photo, (1080, 1080))
    return out


def detect(net, img):
    h, w = img.shape[:2]
    s = min(SIZE / w, SIZE / h)
    nw, nh = int(round(w * s)), int(round(h * s))
    left, top = (SIZE - nw) // 2, (SIZE - nh) // 2
    canvas = cv2.copyMakeBorder(cv2.resize(img, (nw, nh)), top, SIZE - nh - top, left, SIZE - nw - left,
                                cv2.BORDER_CONSTANT, value=(127, 127, 127))
    net.setInput(cv2.dnn.blobFromImage(canvas, 1.0 / 255, swapRB=True), "img")
    outs = net.forward(["cls_%d" % k for k in range(3)] + ["det_%d" % k for k in range(3)] +
                       ["obj_%d" % k for k in range(3)])
    boxes, scores = [], []
    for k, st in enumerate(STRIDES):
        cls, box, obj = outs[k][0, 0], outs[3 + k][0], outs[6 + k][0, 0]
        score = 1 / (1 + np.exp(-cls)) / (1 + np.exp(-obj))
        ys, xs = np.nonzero(score > 0.3)
        cx = (box[0, ys, xs] + xs) * st
        cy = (box[1, ys, xs] + ys) * st
        bw, bh = np.exp(box[2, ys, xs]) * st, np.exp(box[3, ys, xs]) * st
        for i in range(len(xs)):
            boxes.append([(cx[i] - bw[i] / 2 - left) / s, (cy[i] - bh[i] / 2 - top) / s, bw[i] / s, bh[i] / s])
            scores.append(float(score[ys[i], xs[i]]))
    keep = cv2.dnn.NMSBoxes(boxes, scores, 0.3, 0.5) if boxes else []
    return [boxes[i] for i in np.array(keep).ravel()]


def main():
    img = frame()
    for threads in (1, 2):
        cv2.setNumThreads(threads)
        net = cv2.dnn.readNetFromONNX(os.path.join(models, VERSION + ".mlmodelc", "model.onnx"))
        net.setPreferableBackend(cv2.dnn.DNN_BACKEND_OPENCV)
        for _ in range(3):
            found = detect(net, img)
        times = []
        for _ in range(runs):
            t = time.perf_counter()
            found = detect(net, img)
            times.append((time.perf_counter() - t) * 1000.0)
        times.sort()
        print("cv2.dnn + numpy  threads %d  median %.1f ms  fastest %.1f ms  people %d" %
              (threads, times[len(times) // 2], times[0], len(found)))


if __name__ == "__main__":
    main()
