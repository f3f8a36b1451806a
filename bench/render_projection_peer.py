#!/usr/bin/python3
"""The peers' side of bench_render_projection, for timing whole processes
beside it on the same frames (the same photograph, sizes, lens model and
views as the benchmark's rows).

usage: render_projection_peer.py MODE FRAMES

  fisheye-remap      OpenCV's fisheye undistortion maps of the window made
                     once, then cv2.remap of the lens for every frame
  fisheye-undistort  cv2.fisheye.undistortImage for every frame, each frame
                     a new view (principal point moved)
  v360-moving-1080p  ffmpeg's v360, 1920x1080 window, the yaw changed by a
  v360-moving-4k     command before every frame (3840x2160 for -4k)

Run it with FRAMES and with a few frames more: the difference is the
frames' cost without the start-up.
"""

import math
import os
import shutil
import subprocess
import sys
import tempfile

import cv2
import numpy as np

PHOTO = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"
FOV = 60.0
LENS, FW, FH = 1440, 1920, 1080
PANO_W, PANO_H = 5760, 2880


def quat_yaw_pitch(yaw, pitch):
    """qY(yaw) qX(pitch), right-handed about the window's axes (degrees)."""
    a, b = math.radians(yaw) / 2, math.radians(pitch) / 2
    qy = (0.0, math.sin(a), 0.0, math.cos(a))
    qx = (math.sin(b), 0.0, 0.0, math.cos(b))
    x1, y1, z1, w1 = qy
    x2, y2, z2, w2 = qx
    return (w1 * x2 + x1 * w2 + y1 * z2 - z1 * y2, w1 * y2 - x1 * z2 + y1 * w2 + z1 * x2,
            w1 * z2 + x1 * y2 - y1 * x2 + z1 * w2, w1 * w2 - x1 * x2 - y1 * y2 - z1 * z2)


def rectification(q):
    x, y, z, w = (float(np.float32(v)) for v in q)
    Q = np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
                  [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
                  [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]])
    F = np.diag([1.0, -1.0, -1.0])
    return (F @ Q @ F).T


def fisheye(mode, frames):
    g = cv2.imread(PHOTO, cv2.IMREAD_GRAYSCALE)
    lens = cv2.resize(g, (LENS, LENS), interpolation=cv2.INTER_CUBIC).astype(np.uint16) * 257
    f = (LENS / 2.0) / math.radians(100.0)
    c = (LENS - 1) / 2.0
    K = np.array([[f, 0, c], [0, f, c], [0, 0, 1]])
    D = np.array([0.03, -0.01, 0.002, -0.0005])
    t = math.tan(math.radians(FOV) / 2)
    aspect = float(np.float32(FW / FH))
    P = np.array([[(FW - 1) / 2 / (t * aspect), 0, (FW - 1) / 2], [0, (FH - 1) / 2 / t, (FH - 1) / 2], [0, 0, 1]])
    R = rectification(quat_yaw_pitch(-20, 10))
    out = None
    if mode == "fisheye-remap":
        m1, m2 = cv2.fisheye.initUndistortRectifyMap(K, D, R, P, (FW, FH), cv2.CV_32FC1)
        for _ in range(frames):
            out = cv2.remap(lens, m1, m2, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT)
    else:
        for i in range(frames):
            knew = P.copy()
            knew[0, 2] += i % 40
            out = cv2.fisheye.undistortImage(lens, K, D, Knew=knew, new_size=(FW, FH))
    return 0 if out is not None or frames == 0 else 1


def v360(width, height, frames):
    d = tempfile.mkdtemp(prefix="rpp-")
    try:
        photo = cv2.imread(PHOTO, cv2.IMREAD_COLOR)
        pano = cv2.resize(photo, (PANO_W, PANO_H), interpolation=cv2.INTER_CUBIC)
        raw = os.path.join(d, "pano.bgr")
        pano.tofile(raw)
        cmds = os.path.join(d, "cmds.txt")
        with open(cmds, "w") as fh:
            for i in range(frames):
                fh.write("%.4f v360 yaw %.3f;\n" % (i / 25.0, 30 + 0.25 * (i % 200)))

        def fov(aspect, pixels):
            return 2 * math.degrees(math.atan(math.tan(math.radians(FOV) / 2) * aspect * pixels / (pixels - 1.0)))

        filt = ("sendcmd=f=%s,v360=e:flat:interp=linear:w=%d:h=%d:yaw=30:pitch=10:roll=-15:h_fov=%f:v_fov=%f"
                % (cmds, width, height, fov(width / height, width), fov(1.0, height)))
        cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-threads", "2", "-filter_threads", "2",
               "-f", "rawvideo", "-pix_fmt", "bgr24", "-s", "%dx%d" % (PANO_W, PANO_H), "-r", "25",
               "-stream_loop", str(max(frames - 1, 0)), "-i", raw, "-vf", filt, "-frames:v", str(frames),
               "-f", "null", "-"]
        return subprocess.call(cmd)
    finally:
        shutil.rmtree(d, ignore_errors=True)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    mode, frames = sys.argv[1], int(sys.argv[2])
    if mode in ("fisheye-remap", "fisheye-undistort"):
        return fisheye(mode, frames)
    if mode == "v360-moving-1080p":
        return v360(1920, 1080, frames)
    if mode == "v360-moving-4k":
        return v360(3840, 2160, frames)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
