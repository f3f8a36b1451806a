#!/usr/bin/python3
"""Makes the built-in background templates and their thumbnails.

usage: make_background_assets.py OUT_DIR
writes OUT_DIR/default0.jpg .. default12.jpg (pictures), default13.mp4 and
default14.mp4 (short looping videos, made with ffmpeg) and
default_thumbnail0.jpg .. default_thumbnail14.jpg.
"""
import os
import subprocess
import sys

import cv2
import numpy as np


def picture(index, width, height):
    """A soft two-colour gradient with a few blurred shapes, one hue per template."""
    hue = (index * 13) % 180
    top = np.array([hue, 90, 230], np.uint8)
    bottom = np.array([(hue + 20) % 180, 160, 90], np.uint8)
    ramp = np.linspace(0.0, 1.0, height, dtype=np.float32)[:, None, None]
    hsv = (top[None, None, :] * (1 - ramp) + bottom[None, None, :] * ramp).astype(np.uint8)
    hsv = np.repeat(hsv, width, axis=1)
    image = cv2.cvtColor(hsv, cv2.COLOR_HSV2BGR)
    rng = np.random.default_rng(index)
    for _ in range(6):
        centre = (int(rng.integers(0, width)), int(rng.integers(0, height)))
        radius = int(rng.integers(height // 10, height // 3))
        colour = tuple(int(c) for c in rng.integers(60, 255, 3))
        cv2.circle(image, centre, radius, colour, -1)
    return cv2.GaussianBlur(image, (0, 0), height / 30)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for index in range(13):
        image = picture(index, 1280, 720)
        cv2.imwrite(os.path.join(out, "default%d.jpg" % index), image, [cv2.IMWRITE_JPEG_QUALITY, 88])
        cv2.imwrite(os.path.join(out, "default_thumbnail%d.jpg" % index), cv2.resize(image, (192, 108)))
    for index, source in ((13, "mandelbrot=size=640x360:rate=15"), (14, "life=size=640x360:rate=15:mold=10")):
        video = os.path.join(out, "default%d.mp4" % index)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-t", "3", "-pix_fmt", "yuv420p",
                        video], check=True)
        thumb = os.path.join(out, "default_thumbnail%d.jpg" % index)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", video, "-frames:v", "1", "-vf", "scale=192:108", thumb],
                       check=True)


if __name__ == "__main__":
    main()
