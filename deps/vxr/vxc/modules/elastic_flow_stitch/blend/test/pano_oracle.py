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
            into expected.png;
  lineview  the two tables between an equirectangular panorama and a line
            view of one ring frame (a strip whose rows sweep an angle about
            the horizontal x axis and whose columns are tangent offsets at
            the same angular spacing, turned about the vertical axis to the
            frame's place in the ring), and the panorama's unit rays, in
            double precision; per case i: sphere_<i>.f64, to_pano_<i>.f64
            (panorama column and row of every line-view pixel) and
            to_line_<i>.f64 (line-view column and row of every panorama
            pixel).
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


def rz(deg):
    r = np.radians(deg)
    return np.array([[np.cos(r), -np.sin(r), 0.0], [np.sin(r), np.cos(r), 0.0], [0.0, 0.0, 1.0]])


def line_view(d, i, c):
    W, H, w, h = c["pano_w"], c["pano_h"], c["w"], c["h"]
    lo, hi, n, col = float(c["from"]), float(c["to"]), float(c["segments"]), c["column"]
    step = (hi - lo) / (h - 1)
    s = 360.0 / step / (2 * np.pi)  # pixels per unit of tangent offset
    # The yaw that brings the view's centre column to its place in the ring.
    base = {1018: 60.0 if 0.5 * lo + hi > 0 else -48.0, 1025: -132.0, 1026: 36.0}.get(c["input_mode"],
                                                                                    (180.0 - 360.0 / n) * 0.5)
    yaw = base + col * 360.0 / n + (180.0 / n if c["input_mode"] == 18 else 0.0)

    # Panorama: a ray of longitude phi = atan2(y, x) and polar angle
    # zeta = acos(z) sits at column (-phi mod 2 pi) W / 2 pi, row zeta (H - 1) / pi.
    r, k = np.mgrid[0:H, 0:W].astype(np.float64)
    zeta, phi = r * np.pi / (H - 1), -k * 2 * np.pi / W
    sphere = np.stack([np.sin(zeta) * np.cos(phi), np.sin(zeta) * np.sin(phi), np.cos(zeta)], axis=-1)
    sphere.tofile(os.path.join(d, "sphere_%d.f64" % i))

    # Line view to panorama: row k looks at theta = from + k step from the
    # zenith towards -y, column j at the tangent offset ((w - 1) / 2 - j) / s.
    kk, jj = np.mgrid[0:h, 0:w].astype(np.float64)
    th = np.radians(lo + kk * step)
    p = np.stack([((w - 1) * 0.5 - jj) / s, -np.sin(th), np.cos(th)], axis=-1)
    q = p @ rz(-yaw).T
    q /= np.linalg.norm(q, axis=-1, keepdims=True)
    to_pano = np.stack([np.mod(-np.arctan2(q[..., 1], q[..., 0]), 2 * np.pi) * W / (2 * np.pi) + c["extend"],
                        np.arccos(np.clip(q[..., 2], -1, 1)) * (H - 1) / np.pi], axis=-1)
    to_pano.tofile(os.path.join(d, "to_pano_%d.f64" % i))

    # Panorama to line view: the inverse, with the angle about x unwrapped
    # into the half turn either side of the view's middle row.
    q = sphere @ rz(yaw).T
    x, y, z = q[..., 0], q[..., 1], q[..., 2]
    ang = np.mod(np.degrees(np.arctan2(-y, z)) + 360.0, 360.0)
    ang = np.where(ang >= 0.5 * (lo + hi) + 180.0, ang - 360.0, ang)
    with np.errstate(divide="ignore", invalid="ignore"):
        to_line = np.stack([-x / np.sqrt(y * y + z * z) * s + (w - 1) * 0.5, (ang - lo) / step], axis=-1)
    to_line.tofile(os.path.join(d, "to_line_%d.f64" % i))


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
    elif mode == "lineview":
        for i, c in enumerate(a["cases"]):
            line_view(d, i, c)
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
