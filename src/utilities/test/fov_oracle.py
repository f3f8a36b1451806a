#!/usr/bin/env python3
"""Single-precision model of Helper::FovPointToPos, written from the
conversion's rules (bands, rotations, truncation) with numpy; prints the
rows of HelperFeatureTest.FovPointToPosEveryRotationAndScaleBand."""
import numpy as np

f = np.float32


def fov(yaw, pitch, x, y, rot):
    if not (-1800 <= yaw <= 1800 and -1800 <= pitch <= 1800):
        return None
    x, y, h = f(x), f(y), f(0.5)
    if x < f(0) or x > f(1) or y < f(0) or y > f(1):
        return None
    if rot == 0:
        u, v = x - h, y - h
    elif rot == 1:
        u, v = y - h, x - h
    elif rot == 2:
        u, v = h - x, h - y
    else:
        u, v = h - y, h - x
    u, v = f(u), f(v)
    if u <= f(-0.3):
        a = f(0.0138)
    elif u <= f(-0.22):
        a = f(0.0128)
    elif u <= f(0):
        a = f(0.0125)
    else:
        a = f(0.0148)
    if v <= f(-0.12):
        c = f(0.0255)
    elif v <= f(0):
        c = f(0.0285)
    elif v <= f(0.18):
        c = f(0.0255)
    else:
        c = f(0.0285)
    if rot in (1, 3):
        c = f(np.float64(c) * 1.777)
    tx = f(f(yaw) + f(f(f(10) * u) / a))
    step = f(f(f(10) * v) / c)
    ty = f(f(pitch) - step) if rot in (0, 2) else f(f(pitch) + step)
    return int(np.trunc(tx)), int(np.trunc(ty))


def main():
    points = [(0.1, 0.3), (0.25, 0.42), (0.4, 0.55), (0.6, 0.62), (0.38, 0.9), (0.72, 0.45)]
    rows = [(120, -40, x, y, rot) for rot in (0, 1, 2, 3, 7) for (x, y) in points]
    rows += [(100, -50, 0.2, 0.8, 3), (100, -50, 0.2, 0.8, 1), (0, 0, 0.28, 0.5, 0),
             (0, 0, 0.5, 0.68, 0), (0, 0, 0.5, 0.38, 0), (1800, -1800, 1.0, 0.0, 0)]
    for yaw, pitch, x, y, rot in rows:
        tx, ty = fov(yaw, pitch, x, y, rot)
        print("{%d, %d, %sf, %sf, %d, %d, %d}," % (yaw, pitch, x, y, rot, tx, ty))


if __name__ == "__main__":
    main()
