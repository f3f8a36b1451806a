"""Times the installed matting models in OpenCV's DNN module.

    taskset -c 0,1 /usr/bin/python3 tools/models/time_models.py [--threads 1 2] [--runs 40]

Prints the median and the fastest run per model and thread count, in
milliseconds per frame (states fed back as the segmentors do).
"""

import argparse
import os
import sys
import time

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import install_models  # noqa: E402
import matting  # noqa: E402


def time_model(path, version, runs):
    net = cv2.dnn.readNetFromONNX(path)
    net.setPreferableBackend(cv2.dnn.DNN_BACKEND_OPENCV)
    inputs, outputs = matting.contract_io(version)
    names = [n for n, _ in outputs]
    rng = np.random.default_rng(0)
    states = [np.zeros(s, np.float32) for _, s in inputs[1:]]
    times = []
    for i in range(runs + 3):
        net.setInput(rng.random(inputs[0][1], dtype=np.float32), "src")
        for k in range(4):
            net.setInput(states[k], "r%di" % (k + 1))
        t = time.perf_counter()
        outs = net.forward(names)
        if i >= 3:
            times.append((time.perf_counter() - t) * 1000.0)
        states = [np.ascontiguousarray(o) for o in outs[1:]]
    times.sort()
    return times[len(times) // 2], times[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--threads", type=int, nargs="+", default=[1, 2])
    ap.add_argument("--runs", type=int, default=40)
    ap.add_argument("versions", nargs="*")
    args = ap.parse_args()
    folder = install_models.models_dir()
    seen = {}
    for version in args.versions or sorted(matting.CATALOGUE):
        path = os.path.join(folder, version + ".mlmodelc", "model.onnx")
        key = os.stat(path).st_ino
        if key in seen:
            print("%s: same model as %s" % (version, seen[key]))
            continue
        seen[key] = version
        h, w, _ = matting.CATALOGUE[version]
        net, ratio = matting.choice(version)
        label = net if ratio is None else "%s ratio %g" % (net, ratio)
        for n in args.threads:
            cv2.setNumThreads(n)
            med, best = time_model(path, version, args.runs)
            print("%s (%s, %d x %d) %d thread(s): median %.1f ms, fastest %.1f ms" % (version, label, w, h, n, med, best))


if __name__ == "__main__":
    main()
