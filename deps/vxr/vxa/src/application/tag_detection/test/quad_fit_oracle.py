#!/usr/bin/env python3
"""Quad fitting of edge clusters, step by step, for the tag detector's tests.

Each cluster is a list of boundary points (x, y in doubled pixel
coordinates, gx, gy the gradient). The fit orders them by angle round the
box centre, drops repeated places, finds four corners as maxima of a
smoothed local line-fit error, fits the four sides and intersects them,
then checks area and angles. Single-precision steps are done in numpy's
float32, the rest in Python floats (doubles).

Usage: quad_fit_oracle.py DIR. DIR/args.json holds
{"width", "height", "max_line_mse", "cos_critical_angle",
 "max_corner_candidates", "min_tag_width", "clusters": [[[x, y, gx, gy], ...]]};
DIR/image.u8 the grey picture, width x height bytes. DIR/out.json gets one
{"ok", "inverted", "stage", "corners", "sums"} per cluster, with both border
polarities allowed; "sums" are the six line-fit sums over all the points in
the order given."""
import json
import math
import os
import sys

import numpy as np

F = np.float32


def exchange(p, a, b):
    if F(p[a][4] - p[b][4]) > 0:
        p[a], p[b] = p[b], p[a]


NETWORKS = {
    2: [(0, 1)],
    3: [(0, 1), (1, 2), (0, 1)],
    4: [(0, 1), (2, 3), (0, 2), (1, 3), (1, 2)],
    5: [(0, 1), (3, 4), (1, 2), (0, 1), (0, 3), (2, 4), (1, 2), (2, 3), (1, 2)],
}


