#!/usr/bin/env python3
"""Reference results for the window stitch renderer tests, from numpy, scipy
and ffmpeg.

Usage: wrs_oracle.py DIR. DIR/args.json names the mode:
  sample     bilinear samples of a float image (H x W x C) at points, by
             scipy.ndimage.map_coordinates (order 1); "wrapx" makes columns
             periodic (the image is padded with its first column).
  pano       the unit direction of every pixel of a W x H equirectangular
             panorama (row 0 = +z, column c at azimuth 2pi - 2pi c / W) and,
             for given directions, their panorama positions.
  rotate     panorama points rotated by R on the sphere (scipy Rotation
             checks R), back to panorama pixels.
  ffmpeg     runs ffmpeg with the given filter on in.png, writes out.png.
  dynalpha   two-lens alpha re-weighted by the lenses' weight maps, read
             through their normalised coordinate maps: in place on the
             alpha's grid, or resampled from a static alpha to w x h.
Inputs are raw float32 files; results raw float64."""
import json
import os
import subprocess
import sys

import numpy as np
from scipy import ndimage
from scipy.spatial.transform import Rotation


def load(d, name, dtype=np.float32):
    return np.fromfile(os.path.join(d, name), dtype=dtype)


def save(d, name, arr):
    np.asarray(arr, dtype=np.float64).ravel().tofile(os.path.join(d, name))


def pano_dirs(w, h):
    r, c = np.mgrid[0:h, 0:w].astype(np.float64)
    theta = np.pi * r / (h - 1)
    phi = 2 * np.pi - 2 * np.pi * c / w
    return np.stack([np.sin(theta) * np.cos(phi), np.sin(theta) * np.sin(phi), np.cos(theta)], -1)


def dirs_to_pano(v, w, h):
    v = v / np.linalg.norm(v, axis=-1, keepdims=True)
    phi = np.arctan2(v[..., 1], v[..., 0])
    u = (2 * np.pi - np.mod(phi + 2 * np.pi, 2 * np.pi)) / (2 * np.pi)
    t = np.arccos(np.clip(v[..., 2], -1, 1)) / np.pi
    return np.stack([u * w, t * (h - 1)], -1)


def sample(d, a):
    h, w, ch = a["h"], a["w"], a["c"]
    img = load(d, "img.f32").astype(np.float64).reshape(h, w, ch)
    pts = load(d, "pts.f32").astype(np.float64).reshape(-1, 2)
    x, y = pts[:, 0], pts[:, 1]
    if a.get("wrapx"):
        img = np.concatenate([img, img[:, :1]], axis=1)
        x = np.mod(x, w)
    out = np.stack([ndimage.map_coordinates(img[..., k], [y, x], order=1, mode="nearest") for k in range(ch)], -1)
    save(d, "out.f64", out)


def pano(d, a):
    w, h = a["w"], a["h"]
    save(d, "dirs.f64", pano_dirs(w, h))
    v = load(d, "vec.f32").astype(np.float64).reshape(-1, 3)
    save(d, "pos.f64", dirs_to_pano(v, w, h))


def rotate(d, a):
    w, h = a["w"], a["h"]
    R = np.array(a["R"], float).reshape(3, 3)
    rot = Rotation.from_matrix(R)
    assert np.allclose(rot.as_matrix(), R, atol=1e-5)
    pts = load(d, "pts.f32").astype(np.float64).reshape(-1, 2)
    theta = np.pi * pts[:, 1] / (h - 1)
    phi = 2 * np.pi - 2 * np.pi * pts[:, 0] / w
    v = np.stack([np.sin(theta) * np.cos(phi), np.sin(theta) * np.sin(phi), np.cos(theta)], -1)
    save(d, "out.f64", dirs_to_pano(rot.apply(v), w, h))


def run_ffmpeg(d, a):
    cmd = ["ffmpeg", "-v", "error", "-y", "-i", os.path.join(d, "in.png"), "-vf", a["filter"], "-frames:v", "1",
           os.path.join(d, "out.png")]
    subprocess.run(cmd, check=True)


def bilinear(m, row, col):
    """Clamped bilinear sample of m (H x W or H x W x C) at (row, col)."""
    h, w = m.shape[:2]
    row = np.nan_to_num(np.clip(row, 0, h - 1))
    col = np.nan_to_num(np.clip(col, 0, w - 1))
    r0, c0 = np.floor(row).astype(int), np.floor(col).astype(int)
    r1, c1 = np.minimum(r0 + 1, h - 1), np.minimum(c0 + 1, w - 1)
    fy, fx = row - r0, col - c0
    if m.ndim == 3:
        fy, fx = fy[..., None], fx[..., None]
    return (m[r0, c0] * (1 - fx) + m[r0, c1] * fx) * (1 - fy) + (m[r1, c0] * (1 - fx) + m[r1, c1] * fx) * fy


def dynalpha(d, a):
    ch, cw = a["ch"], a["cw"]
    coord = [load(d, "coord%d.f32" % j).astype(np.float64).reshape(ch, cw, 2) for j in range(2)]
    weight = [load(d, "weight%d.f32" % j).astype(np.float64).reshape(a["wh%d" % j], a["ww%d" % j]) for j in range(2)]
    src = load(d, "alpha.f32").astype(np.float64).reshape(a["ah"], a["aw"])
    if a["form"] == "inplace":
        oh, ow = a["ah"], a["aw"]
    else:
        oh, ow = a["h"], a["w"]
    direct = a["form"] == "inplace" and (oh, ow) == (ch, cw)
    ry, rx = (ch - 1) / (oh - 1), (cw - 1) / (ow - 1)
    r, c = np.mgrid[0:oh, 0:ow].astype(np.float64)
    alpha = src.copy() if a["form"] == "inplace" else bilinear(src, r * ry, c * rx)
    out = alpha.copy()
    for y in range(oh):
        for x in range(ow):
            al = alpha[y, x]
            if not 0 < al < 1:
                continue
            lens_w, keep = [0.0, 0.0], False
            for j, wj in enumerate((al, 1 - al)):
                if not wj > 0:
                    continue
                if direct:
                    u, v = coord[j][y, x]
                else:
                    ty = min(max(int(y * ry), 0), ch - 1)
                    tx = min(max(int(x * rx), 0), cw - 1)
                    if coord[j][ty, tx, 1] < 0.7:
                        keep = True
                        break
                    u, v = bilinear(coord[j], np.array(y * ry), np.array(x * rx))
                wm = weight[j]
                lens_w[j] = float(bilinear(wm, np.array(v * wm.shape[0]), np.array(u * wm.shape[1])))
            if keep:
                continue
            n0, n1 = al * lens_w[0], (1 - al) * lens_w[1]
            if n0 > 0 or n1 > 0:
                out[y, x] = n0 / (n0 + n1 if n0 + n1 > 0 else 1)
    save(d, "out.f64", out)


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        a = json.load(f)
    {"sample": sample, "pano": pano, "rotate": rotate, "ffmpeg": run_ffmpeg, "dynalpha": dynalpha}[a["mode"]](d, a)


if __name__ == "__main__":
    main()
