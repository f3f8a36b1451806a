#!/usr/bin/env python3
"""The stitch renderer's panorama and window rows written in numpy from the
rendering rules themselves (not from the renderer's code), for destinations
that read the maps between their elements.

Usage: stitch_oracle.py DIR. DIR/args.json gives the sizes and settings:
  n, lens_h, lens_w, ch, depth ("u8" or "u16"), map_h (rows of one band),
  map_w, alpha_h (rows of one band), alpha_w, dst_h, dst_w, crop [4],
  wrap, marker [2], gain ("none", "float", "short"), gain_mode, max [ch],
  black [ch], fade (bool).
Raw inputs: lens<k>.raw, map.f32 (n bands stacked, 2 floats), alpha.f32,
mask.u8, gain.raw (float32 x 3 or int16 x ch, bands stacked), fade.f32.
Writes out.f64: the destination values (dst_h x dst_w x ch), already
capped and truncated as stored."""
import json
import os
import sys

import numpy as np

f32 = np.float32


def load(d, name, dtype, shape):
    return np.fromfile(os.path.join(d, name), dtype=dtype).reshape(shape)


def axis(v, size, wrap):
    """Brings coordinates into the map: clamped, or periodic with the
    remainder's sign following the dividend."""
    size = f32(size)
    if not wrap:
        v = np.where(v < size - 1, v, size - 1)
        return np.where(v > 0, v, f32(0)).astype(f32)
    v = np.where(v < 0, np.fmod(v, size) + size, np.where(v >= size, np.fmod(v, size), v)).astype(f32)
    return np.where((v >= 0) & (v < size), v, f32(0)).astype(f32)


def second(v0, size, wrap):
    v1 = v0 + 1
    if wrap:
        v1 = np.where(v1 >= size, v1 - size, v1)
    return np.clip(v1, 0, size - 1)


def slerp(m, x, y, wrapx, skip=False, marker=None, integer=False):
    """Bilinear sample of m (H x W x C) at arrays x, y: rows clamped,
    columns clamped or periodic; with `skip`, corners equal to the marker
    leave the blend and the others are renormalised (all left out: the
    marker); integer elements are truncated toward zero."""
    h, w = m.shape[:2]
    x = axis(x.astype(f32), w, wrapx)
    y = axis(y.astype(f32), h, False)
    x0 = x.astype(np.int64)
    y0 = y.astype(np.int64)
    x1 = second(x0, w, wrapx)
    y1 = second(y0, h, False)
    a = (x0.astype(f32) + (f32(1) - x)).astype(f32)
    b = (y0.astype(f32) + (f32(1) - y)).astype(f32)
    ab = a * b
    ws = [ab, b - ab, a - ab, ((f32(1) - a) - b) + ab]
    corners = [m[y0, x0], m[y0, x1], m[y1, x0], m[y1, x1]]
    if skip:
        mk = np.asarray(marker, dtype=m.dtype)
        ws = [np.where(np.all(c == mk, axis=-1), f32(0), wt).astype(f32) for c, wt in zip(corners, ws)]
    v = np.zeros(x.shape + (m.shape[2],), f32)
    for c, wt in zip(corners, ws):
        v = v + wt[..., None] * c.astype(f32)
    if integer:
        v = np.trunc(v)
    if skip:
        s = ((ws[0] + ws[1]) + ws[2]) + ws[3]
        zero = s == 0
        v = np.where(zero[..., None], np.asarray(marker, f32), v / np.where(zero, f32(1), s)[..., None])
    return v.astype(f32)


