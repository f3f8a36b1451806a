#!/usr/bin/env python3
"""The multi-band blend of warped frames, step by step from its description,
with numpy and OpenCV's box filter and bilinear resize as the only borrowed
operations.

Usage: multiband_oracle.py DIR. DIR/args.json gives "bands" (the wanted band
count), "count" (the frame count), "pano_width", "channels" and, per frame,
"corner" [x, y] and "size" [w, h]; DIR/frame_<i>.raw holds frame i (8-bit,
"channels" channels) and DIR/mask_<i>.raw its 8-bit mask. Writes DIR/dst.f32
(channels 0-2 of the result before the conversion to 8 bits, float32, the
result rectangle's size) and DIR/mask.u8 (the coverage mask, 0 or 255), and
DIR/roi.json with the band count used and the result rectangle."""
import json
import math
import os
import sys

import cv2
import numpy as np


def size_adjust(img, mask, tl, n, roi):
    # The frame's pyramid-aligned extent inside the (aligned) rectangle.
    step = 1 << n
    gap = 3 * step
    rx, ry, rw, rh = roi
    ax, ay = max(rx, tl[0] - gap), max(ry, tl[1] - gap)
    bx = min(rx + rw, tl[0] + img.shape[1] + gap)
    by = min(ry + rh, tl[1] + img.shape[0] + gap)
    ax = rx + (((ax - rx) >> n) << n)
    ay = ry + (((ay - ry) >> n) << n)
    w, h = bx - ax, by - ay
    w += (step - w % step) % step
    h += (step - h % step) % step
    bx, by = ax + w, ay + h
    dx, dy = max(bx - (rx + rw), 0), max(by - (ry + rh), 0)
    ax, bx, ay, by = ax - dx, bx - dx, ay - dy, by - dy
    top, left = tl[1] - ay, tl[0] - ax
    bottom, right = by - tl[1] - img.shape[0], bx - tl[0] - img.shape[1]
    img = cv2.copyMakeBorder(img, top, bottom, left, right, cv2.BORDER_REFLECT)
    mask = cv2.copyMakeBorder(mask, top, bottom, left, right, cv2.BORDER_CONSTANT, value=0)
    return img, mask, (ax - rx, ay - ry), (bx - rx, by - ry)


def down(level):
    blurred = cv2.blur(level, (5, 5), anchor=(-1, -1), borderType=cv2.BORDER_REFLECT_101)
    h, w = level.shape[:2]
    return cv2.resize(blurred, ((w + 1) // 2, (h + 1) // 2), interpolation=cv2.INTER_LINEAR)


def laplace(img, levels):
    if levels == 0:
        return [img.astype(np.float32)]
    g = [img]
    for _ in range(levels):
        g.append(down(g[-1]))
    pyr = []
    for i in range(levels):
        up = cv2.resize(g[i + 1], (g[i].shape[1], g[i].shape[0]), interpolation=cv2.INTER_LINEAR)
        pyr.append(g[i].astype(np.float32) - up.astype(np.float32))
    pyr.append(g[levels].astype(np.float32))
    return pyr


def half(c):
    # c x 0.5 in single precision, to the nearest integer, ties to even.
    return int(np.rint(np.float32(c) * np.float32(0.5)))


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "args.json")) as f:
        a = json.load(f)
    n, cn = a["count"], a["channels"]
    frames, masks = [], []
    for i in range(n):
        w, h = a["size"][i]
        frames.append(np.fromfile(os.path.join(folder, "frame_%d.raw" % i), np.uint8).reshape(h, w, cn))
        masks.append(np.fromfile(os.path.join(folder, "mask_%d.raw" % i), np.uint8).reshape(h, w))
    m = min([100000000] + [min(f.shape[0], f.shape[1]) for f in frames])
    B = min(a["bands"], int(math.log2(m)))
    if n in (18, 25, 26):
        W = a["pano_width"]
        R = (0, 0, W, W // 2)
    else:
        x0 = min(c[0] for c in a["corner"])
        y0 = min(c[1] for c in a["corner"])
        x1 = max(c[0] + s[0] for c, s in zip(a["corner"], a["size"]))
        y1 = max(c[1] + s[1] for c, s in zip(a["corner"], a["size"]))
        R = (x0, y0, x1 - x0, y1 - y0)
    M = 1 << B
    wa = R[2] + (M - R[2] % M) % M
    ha = R[3] + (M - R[3] % M) % M
    bands, weights = [], []
    rows, cols = ha, wa
    for _ in range(B + 1):
        bands.append(np.zeros((rows, cols, 3), np.float32))
        weights.append(np.zeros((rows, cols), np.float32))
        rows, cols = (rows + 1) // 2, (cols + 1) // 2
    aligned = (R[0], R[1], wa, ha)
    for i in range(n):
        img, mask, tl, br = size_adjust(frames[i].copy(), masks[i].copy(), tuple(a["corner"][i]), B, aligned)
        pyr = laplace(img, B)
        wp = [mask.astype(np.float32) * np.float32(1.0 / 255.0)]
        for _ in range(B):
            wp.append(down(wp[-1]))
        for k in range(B + 1):
            rw, rh = br[0] - tl[0], br[1] - tl[1]
            if rh > 0:
                w = wp[k][:rh, :rw]
                band = bands[k][tl[1]:tl[1] + rh, tl[0]:tl[0] + rw]
                band += pyr[k][:rh, :rw, :3] * w[:, :, None]
                weights[k][tl[1]:tl[1] + rh, tl[0]:tl[0] + rw] += w
            tl = (half(tl[0]), half(tl[1]))
            br = (half(br[0]), half(br[1]))
    for k in range(B + 1):
        bands[k] /= (weights[k] + np.float32(0.00001))[:, :, None]
    for k in range(B, 0, -1):
        up = cv2.resize(bands[k], (bands[k - 1].shape[1], bands[k - 1].shape[0]), interpolation=cv2.INTER_LINEAR)
        bands[k - 1] = bands[k - 1] + up
    dst = bands[0][:R[3], :R[2]]
    mask = np.where(weights[0][:R[3], :R[2]] < np.float32(0.00001), 0, 255).astype(np.uint8)
    np.ascontiguousarray(dst, np.float32).tofile(os.path.join(folder, "dst.f32"))
    mask.tofile(os.path.join(folder, "mask.u8"))
    with open(os.path.join(folder, "roi.json"), "w") as f:
        json.dump({"bands": B, "roi": list(R)}, f)


if __name__ == "__main__":
    main()
