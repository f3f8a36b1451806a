"""Reference views of an equirectangular panorama.

Reads cases.txt from the folder given (one view a line: box x y w h,
distance, roll, largest and smallest field in radians, view width and
height), makes a textured panorama pano.png of 2000 x 1000 and writes
view_N.png for each case: the perspective view seen from a point `distance`
radii behind the sphere's centre, its rays intersected with the unit sphere,
the camera turned by yaw about z, pitch about y and roll about x, sampled
with OpenCV's bilinear remap wrapping at the seam.
"""
import os
import sys

import cv2
import numpy as np
from scipy.spatial.transform import Rotation

W, H = 2000, 1000


def panorama():
    y, x = np.mgrid[0:H, 0:W].astype(np.float64)
    lon = x / W * 2 * np.pi
    lat = y / H * np.pi
    b = 127 + 120 * np.sin(5 * lon) * np.sin(3 * lat)
    g = 127 + 120 * np.cos(7 * lon + 2 * lat)
    r = 255 * y / H
    img = np.stack([b, g, r], axis=-1)
    # Sharp marks that betray a wrong position.
    for cx, cy in ((100, 500), (1000, 300), (1990, 520), (400, 900)):
        cv2.circle(img, (cx, cy), 25, (255, 255, 255), -1)
    return np.clip(img, 0, 255).astype(np.uint8)


def view(src, box, distance, roll, max_fov, min_fov, dw, dh):
    x, y, w, h = box
    yaw = (x + w / 2) * 2 * np.pi / W
    pitch = (y + h / 2) * np.pi / H - np.pi / 2
    fov = w / W * 2 * np.pi
    if fov > max_fov:
        fov = max_fov
    elif fov < min_fov:
        fov = min_fov
    half = fov / 2
    k = 2 * np.sin(half) / (distance + np.cos(half))
    j, i = np.meshgrid(np.arange(dw, dtype=np.float64), np.arange(dh, dtype=np.float64))
    tx = (j / dw - 0.5) * k
    ty = (i / dh - 0.5) * (dh / dw) * k
    # Ray from (-d, 0, 0) along (1, tx, -ty) to the unit sphere.
    u = np.stack([np.ones_like(tx), tx, -ty], axis=-1)
    o = np.array([-distance, 0.0, 0.0])
    a = np.sum(u * u, axis=-1)
    bq = 2 * (u @ o)
    c = o @ o - 1
    s = (-bq + np.sqrt(bq * bq - 4 * a * c)) / (2 * a)
    p = o + s[..., None] * u
    rot = Rotation.from_euler("ZYX", [yaw, pitch, roll]).as_matrix()
    q = p @ rot.T
    lon = np.mod(np.arctan2(q[..., 1], q[..., 0]), 2 * np.pi)
    lat = np.arctan2(q[..., 2], np.hypot(q[..., 0], q[..., 1]))
    mx = (lon * W / (2 * np.pi)).astype(np.float32)
    my = ((np.pi / 2 - lat) * H / np.pi).astype(np.float32)
    return cv2.remap(src, mx, my, cv2.INTER_LINEAR, borderMode=cv2.BORDER_WRAP)


def main():
    out = sys.argv[1]
    src = panorama()
    cv2.imwrite(os.path.join(out, "pano.png"), src)
    with open(os.path.join(out, "cases.txt")) as f:
        lines = [l.split() for l in f if l.strip()]
    for n, parts in enumerate(lines):
        v = [float(t) for t in parts]
        img = view(src, v[0:4], v[4], v[5], v[6], v[7], int(v[8]), int(v[9]))
        cv2.imwrite(os.path.join(out, "view_%d.png" % n), img)
    # The rotation matrices of a few angle triples, about x, y, z.
    with open(os.path.join(out, "rotations.txt"), "w") as f:
        for e in ((0, 0, 0), (0, 0, np.pi / 2), (0.3, -0.7, 2.1), (1.2, 0.4, -0.5)):
            m = Rotation.from_euler("ZYX", [e[2], e[1], e[0]]).as_matrix()
            f.write(" ".join("%.9f" % t for t in (*e, *m.ravel())) + "\n")


if __name__ == "__main__":
    main()
