"""Remap table of the distance mapper's view, from its definition, in numpy.

Usage: distance_map_oracle.py WS HS W H FOV D R00 R01 ... R22

Prints one line per output pixel in row-major order:
  CUBIC_X CUBIC_Y STD_X STD_Y NEAR_DIAGONAL
with the source position computed with the cubic arctangent approximation
and with numpy.arctan2, and 1 in the last field where an arctangent
argument lies so near |y| = |x| that the approximation's branch could go
either way with rounding. A last line "bound RAD" gives the largest error
of the cubic polynomial against numpy.arctan over [-1, 1].
"""
import sys

import numpy as np

f32 = np.float32


def poly(t):
    t = f32(t)
    return ((f32(-0.19194795) * t) * t + f32(0.9723941)) * t


def atan2_cubic(y, x):
    y, x = f32(y), f32(x)
    half_pi = f32(np.pi / 2)
    pi = f32(np.pi)
    if x == 0:
        return half_pi if y > 0 else (-half_pi if y < 0 else f32(0))
    if abs(x) > abs(y):
        a = poly(y / x)
        if x > 0:
            return a
        return f32(a + pi) if y >= 0 else f32(a - pi)
    a = poly(x / y)
    return f32(half_pi - a) if y > 0 else f32(-half_pi - a)


def near_diagonal(y, x):
    m = max(abs(float(y)), abs(float(x)))
    return m > 0 and abs(abs(float(y)) - abs(float(x))) <= 1e-5 * m


def main():
    ws, hs, w, h = (int(v) for v in sys.argv[1:5])
    fov, d = float(sys.argv[5]), f32(float(sys.argv[6]))
    r = np.array([float(v) for v in sys.argv[7:16]], dtype=f32).reshape(3, 3)
    half = f32(fov / 2.0)
    k = f32(2.0) * f32(np.sin(half)) / (d + f32(np.cos(half)))
    fw, fh = f32(w), f32(h)
    for i in range(h):
        yy = (f32(i) / fh - f32(0.5)) * (fh / fw) * k
        for j in range(w):
            xx = (f32(j) / fw - f32(0.5)) * k
            r2 = xx * xx + yy * yy
            root = f32(np.sqrt(np.float64(f32(1) - r2 * (d * d - f32(1)))))
            c = f32(1) - d * (f32(1) + r2) / (d + root)
            v = np.array([c, xx, -yy], dtype=f32)
            wv = np.array([f32(r[a, 0] * v[0] + r[a, 1] * v[1] + r[a, 2] * v[2]) for a in range(3)], dtype=f32)
            horiz = f32(np.sqrt(wv[0] * wv[0] + wv[1] * wv[1]))
            out = []
            for atan in (atan2_cubic, lambda y, x: f32(np.arctan2(y, x))):
                lon = atan(wv[1], wv[0])
                if lon < 0:
                    lon = f32(lon + f32(6.2831855))
                lat = atan(wv[2], horiz)
                out.append(float(np.float64(lon) * ws / (2 * np.pi)))
                out.append(float(np.float64(f32(1.5707964) - lat) * hs / np.pi))
            near = near_diagonal(wv[1], wv[0]) or near_diagonal(wv[2], horiz)
            print("%.9g %.9g %.9g %.9g %d" % (out[0], out[1], out[2], out[3], 1 if near else 0))
    t = np.linspace(-1.0, 1.0, 200001)
    bound = np.max(np.abs(t * (0.9723941 - 0.19194795 * t * t) - np.arctan(t)))
    print("bound %.9g" % bound)


if __name__ == "__main__":
    main()
