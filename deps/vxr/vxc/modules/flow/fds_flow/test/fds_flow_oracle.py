#!/usr/bin/env python3
"""Reference results for the flow tests, from numpy.

Usage: fds_flow_oracle.py DIR. DIR/args.json names the mode and its
parameters; inputs are raw files in DIR, results are written there as raw
float64 files.

Modes:
  tmf         per-cell temporal median of quantised values: at each call a
              cell of a work row keeps its last `window` in-range values and
              takes the lower median of their bins; outside the work rows a
              history of at least window // 2 values loses its oldest value,
              a shorter one is forgotten.
  blockmask   per-patch share of non-zero mask pixels against a fraction.
  tensor      per-patch sums of the Sobel gradient products over
              patch x patch windows placed every stride pixels; with a
              "weight_mode" (0 |Ix|, 1 |Ix| + |Iy|) also of the weight map,
              that weight smoothed by a 3 x 3 Gaussian of sigma 1. With
              "mask" (mask.u8), gradients and weights count only where the
              mask is 255.
  patcherr    per-patch error of the best of a list of displacements (the
              first is the patch's current one, a later one is taken only
              when its error is strictly smaller): the second image edge-
              padded by the border and sampled bilinearly at the clamped,
              displaced corner; plain (sum of d^2) or mean-normalised
              (sum of d^2 - (sum of d)^2 / n); masks either per pixel (a
              pixel counts where both masks are non-zero; no pixel, or for
              the mean-normalised error n <= patch, is unusable) or at the
              corner only (either corner value 0: unusable). Unusable is
              1e10. With "descent", one Gauss-Newton step follows from the
              kept displacement (the Sobel gradients of the first image,
              zero where its mask is not 255, summed over each patch for
              the structure tensor); out holds the error, the patch flows
              x and y, and 1 where the tensor is well conditioned (a
              singular one leaves the step to single-precision rounding).
              With "weight_rows" (patch rows) and "weight_mode", the
              mean-normalised error of those rows multiplies each d by the
              pixel's weight (as in tensor) over the patch's weight sum,
              or by 0 where that sum is 0, in the candidates and the step.
  densify     per-pixel flow from per-patch flows: every patch covering
              the pixel (the last patch of a row or column also covers the
              pixels past its end) adds its flow weighted by the inverse of the absolute
              difference (at most 1) between the first image's pixel and the
              second image sampled bilinearly at the pixel moved by the
              patch's flow (position clamped to [0, size - 1 - 0.001]); NaN
              where no patch covers the pixel; only where "mask" (mask.u8) is
              non-zero, 0 elsewhere.
"""
import json
import os
import sys
from collections import deque

import cv2
import numpy as np


def load(d, name, dtype, shape):
    return np.fromfile(os.path.join(d, name), dtype=dtype).reshape(shape)


def save(d, name, arr):
    np.asarray(arr, dtype=np.float64).ravel().tofile(os.path.join(d, name))


