#!/usr/bin/python3
"""Equirectangular window maps in double precision, step by step as the
window projection defines them: the omnidirectional camera's ray (OpenGL
perspective of near 0.1 and far 10, a camera at (0, 0, distance)), its
intersection with the unit sphere, the quaternion turn and the longitude
and colatitude scaled to the source's pixels.

usage: uv_map_oracle.py DIR   (DIR/args.json: {"cases": [{fov, distance,
w, h, q: [x, y, z, w], srcW, srcH}, ...]}); writes DIR/uv_<i>.f64, rows by
columns of (x, y) doubles, (-1, -1) where the ray misses the sphere.
"""

import json
import math
import os
import sys

import numpy as np


def window_map(c):
    w, h, d = c["w"], c["h"], c["distance"]
    fovy = math.radians(c["fov"])
    f = 1.0 / math.tan(fovy / 2)
    near, far = 0.1, 10.0
    proj = np.array([[f / (w / h), 0, 0, 0], [0, f, 0, 0],
                     [0, 0, (far + near) / (near - far), 2 * far * near / (near - far)], [0, 0, -1, 0]])
    view = np.eye(4)
    view[2, 3] = -d
    inv_proj, inv_view = np.linalg.inv(proj), np.linalg.inv(view)
    xs, ys = np.meshgrid(np.arange(w, dtype=np.float64), np.arange(h, dtype=np.float64))
    ndc = np.stack([2 * xs / (w - 1) - 1, 1 - 2 * ys / (h - 1), -np.ones_like(xs), np.ones_like(xs)], axis=-1)
    eye_ray = ndc @ inv_proj.T
    world = np.concatenate([eye_ray[..., :3], np.zeros_like(xs)[..., None]], axis=-1) @ inv_view.T
    direction = world[..., :3] / np.linalg.norm(world[..., :3], axis=-1, keepdims=True)
    origin = np.array([0.0, 0.0, d])
    a = np.sum(direction * direction, axis=-1)
    b = 2 * (direction @ origin)
    cc = origin @ origin - 1.0
    disc = b * b - 4 * a * cc
    miss = disc < 0
    sq = np.sqrt(np.where(miss, 0.0, disc))
    t1, t2 = (-b + sq) / (2 * a), (-b - sq) / (2 * a)
    if abs(origin[2]) < 1:
        t = np.maximum(t2, t1)
    else:
        t = np.where(t1 > 0, t1, t2)
    s = origin + t[..., None] * direction
    qx, qy, qz, qw = c["q"]
    u = np.array([qx, qy, qz])
    k = np.cross(u, s) + qw * s
    m = s + 2 * np.cross(u, k)
    phi = np.arctan2(m[..., 0], -m[..., 2]) + math.pi
    theta = np.arccos(np.clip(m[..., 1], -1, 1))
    out = np.stack([(c["srcW"] - 1) * phi / (2 * math.pi), (c["srcH"] - 1) * theta / math.pi], axis=-1)
    out[miss] = -1.0
    return out


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "args.json")) as f:
        args = json.load(f)
    for i, c in enumerate(args["cases"]):
        window_map(c).astype(np.float64).tofile(os.path.join(folder, "uv_%d.f64" % i))


if __name__ == "__main__":
    main()
