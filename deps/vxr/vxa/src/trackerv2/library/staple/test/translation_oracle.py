#!/usr/bin/env python3
"""The translation filter of a correlation-filter tracker, in numpy.

Usage: translation_oracle.py DIR. DIR/args.json holds "channels", "rows",
"cols", "lambda", "rate" and "per_channel"; DIR/maps.f64 the windowed
feature maps of four patches (patch, channel, row, column) and
DIR/label.f64 the Gaussian label (rows x cols). Written back as raw
float64 in out.f64: two full circular responses (rows x cols each), both
on patch 3:

  1. a filter learnt on patch 0, then updated with patch 1 at the rate;
  2. a filter learnt afresh on patch 2 alone.

Learning: numerator conj(G) X / n, denominator |X|^2 / n for n cells.
Filter: numerator over lambda plus the denominators summed over the
channels, or over lambda plus its own channel's denominator. Response:
the real part of the inverse DFT of the sum over channels of conj(H) X.
"""
import json
import os
import sys

import numpy as np


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        a = json.load(f)
    c, rows, cols = a["channels"], a["rows"], a["cols"]
    maps = np.fromfile(os.path.join(d, "maps.f64")).reshape(4, c, rows, cols)
    label = np.fromfile(os.path.join(d, "label.f64")).reshape(rows, cols)
    g = np.fft.fft2(label)
    x = np.fft.fft2(maps, axes=(-2, -1))
    n = rows * cols
    num = np.conj(g) * x / n
    den = np.abs(x) ** 2 / n

    def response(nu, de, xs):
        if a["per_channel"]:
            h = nu / (a["lambda"] + de)
        else:
            h = nu / (a["lambda"] + de.sum(axis=0))
        return np.real(np.fft.ifft2((np.conj(h) * xs).sum(axis=0)))

    rate = a["rate"]
    learnt_num = (1 - rate) * num[0] + rate * num[1]
    learnt_den = (1 - rate) * den[0] + rate * den[1]
    out = [response(learnt_num, learnt_den, x[3]), response(num[2], den[2], x[3])]
    np.asarray(out, np.float64).tofile(os.path.join(d, "out.f64"))


if __name__ == "__main__":
    main()
