"""Colour picture of a dense flow, written from the colour-wheel rule in
single precision with numpy: direction is hue on the 55-colour wheel of six
integer ramps, length over the longest valid vector is saturation, vectors
longer than 100000 are invalid (white, and not counted).

usage: flow_colour_oracle.py FLOW.f32 ROWS COLS OUT.u8
FLOW.f32 holds ROWS x COLS pairs (u, v) of float32; OUT.u8 gets ROWS x COLS x 3 bytes.
"""
import sys

import numpy as np


def wheel():
    w = []
    w += [(255, 255 * i // 15, 0) for i in range(15)]
    w += [(255 - 255 * i // 6, 255, 0) for i in range(6)]
    w += [(0, 255, 255 * i // 4) for i in range(4)]
    w += [(0, 255 - 255 * i // 11, 255) for i in range(11)]
    w += [(255 * i // 13, 0, 255) for i in range(13)]
    w += [(255, 0, 255 - 255 * i // 6) for i in range(6)]
    return np.array(w, dtype=np.float32)


def main():
    path, rows, cols, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    flow = np.fromfile(path, dtype=np.float32).reshape(rows, cols, 2).copy()
    f32 = np.float32
    u, v = flow[..., 0], flow[..., 1]
    r = np.sqrt(u * u + v * v)
    bad = r > f32(100000)
    u[bad] = 0
    v[bad] = 0
    longest = max(f32(1e-10), f32(r[~bad].max()) if (~bad).any() else f32(1e-10))
    w = wheel()
    n = w.shape[0]
    rad = np.sqrt(u * u + v * v) / longest
    a = np.arctan2(-v, -u).astype(np.float32)
    fk = (a / f32(3.1415925) + f32(1)) * f32(0.5) * f32(n - 1)
    k0 = np.floor(fk).astype(np.int64)
    f = (fk - k0.astype(np.float32)).astype(np.float32)
    k0 = np.where(k0 < 0, k0 + n, k0)
    k1 = (k0 + 1) % n
    img = np.zeros((rows, cols, 3), dtype=np.uint8)
    for b in range(3):
        c = (f32(1) - f) * w[k0, b] / f32(255) + f * w[k1, b] / f32(255)
        c = np.where(rad <= 1, f32(1) - (f32(1) - c) * rad, c * f32(0.75)).astype(np.float32)
        img[..., b] = np.trunc(c * f32(255)).astype(np.uint8)
    img.tofile(out)


if __name__ == "__main__":
    main()
