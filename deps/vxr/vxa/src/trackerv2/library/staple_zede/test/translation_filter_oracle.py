#!/usr/bin/env python3
"""The translation filter, in numpy.

Usage: translation_filter_oracle.py DIR. DIR/args.json holds "w" and "h"
(the filter size in cells), "len" (channels), "tw" and "th" (the
normalised target size), "cell", "rate", "lambda", "sigma" (the output
sigma factor), "per_channel", "crop" and "delta" ([width, height] each);
DIR/p0.f32, p1.f32, p2.f32 hold the features of three patches before the
window, channel after channel, each h x w. The filter is trained on p0,
tracks p1, is blended with p1 and tracks p2. Writes DIR/resp.f32: both
responses, cropped about zero displacement and resized to the delta size
with OpenCV's bilinear resize.
"""
import json
import math
import os
import sys

import cv2
import numpy as np

f32 = np.float32


def hann(n):
    j = np.arange(n, dtype=np.float64)
    return (0.5 * (1.0 - np.cos(2.0 * math.pi * j / (n - 1)))).astype(f32)


def offsets(n):
    """Offset from zero displacement of every index: offset 0 at the last."""
    half = (n - 1) // 2
    k = np.arange(n) - half
    out = np.zeros(n, f32)
    out[(n + k - 1) % n] = k
    return out


def label(h, w, sigma):
    f = f32(1.0 / (2.0 * sigma * sigma))
    ky, kx = offsets(h), offsets(w)
    squares = (ky[:, None] ** 2 + kx[None, :] ** 2).astype(f32)
    return np.exp(-(squares * f)).astype(f32)


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        a = json.load(f)
    w, h, n = a["w"], a["h"], a["len"]
    lam, rate = a["lambda"], a["rate"]
    feats = [np.fromfile(os.path.join(d, "p%d.f32" % k), f32).reshape(n, h, w) for k in range(3)]
    win = (hann(h)[:, None] * hann(w)[None, :]).astype(f32)
    sigma = math.sqrt(a["tw"] * a["th"]) * a["sigma"] / a["cell"]
    y = np.fft.fft2(label(h, w, sigma).astype(np.float64))
    g = 1.0 / (w * h)

    def spectra(p):
        return np.fft.fft2((p * win[None]).astype(np.float64), axes=(1, 2))

    def learn(x):
        return np.conj(y)[None] * x * g, np.abs(x) ** 2 * g

    num, den = learn(spectra(feats[0]))
    out = []
    for step in (1, 2):
        x = spectra(feats[step])
        if n == 1 or a["per_channel"]:
            filt = num / (den + lam)
        else:
            filt = num / (lam + den.sum(0))[None]
        r = np.real(np.fft.ifft2((np.conj(filt) * x).sum(0))).astype(f32)
        cw, ch = a["crop"]
        rows = (h - ch // 2 - 1 + np.arange(ch)) % h
        cols = (w - cw // 2 - 1 + np.arange(cw)) % w
        c = np.ascontiguousarray(r[np.ix_(rows, cols)])
        if a["cell"] >= 2:
            c = cv2.resize(c, tuple(a["delta"]), interpolation=cv2.INTER_LINEAR)
        out.append(c.astype(f32).ravel())
        if step == 1:
            new_num, new_den = learn(x)
            num = num * (1.0 - rate) + new_num * rate
            den = den * (1.0 - rate) + new_den * rate
    np.concatenate(out).astype(f32).tofile(os.path.join(d, "resp.f32"))


if __name__ == "__main__":
    main()
