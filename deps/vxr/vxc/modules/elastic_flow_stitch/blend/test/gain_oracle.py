#!/usr/bin/env python3
"""The per-frame gain map of the gain compensation, step by step from its
description, with numpy and OpenCV's median filter.

Usage: gain_oracle.py DIR. With "blur": k in DIR/args.json, the masked
in-place k x k mean of DIR/img.f32 under DIR/mask.u8 into DIR/out.f32; with
"wrapblur": k the same mean over the image widened by k / 2 columns taken
from its other edge, cut back to its own columns. With "rotation": a list of
angle triples (a, b, c), the rotation matrices about X by -a, then Y by b,
then Z by -c, composed by scipy, into DIR/rot.f64 (nine doubles each).
Otherwise DIR/args.json gives the frame count n, the frame
index i, the frame's corner, the sizes and the bias (255, or 16 for 16-bit
three-channel frames); DIR/pano.f32 and DIR/warped.f32
hold three-channel float images, DIR/mask.u8 the frame's mask. Writes
DIR/gain.f32, the frame's gain map before it is resized to the frame. With
"apply" (the frame's depth 8 or 16, channel count and size), DIR/frame.raw
is the frame itself, and DIR/applied.raw the frame with the gain map,
resized to it by OpenCV, applied: (v + bias) * g - bias rounded and limited
to the depth's range, g the pixel's own channel gain for 8-bit frames and
its first channel's gain for 16-bit ones; channels after the third kept.
With "map" (a region of a remap table in DIR/map.f32, its size and the
whole table's width), the gain map of a full sphere is then turned through
that region by OpenCV's remap."""
import json
import os
import sys

import cv2
import numpy as np


def masked_mean_in_place(img, mask, k):
    # Each window reads the averages already written above and to the left.
    rows, cols = mask.shape
    for r in range(rows):
        for x in range(cols):
            # The window starts (k - 1) / 2 before the pixel, truncated toward zero.
            r0, x0 = int(r - (k - 1) / 2), int(x - (k - 1) / 2)
            ys = slice(max(r0, 0), min(r0 + k, rows))
            xs = slice(max(x0, 0), min(x0 + k, cols))
            sel = mask[ys, xs] != 0
            count = int(sel.sum())
            if count > 0:
                img[r, x] = (img[ys, xs][sel].astype(np.float64).sum(axis=0) / count).astype(np.float32)


def wrapped_mean(img, mask, k):
    h = k // 2
    wide = np.concatenate([img[:, img.shape[1] - h:], img, img[:, :h]], axis=1).copy()
    wide_mask = np.concatenate([mask[:, mask.shape[1] - h:], mask, mask[:, :h]], axis=1)
    masked_mean_in_place(wide, wide_mask, k)
    return wide[:, h:h + img.shape[1]].copy()


def main():
    d = sys.argv[1]
    a = json.load(open(os.path.join(d, "args.json")))
    if "rotation" in a:
        from scipy.spatial.transform import Rotation
        out = [Rotation.from_euler("XYZ", [-ra, rb, -rc]).as_matrix().reshape(9) for ra, rb, rc in a["rotation"]]
        np.array(out, np.float64).tofile(os.path.join(d, "rot.f64"))
        return
    if "wrapblur" in a:
        h, w, k = a["rows"], a["cols"], a["wrapblur"]
        img = np.fromfile(os.path.join(d, "img.f32"), np.float32).reshape(h, w, 3).copy()
        mask = np.fromfile(os.path.join(d, "mask.u8"), np.uint8).reshape(h, w)
        wrapped_mean(img, mask, k).tofile(os.path.join(d, "out.f32"))
        return
    if "blur" in a:
        h, w, k = a["rows"], a["cols"], a["blur"]
        img = np.fromfile(os.path.join(d, "img.f32"), np.float32).reshape(h, w, 3).copy()
        mask = np.fromfile(os.path.join(d, "mask.u8"), np.uint8).reshape(h, w)
        if h > 0 and w > 0 and k > 0:
            masked_mean_in_place(img, mask, k)
        img.tofile(os.path.join(d, "out.f32"))
        return
    ph, pw, h, w = a["pano_rows"], a["pano_cols"], a["rows"], a["cols"]
    pano = np.fromfile(os.path.join(d, "pano.f32"), np.float32).reshape(ph, pw, 3)
    warped = np.fromfile(os.path.join(d, "warped.f32"), np.float32).reshape(h, w, 3)
    mask = np.fromfile(os.path.join(d, "mask.u8"), np.uint8).reshape(h, w).copy()
    x, y = a["corner"]
    n, i = a["n"], a["i"]
    bias = np.float32(a.get("bias", 255))
    gain = ((pano[y:y + h, x:x + w] + bias) / (warped + bias)).astype(np.float32)
    gain = np.clip(gain, np.float32(0.7), np.float32(1.3))
    gain = cv2.medianBlur(gain, 5)
    if n in (18, 25, 26):
        middle = {26: range(10, 18), 25: range(10, 17), 18: range(8, 13)}[n]
        k = 3 if i in middle else 5
        if w == pw:
            gain = wrapped_mean(gain, mask, k)
        else:
            masked_mean_in_place(gain, mask, k)
    else:
        padded = np.pad(mask, 1)
        grown = np.zeros_like(mask)
        for dy in range(3):
            for dx in range(3):
                grown = np.maximum(grown, padded[dy:dy + h, dx:dx + w])
        masked_mean_in_place(gain, grown, 9)
    if "map" in a and n in (18, 25, 26):
        # The gain turned through the given part of a remap table, its
        # columns wrapped by one when it spans the table's whole width.
        mw, mh, map_cols = a["map"]["cols"], a["map"]["rows"], a["map"]["table_cols"]
        table = np.fromfile(os.path.join(d, "map.f32"), np.float32).reshape(mh, mw, 2).copy()
        border = 1 if w == map_cols else 0
        if border:
            gain = cv2.copyMakeBorder(gain, 0, 0, border, border, cv2.BORDER_WRAP)
        table[:, :, 0] = table[:, :, 0] - np.float32(x) + np.float32(border)
        table[:, :, 1] = table[:, :, 1] - np.float32(y)
        gain = cv2.remap(gain, table, None, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT)
    gain.astype(np.float32).tofile(os.path.join(d, "gain.f32"))
    if "apply" in a:
        depth, cn, fh, fw = a["apply"]["depth"], a["apply"]["channels"], a["apply"]["rows"], a["apply"]["cols"]
        kind, top = (np.uint16, 65535) if depth == 16 else (np.uint8, 255)
        frame = np.fromfile(os.path.join(d, "frame.raw"), kind).reshape(fh, fw, cn).copy()
        g = cv2.resize(gain, (fw, fh), interpolation=cv2.INTER_LINEAR)
        if depth == 16:
            g = np.repeat(g[:, :, :1], 3, axis=2)
        v = (frame[:, :, :3].astype(np.float32) + bias) * g - bias
        frame[:, :, :3] = np.clip(np.rint(v), 0, top).astype(kind)
        frame.tofile(os.path.join(d, "applied.raw"))


if __name__ == "__main__":
    main()
