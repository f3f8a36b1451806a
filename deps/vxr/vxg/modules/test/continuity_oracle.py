# Reference rotations for the continuity and lens-refinement tests, from
# scipy. Requests (a JSON list), one answer each:
#   {"walk": n, "seed": s}: n quaternions (x, y, z, w) of a camera turning
#     about z through several turns with a wobble, each with a random sign;
#   {"euler": [x, y, z, w]}: scipy's intrinsic ZYX angles (yaw, pitch, roll);
#   {"level": [x, y, z, w]}: the rotation (x, y, z, w) that keeps the view's
#     x axis and turns its y axis to the horizontal, by align_vectors;
#   {"refine": {"angles": [[a0, a1, a2], ...], "q": [x, y, z, w], "lens": L}}:
#     the new orientation of every lens as a row-major 3x3 matrix, each lens
#     orientation being Ry(a1 + 90) Rz(a0) Rx(a2) (degrees).
import json
import sys

import numpy as np
from scipy.spatial.transform import Rotation as R


def lens(a):
    return R.from_euler("YZX", [a[1] + 90.0, a[0], a[2]], degrees=True)


def refine(req):
    olds = [lens(a) for a in req["angles"]]
    q = R.from_quat(req["q"])
    n = len(olds)
    L = req["lens"]
    rz = lambda deg: R.from_euler("z", deg, degrees=True)
    new = [None] * n
    if n == 1:
        new[0] = q.inv()
    elif n == 2:
        new[L] = q.inv() * rz(180) if L == 0 else q.inv()
        o = 1 - L
        new[o] = olds[o] * rz(180) * (olds[L].inv() * new[L]) * rz(180)
    else:
        new[L] = q.inv() * rz(-60.0 * L)
        change = olds[L].inv() * new[L]
        for l in range(n):
            if l != L:
                new[l] = olds[l] * change
    return [r.as_matrix().reshape(-1).tolist() for r in new]


def answer(req):
    if "walk" in req:
        rng = np.random.default_rng(req["seed"])
        n = req["walk"]
        t = np.linspace(0.0, 1.0, n)
        rv = np.stack([0.2 * np.sin(7 * t), 0.15 * np.cos(5 * t), 5.5 * np.pi * t], axis=1)
        q = R.from_rotvec(rv).as_quat()
        q *= rng.choice([-1.0, 1.0], size=(n, 1))
        return q.tolist()
    if "level" in req:
        x = R.from_quat(req["level"]).apply([1.0, 0.0, 0.0])
        h = np.cross([0.0, 0.0, 1.0], x)
        h /= np.linalg.norm(h)
        if np.dot(h, R.from_quat(req["level"]).apply([0.0, 1.0, 0.0])) < 0:
            h = -h
        rot, _ = R.align_vectors([x, h], [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0]], weights=[1e6, 1.0])
        return rot.as_quat().tolist()
    if "euler" in req:
        return R.from_quat(req["euler"]).as_euler("ZYX").tolist()
    return refine(req["refine"])


requests = json.load(open(sys.argv[1]))
json.dump([answer(r) for r in requests], open(sys.argv[2], "w"))
