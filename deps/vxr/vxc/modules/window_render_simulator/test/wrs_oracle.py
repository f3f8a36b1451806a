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


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        a = json.load(f)
    {"sample": sample, "pano": pano, "rotate": rotate, "ffmpeg": run_ffmpeg}[a["mode"]](d, a)


if __name__ == "__main__":
    main()