def sort_by_slope(p):
    """Compare-exchange networks up to five records, merging halves above."""
    n = len(p)
    if n < 2:
        return p
    if n in NETWORKS:
        p = list(p)
        for a, b in NETWORKS[n]:
            exchange(p, a, b)
        return p
    left = sort_by_slope(p[: n // 2])
    right = sort_by_slope(p[n // 2:])
    out, a, b = [], 0, 0
    while a < len(left) and b < len(right):
        if F(left[a][4] - right[b][4]) < 0:
            out.append(left[a])
            a += 1
        else:
            out.append(right[b])
            b += 1
    return out + left[a:] + right[b:]


def line_sums(points, img):
    h, w = img.shape
    sums, acc = [], [0.0] * 6
    for p in points:
        x = p[0] * 0.5 + 0.5
        y = p[1] * 0.5 + 0.5
        ix, iy = int(x), int(y)
        wt = 1.0
        if 0 < ix and ix + 1 < w and 0 < iy and iy + 1 < h:
            gx = int(img[iy, ix + 1]) - int(img[iy, ix - 1])
            gy = int(img[iy + 1, ix]) - int(img[iy - 1, ix])
            wt = math.sqrt(gx * gx + gy * gy) + 1
        acc = [acc[0] + wt * x, acc[1] + wt * y, acc[2] + (wt * x) * x, acc[3] + (wt * y) * y,
               acc[4] + (wt * x) * y, acc[5] + wt]
        sums.append(acc)
    return sums


def fit_line(s, first, last):
    """(Ex, Ey, nx, ny), total error, mean error over first .. last."""
    n = len(s)
    if first < last:
        prev = s[first - 1] if first > 0 else [0.0] * 6
        m = [s[last][k] - prev[k] for k in range(6)]
        count = last - first + 1
    else:
        m = [s[n - 1][k] - s[first - 1][k] + s[last][k] for k in range(6)]
        count = n - first + last + 1
    sx, sy, sxx, syy, sxy, sw = m
    ex, ey = sx / sw, sy / sw
    cxx = sxx / sw - ex * ex
    cxy = sxy / sw - ex * ey
    cyy = syy / sw - ey * ey
    r = float(np.sqrt(F((cxx - cyy) * (cxx - cyy) + 4 * cxy * cxy)))
    e_min = 0.5 * (cxx + cyy - r)
    e_max = 0.5 * (cxx + cyy + r)
    a = (cxx - e_max, cxy)
    b = (cxy, cyy - e_max)
    la, lb = a[0] * a[0] + a[1] * a[1], b[0] * b[0] + b[1] * b[1]
    v, l2 = (a, la) if la > lb else (b, lb)
    ln = float(np.sqrt(F(l2)))
    return (ex, ey, v[0] / ln, v[1] / ln), count * e_min, e_min


def corner_indices(s, max_mse, cos_crit, candidates):
    n = len(s)
    k = min(20, n // 12)
    if k < 2:
        return None, "few points for the window"
    errs = [fit_line(s, (i + n - k) % n, (i + k) % n)[1] for i in range(n)]
    weights = [float(F(math.exp(-j * j / 2.0))) for j in range(-3, 4)]
    filt = []
    for i in range(n):
        acc = 0.0
        for j in range(-3, 4):
            acc += errs[(i + j + n) % n] * weights[j + 3]
        filt.append(acc)
    errs = filt
    maxima = [i for i in range(n) if errs[i] > errs[(i + 1) % n] and errs[i] > errs[(i + n - 1) % n]]
    if len(maxima) < 4:
        return None, "fewer than four maxima"
    if len(maxima) > candidates:
        bar = sorted((errs[i] for i in maxima), reverse=True)[candidates]
        maxima = [i for i in maxima if errs[i] > bar]
    if len(maxima) < 4:
        return None, "fewer than four maxima above the bar"
    best, best_idx = math.inf, None
    nm = len(maxima)
    for m0 in range(nm - 3):
        i0 = maxima[m0]
        for m1 in range(m0 + 1, nm - 2):
            i1 = maxima[m1]
            l01, e01, q01 = fit_line(s, i0, i1)
            if q01 > max_mse:
                continue
            for m2 in range(m1 + 1, nm - 1):
                i2 = maxima[m2]
                l12, e12, q12 = fit_line(s, i1, i2)
                if q12 > max_mse:
                    continue
                if abs(l01[2] * l12[2] + l01[3] * l12[3]) > cos_crit:
                    continue
                for m3 in range(m2 + 1, nm):
                    i3 = maxima[m3]
                    _, e23, q23 = fit_line(s, i2, i3)
                    if q23 > max_mse:
                        continue
                    _, e30, q30 = fit_line(s, i3, i0)
                    if q30 > max_mse:
                        continue
                    total = e01 + e12 + e23 + e30
                    if total < best:
                        best, best_idx = total, [i0, i1, i2, i3]
    if best_idx is None:
        return None, "no choice of corners"
    if not best / n < max_mse:
        return None, "corners fit badly"
    return best_idx, ""


def heron(p, q, r):
    a = math.sqrt((q[0] - p[0]) ** 2 + (q[1] - p[1]) ** 2)
    b = math.sqrt((r[0] - q[0]) ** 2 + (r[1] - q[1]) ** 2)
    c = math.sqrt((p[0] - r[0]) ** 2 + (p[1] - r[1]) ** 2)
    s = (a + b + c) * 0.5
    v = s * (s - a) * (s - b) * (s - c)
    # A rounding below zero has no root: no area to compare, so no refusal.
    return math.sqrt(v) if v >= 0 else math.nan


def fit(points, img, args):
    res = {"ok": False, "inverted": False, "stage": "", "corners": []}
    if len(points) < 24:
        res["stage"] = "small cluster"
        return res
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    if (max(xs) - min(xs)) * (max(ys) - min(ys)) < args["min_tag_width"]:
        res["stage"] = "small box"
        return res
    cx = F((min(xs) + max(xs)) * 0.5 + 0.05118)
    cy = F((min(ys) + max(ys)) * 0.5 - 0.028581)
    quadrants = [[F(-65536), F(0)], [F(131072), F(65536)]]
    dot = F(0)
    recs = []
    with np.errstate(divide="ignore", invalid="ignore"):
        for x, y, gx, gy in points:
            dx = F(F(x) - cx)
            dy = F(F(y) - cy)
            dot = F(dot + F(F(dx * F(gx)) + F(dy * F(gy))))
            quadrant = quadrants[int(dy > 0)][int(dx > 0)]
            if dy < 0:
                dx, dy = F(-dx), F(-dy)
            if dx < 0:
                dx, dy = dy, F(-dx)
            recs.append((x, y, gx, gy, F(quadrant + F(dy / dx))))
    res["inverted"] = bool(dot < 0)
    with np.errstate(invalid="ignore"):
        recs = sort_by_slope(recs)
    kept = [recs[0]] + [recs[i] for i in range(1, len(recs)) if recs[i][:2] != recs[i - 1][:2]]
    if len(kept) < 24:
        res["stage"] = "few distinct points"
        return res
    s = line_sums(kept, img)
    max_mse = float(F(args["max_line_mse"]))
    cos_crit = float(F(args["cos_critical_angle"]))
    idx, why = corner_indices(s, max_mse, cos_crit, args["max_corner_candidates"])
    if idx is None:
        res["stage"] = why
        return res
    lines = []
    for i in range(4):
        line, _, mse = fit_line(s, idx[i], idx[(i + 1) % 4])
        if mse > max_mse:
            res["stage"] = "side fits badly"
            return res
        lines.append(line)
    corners = []
    for i in range(4):
        a, b = lines[i], lines[(i + 1) % 4]
        a00, a01, a10, a11 = a[3], -b[3], -a[2], b[2]
        b0, b1 = b[0] - a[0], b[1] - a[1]
        det = a00 * a11 - a10 * a01
        if abs(det) < 0.001:
            res["stage"] = "parallel sides"
            return res
        l0 = (a11 / det) * b0 + (-a01 / det) * b1
        corners.append([float(F(a[0] + l0 * a00)), float(F(a[1] + l0 * a10))])
    res["corners"] = corners
    area = heron(corners[0], corners[1], corners[2]) + heron(corners[2], corners[3], corners[0])
    mtw = args["min_tag_width"]
    if 0.95 * mtw * mtw > area:
        res["stage"] = "small area"
        return res
    for i in range(4):
        p0, p1, p2 = corners[i], corners[(i + 1) % 4], corners[(i + 2) % 4]
        d1 = (p1[0] - p0[0], p1[1] - p0[1])
        d2 = (p2[0] - p1[0], p2[1] - p1[1])
        norm = math.sqrt((d1[0] ** 2 + d1[1] ** 2) * (d2[0] ** 2 + d2[1] ** 2))
        c = (d1[0] * d2[0] + d1[1] * d2[1]) / norm if norm > 0 else math.nan
        if c > cos_crit or c < -cos_crit or d1[0] * d2[1] < d1[1] * d2[0]:
            res["stage"] = "angle"
            return res
    res["ok"] = True
    return res


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        args = json.load(f)
    img = np.fromfile(os.path.join(d, "image.u8"), np.uint8).reshape(args["height"], args["width"])
    out = []
    for c in args["clusters"]:
        # The line-fit sums over the points in the order given, before the fit reorders them.
        sums = line_sums(c, img)[-1] if c else [0.0] * 6
        res = fit(c, img, args)
        res["sums"] = sums
        out.append(res)
    with open(os.path.join(d, "out.json"), "w") as f:
        json.dump(out, f)


if __name__ == "__main__":
    main()
