#!/usr/bin/env python3
"""Reference patch correlations for the appearance comparator tests.

Usage: similarity_oracle.py DIR. DIR/args.json gives "side"; DIR/ref.u8 and
DIR/cur.u8 are side x side x 3 BGR patches. Writes DIR/corr.f64 =
[numpy.corrcoef of the two grey patches, the largest value over all shifts
of scipy.signal.correlate2d of the two standardised patches divided by the
pixel count].
"""
import json
import os
import sys

import numpy as np
from scipy import signal


def grey(path, side):
    bgr = np.fromfile(path, dtype=np.uint8).reshape(side, side, 3).astype(np.float64)
    return np.rint(0.114 * bgr[:, :, 0] + 0.587 * bgr[:, :, 1] + 0.299 * bgr[:, :, 2])


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        side = int(json.load(f)["side"])
    a = grey(os.path.join(d, "ref.u8"), side)
    b = grey(os.path.join(d, "cur.u8"), side)
    zero_shift = np.corrcoef(a.ravel(), b.ravel())[0, 1]
    za = (a - a.mean()) / a.std()
    zb = (b - b.mean()) / b.std()
    best = signal.correlate(za, zb, mode="full", method="fft").max() / a.size
    np.array([zero_shift, best], dtype=np.float64).tofile(os.path.join(d, "corr.f64"))


if __name__ == "__main__":
    main()
