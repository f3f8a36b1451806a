#!/usr/bin/python3
"""Builds an equi-angular cube-map frame (3264 x 2176: 3 x 2 cells of 1088
pixels, each a 1082-pixel face inside a 3-pixel margin; cells -X, +Y, +X over
-Z, -Y, +Z) with the astronaut's face of the image library's photograph in
every face, on a dark textured background: a 320-pixel square cut around the
face (its centre where the LBP cascade finds the face's) centred on the
face pixel (380, 690), turned by the face's quarter turns (counter-
clockwise) from TURNS ("-Y=3,+Z=1"; none by default). Writes the frame as
OUT.png and, per face, the camera-frame direction of the face's centre as a
line "x y z" of OUT.txt.

A face pixel (u, v) lies on the cube point of its face (edge 1082, centred
on the origin); along each face axis the position is proportional to the
angle (equi-angular), so the plain cube coordinate is 0.5 tan(pi/2 * c/1082)
for the centred coordinate c. Camera frame: (-x, z, y) of the cube frame.

usage: make_cubemap.py OUT [TURNS]
"""
import sys

import cv2
import numpy as np

CELL, FACE, M = 1088, 1082, 3
LAYOUT = [["-X", "+Y", "+X"], ["-Z", "-Y", "+Z"]]
PHOTO = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"
# The cascade's face in the photograph: (174, 66), 96 x 96.
FACE_CENTRE, CUT, SIDE = (222, 114), 200, 320
AT = (380, 690)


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


def face_photo():
    img = cv2.imread(PHOTO, cv2.IMREAD_COLOR)
    if img is None:
        sys.exit("cannot read " + PHOTO)
    x, y = FACE_CENTRE[0] - CUT // 2, FACE_CENTRE[1] - CUT // 2
    return cv2.resize(img[y:y + CUT, x:x + CUT], (SIDE, SIDE), interpolation=cv2.INTER_LINEAR)


def main():
    out = sys.argv[1]
    turns = dict(t.split("=") for t in sys.argv[2].split(",")) if len(sys.argv) > 2 and sys.argv[2] else {}
    rng = np.random.default_rng(3)
    frame = cv2.cvtColor(rng.integers(20, 90, size=(2 * CELL, 3 * CELL), dtype=np.uint8), cv2.COLOR_GRAY2BGR)
    photo = face_photo()
    dirs = []
    for r in range(2):
        for c in range(3):
            face = LAYOUT[r][c]
            dirs.append(camera_ray(face, np.array([float(AT[0])]), np.array([float(AT[1])]))[0])
            x, y = c * CELL + M + AT[0] - SIDE // 2, r * CELL + M + AT[1] - SIDE // 2
            frame[y:y + SIDE, x:x + SIDE] = np.rot90(photo, int(turns.get(face, 0)))
    cv2.imwrite(out + ".png", frame)
    with open(out + ".txt", "w") as f:
        for d in dirs:
            f.write("%.9f %.9f %.9f\n" % tuple(d))


if __name__ == "__main__":
    main()
