#!/usr/bin/env python3
"""Reference results for the flow tests, from numpy.

Usage: fds_flow_oracle.py DIR. DIR/args.json names the mode and its
parameters; inputs are raw files in DIR, results are written there as raw
float64 files.

Modes:
  tmf         per-cell temporal median of quantised values: at each call a
              cell of a work row keeps its last `window` in-range values and
              takes the lower median of their bins; outside the work rows a
              history of at least window // 2 values loses its oldest value,
              a shorter one is forgotten.
  blockmask   per-patch share of non-zero mask pixels against a fraction.
  tensor      per-patch sums of the Sobel gradient products over
              patch x patch windows placed every stride pixels.
"""
import json
import os
import sys
from collections import deque

import cv2
import numpy as np


def load(d, name, dtype, shape):
    return np.fromfile(os.path.join(d, name), dtype=dtype).reshape(shape)


def save(d, name, arr):
    np.asarray(arr, dtype=np.float64).ravel().tofile(os.path.join(d, name))


def tmf(d, a):
    t, h, w = a["calls"], a["height"], a["width"]
    vals = load(d, "values.f32", np.float32, (t, h, w))
    rows = load(d, "rows.u8", np.uint8, (t, h))
    anchor, scale, bins, window = (np.float32(a["anchor"]), np.float32(a["scale"]), a["bins"], a["window"])
    hist = [[deque() for _ in range(w)] for _ in range(h)]
    out = vals.astype(np.float64).copy()

    def bin_of(v):
        q = np.float32(np.float32(v) - anchor) * scale
        if not np.isfinite(q) or q <= -1 or q >= bins:
            return None
        return int(np.trunc(q))

    for k in range(t):
        for y in range(h):
            for x in range(w):
                hq = hist[y][x]
                if not rows[k, y]:
                    if len(hq) and len(hq) >= window // 2:
                        hq.popleft()
                    else:
                        hq.clear()
                    continue
                b = bin_of(vals[k, y, x])
                if b is None:
                    continue
                if len(hq) >= window:
                    hq.popleft()
                hq.append(b)
                s = np.sort(np.array(hq))
                m = s[(len(s) + 1) // 2 - 1]
                out[k, y, x] = np.float32(np.float32(m) / scale + anchor)
    save(d, "out.f64", out)


def blockmask(d, a):
    h, w, ps, st, frac = a["height"], a["width"], a["patch"], a["stride"], a["fraction"]
    m = load(d, "mask.u8", np.uint8, (h, w))
    ws, hs = (w - ps) // st + 1, (h - ps) // st + 1
    out = np.full((hs, ws), 255.0)
    for i in range(hs):
        for j in range(ws):
            c = np.count_nonzero(m[i * st:i * st + ps, j * st:j * st + ps])
            if frac > c / float(ps * ps):
                out[i, j] = 0
    save(d, "out.f64", out)


def tensor(d, a):
    h, w, ps, st = a["height"], a["width"], a["patch"], a["stride"]
    img = load(d, "image.u8", np.uint8, (h, w))
    gx, gy = cv2.spatialGradient(img, ksize=3, borderType=cv2.BORDER_REFLECT_101)
    gx = gx.astype(np.float64)
    gy = gy.astype(np.float64)
    ws, hs = (w - ps) // st + 1, (h - ps) // st + 1
    res = np.zeros((5, hs, ws))
    for k, f in enumerate([gx * gx, gy * gy, gx * gy, gx, gy]):
        c = np.cumsum(np.cumsum(np.pad(f, ((1, 0), (1, 0))), 0), 1)
        for i in range(hs):
            y0, y1 = i * st, i * st + ps
            x0 = np.arange(ws) * st
            x1 = x0 + ps
            res[k, i] = c[y1, x1] - c[y0, x1] - c[y1, x0] + c[y0, x0]
    save(d, "out.f64", res)


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        a = json.load(f)
    {"tmf": tmf, "blockmask": blockmask, "tensor": tensor}[a["mode"]](d, a)


if __name__ == "__main__":
    main()
