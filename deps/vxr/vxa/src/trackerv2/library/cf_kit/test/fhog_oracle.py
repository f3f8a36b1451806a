#!/usr/bin/env python3
"""Reference HOG features in numpy, single precision throughout.

Usage: fhog_oracle.py DIR. DIR/args.json holds "rows", "cols", "channels",
"bin" and "clip"; DIR/image.u8 is the 8-bit image, rows x cols x channels
(interleaved, as OpenCV stores it). Written back, as raw float64:

  mag.f64, ori.f64  gradient magnitude and orientation per pixel (rows x
                    cols), of the channel with the strongest gradient;
  hog.f64           the 32 feature planes, each (rows / bin) x (cols / bin).

The steps: central differences (one-sided at the ends), the strongest
channel with the image's last channel tried first, orientation from a table
of arc cosines in steps of 1e-4, nearest of 18 orientation bins over the full
circle with bilinear weights between cells, a factor 8/7 on the cells of
the grid's border, normalisation by the energy of the four 2 x 2-cell blocks
round each cell, clipping, 18 + 9 orientation channels and 4 texture
channels, and a last plane of zeros.
"""
import json
import os
import sys

import numpy as np

f32 = np.float32


def acos_table():
    k = np.arange(-10010, 10010)
    t = np.zeros(k.size, f32)
    t[k < -10000] = f32(np.pi)
    mid = (k >= -10000) & (k < 10000)
    t[mid] = np.arccos(k[mid].astype(f32) / f32(10000))
    t[(k < 1000) & (t.astype(np.float64) > np.pi - 1e-6)] = f32(3.1415915)
    return t


def diff(a, axis):
    """Half the central difference inside, the plain one at both ends."""
    a = np.moveaxis(a, axis, 0)
    g = np.zeros_like(a)
    if a.shape[0] >= 2:
        g[1:-1] = (a[2:] - a[:-2]) * f32(0.5)
        g[0] = a[1] - a[0]
        g[-1] = a[-1] - a[-2]
    return np.moveaxis(g, 0, axis)


def gradient(planes):
    """planes: d x R x C; x runs down the rows, y along the columns."""
    best = np.full(planes.shape[1:], f32(-1))
    bgx = np.zeros_like(best)
    bgy = np.zeros_like(best)
    for p in planes:
        gx = diff(p, 0)
        gy = diff(p, 1)
        m2 = gx * gx + gy * gy
        more = m2 > best
        best = np.where(more, m2, best)
        bgx = np.where(more, gx, bgx)
        bgy = np.where(more, gy, bgy)
    with np.errstate(divide="ignore"):
        q = np.minimum(f32(1) / np.sqrt(best), f32(1e10))
    mag = f32(1) / q
    u = bgx * q * f32(10000)
    u = np.where(np.signbit(bgy), -u, u)
    k = np.clip(np.trunc(u).astype(np.int64), -10010, 10009)
    ori = acos_table()[k + 10010]
    ori = np.where(bgy < 0, ori + f32(np.pi), ori).astype(f32)
    return mag.astype(f32), ori


def histograms(mag, ori, b):
    w, h = mag.shape
    wb, hb = w // b, h // b
    hist = np.zeros((18, wb, hb), f32)
    omult = f32(18 / (2 * np.pi))
    s = f32(1) / f32(b)
    s2 = s / f32(b)
    o0 = np.trunc(ori * omult + f32(0.5)).astype(np.int64)
    o0[o0 >= 18] = 0
    m = (mag * s2).astype(f32)

    def add(o, xc, yc, v):
        if 0 <= xc < wb and 0 <= yc < hb:
            hist[o, xc, yc] += v

    if b == 1:
        for x in range(wb):
            for y in range(hb):
                hist[o0[x, y], x, y] += mag[x, y] * s2
    else:
        xb = f32(0.5) * s - f32(0.5)
        for x in range(wb * b):
            x0 = int(xb) if xb >= 0 else -1
            dx = f32(xb - f32(x0))
            yb = f32(0.5) * s - f32(0.5)
            for y in range(hb * b):
                y0 = -1 if y < b // 2 else int(yb)
                dy = f32(yb - f32(y0))
                o, v = o0[x, y], m[x, y]
                add(o, x0, y0, v * (f32(1) - dx - dy + dx * dy))
                add(o, x0, y0 + 1, v * (dy - dx * dy))
                add(o, x0 + 1, y0, v * (dx - dx * dy))
                add(o, x0 + 1, y0 + 1, v * (dx * dy))
                yb = f32(yb + s)
            xb = f32(xb + s)
    border = f32(8.0 / 7.0)
    hist[:, :, 0] *= border
    hist[:, :, hb - 1] *= border
    hist[:, 0, :] *= border
    hist[:, wb - 1, :] *= border
    return hist


def normalisers(r2, b):
    _, wb, hb = r2.shape
    energy = np.zeros((wb, hb), f32)
    for plane in r2:
        energy += plane * plane
    n = np.zeros((wb + 1, hb + 1), f32)
    n[1:, 1:] = energy
    eps = f32(f32(f32(f32(f32(2.5e-5) / f32(b)) / f32(b)) / f32(b)) / f32(b))
    for xc in range(wb - 1):
        for yc in range(hb - 1):
            e = energy[xc, yc] + energy[xc, yc + 1] + energy[xc + 1, yc] + energy[xc + 1, yc + 1] + eps
            n[xc + 1, yc + 1] = f32(1) / np.sqrt(f32(e))
    n[0, 0] = n[1, 1]
    n[0, :] = n[1, :]
    n[0, hb] = n[1, hb - 1]
    n[wb, 0] = n[wb - 1, 1]
    n[wb, :] = n[wb - 1, :]
    n[wb, hb] = n[wb - 1, hb - 1]
    n[:, 0] = n[:, 1]
    n[:, hb] = n[:, hb - 1]
    return n


def features(mag, ori, b, clip):
    r1 = histograms(mag, ori, b)
    r2 = (r1[:9] + r1[9:]).astype(f32)
    n = normalisers(r2, b)
    blocks = [n[1:, 1:], n[1:, :-1], n[:-1, 1:], n[:-1, :-1]]
    clip = f32(clip)
    out = np.zeros((32,) + r2.shape[1:], f32)

    def t(v, blk):
        return np.minimum(v * blk, clip)

    for o in range(18):
        for blk in blocks:
            out[o] += f32(0.5) * t(r1[o], blk)
    for o in range(9):
        for blk in blocks:
            out[18 + o] += f32(0.5) * t(r2[o], blk)
    for k, blk in enumerate(blocks):
        for o in range(18):
            out[27 + k] += f32(0.2357) * t(r1[o], blk)
    return out


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        args = json.load(f)
    rows, cols, ch = args["rows"], args["cols"], args["channels"]
    image = np.fromfile(os.path.join(d, "image.u8"), np.uint8).reshape(rows, cols, ch)
    planes = np.stack([image[:, :, ch - 1 - c].astype(f32) for c in range(ch)])
    mag, ori = gradient(planes)
    hog = features(mag, ori, args["bin"], args["clip"])
    for name, arr in (("mag.f64", mag), ("ori.f64", ori), ("hog.f64", hog)):
        np.asarray(arr, np.float64).ravel().tofile(os.path.join(d, name))


if __name__ == "__main__":
    main()
