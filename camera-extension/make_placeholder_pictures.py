#!/usr/bin/python3
"""Makes the pictures the virtual camera shows while it has no camera frame.

usage: make_placeholder_pictures.py OUT_DIR
writes OUT_DIR/placeholder.png (1920 x 1080, for landscape and square
frames) and OUT_DIR/v_placeholder.png (1080 x 1920, for portrait frames):
a slate ground with a muted, crossed-out camera.
"""
import os
import sys
import tempfile

import cv2
import numpy as np


def picture(width, height):
    frame = np.empty((height, width, 3), np.uint8)
    frame[:] = (74, 60, 52)
    side = max(8, min(width, height) // 4)
    cx, cy = width // 2, height // 2
    light = (128, 116, 108)
    thickness = max(2, side // 16)
    bx, by, bw, bh = cx - side * 2 // 3, cy - side // 2, side * 4 // 3 - side // 4, side
    cv2.rectangle(frame, (bx, by), (bx + bw, by + bh), light, thickness, cv2.LINE_AA)
    right = bx + bw
    lens = np.array([[right, cy - side // 6], [right + side // 3, cy - side // 2], [right + side // 3, cy + side // 2],
                     [right, cy + side // 6]], np.int32)
    cv2.polylines(frame, [lens], True, light, thickness, cv2.LINE_AA)
    cv2.circle(frame, (bx + bw // 2, cy), side // 4, light, thickness, cv2.LINE_AA)
    cv2.line(frame, (cx - side, cy + side * 3 // 4), (cx + side, cy - side * 3 // 4), (84, 84, 150), thickness * 2,
             cv2.LINE_AA)
    return frame


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, (width, height) in (("placeholder.png", (1920, 1080)), ("v_placeholder.png", (1080, 1920))):
        # Written under a name of its own and renamed, so that a reader never
        # finds half a picture, and two builds sharing the installed models
        # folder never take each other's file.
        handle, temporary = tempfile.mkstemp(prefix="." + name + ".", suffix=".tmp.png", dir=out)
        os.close(handle)
        try:
            if not cv2.imwrite(temporary, picture(width, height)):
                sys.exit("cannot write " + temporary)
            os.chmod(temporary, 0o644)
            os.replace(temporary, os.path.join(out, name))
        finally:
            if os.path.exists(temporary):
                os.remove(temporary)


if __name__ == "__main__":
    main()
