#!/usr/bin/env python3
"""Reference values for the SiamRPN helpers, written straight from the
published SiamRPN anchor, window and penalty formulas with numpy.

Usage: siamrpn_oracle.py DIR. DIR/args.json names the mode and its numbers;
inputs and answers are raw little-endian float64 files in DIR.
  anchors: score_size, total_stride, ratios, scales -> out.f64 (N x 4)
  hann:    width, height -> out.f64 (height x width), np.outer of np.hanning
  penalty: target_w, target_h, exemplar_size, crop_side, k, boxes.f64 (N x 4)
           -> out.f64 (N)
"""
import json
import os
import sys

import numpy as np


def generate_anchor(total_stride, scales, ratios, score_size):
    anchor_num = len(ratios) * len(scales)
    anchor = np.zeros((anchor_num, 4), dtype=np.float32)
    size = total_stride * total_stride
    count = 0
    for ratio in ratios:
        ws = int(np.sqrt(size / ratio))
        hs = int(ws * ratio)
        for scale in scales:
            anchor[count, :] = [0, 0, ws * scale, hs * scale]
            count += 1
    anchor = np.tile(anchor, score_size * score_size).reshape((-1, 4))
    ori = -(score_size // 2) * total_stride
    xx, yy = np.meshgrid([ori + total_stride * dx for dx in range(score_size)],
                         [ori + total_stride * dy for dy in range(score_size)])
    xx = np.tile(xx.flatten(), (anchor_num, 1)).flatten()
    yy = np.tile(yy.flatten(), (anchor_num, 1)).flatten()
    anchor[:, 0], anchor[:, 1] = xx.astype(np.float32), yy.astype(np.float32)
    return anchor


def change(r):
    return np.maximum(r, 1.0 / r)


def sz(w, h):
    pad = (w + h) * 0.5
    return np.sqrt((w + pad) * (h + pad))


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        args = json.load(f)
    mode = args["mode"]
    if mode == "anchors":
        out = generate_anchor(args["total_stride"], args["scales"], args["ratios"], args["score_size"])
    elif mode == "hann":
        out = np.outer(np.hanning(args["height"]), np.hanning(args["width"]))
    elif mode == "penalty":
        boxes = np.fromfile(os.path.join(d, "boxes.f64"), dtype=np.float64).reshape((-1, 4))
        scale_z = args["exemplar_size"] / args["crop_side"]
        tw, th = args["target_w"] * scale_z, args["target_h"] * scale_z
        s_c = change(sz(boxes[:, 2], boxes[:, 3]) / sz(tw, th))
        r_c = change((tw / th) / (boxes[:, 2] / boxes[:, 3]))
        out = np.exp(-(r_c * s_c - 1) * args["k"])
    else:
        raise SystemExit("unknown mode " + mode)
    np.asarray(out, dtype=np.float64).tofile(os.path.join(d, "out.f64"))


if __name__ == "__main__":
    main()
