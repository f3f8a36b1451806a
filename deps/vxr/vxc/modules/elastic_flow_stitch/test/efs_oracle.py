#!/usr/bin/env python3
"""Reference results for the stitcher-geometry tests, from numpy and scipy.

Usage: efs_oracle.py DIR. DIR/args.json names the mode:
  forward   frame points to panorama-surface coordinates (300 units per
            radian) for the perspective, sphere, cylinder, Panini and
            omnidirectional projections of a camera K, R (camera to world);
  backward  panorama-surface coordinates to frame pixels for the same
            projections (-1e16 where there is no source);
  flowmap   bilinear sampling at (x + dx + ox, y + dy + oy), zero outside;
  mask      coverage of a w x h source by remap tables, then a 5 x 5 opening
            (scipy.ndimage) whose erosion keeps the image border;
  tps       scipy RBFInterpolator, thin-plate kernel, degree 1, with the
            given smoothing, evaluated at points.
Inputs are raw float32 / float64 / uint8 files; results raw float64."""
import json
import os
import sys

import numpy as np
from scipy import ndimage
from scipy.interpolate import RBFInterpolator

S = 300.0


def load(d, name, dtype=np.float32):
    return np.fromfile(os.path.join(d, name), dtype=dtype)


def save(d, name, arr):
    np.asarray(arr, dtype=np.float64).ravel().tofile(os.path.join(d, name))


def forward(d, a):
    K = np.array(a["K"], float).reshape(3, 3)
    R = np.array(a["R"], float).reshape(3, 3)
    xs, ys = load(d, "xs.f32").astype(float), load(d, "ys.f32").astype(float)
    P = R @ np.linalg.inv(K) @ np.vstack([xs, ys, np.ones_like(xs)])
    X, Y, Z = P
    r = np.sqrt(X * X + Y * Y + Z * Z)
    kind, p = a["kind"], a.get("param", 1.0)
    with np.errstate(all="ignore"):
        if kind == "persp":
            u, v = S * X / Z, S * Y / Z
        elif kind == "sphere":
            u, v = S * np.arctan2(X, Z), S * (np.pi - np.arccos(Y / r))
        elif kind == "cylinder":
            u, v = S * np.arctan2(X, Z), S * Y / np.hypot(X, Z)
        elif kind == "panini":
            theta, phi = np.arccos(-Y / r), np.arctan2(X, Z)
            s = (p + 1) / (np.cos(phi) + p)
            u, v = S * s * np.sin(phi), S * s * np.tan(theta - np.pi / 2)
        else:
            s = 1.0 / (p * r + Z)
            u, v = S * (0.5 + X * s), S * (0.5 + Y * s)
            far = Z / r < np.cos(np.radians(100)) - 0.01
            u[far], v[far] = -1, -1
            c = (X * X + Y * Y) == 0
            u[c], v[c] = 150, 150
    save(d, "out.f64", np.concatenate([u, v]))


def backward(d, a):
    K = np.array(a["K"], float).reshape(3, 3)
    R = np.array(a["R"], float).reshape(3, 3)
    h, w = a["height"], a["width"]
    u = load(d, "u.f32").astype(float) / S
    v = load(d, "v.f32").astype(float) / S
    kind, p = a["kind"], a.get("param", 1.0)
    ok = np.ones_like(u, bool)
    with np.errstate(all="ignore"):
        if kind == "persp":
            D = np.vstack([u, v, np.ones_like(u)])
        elif kind == "sphere":
            D = np.vstack([np.sin(u) * np.sin(v), -np.cos(v), np.cos(u) * np.sin(v)])
        elif kind == "cylinder":
            D = np.vstack([np.sin(u), v, np.cos(u)])
        elif kind == "panini":
            # Inverse of the forward Panini mapping x' = s sin(phi), s = (d+1)/(cos(phi)+d).
            k = (np.abs(u) / (p + 1)) ** 2
            disc = k * k * p * p - (k * p * p - 1) * (k + 1)
            ok = disc >= 0
            c = (np.sqrt(np.maximum(disc, 0)) - k * p) / (k + 1)
            q = np.where(u == 0, 1.0, (p + c) / (p + 1))
            phi = np.where(u == 0, 0.0, np.arctan2(u * q, c))
            theta = np.arctan(v * q) + np.pi / 2
            D = np.vstack([np.sin(phi) * np.sin(theta), -np.cos(theta), np.cos(phi) * np.sin(theta)])
        else:
            xn, yn = u - 0.5, v - 0.5
            rho2 = xn * xn + yn * yn
            f = 1 - p * (rho2 + 1) / (np.sqrt(1 - (p * p - 1) * rho2) + p)
            n = np.sqrt(f * f + rho2)
            D = np.vstack([xn / n, yn / n, f / n])
            ok = np.isfinite(D).all(axis=0)
        H = K @ R.T @ D
        good = ok & (H[2] > 0)
        x = np.where(good, H[0] / H[2], -1e16)
        y = np.where(good, H[1] / H[2], -1e16)
    save(d, "out.f64", np.concatenate([x, y]))


def flowmap(d, a):
    h, w = a["height"], a["width"]
    img = load(d, "image.f32").reshape(h, w).astype(float)
    flow = load(d, "flow.f32").reshape(h, w, 2).astype(float)
    yy, xx = np.mgrid[0:h, 0:w].astype(float)
    sx = xx + flow[..., 0] + a["ox"]
    sy = yy + flow[..., 1] + a["oy"]
    pad = np.pad(img, 1)
    x0, y0 = np.floor(sx), np.floor(sy)
    fx, fy = sx - x0, sy - y0
    out = np.zeros_like(img)
    inside = (x0 >= -1) & (x0 <= w - 1) & (y0 >= -1) & (y0 <= h - 1)
    xi = np.clip(x0, -1, w - 1).astype(int) + 1
    yi = np.clip(y0, -1, h - 1).astype(int) + 1
    pad2 = np.pad(pad, ((0, 1), (0, 1)))
    val = ((1 - fy) * ((1 - fx) * pad2[yi, xi] + fx * pad2[yi, xi + 1]) +
           fy * ((1 - fx) * pad2[yi + 1, xi] + fx * pad2[yi + 1, xi + 1]))
    out[inside] = val[inside]
    save(d, "out.f64", out)


def mask(d, a):
    h, w, sw, sh = a["height"], a["width"], a["src_w"], a["src_h"]
    x = load(d, "x.f32").reshape(h, w)
    y = load(d, "y.f32").reshape(h, w)
    m = (x >= 0) & (x < sw) & (y >= 0) & (y < sh)
    se = np.ones((5, 5), bool)
    m = ndimage.binary_erosion(m, se, border_value=1)
    m = ndimage.binary_dilation(m, se, border_value=0)
    save(d, "out.f64", m.astype(float))


def tps(d, a):
    nodes = load(d, "nodes.f64", np.float64).reshape(-1, 2)
    disp = load(d, "disp.f64", np.float64).reshape(-1, 2)
    at = load(d, "at.f64", np.float64).reshape(-1, 2)
    f = RBFInterpolator(nodes, disp, kernel="thin_plate_spline", smoothing=a["smoothing"], degree=1)
    save(d, "out.f64", f(at))


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        a = json.load(f)
    {"forward": forward, "backward": backward, "flowmap": flowmap, "mask": mask, "tps": tps}[a["mode"]](d, a)


if __name__ == "__main__":
    main()
