"""The exposure curves' shape-preserving cubic, in numpy.

Slopes: at an interior knot zero where a neighbouring secant is flat or the
secants change sign, else the weighted harmonic mean of the two secants with
weights w1 = 2 h[k] + h[k-1] and w2 = h[k] + 2 h[k-1], evaluated as
1 / ((w1 / m[k-1] + w2 / m[k]) / (w1 + w2)). At an end knot the three-point
estimate s = ((2 h0 + h1) m0 - h0 m1) / (h0 + h1), set to zero when the
product m0 s is negative, and limited to 3 m0 when the product m0 m1 is
negative and |s| > 3 |m0|. Products, not signs: a flat end interval keeps the
estimate. Two knots give the secant at both ends. scipy's Hermite cubic
evaluates the segments (the end segments' cubics extend past the knots).
"""
import numpy as np
from scipy.interpolate import CubicHermiteSpline


def end_slope(h0, h1, m0, m1):
    s = ((2 * h0 + h1) * m0 - h0 * m1) / (h0 + h1)
    if m0 * s < 0:
        return 0.0
    if m0 * m1 < 0 and abs(s) > 3 * abs(m0):
        return 3 * m0
    return s


def slopes(x, y):
    x = np.asarray(x, float)
    y = np.asarray(y, float)
    h = np.diff(x)
    m = np.diff(y) / h
    n = len(x)
    if n == 2:
        return np.array([m[0], m[0]])
    d = np.zeros(n)
    for k in range(1, n - 1):
        if m[k - 1] == 0 or m[k] == 0 or m[k - 1] * m[k] < 0:
            d[k] = 0.0
        else:
            w1 = 2 * h[k] + h[k - 1]
            w2 = h[k] + 2 * h[k - 1]
            d[k] = 1 / ((w1 / m[k - 1] + w2 / m[k]) / (w1 + w2))
    d[0] = end_slope(h[0], h[1], m[0], m[1])
    d[-1] = end_slope(h[-1], h[-2], m[-1], m[-2])
    return d


def pchip(x, y):
    """A callable through (x, y) that extrapolates with the end cubics."""
    x = np.asarray(x, float)
    y = np.asarray(y, float)
    return CubicHermiteSpline(x, y, slopes(x, y), extrapolate=True)


if __name__ == "__main__":
    # The rule's own worked values.
    assert np.allclose(slopes([0, 1, 2, 3], [0, 0, 1, 1]), [-0.5, 0, 0, -0.5])
    assert np.allclose(slopes([0, 1, 2], [0, 1, -5]), [3, 0, -9.5])
    assert slopes([0, 1, 2], [0, 1, 5])[0] == 0
    assert np.allclose(pchip([0, 1, 2], [0, 1, 0])([-1, 0, 0.5, 1, 1.5, 2, 3]), [-3, 0, 0.75, 1, 0.75, 0, -3])
    print("ok")
