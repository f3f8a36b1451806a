"""Face exposure of a moving face, computed with numpy and OpenCV's Python
binding: for every frame the photo shifted by (dx, dy) with the edge pixels
repeated, the tracked box cut out, resized bilinearly to 128 x 128, turned to
Rec. 709 grey, reduced by area to 16 x 16, passed through the identity
inverse gamma of 16-bit steps (8-bit level k becomes 257 k, and back to 8
bits by 1/256) and averaged over the compiled-in oval face mask; then the
face ratio target / level, smoothed over the frames, the face weight from
the box's distance to the frame centre, its area and the scene ratio, and the
luma ratio that blends the face ratio into a global ratio of 1.

Usage: ae_face_oracle.py IN.json, with the keys png, frames (a list of
[dx, dy, x, y, w, h]), lv, lv_thr, luma_target, lv_weight, step,
dis_thr, dis_weight, area_thr, area_weight, scene_thr, scene_weight,
limit_min and limit_max. Prints a JSON object with target, stat, ratio,
weight and luma_ratio of the last frame.
"""
import json
import sys

import cv2
import numpy as np


def runs(pairs):
    out = []
    for v, n in pairs:
        out += [v] * n
    return out


# The face mask, one list of 16 weights per image column.
MASK = [[0] * 16 for _ in range(16)]
MASK[1] = runs([(0, 6), (4, 4), (0, 6)])
MASK[2] = runs([(0, 4), (4, 8), (0, 4)])
MASK[3] = runs([(0, 3), (4, 10), (0, 3)])
for c in (4, 5, 6):
    MASK[c] = runs([(0, 3), (2, 10), (0, 3)])
MASK[7] = runs([(0, 2), (6, 12), (0, 2)])
MASK[8] = [0, 6, 8, 12, 12, 12, 16, 16, 16, 16, 12, 12, 12, 8, 6, 0]
MASK[9] = runs([(0, 1), (6, 1), (8, 1), (12, 1), (16, 8), (12, 1), (8, 1), (6, 1), (0, 1)])
MASK[10] = runs([(0, 1), (6, 1), (8, 1), (12, 10), (8, 1), (6, 1), (0, 1)])
MASK[11] = runs([(0, 1), (6, 1), (8, 1), (10, 10), (8, 1), (6, 1), (0, 1)])
MASK[12] = runs([(0, 1), (3, 1), (6, 12), (3, 1), (0, 1)])
MASK[13] = runs([(0, 2), (3, 1), (6, 10), (3, 1), (0, 2)])
for c in (14, 15):
    MASK[c] = runs([(0, 3), (6, 10), (0, 3)])
SELECTED = np.array(MASK).T != 0  # [row][column]


def face_level(bgr, dx, dy, x, y, w, h):
    frame = cv2.warpAffine(bgr, np.float64([[1, 0, dx], [0, 1, dy]]), (bgr.shape[1], bgr.shape[0]),
                           flags=cv2.INTER_NEAREST, borderMode=cv2.BORDER_REPLICATE)
    face = cv2.resize(frame[y:y + h, x:x + w], (128, 128), interpolation=cv2.INTER_LINEAR).astype(np.float64)
    grey = np.clip(np.rint(0.2126 * face[..., 2] + 0.7152 * face[..., 1] + 0.0722 * face[..., 0]), 0, 255)
    small = cv2.resize(grey.astype(np.uint8), (16, 16), interpolation=cv2.INTER_AREA).astype(np.int64)
    level = np.rint(small * 257 / 256.0)  # half to even, as the 8-bit conversion rounds
    return float(level[SELECTED].mean())


def main():
    with open(sys.argv[1]) as f:
        c = json.load(f)
    bgr = cv2.imread(c["png"], cv2.IMREAD_COLOR)
    rows, cols = bgr.shape[:2]
    target = float(np.interp(c["lv"], c["lv_thr"], c["luma_target"]))
    lv_weight = float(np.interp(c["lv"], c["lv_thr"], c["lv_weight"]))
    smoothed = None
    for dx, dy, x, y, w, h in c["frames"]:
        stat = face_level(bgr, dx, dy, x, y, w, h)
        ratio = target / stat
        smoothed = ratio if smoothed is None else smoothed + c["step"] * (ratio - smoothed)
    fx, fy, fw, fh = x / cols, y / rows, w / cols, h / rows
    d = np.hypot(fx + fw / 2 - 0.5, fy + fh / 2 - 0.5)
    dis = np.interp(d, c["dis_thr"], c["dis_weight"])
    area = np.interp(fw * fh, c["area_thr"], c["area_weight"])
    scene = np.interp(1.0 / smoothed, c["scene_thr"], c["scene_weight"])
    weight = float(np.clip(dis * area * scene * lv_weight, 0, 1))
    # One face: the weighted face ratio is its own, its weight w * w / w.
    luma = float(np.clip((smoothed - 1.0) * weight + 1.0, c["limit_min"], c["limit_max"]))
    print(json.dumps(dict(target=target, stat=stat, ratio=smoothed, weight=weight, luma_ratio=luma)))


main()
