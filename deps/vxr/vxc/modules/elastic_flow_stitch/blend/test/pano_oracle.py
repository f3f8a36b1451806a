#!/usr/bin/env python3
"""Reference scenes and answers for the stitching-core tests, from numpy,
scipy and the photographs shipped with python3-skimage.

Usage: pano_oracle.py DIR. DIR/args.json names the mode:
  render    builds a 2:1 equirectangular picture (photographs side by side
            over the horizon band, mirrored above and below) and renders
            pinhole views of it at the given pan / tilt / gain, bilinear;
            writes pic.png and view_<i>.png;
  angles    pan and tilt (degrees) of frame pixels of a view (pan to the
            right positive, tilt upwards), also on the scale of the stored
            angle maps, which spread 360 and 180 degrees over the plane
            range given as "range" (300 plane units per radian); with the
            maps, the panorama pixel whose plane position is the ray's;
  reproject samples the picture at per-pixel pan / tilt maps (raw float32)
            into expected.png.
The camera is built from its own basis vectors (forward, right, down), not
from any rotation-matrix convention of the code under test."""
import json
import os
import sys

import numpy as np
from PIL import Image
from scipy import ndimage

DATA = "/usr/lib/python3/dist-packages/skimage/data/"
PW, PH = 3600, 1800  # 10 pixels per degree


def picture():
    band_h = 800
    tiles = []
    for name in ("coffee.png", "astronaut.png", "chelsea.png", "rocket.jpg", "motorcycle_left.png"):
        im = Image.open(DATA + name).convert("RGB")
        w = int(round(im.width * band_h / im.height))
        tiles.append(np.asarray(im.resize((w, band_h), Image.BICUBIC)))
    band = np.concatenate(tiles, axis=1)[:, :PW]
    top = (PH - band_h) // 2
    pic = np.zeros((PH, PW, 3), np.uint8)
    pic[top:top + band_h] = band
    pic[:top] = band[::-1][band_h - top:] if top <= band_h else 0
    pic[top + band_h:] = band[::-1][:PH - top - band_h]
    return pic


def basis(pan, tilt):
    p, t = np.radians(pan), np.radians(tilt)
    fwd = np.array([np.sin(p) * np.cos(t), -np.sin(t), np.cos(p) * np.cos(t)])
    right = np.array([np.cos(p), 0.0, -np.sin(p)])
    down = np.cross(fwd, right)
    return fwd, right, down


def rays(pan, tilt, w, h, fov, xs, ys):
    f = (max(w, h) // 2) / np.tan(np.radians(fov) / 2)
    fwd, right, down = basis(pan, tilt)
    dx = (xs - w // 2) / f
    dy = (ys - h // 2) / f
    return fwd[:, None] + right[:, None] * dx + down[:, None] * dy


def to_angles(d):
    n = np.linalg.norm(d, axis=0)
    pan = np.degrees(np.arctan2(d[0], d[2]))
    tilt = np.degrees(np.arcsin(-d[1] / n))
    return pan, tilt


def sample(pic, pan, tilt):
    col = (pan + 180.0) / 360.0 * PW - 0.5
    row = (90.0 - tilt) / 180.0 * PH - 0.5
    out = np.zeros(pan.shape + (3,), np.float64)
    for c in range(3):
        out[..., c] = ndimage.map_coordinates(pic[..., c].astype(np.float64), [row, col], order=1, mode="wrap")
    return out


def main():
    d = sys.argv[1]
    a = json.load(open(os.path.join(d, "args.json")))
    mode = a["mode"]
    if mode == "render":
        pic = picture()
        Image.fromarray(pic).save(os.path.join(d, "pic.png"), compress_level=1)
        w, h, fov = a["w"], a["h"], a["fov"]
        ys, xs = np.mgrid[0:h, 0:w].astype(np.float64)
        for i, v in enumerate(a["views"]):
            pan, tilt = to_angles(rays(v["pan"], v["tilt"], w, h, fov, xs.ravel(), ys.ravel()))
            img = sample(pic, pan.reshape(h, w), tilt.reshape(h, w)) * v.get("gain", 1.0)
            Image.fromarray(np.clip(np.rint(img), 0, 255).astype(np.uint8)).save(os.path.join(d, "view_%d.png" % i), compress_level=1)
    elif mode == "angles":
        xs = np.fromfile(os.path.join(d, "xs.f32"), np.float32).astype(np.float64)
        ys = np.fromfile(os.path.join(d, "ys.f32"), np.float32).astype(np.float64)
        pan, tilt = to_angles(rays(a["pan"], a["tilt"], a["w"], a["h"], a["fov"], xs, ys))
        u0, u1, v0, v1 = a["range"]
        u = 300.0 * np.radians(pan)
        v = 300.0 * np.radians(90.0 - tilt)
        map_pan = (u - u0) * 360.0 / (u1 - u0) - 180.0
        map_tilt = 90.0 - (v - v0) * 180.0 / (v1 - v0)
        np.stack([pan, tilt, map_pan, map_tilt], axis=1).astype(np.float64).tofile(os.path.join(d, "angles.f64"))
        if "pan_map" in a:
            # Panorama pixel of each ray, read off the angle maps by linear
            # interpolation along row 0 (pan) and column 0 (tilt).
            W, H = a["map_w"], a["map_h"]
            pm = np.fromfile(os.path.join(d, a["pan_map"]), np.float32).reshape(H, W)
            tm = np.fromfile(os.path.join(d, a["tilt_map"]), np.float32).reshape(H, W)
            col = np.interp(map_pan, pm[0].astype(np.float64), np.arange(W))
            row = np.interp(-map_tilt, -tm[:, 0].astype(np.float64), np.arange(H))
            np.stack([col, row], axis=1).astype(np.float64).tofile(os.path.join(d, "pixels.f64"))
    elif mode == "reproject":
        pic = np.asarray(Image.open(os.path.join(d, "pic.png")).convert("RGB"))
        W, H = a["w"], a["h"]
        pm = np.fromfile(os.path.join(d, "pan.f32"), np.float32).reshape(H, W).astype(np.float64)
        tm = np.fromfile(os.path.join(d, "tilt.f32"), np.float32).reshape(H, W).astype(np.float64)
        img = sample(pic, pm, tm)
        Image.fromarray(np.clip(np.rint(img), 0, 255).astype(np.uint8)).save(os.path.join(d, "expected.png"), compress_level=1)
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
