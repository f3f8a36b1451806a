#!/usr/bin/env python3
"""The scale filter of a correlation-filter tracker, in numpy.

Usage: scale_oracle.py DIR. DIR/args.json holds "rows" (feature length D),
"scales" (n), "lambda", "rate", "sigma_factor" and "images"; DIR/features.f64
the windowed scale features of that many images (image, row, scale), real.
Images 0 and 1 train, the others are searched. Written back as raw int32 in
out.i32: for every searched image, the scale index of the response's first
maximum, for

  1. a filter learnt on image 0, then updated with image 1 at the rate;
  2. a filter learnt on image 0 alone.

Label: a Gaussian over the scales, its peak at ceil(n / 2) - 1, deviation
sigma_factor * sqrt(n). Learning: numerator G conj(X), denominator the sum
over rows of |X|^2, X the DFT of each row. Response: the real part of the
inverse DFT of the sum over rows of numerator * X / (denominator + lambda).
"""
import json
import math
import os
import sys

import numpy as np


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        a = json.load(f)
    rows, n, images = a["rows"], a["scales"], a["images"]
    feats = np.fromfile(os.path.join(d, "features.f64"), np.float64).reshape(images, rows, n)
    sigma = a["sigma_factor"] * math.sqrt(n)
    ss = np.arange(1, n + 1) - math.ceil(0.5 * n)
    G = np.fft.fft(np.exp(-0.5 * ss * ss / (sigma * sigma)))
    X = np.fft.fft(feats, axis=2)
    num = [G[None, :] * np.conj(x) for x in X]
    den = [np.sum(np.abs(x) ** 2, axis=0) for x in X]
    r = a["rate"]
    filters = [((1 - r) * num[0] + r * num[1], (1 - r) * den[0] + r * den[1]), (num[0], den[0])]
    out = []
    for nn, dd in filters:
        for k in range(2, images):
            R = np.sum(nn * X[k] / (dd + a["lambda"])[None, :], axis=0)
            out.append(int(np.argmax(np.real(np.fft.ifft(R)))))
    np.array(out, np.int32).tofile(os.path.join(d, "out.i32"))


if __name__ == "__main__":
    main()
