#!/usr/bin/env python3
"""The LightTrack tracker's decoding of one frame's maps, written out from
the tracker's description with numpy: from the raw classification logits
and the four box-distance planes of the search square to the new box and
the frame's score.

usage: light_decode.py DIR; DIR/args.json holds the settings, the previous
box and the image size, DIR/cls.f32 the n x n logits row by row and
DIR/reg.f32 the four planes (left, top, right, bottom distances) one after
another. Writes DIR/out.f64: x, y, width, height, score.
"""
import json
import os
import sys

import numpy as np

f32 = np.float32


def main():
    d = sys.argv[1]
    a = json.load(open(os.path.join(d, "args.json")))
    n = a["n"]
    cls_raw = np.fromfile(os.path.join(d, "cls.f32"), np.float32)
    reg = np.fromfile(os.path.join(d, "reg.f32"), np.float32).reshape(4, n * n)
    bx, by, bw, bh = a["box"]
    cols, rows = a["cols"], a["rows"]
    stride, search, template = a["stride"], a["search_size"], a["template_size"]
    k_pen, infl, lr, ctx_amount, offset = (f32(a[k]) for k in ("penalty_k", "window_influence", "lr",
                                                                "context_amount", "grid_offset"))

    # The context square and the model scale of the previous box.
    w, h = f32(bw), f32(bh)
    ctx = (w + h) * ctx_amount
    context = np.sqrt((w + ctx) * (h + ctx), dtype=np.float32)
    scale = f32(template) / context

    # The frame's score: the mean of the positive raw logits.
    positive = cls_raw[cls_raw > 0]
    score = float(np.float64(positive.sum(dtype=np.float32)) / (np.float64(positive.size) + 1e-5))

    cls = (f32(1) / (f32(1) + np.exp(-cls_raw))).astype(np.float32)
    r, c = np.divmod(np.arange(n * n), n)
    gx = ((c.astype(np.float32) + offset) * f32(stride)).astype(np.float32)
    gy = ((r.astype(np.float32) + offset) * f32(stride)).astype(np.float32)
    x1, y1, x2, y2 = gx - reg[0], gy - reg[1], gx + reg[2], gy + reg[3]

    tw, th = f32(bw * float(scale)), f32(bh * float(scale))
    p = (tw + th) * f32(0.5)
    st = np.sqrt((tw + p) * (th + p), dtype=np.float32)
    rt = bw / bh
    wi, hi = x2 - x1, y2 - y1
    pi = (wi + hi) * f32(0.5)
    s = np.sqrt((wi + pi) * (hi + pi), dtype=np.float32) / st
    sc = np.maximum(s, f32(1) / s)
    q = (rt / (wi / hi).astype(np.float64)).astype(np.float32)
    rc = np.maximum(q, f32(1) / q)
    penalty = np.exp((f32(1) - rc * sc) * k_pen).astype(np.float32)
    hann = (0.5 * (1.0 - np.cos(6.283185307179586 * np.arange(n) / (n - 1)))).astype(np.float32)
    window = np.outer(hann, hann).astype(np.float32).ravel()
    pscore = penalty * cls * (f32(1) - infl) + window * infl
    best = int(np.argmax(pscore))

    lr_e = penalty[best] * cls[best] * lr
    pw, ph = (x2[best] - x1[best]) / scale, (y2[best] - y1[best]) / scale
    aw = lr_e * pw + (f32(1) - lr_e) * w
    ah = lr_e * ph + (f32(1) - lr_e) * h
    new_w = max(lr_e * aw + (f32(1) - lr_e) * w, f32(10))
    new_h = max(lr_e * ah + (f32(1) - lr_e) * h, f32(10))
    dx = (x1[best] + x2[best] - f32(search)) * f32(0.5) / scale
    dy = (y1[best] + y2[best] - f32(search)) * f32(0.5) / scale
    cx = f32(bx + 0.5 * bw + float(dx))
    cy = f32(by + 0.5 * bh + float(dy))
    x = min(max(cx - f32(0.5) * new_w, f32(0)), f32(cols - 10))
    y = min(max(cy - f32(0.5) * new_h, f32(0)), f32(rows - 10))
    # Within the image.
    left, top = max(float(x), 0.0), max(float(y), 0.0)
    right, bottom = min(float(x) + float(new_w), float(cols)), min(float(y) + float(new_h), float(rows))
    if right <= left or bottom <= top:
        left = top = right = bottom = 0.0
    np.array([left, top, right - left, bottom - top, score], np.float64).tofile(os.path.join(d, "out.f64"))


if __name__ == "__main__":
    main()
