#!/usr/bin/python3
"""Independent model of the exposure-curve editor's sampling, in numpy.

Reads {"points": [[x, y], ...]} on stdin (the control points, in curve
order) and prints {"line": [[x, y], ...], "values": [...]}: the line points
the view draws and the 256 levels sent to the camera. Single-precision
arithmetic throughout, as the editor does; the spline is the centripetal
Catmull-Rom in the pyramidal form, with one extension point 0.1 beyond each
end of the curve.
"""
import json
import math
import sys

import numpy as np

f32 = np.float32


def spline_list(ctrl):
    # Extension points are computed in double from the widened floats.
    x0, y0 = float(ctrl[0][0]), float(ctrl[0][1])
    xn, yn = float(ctrl[-1][0]), float(ctrl[-1][1])
    pts = [(x0 - 0.1, y0 + 0.1)] + [(float(x), float(y)) for x, y in ctrl] + [(xn + 0.1, yn - 0.1)]
    return [(f32(x), f32(y)) for x, y in pts]


def knot_step(a, b):
    dx = f32(b[0] - a[0])
    dy = f32(b[1] - a[1])
    # The power is rounded once to single precision, as a correctly rounded
    # single-precision pow does (numpy's float32 power may differ in the last bit).
    return f32(float(f32(dx * dx + dy * dy)) ** 0.25)


def mix(wa, a, wb, b):
    return (f32(wa * a[0] + wb * b[0]), f32(wa * a[1] + wb * b[1]))


def centripetal(pts, k, t):
    p0, p1, p2, p3 = pts[k:k + 4]
    t0 = f32(0)
    t1 = f32(t0 + knot_step(p0, p1))
    t2 = f32(t1 + knot_step(p1, p2))
    t3 = f32(t2 + knot_step(p2, p3))
    T = f32(t1 + t * f32(t2 - t1))
    a1 = mix((t1 - T) / (t1 - t0), p0, (T - t0) / (t1 - t0), p1)
    a2 = mix((t2 - T) / (t2 - t1), p1, (T - t1) / (t2 - t1), p2)
    a3 = mix((t3 - T) / (t3 - t2), p2, (T - t2) / (t3 - t2), p3)
    b1 = mix((t2 - T) / (t2 - t0), a1, (T - t0) / (t2 - t0), a2)
    b2 = mix((t3 - T) / (t3 - t1), a2, (T - t1) / (t3 - t1), a3)
    r = mix((t2 - T) / (t2 - t1), b1, (T - t1) / (t2 - t1), b2)
    return float(r[0]), float(r[1])


def usable(x, y):
    if not (math.isfinite(x) and math.isfinite(y)):
        return False
    if x < 0 or x > 1:
        return False
    return not (x == 0 and y == 0)


def line_points(ctrl, pts):
    line = []
    n = len(ctrl)
    m = 1024 // (n - 1)
    if m <= 0:
        return line
    for k in range(n - 1):
        for j in range(m):
            x, y = centripetal(pts, k, f32(f32(j) / f32(m)))
            if not usable(x, y):
                continue
            x = f32(x)
            y = f32(min(max(f32(y), f32(0)), f32(1)))
            if line:
                if line[-1][0] > x:
                    x = line[-1][0]
                if y > line[-1][1]:
                    y = line[-1][1]
            line.append((x, y))
    return line


def record(ctrl, pts, line):
    n = len(ctrl)
    if n < 2 or (n == 2 and ctrl[0][1] == 1 and ctrl[1][1] == 0):
        values = [4 * e for e in range(256)]
    else:
        values = []
        for c in range(n - 1):
            h = float(f32(ctrl[c + 1][0] - ctrl[c][0])) * 256.0
            if not h > 0:
                continue
            end_cap = f32(f32(1023) - np.trunc(f32(f32(1023) * ctrl[c + 1][1])))
            i = 0
            while i < h:
                x, y = centripetal(pts, c, f32(f32(i) / f32(h)))
                i += 1
                if not usable(x, y):
                    continue
                v = f32(min(max(f32(y), f32(0)), f32(1)))
                if line and line[-1][1] > v:
                    v = line[-1][1]
                level = f32(f32(1) - v)
                w = f32(0) if level < 0 else f32(level * f32(1023))
                if values and values[-1] > w:
                    w = min(end_cap, f32(values[-1] + 1))
                values.append(int(np.trunc(w)))
        values = values[:256]
    while len(values) < 256:
        values.append(min(values[-1] + 1, 1023))
    if ctrl[-1][1] == 0:
        values[255] = 1023
    return values


def main():
    ctrl = [(f32(x), f32(y)) for x, y in json.load(sys.stdin)["points"]]
    pts = spline_list(ctrl)
    line = line_points(ctrl, pts)
    values = record(ctrl, pts, line)
    json.dump({"line": [[float(x), float(y)] for x, y in line], "values": values}, sys.stdout)


if __name__ == "__main__":
    main()
