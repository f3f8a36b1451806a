#!/usr/bin/env python3
"""Reference results for the tracking building blocks, from scipy.

Usage: tracking_oracle.py DIR. DIR/args.json names the mode and its
parameters; inputs are raw float64 (or uint8) files in DIR, results are
written there as raw float64 files.

Modes:
  lsa          cost.f64 (one or more rows x cols matrices, row-major;
               inf = forbidden pair): total.f64 = [optimal total, pairs]
               per matrix, of
               scipy.optimize.linear_sum_assignment. With "limit" L, a
               row or a column may also stay unpaired at L / 2 each: the
               total then counts those too, and pairs only the real ones.
  bilinear     src.u8 (rows x cols x channels), coordinates xs.f64, ys.f64
               of every output sample: out.f64 = bilinear samples with the
               image's edge pixels replicated (scipy.ndimage.map_coordinates,
               order 1, mode 'nearest'), per channel.
  correlate2d  a.f64, b.f64 (rows x cols each): out.f64 =
               scipy.signal.correlate2d(a, b, mode='full').
"""
import json
import os
import sys

import numpy as np


def load(d, name, dtype=np.float64):
    return np.fromfile(os.path.join(d, name), dtype=dtype)


def save(d, name, arr):
    np.asarray(arr, dtype=np.float64).ravel().tofile(os.path.join(d, name))


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        args = json.load(f)
    mode = args["mode"]
    if mode == "lsa":
        from scipy.optimize import linear_sum_assignment
        rows, cols = args["rows"], args["cols"]
        costs = load(d, "cost.f64").reshape(-1, rows, cols)
        out = []
        for cost in costs:
            if "limit" in args:
                half = args["limit"] / 2.0
                big = np.zeros((rows + cols, rows + cols))
                big[:rows, :] = half
                big[:, :cols] = half
                big[:rows, :cols] = cost
                big[rows:, cols:] = 0.0
                r, c = linear_sum_assignment(big)
                out += [big[r, c].sum(), np.sum((r < rows) & (c < cols))]
            else:
                r, c = linear_sum_assignment(cost)
                out += [cost[r, c].sum(), len(r)]
        save(d, "total.f64", out)
    elif mode == "bilinear":
        from scipy.ndimage import map_coordinates
        rows, cols, ch = args["rows"], args["cols"], args["channels"]
        src = load(d, "src.u8", np.uint8).reshape(rows, cols, ch).astype(np.float64)
        xs, ys = load(d, "xs.f64"), load(d, "ys.f64")
        gy, gx = np.meshgrid(ys, xs, indexing="ij")
        out = np.stack([map_coordinates(src[:, :, k], [gy, gx], order=1, mode="nearest") for k in range(ch)],
                       axis=-1)
        save(d, "out.f64", out)
    elif mode == "correlate2d":
        from scipy.signal import correlate2d
        h, w = args["rows"], args["cols"]
        a = load(d, "a.f64").reshape(h, w)
        b = load(d, "b.f64").reshape(h, w)
        save(d, "out.f64", correlate2d(a, b, mode="full"))
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
