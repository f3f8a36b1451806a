"""Lens EV maps from the ISP record fields, in numpy.

Usage: ae_evmap_oracle.py DIR

Reads DIR/cases.json (a list of records: mode word, extent, counts,
exponents, lens offsets and the per-lens gain, exponent and overall gain)
and writes DIR/raw.bin: for every case the two 65 x 65 raw lens maps
(fixed point, 1024 = gain 1) as little-endian uint16, lens 0 first.

The radial profile of a lens is V[j] = (g - 1) * (min(o, j) / o) ** p + 1
over the radii R[j] = S * j, read between its entries by bisection at the
distance of every sample from the lens centre, times max(u, 1) * 1024 and
truncated. A profile that is not finite (a radius of 0 under an exponent
other than 0, a gain or an exponent that is not a number) is flat; values
the 16-bit map cannot hold are saturated.
"""
import json
import sys

import numpy as np


def wrap32(v):
    return (v + 2**31) % 2**32 - 2**31


def profile(c, e, n, n_e, f, g, p):
    if (256 << (c - 1)) > f:
        shift = c - 1
    else:
        shift = (((c + e) >> 1) - 1) & 0xFF
    step = (2 << shift) & 0xFFFF
    radii = step * np.arange(128, dtype=np.float64)
    if g == 1.0:
        return radii, np.ones(128)
    num = wrap32((2 << (c - 1)) * (n - n_e) + (2 << ((e - 1) & 0xFF)) * n_e)
    with np.errstate(all="ignore"):
        o = np.float64(num) / np.float64(step)
    j = np.arange(128, dtype=np.float64)
    with np.errstate(all="ignore"):
        v = (g - 1.0) * np.power(np.minimum(o, j) / o, p) + 1.0
    if not np.all(np.isfinite(v)):
        return radii, np.ones(128)
    return radii, v


def lens(case, i):
    raw = np.full((65, 65), 1024, dtype=np.uint16)
    if (case["mode"] >> 8) & 0xF != 1:
        return raw
    s = case["extent"]
    h, f = s >> 1, s >> 2
    g = float(np.float32(case["gain"][i]))
    p = float(np.float32(case["power"][i]))
    u = max(float(np.float32(case["ratio"][i])), 1.0)
    r, v = profile(case["c"], case["e"], case["n"], case["n_e"], f, g, p)
    cx = (f + case["dx"][i]) & 0xFFFF
    cy = (f + case["dy"][i]) & 0xFFFF
    for row in range(65):
        for col in range(65):
            x, y = (col * h) >> 6, (row * h) >> 6
            d = np.sqrt(float(abs(cx - x)) ** 2 + float(abs(cy - y)) ** 2)
            if d <= r[0]:
                ev = v[0]
            elif d >= r[127]:
                ev = v[127]
            else:
                lo, hi = 0, 127
                while lo < hi - 1:
                    mid = (lo + hi) // 2
                    if r[mid] > d:
                        hi = mid
                    else:
                        lo = mid
                ev = v[lo] + (v[hi] - v[lo]) * (d - r[lo]) / (r[hi] - r[lo])
            raw[row, col] = int(np.clip(np.trunc(ev * u * 1024.0), 0, 65535))
    return raw


def main():
    folder = sys.argv[1]
    with open(folder + "/cases.json") as fh:
        cases = json.load(fh)
    out = [lens(c, i) for c in cases for i in (0, 1)]
    np.stack(out).astype("<u2").tofile(folder + "/raw.bin")


main()