def tmf(d, a):
    t, h, w = a["calls"], a["height"], a["width"]
    vals = load(d, "values.f32", np.float32, (t, h, w))
    rows = load(d, "rows.u8", np.uint8, (t, h))
    anchor, scale, bins, window = (np.float32(a["anchor"]), np.float32(a["scale"]), a["bins"], a["window"])
    hist = [[deque() for _ in range(w)] for _ in range(h)]
    out = vals.astype(np.float64).copy()

    def bin_of(v):
        q = np.float32(np.float32(v) - anchor) * scale
        if not np.isfinite(q) or q <= -1 or q >= bins:
            return None
        return int(np.trunc(q))

    for k in range(t):
        for y in range(h):
            for x in range(w):
                hq = hist[y][x]
                if not rows[k, y]:
                    if len(hq) and len(hq) >= window // 2:
                        hq.popleft()
                    else:
                        hq.clear()
                    continue
                b = bin_of(vals[k, y, x])
                if b is None:
                    continue
                if len(hq) >= window:
                    hq.popleft()
                hq.append(b)
                s = np.sort(np.array(hq))
                m = s[(len(s) + 1) // 2 - 1]
                out[k, y, x] = np.float32(np.float32(m) / scale + anchor)
    save(d, "out.f64", out)


def blockmask(d, a):
    h, w, ps, st, frac = a["height"], a["width"], a["patch"], a["stride"], a["fraction"]
    m = load(d, "mask.u8", np.uint8, (h, w))
    ws, hs = (w - ps) // st + 1, (h - ps) // st + 1
    out = np.full((hs, ws), 255.0)
    for i in range(hs):
        for j in range(ws):
            c = np.count_nonzero(m[i * st:i * st + ps, j * st:j * st + ps])
            if frac > c / float(ps * ps):
                out[i, j] = 0
    save(d, "out.f64", out)


def weight_map(gx, gy, mode, keep):
    """|Ix| (mode 0) or |Ix| + |Iy| (mode 1), smoothed by a 3 x 3 Gaussian of
    sigma 1, 0 where keep is false."""
    h, w = gx.shape
    raw = np.abs(gx) if mode == 0 else np.abs(gx) + np.abs(gy)
    g = np.exp(-0.5 * np.array([-1.0, 0.0, 1.0]) ** 2)
    g /= g.sum()
    pad = np.pad(raw, 1, mode="reflect")  # numpy's reflect repeats no edge pixel
    wt = sum(g[u] * g[v] * pad[u:u + h, v:v + w] for u in range(3) for v in range(3))
    wt[~keep] = 0
    return wt


def tensor(d, a):
    h, w, ps, st = a["height"], a["width"], a["patch"], a["stride"]
    img = load(d, "image.u8", np.uint8, (h, w))
    gx, gy = cv2.spatialGradient(img, ksize=3, borderType=cv2.BORDER_REFLECT_101)
    gx = gx.astype(np.float64)
    gy = gy.astype(np.float64)
    keep = np.ones((h, w), bool)
    if a.get("mask"):
        keep = load(d, "mask.u8", np.uint8, (h, w)) == 255
        gx[~keep] = 0
        gy[~keep] = 0
    maps = [gx * gx, gy * gy, gx * gy, gx, gy]
    if "weight_mode" in a:
        maps.append(weight_map(gx, gy, a["weight_mode"], keep))
    ws, hs = (w - ps) // st + 1, (h - ps) // st + 1
    res = np.zeros((len(maps), hs, ws))
    for k, f in enumerate(maps):
        c = np.cumsum(np.cumsum(np.pad(f, ((1, 0), (1, 0))), 0), 1)
        for i in range(hs):
            y0, y1 = i * st, i * st + ps
            x0 = np.arange(ws) * st
            x1 = x0 + ps
            res[k, i] = c[y1, x1] - c[y0, x1] - c[y1, x0] + c[y0, x0]
    save(d, "out.f64", res)


def patcherr(d, a):
    h, w, P, st, b = a["height"], a["width"], a["patch"], a["stride"], a["border"]
    I0 = load(d, "i0.u8", np.uint8, (h, w)).astype(np.float64)
    I1 = np.pad(load(d, "i1.u8", np.uint8, (h, w)), b, mode="edge").astype(np.float64)
    masks = a["masks"]
    if masks != "none":
        m0 = load(d, "m0.u8", np.uint8, (h, w))
        m1 = np.pad(load(d, "m1.u8", np.uint8, (h, w)), b, mode="edge")
    mean = a["mean_norm"]
    f32 = np.float32
    lo, x_hi, y_hi = f32(b - P + 1), f32(b + w - 1), f32(b + h - 1)
    invalid = 1e10

    def clamp(v, lo_, hi_):
        return lo_ if not v >= lo_ else (hi_ if v > hi_ else v)

    def cost(i, j, u, v):
        # Single-precision corner and weights, as the estimator forms them.
        x = clamp(f32(f32(f32(j) + f32(u)) + f32(b)), lo, x_hi)
        y = clamp(f32(f32(f32(i) + f32(v)) + f32(b)), lo, y_hi)
        xi, yi = int(np.floor(x)), int(np.floor(y))
        fx, fy = f32(x - f32(xi)), f32(y - f32(yi))
        w00, w01 = f32((f32(1) - fy) * (f32(1) - fx)), f32((f32(1) - fy) * fx)
        w10, w11 = f32(fy * (f32(1) - fx)), f32(fy * fx)
        s = (float(w00) * I1[yi:yi + P, xi:xi + P] + float(w01) * I1[yi:yi + P, xi + 1:xi + P + 1] +
             float(w10) * I1[yi + 1:yi + P + 1, xi:xi + P] + float(w11) * I1[yi + 1:yi + P + 1, xi + 1:xi + P + 1])
        dd = weigh(i, j, s - I0[i:i + P, j:j + P])
        if masks == "corner" and (m0[i, j] == 0 or m1[yi, xi] == 0):
            return invalid
        if masks == "per_pixel":
            valid = (m0[i:i + P, j:j + P] != 0) & (m1[yi:yi + P, xi:xi + P] != 0)
            dd = dd[valid]
            n = dd.size
            if n == 0 or (mean and n <= P):
                return invalid
        else:
            n = P * P
        return float(np.sum(dd * dd) - (np.sum(dd) ** 2 / n if mean else 0.0))

    descent = a.get("descent", False)
    weight_rows = set(a.get("weight_rows", [])) if mean else set()
    if descent or weight_rows:
        gx, gy = cv2.spatialGradient(load(d, "i0.u8", np.uint8, (h, w)), ksize=3, borderType=cv2.BORDER_REFLECT_101)
        gx, gy = gx.astype(np.float64), gy.astype(np.float64)
        if masks != "none":
            gx[m0 != 255] = 0
            gy[m0 != 255] = 0
    if weight_rows:
        keep = np.ones((h, w), bool) if masks == "none" else m0 == 255
        wt = weight_map(gx, gy, a["weight_mode"], keep)

    def weigh(i, j, dd):
        """On a weighted patch row, each difference times its pixel's weight
        over the patch's weight sum (0 when that sum is not above 0)."""
        if i // st not in weight_rows:
            return dd
        wp = wt[i:i + P, j:j + P]
        total = wp.sum()
        return dd * wp * (1.0 / total if total > 0 else 0.0)

    def step(i, j, u, v):
        """Error at (u, v) and the displacement after one descent step."""
        x = clamp(f32(f32(f32(j) + f32(u)) + f32(b)), lo, x_hi)
        y = clamp(f32(f32(f32(i) + f32(v)) + f32(b)), lo, y_hi)
        xi, yi = int(np.floor(x)), int(np.floor(y))
        fx, fy = float(x) - xi, float(y) - yi
        s = ((1 - fy) * (1 - fx) * I1[yi:yi + P, xi:xi + P] + (1 - fy) * fx * I1[yi:yi + P, xi + 1:xi + P + 1] +
             fy * (1 - fx) * I1[yi + 1:yi + P + 1, xi:xi + P] + fy * fx * I1[yi + 1:yi + P + 1, xi + 1:xi + P + 1])
        dd = weigh(i, j, s - I0[i:i + P, j:j + P])
        Ix, Iy = gx[i:i + P, j:j + P], gy[i:i + P, j:j + P]
        A, B, C = np.sum(Ix * Ix), np.sum(Iy * Iy), np.sum(Ix * Iy)
        sx, sy = np.sum(Ix), np.sum(Iy)
        if masks == "per_pixel":
            valid = (m0[i:i + P, j:j + P] != 0) & (m1[yi:yi + P, xi:xi + P] != 0)
        else:
            valid = np.ones((P, P), bool)
        n = int(valid.sum())
        well = abs(A * B - C * C) > 1e-6 * A * B if A * B > 0 else False
        if n == 0:
            return invalid, u, v, well
        dd, Ix, Iy = dd[valid], Ix[valid], Iy[valid]
        e = float(np.sum(dd * dd))
        g1, g2 = float(np.sum(dd * Ix)), float(np.sum(dd * Iy))
        if mean:
            e -= np.sum(dd) ** 2 / n
            g1 -= sx * np.sum(dd) / n
            g2 -= sy * np.sum(dd) / n
        det = A * B - C * C
        if abs(det) < 0.001:
            det = 0.001
        return e, u - (B * g1 - C * g2) / det, v - (-C * g1 + A * g2) / det, well

    ws, hs = (w - P) // st + 1, (h - P) // st + 1
    out = np.full((hs, ws), invalid)
    fu, fv, ok = np.zeros((hs, ws)), np.zeros((hs, ws)), np.zeros((hs, ws))
    for i_s in range(hs):
        for j_s in range(ws):
            best, bu, bv = invalid, 0.0, 0.0
            for k, (u, v) in enumerate(a["candidates"]):
                e = cost(i_s * st, j_s * st, u, v)
                if k == 0 or e < best:
                    best, bu, bv = e, u, v
            if best < invalid:
                out[i_s, j_s] = best
            if descent:
                e, cu, cv, ok[i_s, j_s] = step(i_s * st, j_s * st, bu, bv)
                if e < invalid:
                    out[i_s, j_s] = e
                if np.hypot(cu - bu, cv - bv) <= P:
                    bu, bv = cu, cv
            fu[i_s, j_s], fv[i_s, j_s] = bu, bv
    save(d, "out.f64", np.concatenate([out.ravel(), fu.ravel(), fv.ravel(), ok.ravel()]) if descent else out)


def densify(d, a):
    h, w, p, s = a["height"], a["width"], a["patch"], a["stride"]
    hs, ws = a["hs"], a["ws"]
    i0 = load(d, "i0.u8", np.uint8, (h, w)).astype(np.float32)
    i1 = load(d, "i1.u8", np.uint8, (h, w)).astype(np.float32)
    sx = load(d, "sx.f32", np.float32, (hs, ws))
    sy = load(d, "sy.f32", np.float32, (hs, ws))
    mask = load(d, "mask.u8", np.uint8, (h, w)) if a.get("mask") else np.ones((h, w), np.uint8)
    f32 = np.float32
    x_hi, y_hi = f32(w - 1) - f32(0.001), f32(h - 1) - f32(0.001)

    def patches(n):
        # The window of patch indices each of n positions takes: a patch
        # enters where it starts (if it fits) and leaves where it ends,
        # unless it is the last one in the window.
        out, first, last = [], 0, -1
        for i in range(n):
            if i % s == 0 and i + p <= n:
                last += 1
            if i - p >= 0 and (i - p) % s == 0 and first < last:
                first += 1
            out.append(list(range(first, last + 1)))
        return out

    rows, cols = patches(h), patches(w)
    ux = np.zeros((h, w), np.float32)
    uy = np.zeros((h, w), np.float32)
    for i in range(h):
        for j in range(w):
            if not mask[i, j]:
                continue
            if not rows[i] or not cols[j]:
                ux[i, j] = uy[i, j] = np.nan
                continue
            su = sv = sc = f32(0)
            for ip in rows[i]:
                for jp in cols[j]:
                    u, v = sx[ip, jp], sy[ip, jp]
                    xm = min(max(f32(j) + u, f32(0)), x_hi)
                    ym = min(max(f32(i) + v, f32(0)), y_hi)
                    xl, yl = int(xm), int(ym)
                    fx, fy = xm - f32(xl), ym - f32(yl)
                    val = ((1 - fx) * (1 - fy) * i1[yl, xl] + fx * (1 - fy) * i1[yl, xl + 1] +
                           (1 - fx) * fy * i1[yl + 1, xl] + fx * fy * i1[yl + 1, xl + 1])
                    diff = abs(f32(val) - i0[i, j])
                    c = f32(1) / diff if diff > 1 else f32(1)
                    su += c * u
                    sv += c * v
                    sc += c
            ux[i, j] = su / sc
            uy[i, j] = sv / sc
    save(d, "out.f64", np.concatenate([ux.ravel(), uy.ravel()]))


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        a = json.load(f)
    {"tmf": tmf, "blockmask": blockmask, "tensor": tensor, "patcherr": patcherr, "densify": densify}[a["mode"]](d, a)


if __name__ == "__main__":
    main()
