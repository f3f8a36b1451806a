#!/usr/bin/python3
"""Builds an equi-angular cube-map frame (3264 x 2176: 3 x 2 cells of 1088
pixels, each a 1082-pixel face inside a 3-pixel margin; cells -X, +Y, +X over
-Z, -Y, +Z) with one white disc of 5 degrees radius in every face, on a dark
textured background. Writes the frame as OUT.png and, per face, the camera-
frame direction of its disc as a line "x y z" of OUT.txt.

A face pixel (u, v) lies on the cube point of its face (edge 1082, centred
on the origin); along each face axis the position is proportional to the
angle (equi-angular), so the plain cube coordinate is 0.5 tan(pi/2 * c/1082)
for the centred coordinate c. Camera frame: (-x, z, y) of the cube frame.

usage: make_cubemap.py OUT
"""
import sys

import cv2
import numpy as np

CELL, FACE, M = 1088, 1082, 3
LAYOUT = [["-X", "+Y", "+X"], ["-Z", "-Y", "+Z"]]


def face_point(face, u, v):
    h = FACE / 2.0
    one = np.ones_like(u)
    return {
        "+Y": (u - h, h * one, h - v),
        "-Y": (h - v, -h * one, u - h),
        "-X": (-h * one, u - h, h - v),
        "+X": (h * one, h - u, h - v),
        "+Z": (h - v, u - h, h * one),
        "-Z": (h - v, h - u, -h * one),
    }[face]


def camera_ray(face, u, v):
    p = [np.asarray(c, np.float64) for c in face_point(face, u, v)]
    major = {"X": 0, "Y": 1, "Z": 2}[face[1]]
    out = []
    for i, c in enumerate(p):
        out.append(np.sign(c) * 0.5 if i == major else 0.5 * np.tan(np.pi / 2 * c / FACE))
    x, y, z = out
    n = np.sqrt(x * x + y * y + z * z)
    return np.stack([-x / n, z / n, y / n], axis=-1)


def main():
    out = sys.argv[1]
    rng = np.random.default_rng(3)
    frame = rng.integers(20, 90, size=(2 * CELL, 3 * CELL), dtype=np.uint8)
    dirs = []
    v, u = np.mgrid[0:FACE + 1, 0:FACE + 1].astype(np.float64)
    for r in range(2):
        for c in range(3):
            face = LAYOUT[r][c]
            d = camera_ray(face, np.array([380.0]), np.array([690.0]))[0]
            dirs.append(d)
    for r in range(2):
        for c in range(3):
            face = LAYOUT[r][c]
            rays = camera_ray(face, u, v)
            cell = frame[r * CELL + M:r * CELL + M + FACE + 1, c * CELL + M:c * CELL + M + FACE + 1]
            for d in dirs:
                near = rays @ d > np.cos(np.radians(5.0))
                cell[near] = 255
    cv2.imwrite(out + ".png", cv2.cvtColor(frame, cv2.COLOR_GRAY2BGR))
    with open(out + ".txt", "w") as f:
        for d in dirs:
            f.write("%.9f %.9f %.9f\n" % tuple(d))


if __name__ == "__main__":
    main()
