#!/usr/bin/env python3
"""The per-frame gain map of the gain compensation, step by step from its
description, with numpy and OpenCV's median filter.

Usage: gain_oracle.py DIR. With "blur": k in DIR/args.json, the masked
in-place k x k mean of DIR/img.f32 under DIR/mask.u8 into DIR/out.f32.
Otherwise DIR/args.json gives the frame count n, the frame
index i, the frame's corner and the sizes; DIR/pano.f32 and DIR/warped.f32
hold three-channel float images, DIR/mask.u8 the frame's mask. Writes
DIR/gain.f32, the frame's gain map before it is resized to the frame."""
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


def main():
    d = sys.argv[1]
    a = json.load(open(os.path.join(d, "args.json")))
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
    gain = ((pano[y:y + h, x:x + w] + np.float32(255)) / (warped + np.float32(255))).astype(np.float32)
    gain = np.clip(gain, np.float32(0.7), np.float32(1.3))
    gain = cv2.medianBlur(gain, 5)
    if n in (18, 25, 26):
        middle = {26: range(10, 18), 25: range(10, 17), 18: range(8, 13)}[n]
        masked_mean_in_place(gain, mask, 3 if i in middle else 5)
    else:
        padded = np.pad(mask, 1)
        grown = np.zeros_like(mask)
        for dy in range(3):
            for dx in range(3):
                grown = np.maximum(grown, padded[dy:dy + h, dx:dx + w])
        masked_mean_in_place(gain, grown, 9)
    gain.astype(np.float32).tofile(os.path.join(d, "gain.f32"))


if __name__ == "__main__":
    main()
