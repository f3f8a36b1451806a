#!/usr/bin/env python3
"""Reference results for the reconstruction tests, from numpy and scipy.

Usage: mlp_oracle.py DIR. DIR/args.json names the mode:
  poisson  solves (lam - L) u = lam * guide - div(g) with scipy's orthonormal
           type-II cosine transforms (dctn / idctn), L the five-point
           Laplacian with mirrored borders, g the averaged gradient field
           ((gx1 + gx2 shifted left) / 2, (gy1 + gy2 shifted up) / 2) and div
           its periodic backward-difference divergence;
  roll     numpy.roll of an image by each (rows, cols) shift of a list.
Inputs are raw float32 files in DIR; results are raw float64 files."""
import json
import os
import sys

import numpy as np
from scipy.fft import dctn, idctn


def load(d, name, shape):
    return np.fromfile(os.path.join(d, name), dtype=np.float32).reshape(shape).astype(np.float64)


def save(d, name, arr):
    np.asarray(arr, dtype=np.float64).ravel().tofile(os.path.join(d, name))


def poisson(d, a):
    h, w, lam = a["height"], a["width"], a["lambda"]
    g, gx1, gy1, gx2, gy2 = (load(d, "in%d.f32" % k, (h, w)) for k in range(5))
    gx = (gx1 + np.roll(gx2, -1, axis=1)) / 2
    gy = (gy1 + np.roll(gy2, -1, axis=0)) / 2
    div = gx - np.roll(gx, 1, axis=1) + gy - np.roll(gy, 1, axis=0)
    rhs = lam * g - div
    i = np.arange(h)[:, None]
    j = np.arange(w)[None, :]
    denom = lam + 4 - 2 * np.cos(np.pi * i / h) - 2 * np.cos(np.pi * j / w)
    u = idctn(dctn(rhs, type=2, norm="ortho") / denom, type=2, norm="ortho")
    save(d, "out.f64", u)


def roll(d, a):
    h, w = a["height"], a["width"]
    src = load(d, "src.f32", (h, w))
    save(d, "out.f64", np.stack([np.roll(src, (r, c), axis=(0, 1)) for r, c in a["shifts"]]))


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        a = json.load(f)
    {"poisson": poisson, "roll": roll}[a["mode"]](d, a)


if __name__ == "__main__":
    main()
