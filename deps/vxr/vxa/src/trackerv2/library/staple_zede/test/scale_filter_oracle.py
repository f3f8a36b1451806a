#!/usr/bin/env python3
"""The scale filter, in numpy.

Usage: scale_filter_oracle.py DIR. DIR/args.json holds "n" (scales), "len"
(the feature length), "rate", "lambda" and "sigma" (the label width
factor); DIR/p0.f32, p1.f32, p2.f32 hold the features of n samples each,
before the scale window, one sample after another. The filter is trained
on p0, evaluated on p1, blended with p1 and evaluated on p2. Writes
DIR/resp.f64: the real parts of both responses (2 x n), scaled by 1 / n.
"""
import json
import math
import os
import sys

import numpy as np

f32 = np.float32


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        a = json.load(f)
    n, length, rate, lam, sf = a["n"], a["len"], a["rate"], a["lambda"], a["sigma"]
    # Hann window of n values: odd n the symmetric one, even n the one of
    # n + 1 values without its first.
    w = (np.hanning(n) if n % 2 else np.hanning(n + 1)[1:]).astype(f32)
    centre = math.ceil(n * 0.5)
    sigma = f32(sf * math.sqrt(n))
    s = np.arange(1, n + 1, dtype=f32) - f32(centre)
    label = np.exp(-0.5 * (s * s).astype(np.float64) / float(sigma * sigma))
    Y = np.fft.fft(label.astype(f32))

    def spectrum(name):
        x = np.fromfile(os.path.join(d, name), f32).reshape(n, length) * w[:, None]  # scale i, element j
        return np.fft.fft(x.T.astype(np.float64), axis=1)  # rows: elements, columns: scales

    def train(F):
        return Y[None, :] * np.conj(F), np.sum(np.abs(F) ** 2, axis=0)

    def respond(num, den, F):
        r = np.sum(num * F, axis=0) / (den + lam)
        return np.real(np.fft.ifft(r))

    num, den = train(spectrum("p0.f32"))
    F1 = spectrum("p1.f32")
    r1 = respond(num, den, F1)
    num1, den1 = train(F1)
    num = num * (1 - rate) + num1 * rate
    den = den * (1 - rate) + den1 * rate
    r2 = respond(num, den, spectrum("p2.f32"))
    np.stack([r1, r2]).tofile(os.path.join(d, "resp.f64"))


if __name__ == "__main__":
    main()
