#!/usr/bin/env python3
"""OpenCV's DIS flow on the frames of bench_fds_flow, for side-by-side timing.

  fds_flow_peer.py PRESET [RUNS]

Makes the same 1920x1080 pair as the benchmark (astronaut, moved by a smooth
field), runs cv2.DISOpticalFlow at PRESET RUNS times on two threads and
prints the mean end-point error against the field that moved the frame
(inverted) at every 8th pixel, 40 pixels in from the border.
"""
import sys

import cv2
import numpy as np

PHOTO = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"


def frames():
    photo = cv2.imread(PHOTO, cv2.IMREAD_GRAYSCALE)
    i0 = cv2.resize(photo, (1920, 1080), interpolation=cv2.INTER_CUBIC)
    y, x = np.mgrid[0:1080, 0:1920].astype(np.float32)
    mx = x + 6.0 * np.sin(y / 150.0) + 3.0
    my = y + 4.0 * np.cos(x / 200.0) - 2.0
    i1 = cv2.remap(i0, mx.astype(np.float32), my.astype(np.float32), cv2.INTER_LINEAR,
                   borderMode=cv2.BORDER_REFLECT_101)
    # I1(p) = I0(m(p)): what I0 shows at q lies in I1 at the p with
    # m(p) = q, found by fixed-point iteration; the flow is p - q. Every
    # 8th pixel of both axes, as the benchmark checks.
    y, x = np.mgrid[0:1080:8, 0:1920:8].astype(np.float64)
    px, py = x.copy(), y.copy()
    for _ in range(30):
        px = x - (6.0 * np.sin(py / 150.0) + 3.0)
        py = y - (4.0 * np.cos(px / 200.0) - 2.0)
    return i0, i1, px - x, py - y


def main():
    preset = int(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    cv2.setNumThreads(2)
    i0, i1, dx, dy = frames()
    dis = cv2.DISOpticalFlow_create(preset)
    flow = None
    for _ in range(runs):
        flow = dis.calc(i0, i1, None)
    inner = np.s_[5:-5, 5:-5]
    sub = flow[::8, ::8]
    epe = np.hypot(sub[..., 0] - dx, sub[..., 1] - dy)[inner].mean()
    print(f"preset {preset} runs {runs} epe {epe:.4f}")


if __name__ == "__main__":
    main()
