"""The frame's gamma curve and its inverse from the ISP's gamma table, in numpy.

Usage: ae_gamma_oracle.py DIR

Reads DIR/lut.txt (the 256 entries of the static record's gamma table) and
writes DIR/curves.txt: the 256 entries of the 16-bit gamma curve, then the
256 entries of its 16-bit inverse.

A table whose last entry is 256 or more is scaled so that the entry is 255.
The inverse maps every output level o = 0..255 back to an input position:
the (value, index) pairs below 255, after (0, 0) and before (255, 255),
with runs of equal values kept only at their first index, interpolated
linearly at the first value not below o. Each 16-bit curve is its curve
stretched so that its extremes are 0 and 65535, sampled at 256 positions
spread over the same span as its entries, read linearly between them and
rounded half away from zero.
"""
import sys

import numpy as np


def inverse(g, top):
    pairs = [(0.0, 0.0)] + [(float(v), float(i)) for i, v in enumerate(g) if v < top] + [(float(top), float(top))]
    kept = []
    for p in pairs:
        if not kept or p[0] != kept[-1][0]:
            kept.append(p)
    values = np.array([p[0] for p in kept])
    index = np.array([p[1] for p in kept])
    return np.interp(np.arange(top + 1, dtype=np.float64), values, index)


def stretch(curve, n):
    c = np.asarray(curve, dtype=np.float64)
    span = c.max() - c.min()
    norm = (c - c.min()) / span * 65535.0
    length = len(c)
    knots = np.arange(length) / (length - 1) * length
    pos = np.arange(n) / (n - 1) * length
    return np.floor(np.interp(pos, knots, norm) + 0.5).astype(np.int64)


def main():
    folder = sys.argv[1]
    lut = np.loadtxt(folder + "/lut.txt", dtype=np.float64)
    g = lut.astype(np.float32).astype(np.float64)
    if g[255] >= 256:
        g = g * (255.0 / g[255])
    curves = np.concatenate([stretch(g, 256), stretch(inverse(g, 255), 256)])
    np.savetxt(folder + "/curves.txt", curves, fmt="%d")


if __name__ == "__main__":
    main()
