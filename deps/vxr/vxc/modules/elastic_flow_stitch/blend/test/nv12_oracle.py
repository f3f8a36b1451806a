#!/usr/bin/env python3
"""The mask-weighted mean of NV12 frames placed in a panorama, converted to
BGR by the integer matrices of the blending description and corrected by
each frame's gain map, with numpy; the gain maps are brought to the luma
size by OpenCV's bilinear resize (pixel centres, edges clamped).

Usage: nv12_oracle.py DIR. DIR/args.json holds "frames" (per frame its
corner [x, y], luma size [w, h] and gain size [w, h]), "region" [w, h],
"enc" (0 BT.601, 1 BT.709) and "range" (0 full, 1 video). Frame j's planes
are DIR/y_j.u8 (h x w), DIR/uv_j.u8 (h/2 x w, U and V interleaved),
DIR/gain_j.f32 (three floats a pixel) and DIR/weight_j.u8 (h x w). Writes
DIR/out.u8 (three bytes a pixel, B G R; 255 where nothing counts) and
DIR/mask.u8 (255 where a frame counts)."""
import json
import os
import sys

import cv2
import numpy as np

# Y factor, Y offset, then V for R, U and V for G, U for B (scale 2^14).
MATRICES = {
    (0, 0): (16384, 0, 22970, -5638, -11700, 29032),
    (0, 1): (19077, 16, 26149, -6419, -13320, 33050),
    (1, 0): (16384, 0, 25802, -3069, -7670, 30402),
    (1, 1): (19077, 16, 29372, -3494, -8731, 34610),
}


def to_bgr(y, u, v, m):
    ym, yo, rv, gu, gv, bu = m
    yt = ym * (y - yo)
    r = np.clip((yt + rv * v + 8192) >> 14, 0, 255)
    g = np.clip((yt + gu * u + gv * v + 8192) >> 14, 0, 255)
    b = np.clip((yt + bu * u + 8192) >> 14, 0, 255)
    return b, g, r


def main():
    d = sys.argv[1]
    a = json.load(open(os.path.join(d, "args.json")))
    rw, rh = a["region"]
    m = MATRICES[(a["enc"], a["range"])]
    acc = np.zeros((rh, rw, 3), np.float32)
    total = np.zeros((rh, rw), np.float32)
    for j, f in enumerate(a["frames"]):
        (cx, cy), (w, h), (gw, gh) = f["corner"], f["size"], f["gain"]
        y = np.fromfile(os.path.join(d, "y_%d.u8" % j), np.uint8).reshape(h, w).astype(np.int32)
        uv = np.fromfile(os.path.join(d, "uv_%d.u8" % j), np.uint8).reshape(h // 2, w).astype(np.int32)
        gain = np.fromfile(os.path.join(d, "gain_%d.f32" % j), np.float32).reshape(gh, gw, 3)
        wt = np.fromfile(os.path.join(d, "weight_%d.u8" % j), np.uint8).reshape(h, w)
        rows = np.arange(h)[:, None] // 2
        cols = (np.arange(w)[None, :] // 2) * 2
        u = uv[rows, cols] - 128
        v = uv[rows, cols + 1] - 128
        bgr = to_bgr(y, u, v, m)
        g = cv2.resize(gain, (w, h), interpolation=cv2.INTER_LINEAR)
        wf = (wt.astype(np.float32) / np.float32(255)).astype(np.float32)
        on = wf > 0
        for c in range(3):
            term = (bgr[c].astype(np.float32) + np.float32(255)) * g[:, :, c] - np.float32(255)
            part = acc[cy:cy + h, cx:cx + w, c]
            part[on] += wf[on] * term[on]
        tpart = total[cy:cy + h, cx:cx + w]
        tpart[on] += wf[on]
    out = np.full((rh, rw, 3), 255, np.uint8)
    mask = np.zeros((rh, rw), np.uint8)
    seen = total > 0
    for c in range(3):
        out[:, :, c][seen] = np.clip(np.rint(acc[:, :, c][seen] / total[seen]), 0, 255).astype(np.uint8)
    mask[seen] = 255
    out.tofile(os.path.join(d, "out.u8"))
    mask.tofile(os.path.join(d, "mask.u8"))


if __name__ == "__main__":
    main()
