#!/usr/bin/env python3
"""Cell histograms of given gradient magnitudes and orientations, in numpy.

Usage: hog_hist_oracle.py DIR. DIR/args.json holds "rows", "cols", "cell",
"orients", "soft_bin" and "full"; DIR/mag.f32 and DIR/ori.f32 hold the
row-major planes. Writes DIR/hist.f64: orientation-major planes of
cells_y x cells_x cells.

Covers the forms without spatial interpolation (an even soft_bin, or one
pixel per cell): the nearest orientation or the two neighbouring ones with
linear weights, and for an odd soft_bin the 8/7 gain of every border cell
per border.
"""
import json
import os
import sys

import numpy as np

f32 = np.float32


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        a = json.load(f)
    rows, cols, s, n, soft, full = a["rows"], a["cols"], a["cell"], a["orients"], a["soft_bin"], a["full"]
    assert soft % 2 == 0 or s == 1
    mag = np.fromfile(os.path.join(d, "mag.f32"), f32).reshape(rows, cols)
    ori = np.fromfile(os.path.join(d, "ori.f32"), f32).reshape(rows, cols)
    cy, cx = rows // s, cols // s
    mag, ori = mag[: cy * s, : cx * s], ori[: cy * s, : cx * s]
    mult = f32(n / (2 * np.pi if full else np.pi))
    o = (ori * mult).astype(f32)
    m = (mag * (f32(1) / f32(s) / f32(s))).astype(np.float64)
    if soft >= 0:
        o0 = np.trunc(o).astype(np.int64)
        w1 = (o - o0.astype(f32)).astype(np.float64)
        b0 = np.where(o0 >= n, 0, o0)
        b1 = np.where(b0 + 1 >= n, 0, b0 + 1)
        parts = [(b0, m * (1 - w1)), (b1, m * w1)]
    else:
        b0 = np.trunc(o + f32(0.5)).astype(np.int64)
        b0 = np.where(b0 >= n, 0, b0)
        parts = [(b0, m)]
    hist = np.zeros((n, cy, cx))
    yy, xx = np.meshgrid(np.arange(cy * s) // s, np.arange(cx * s) // s, indexing="ij")
    for b, v in parts:
        np.add.at(hist, (b, yy, xx), v)
    if soft % 2 != 0:
        g = 8.0 / 7.0
        hist[:, 0, :] *= g
        hist[:, cy - 1, :] *= g
        hist[:, :, 0] *= g
        hist[:, :, cx - 1] *= g
    hist.tofile(os.path.join(d, "hist.f64"))


if __name__ == "__main__":
    main()