def lens_sample(img, u, v):
    """The lens image at the normalised position (u, v): clamped into the
    image, bilinear, each channel truncated toward zero."""
    h, w = img.shape[:2]
    px = u * f32(w)
    py = v * f32(h)
    px = np.where(px < w - 1, px, f32(w - 1))
    px = np.where(px > 0, px, f32(0)).astype(f32)
    py = np.where(py < h - 1, py, f32(h - 1))
    py = np.where(py > 0, py, f32(0)).astype(f32)
    x0 = px.astype(np.int64)
    y0 = py.astype(np.int64)
    x1 = np.minimum(x0 + 1, w - 1)
    y1 = np.minimum(y0 + 1, h - 1)
    fx = (px - x0).astype(f32)[..., None]
    fy = (py - y0).astype(f32)[..., None]
    im = img.astype(f32)
    s = ((1 - fx) * (1 - fy) * im[y0, x0] + fx * (1 - fy) * im[y0, x1] + (1 - fx) * fy * im[y1, x0] +
         fx * fy * im[y1, x1])
    return np.trunc(s).astype(f32)


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        a = json.load(f)
    n, ch = a["n"], a["ch"]
    ldt = np.uint8 if a["depth"] == "u8" else np.uint16
    lenses = [load(d, "lens%d.raw" % k, ldt, (a["lens_h"], a["lens_w"], ch)) for k in range(n)]
    hm, wm = a["map_h"], a["map_w"]
    maps = load(d, "map.f32", np.float32, (n * hm, wm, 2))
    alphas = load(d, "alpha.f32", np.float32, (n * a["alpha_h"], a["alpha_w"], 1))
    mask = load(d, "mask.u8", np.uint8, (hm, wm))
    gain_kind = a["gain"]
    if gain_kind == "float":
        gains = load(d, "gain.raw", np.float32, (n * hm, wm, 3))
    elif gain_kind == "short":
        gains = load(d, "gain.raw", np.int16, (n * hm, wm, ch))
    fade = load(d, "fade.f32", np.float32, (hm, wm, 1)) if a["fade"] else None
    wrap = a["wrap"]
    dh, dw = a["dst_h"], a["dst_w"]
    fx_, fy_, fw, fh = [f32(v) for v in a["crop"]]
    W, H = dw, dh
    if fw > 0 and fh > 0:
        W, H = int(fw * f32(dw)), int(fh * f32(dh))
    ox, oy = int(fx_ * f32(W)), int(fy_ * f32(H))
    sy = f32(hm - 1) / f32(H - 1)
    sx = f32(wm) / f32(W) if wrap else f32(wm - 1) / f32(W - 1)
    r, i = np.mgrid[0:dh, 0:dw]
    y = (f32(1) * (r + oy)).astype(f32) * sy
    x = (f32(1) * (ox + i)).astype(f32) * sx
    y = y.astype(f32)
    x = x.astype(f32)
    # The lens bits around the position, the second column and row limited
    # to the last ones.
    x0 = x.astype(np.int64)
    y0 = y.astype(np.int64)
    x1 = np.minimum((x + 1).astype(np.int64), wm - 1)
    y1 = np.minimum((y + 1).astype(np.int64), hm - 1)
    bits = mask[y0, x0] | mask[y0, x1] | mask[y1, x0] | mask[y1, x1]
    maxv = np.asarray(a["max"], f32)
    black = np.asarray(a["black"], f32)
    M = f32(a["max"][0])
    A = np.zeros((dh, dw, ch), f32)
    S = np.zeros((dh, dw), f32)
    ah, aw = a["alpha_h"], a["alpha_w"]
    for k in range(n):
        band = maps[k * hm:(k + 1) * hm]
        alpha = alphas[k * ah:(k + 1) * ah]
        if (ah, aw) == (hm, wm):
            w = slerp(alpha, x, y, wrap)[..., 0]
        else:
            w = slerp(alpha, x * f32(aw - 1) / f32(wm - 1), y * f32(ah - 1) / f32(hm - 1), wrap)[..., 0]
        use = ((bits >> k) & 1).astype(bool) & (w > 0)
        uv = slerp(band, x, y, wrap, skip=wm < 200, marker=a["marker"])
        p = lens_sample(lenses[k], uv[..., 0], uv[..., 1])
        if gain_kind == "float":
            g = slerp(gains[k * hm:(k + 1) * hm], x, y, wrap)[..., :ch]
            q = g * p if a["gain_mode"] == 0 else g * (p + M) - M
            p = np.maximum(q, 0).astype(f32)
        elif gain_kind == "short":
            o = slerp(gains[k * hm:(k + 1) * hm], x, y, wrap, integer=True)
            top = f32(255) if ldt == np.uint8 else maxv
            p = np.maximum(np.minimum(p + o, top), 0).astype(f32)
        A = A + np.where(use[..., None], p * w[..., None], f32(0))
        S = S + np.where(use, w, f32(0))
    D = np.where(S > 0, S, f32(1))[..., None]
    if fade is not None:
        fa = slerp(fade, x, y, True)
        value = (1 - fa) * black + A * fa / D
    else:
        value = A / D
    out = np.trunc(np.minimum(maxv, value + f32(0.5)))
    out.astype(np.float64).ravel().tofile(os.path.join(d, "out.f64"))


if __name__ == "__main__":
    main()
