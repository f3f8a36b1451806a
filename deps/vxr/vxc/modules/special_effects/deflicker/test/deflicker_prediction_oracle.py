"""Flow lumas of modes 1 and 2 with their interpolated predictions, from
OpenCV's dense flow and remap and a numpy model of the interpolation maps.

A textured scene pans 8 pixels a frame under a different gain on every
frame. Before a frame's luma (its luma shrunk to the flow size) goes to the
alignment, it is merged with predictions of it: the luma of an earlier
frame moved part of the way along the flow between the one-eighth lumas of
the earlier frame and a later one. Mode 1 predicts frame i from frame i-1
half of the way to frame i+1; mode 2 predicts frames i+1 and i+2 from
frame i, a third and two thirds of the way to frame i+3.

The map of a prediction is the forward splat of the scaled flow (every
source pixel written at its rounded target, a later one over an earlier),
its holes filled from the centre outwards by the mean of a horizontal and a
vertical linear estimate between the nearest valid samples; holes that
cannot be estimated are masked out. The mask, eroded and box-filtered,
weights the prediction: the merged luma is (prediction * w + luma) /
(w + 1), with two predictions (p0 * w0 + luma) + p1 * w1 over
(w0 + 1) + w1, rounded half to even, in single precision.

usage: deflicker_prediction_oracle.py OUT.json MODE WIDTH HEIGHT SEED
Writes the lumas of the input frames (their chroma is 128) and, for mode 1, the merged luma of
frame 1, for mode 2 those of frames 1 and 2, with their prediction weights.
"""
import json
import sys

import cv2
import numpy as np

F32 = np.float32


def hole_estimate(mx, my, w, h, x, y):
    """The two values at a hole, or None when a side has no valid sample."""
    valid = lambda c, r: mx[r, c] >= 0
    left = right = up = down = -1
    if x > 0:
        left = next((c for c in range(x, 0, -1) if valid(c, y)), -1)
    if x < w - 1:
        right = next((c for c in range(x, w - 1) if valid(c, y)), -1)
    if y > 0:
        up = next((r for r in range(y, 0, -1) if valid(x, r)), -1)
    if y < h - 1:
        down = next((r for r in range(y, h - 1) if valid(x, r)), -1)
    if min(left, right, up, down) < 0:
        return None
    tx = F32(x - left) / F32(right - left) if right - left >= 1 else F32(0)
    ty = F32(y - up) / F32(down - up) if down - up >= 1 else F32(0)
    if float(tx) + float(ty) < 0.000001:
        return F32(0), F32(0)
    out = []
    for m in (mx, my):
        hz = m[y, left] * (F32(1) - tx) + m[y, right] * tx
        vt = m[up, x] * (F32(1) - ty) + m[down, x] * ty
        out.append(F32((hz * ty + vt * tx) / (tx + ty)))
    return out[0], out[1]


def interp_map(flow, scale):
    rows, cols = flow.shape[:2]
    mx = np.full((rows, cols), -1, F32)
    my = np.full((rows, cols), -1, F32)
    mask = np.ones((rows, cols), np.uint8)
    for i in range(rows):
        for j in range(cols):
            ty = float(F32(i) + flow[i, j, 1] * scale) + 0.5
            tx = float(F32(j) + flow[i, j, 0] * scale) + 0.5
            if not (-1 < ty < rows and -1 < tx < cols):
                continue
            mx[int(ty), int(tx)] = j
            my[int(ty), int(tx)] = i
    cr, cc = rows // 2, cols // 2
    order_r = list(range(cr, -1, -1)) + list(range(cr, rows))
    order_c = list(range(cc, -1, -1)) + list(range(cc, cols))
    for i in order_r:
        for j in order_c:
            if mx[i, j] >= 0:
                continue
            e = hole_estimate(mx, my, cols, rows, j, i)
            if e is None:
                mx[i, j] = my[i, j] = 0
                mask[i, j] = 0
            else:
                mx[i, j], my[i, j] = e
    return np.dstack([mx, my]), mask


def predict(small, mini, first, last, n, f, fw, fh):
    dis = cv2.DISOpticalFlow_create(cv2.DISOPTICAL_FLOW_PRESET_MEDIUM)
    flow = dis.calc(mini[first], mini[last], None)
    flow = cv2.resize(flow, (fw, fh), interpolation=cv2.INTER_LINEAR)
    t = f / (n + 1)
    scale = F32(1.0 / (float(F32(mini[first].shape[1]) / F32(fw)) / t))
    m, mask = interp_map(flow, scale)
    k = cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (7, 7))
    w = cv2.erode(mask, k).astype(F32)
    w = cv2.blur(w, (7, 7), borderType=cv2.BORDER_REFLECT_101)
    p = cv2.remap(small[first], m, None, cv2.INTER_LINEAR, borderMode=cv2.BORDER_REFLECT_101)
    return p.astype(F32), w


def merge(luma, preds):
    num = luma.astype(F32)
    den = np.ones_like(num)
    for k, (p, w) in enumerate(preds):
        if k == 0:
            num, den = p * w + num, w + F32(1)
        else:
            num, den = num + p * w, den + w
    return np.clip(np.rint(num / den), 0, 255).astype(np.uint8)


def main():
    out_path, mode, width, height, seed = sys.argv[1:6]
    mode, width, height = int(mode), int(width), int(height)
    fw, fh = width // 2, height // 2
    fw8, fh8 = (fw + 7) // 8, (fh + 7) // 8
    rng = np.random.default_rng(int(seed))
    count, pan = 6, 8
    scene = rng.integers(0, 256, (height, width + pan * count), dtype=np.uint8)
    scene = cv2.GaussianBlur(scene, (0, 0), 10)
    scene = cv2.normalize(scene, None, 30, 200, cv2.NORM_MINMAX)
    gains = [1.0, 1.25, 0.8, 1.15, 0.9, 1.1]
    frames, small, mini = [], [], []
    for k in range(count):
        y = np.clip(np.rint(scene[:, pan * k:pan * k + width] * gains[k]), 0, 255).astype(np.uint8)
        frames.append(y)
        small.append(cv2.resize(y, (fw, fh), interpolation=cv2.INTER_AREA))
        mini.append(cv2.resize(small[-1], (fw8, fh8), interpolation=cv2.INTER_AREA))
    merged, weights = {}, {}
    if mode == 1:
        p = predict(small, mini, 0, 2, 1, 1, fw, fh)
        merged[1], weights[1] = merge(small[1], [p]), [p[1]]
    else:
        p1 = predict(small, mini, 0, 3, 2, 1, fw, fh)
        p2a = predict(small, mini, 0, 3, 2, 2, fw, fh)
        p2b = predict(small, mini, 1, 4, 2, 1, fw, fh)
        merged[1], weights[1] = merge(small[1], [p1]), [p1[1]]
        merged[2], weights[2] = merge(small[2], [p2a, p2b]), [p2a[1], p2b[1]]
    doc = {
        "frames": [f.ravel().tolist() for f in frames],
        "small": {str(k): small[k].ravel().tolist() for k in merged},
        "merged": {str(k): merged[k].ravel().tolist() for k in merged},
        "weight_mean": {str(k): [float(w.mean()) for w in weights[k]] for k in merged},
    }
    with open(out_path, "w") as out:
        json.dump(doc, out)


if __name__ == "__main__":
    main()
