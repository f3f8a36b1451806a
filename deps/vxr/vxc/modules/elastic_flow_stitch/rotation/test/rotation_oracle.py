#!/usr/bin/env python3
"""Views of a real photograph for the rotation-estimator tests.

Usage: rotation_oracle.py DIR. DIR/args.json holds the camera (f, cx, cy,
width, height) and one 3x3 camera-to-world rotation per view. The scene is a
mosaic of python3-skimage photographs on the plane z = 1 of the world; a
numpy pinhole renderer samples it bilinearly for every view pixel (black
where a ray misses the mosaic). The views are written to views.u8."""
import json
import os
import sys

import numpy as np
from skimage import color, data, transform


def mosaic():
    def grey(img, h, w):
        g = color.rgb2gray(img) if img.ndim == 3 else img / 255.0
        return transform.resize(g, (h, w), anti_aliasing=True)
    top = np.hstack([grey(data.astronaut(), 512, 512), grey(data.coffee(), 512, 768)])
    bottom = np.hstack([grey(data.chelsea(), 512, 768), grey(data.camera(), 512, 512)])
    return np.vstack([top, bottom]) * 255.0


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        a = json.load(f)
    tex = mosaic()
    th, tw = tex.shape
    F = a["plane_scale"]
    w, h = a["width"], a["height"]
    K = np.array([[a["f"], 0, a["cx"]], [0, a["f"], a["cy"]], [0, 0, 1.0]])
    Ki = np.linalg.inv(K)
    yy, xx = np.mgrid[0:h, 0:w].astype(float)
    pix = np.stack([xx.ravel(), yy.ravel(), np.ones(w * h)])
    pad = np.pad(tex, 1)
    views = []
    for R in a["rots"]:
        R = np.array(R, float).reshape(3, 3)
        ray = R @ Ki @ pix
        with np.errstate(all="ignore"):
            X, Y = ray[0] / ray[2], ray[1] / ray[2]
        tx = X * F + tw / 2.0 + 1
        ty = Y * F + th / 2.0 + 1
        ok = (ray[2] > 0) & (tx >= 0) & (tx < tw + 1) & (ty >= 0) & (ty < th + 1)
        tx = np.where(ok, tx, 0)
        ty = np.where(ok, ty, 0)
        x0, y0 = np.floor(tx).astype(int), np.floor(ty).astype(int)
        fx, fy = tx - x0, ty - y0
        x1, y1 = np.minimum(x0 + 1, tw + 1), np.minimum(y0 + 1, th + 1)
        v = ((1 - fy) * ((1 - fx) * pad[y0, x0] + fx * pad[y0, x1]) + fy * ((1 - fx) * pad[y1, x0] + fx * pad[y1, x1]))
        v = np.where(ok, v, 0)
        views.append(np.clip(np.round(v), 0, 255).astype(np.uint8).reshape(h, w))
    np.stack(views).tofile(os.path.join(d, "views.u8"))


if __name__ == "__main__":
    main()
