"""Expected block merge of 4:2:0 frames on the variance path, from its
description: relative standard deviation maps of each frame's luma at an
eighth of its size, their smoothed differences, neighbour weights
w = 1 - s * min(1, g * max(0, d - t)) from the difference map resized to
the chroma planes and then to the luma plane, and the weighted mean with
the current frame at weight 1, rounded half to even.

usage: deflicker_variance_oracle.py OUT.json WIDTH HEIGHT SEED
"""
import json
import sys

import cv2
import numpy as np
from scipy import ndimage

T, G, S = np.float32(0.05), np.float32(6.0), np.float32(0.85)


def planes(yuv, w, h):
    flat = yuv.reshape(-1)
    y = flat[: w * h].reshape(h, w)
    u = flat[w * h: w * h + (w // 2) * (h // 2)].reshape(h // 2, w // 2)
    v = flat[w * h + (w // 2) * (h // 2):].reshape(h // 2, w // 2)
    return y, u, v


def std_map(y, factor=8):
    small = cv2.resize(y, (y.shape[1] // factor, y.shape[0] // factor), interpolation=cv2.INTER_LINEAR)
    g = small.astype(np.float64)
    mean = ndimage.uniform_filter(g, size=3, mode="mirror")
    out = np.zeros(g.shape, np.float32)
    rows, cols = g.shape
    for i in range(1, rows - 1):
        for j in range(1, cols - 1):
            m = mean[i, j]
            var = np.sum((g[i - 1:i + 2, j - 1:j + 2] - m) ** 2) / 9.0
            out[i, j] = np.sqrt(var) / (m + 0.000001)
    return out


def diff_map(a, b):
    d = np.abs(b.astype(np.float64) - a)
    d = ndimage.grey_erosion(d, size=(3, 3), mode="nearest")
    d = ndimage.grey_dilation(d, size=(5, 5), mode="nearest")
    return ndimage.uniform_filter(d, size=11, mode="mirror").astype(np.float32)


def weights(d):
    x = np.maximum(np.float32(0), d - T) * G
    return np.float32(1) - np.minimum(np.float32(1), x) * S


def merge(cur, refs, ws):
    num = cur.astype(np.float32)
    den = np.ones(cur.shape, np.float32)
    # ((p * wp + c) + n * wn) / ((wp + 1) + wn), or (r * w + c) / (w + 1)
    num = refs[0].astype(np.float32) * ws[0] + num
    den = ws[0] + den
    if len(refs) > 1:
        num = num + refs[1].astype(np.float32) * ws[1]
        den = den + ws[1]
    return np.clip(np.rint(num / den), 0, 255).astype(np.uint8)


def block_merge(cur, refs, w, h):
    pc = planes(cur, w, h)
    prs = [planes(r, w, h) for r in refs]
    sc = std_map(pc[0])
    diffs = [diff_map(sc, std_map(pr[0])) for pr in prs]
    out = []
    uv = [cv2.resize(d, (w // 2, h // 2), interpolation=cv2.INTER_LINEAR) for d in diffs]
    wuv = [weights(d) for d in uv]
    ys = [cv2.resize(d, (w, h), interpolation=cv2.INTER_LINEAR) for d in uv]
    wy = [weights(d) for d in ys]
    block_merge.lowest = [float(x.min()) for x in wy]
    out_y = merge(pc[0], [pr[0] for pr in prs], wy)
    out_u = merge(pc[1], [pr[1] for pr in prs], wuv)
    out_v = merge(pc[2], [pr[2] for pr in prs], wuv)
    return np.concatenate([out_y.reshape(-1), out_u.reshape(-1), out_v.reshape(-1)])


def main():
    out_path, w, h, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    rng = np.random.default_rng(seed)
    size = w * h * 3 // 2

    rows = h * 3 // 2
    yy, xx = np.mgrid[0:rows, 0:w]
    base = 120 + 40 * np.sin(xx / 23.0) * np.cos(yy / 31.0) + rng.normal(0, 2, (rows, w))
    cur = np.clip(base, 0, 255).astype(np.uint8)

    def blocks(lo, hi, shape):
        cells = rng.choice([lo, hi], size=(shape[0] // 4 + 1, shape[1] // 4 + 1))
        return np.kron(cells, np.ones((4, 4)))[: shape[0], : shape[1]]

    # The previous frame is strongly textured over one corner, the next one
    # mildly over another region: their weights fall there, fully and partly.
    prev = base.copy()
    prev[: h // 2, : w // 2] = blocks(30, 220, (h // 2, w // 2))
    nxt = base * 0.9 + 10
    nxt[h // 2: h, w // 2:] = base[h // 2: h, w // 2:] + blocks(-25, 25, (h - h // 2, w - w // 2))
    prev = np.clip(prev, 0, 255).astype(np.uint8)
    nxt = np.clip(nxt, 0, 255).astype(np.uint8)
    three = block_merge(cur, [prev, nxt], w, h)
    two = block_merge(cur, [prev], w, h)
    frames = [x.reshape(-1)[:size] for x in (cur, prev, nxt)]
    with open(out_path, "w") as f:
        json.dump({"cur": frames[0].tolist(), "prev": frames[1].tolist(), "next": frames[2].tolist(),
                   "three": three.tolist(), "two": two.tolist(), "lowest_weights": block_merge.lowest}, f)


if __name__ == "__main__":
    main()
