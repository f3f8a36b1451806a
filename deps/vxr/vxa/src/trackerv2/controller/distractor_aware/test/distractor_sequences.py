#!/usr/bin/python3
"""Single-target sequences among look-alikes, with exact ground truth, and
their scores.

make OUT: writes OUT/<name>/NNN.png frames, gt.csv (frame,x,y,w,h of the
target) and dets.csv (frame,label,score,x,y,w,h): the ground-truth boxes of
every person with noise, drop-outs and false positives, as a person
detector would report them.

score OUT: reads OUT/<name>/ours.csv (frame,x,y,w,h), runs OpenCV's CSRT and
KCF trackers on the same frames from the first ground-truth box, and writes
OUT/scores.json with the OTB success (area under the overlap curve) and
precision (centre error at most 20 pixels) of each tracker per sequence.
"""
import json
import os
import sys

import cv2
import numpy as np
from skimage import data

W, H, N = 640, 360, 60


def person_sprites():
    astro = data.astronaut()[15:500, 130:390]            # the astronaut, RGB
    camera = data.camera()[40:470, 170:330]               # the cameraman, grey
    target = cv2.cvtColor(astro, cv2.COLOR_RGB2BGR)
    # Look-alike: the same photograph mirrored with its hues turned, so it
    # has a person's shape and texture but other colours.
    hsv = cv2.cvtColor(target[:, ::-1].copy(), cv2.COLOR_BGR2HSV)
    hsv[..., 0] = (hsv[..., 0].astype(np.int32) + 60) % 180
    lookalike = cv2.cvtColor(hsv, cv2.COLOR_HSV2BGR)
    cam = cv2.cvtColor(camera, cv2.COLOR_GRAY2BGR)
    cam = (cam.astype(np.float32) * np.array([1.0, 0.8, 0.55], np.float32)).clip(0, 255).astype(np.uint8)
    return target, lookalike, cam


def background():
    bg = cv2.cvtColor(data.stereo_motorcycle()[0], cv2.COLOR_RGB2BGR)  # a real indoor scene
    return cv2.resize(bg, (W, H), interpolation=cv2.INTER_AREA)


def paste(frame, sprite, box):
    x, y, w, h = [int(round(v)) for v in box]
    s = cv2.resize(sprite, (w, h), interpolation=cv2.INTER_AREA)
    x0, y0, x1, y1 = max(x, 0), max(y, 0), min(x + w, W), min(y + h, H)
    if x1 <= x0 or y1 <= y0:
        return
    frame[y0:y1, x0:x1] = s[y0 - y:y1 - y, x0 - x:x1 - x]


def visible_box(box):
    x, y, w, h = box
    x0, y0, x1, y1 = max(x, 0), max(y, 0), min(x + w, W), min(y + h, H)
    return (x0, y0, x1 - x0, y1 - y0) if x1 > x0 and y1 > y0 else None


def scenarios():
    """Per sequence: a list of frames, each a list of (sprite name, box,
    drawn-in-front order) with the target first, and occluder rectangles."""
    seqs = {}
    t = np.arange(N)
    # Crossing: the target walks right and grows, the cameraman walks left
    # in front of it; a look-alike stands near the path.
    frames = []
    for i in t:
        s = 1.0 + 0.3 * i / (N - 1)
        tw, th = 60 * s, 112 * s
        tgt = (60 + 6.0 * i, 200 - th + 20 * np.sin(i / 9.0), tw, th)
        cam = (560 - 6.5 * i, 95, 62, 120)
        look = (330, 80, 58, 108)
        frames.append(([("target", tgt), ("lookalike", look), ("camera", cam)], []))
    seqs["crossing"] = frames
    # Occluder: the target moves fast diagonally, shrinks, is hidden by a
    # board for 6 frames, and a look-alike walks beside it.
    frames = []
    for i in t:
        s = 1.2 - 0.35 * i / (N - 1)
        tw, th = 62 * s, 116 * s
        tgt = (40 + 8.0 * i, 40 + 2.5 * i, tw, th)
        look = (40 + 8.0 * i + 95, 60 + 2.5 * i, 58 * s, 110 * s)
        occ = [(300, 0, 70, H)] if 26 <= i < 32 else []
        frames.append(([("target", tgt), ("lookalike", look)], occ))
    seqs["occluder"] = frames
    return seqs


def make(out):
    rng = np.random.default_rng(58)
    target, lookalike, cam = person_sprites()
    sprites = {"target": target, "lookalike": lookalike, "camera": cam}
    board = cv2.resize(cv2.cvtColor(data.brick(), cv2.COLOR_GRAY2BGR), (70, H))
    bg = background()
    for name, frames in scenarios().items():
        d = os.path.join(out, name)
        os.makedirs(d, exist_ok=True)
        gt_rows, det_rows = [], []
        for i, (people, occluders) in enumerate(frames):
            frame = bg.copy()
            # The cameraman is drawn last: in front of everyone.
            for sprite, box in sorted(people, key=lambda p: p[0] == "camera"):
                paste(frame, sprites[sprite], box)
            for (ox, oy, ow, oh) in occluders:
                frame[oy:oy + oh, ox:ox + ow] = board[:oh, :ow]
            cv2.imwrite(os.path.join(d, "%03d.png" % i), frame)
            gt_rows.append((i,) + tuple(people[0][1]))
            for sprite, box in people:
                vb = visible_box(box)
                if vb is None:
                    continue
                hidden = 0.0
                for (ox, oy, ow, oh) in occluders:
                    ix = max(0, min(box[0] + box[2], ox + ow) - max(box[0], ox))
                    hidden = max(hidden, ix / box[2])
                if sprite == "target" and people[-1][0] == "camera":
                    cb = people[-1][1]
                    ix = max(0, min(box[0] + box[2], cb[0] + cb[2]) - max(box[0], cb[0]))
                    iy = max(0, min(box[1] + box[3], cb[1] + cb[3]) - max(box[1], cb[1]))
                    hidden = max(hidden, ix * iy / (box[2] * box[3]))
                if hidden > 0.5 or rng.random() < 0.08:
                    continue  # hidden, or missed by the detector
                noisy = np.array(vb) + rng.normal(0, 2.0, 4)
                score = float(np.clip(rng.normal(0.85, 0.06), 0.5, 0.99))
                det_rows.append((i, "person", score) + tuple(noisy))
            if rng.random() < 0.1:  # a false positive somewhere in the frame
                fw, fh = rng.uniform(30, 60), rng.uniform(60, 110)
                det_rows.append((i, "person", float(rng.uniform(0.4, 0.55)), rng.uniform(0, W - fw),
                                 rng.uniform(0, H - fh), fw, fh))
            if rng.random() < 0.1:  # another class, to be ignored
                det_rows.append((i, "chair", 0.9, 500.0, 250.0, 60.0, 60.0))
        with open(os.path.join(d, "gt.csv"), "w") as f:
            for r in gt_rows:
                f.write("%d,%.3f,%.3f,%.3f,%.3f\n" % r)
        with open(os.path.join(d, "dets.csv"), "w") as f:
            for r in det_rows:
                f.write("%d,%s,%.4f,%.3f,%.3f,%.3f,%.3f\n" % r)


def read_boxes(path):
    rows = np.loadtxt(path, delimiter=",", ndmin=2)
    boxes = np.zeros((int(rows[:, 0].max()) + 1, 4))
    for r in rows:
        boxes[int(r[0])] = r[1:5]
    return boxes


def otb(pred, gt):
    """OTB success AUC over overlap thresholds 0..1 (21 points) and precision
    at a 20-pixel centre error, frame 0 (the initialisation) left out."""
    p, g = pred[1:], gt[1:]
    x0 = np.maximum(p[:, 0], g[:, 0])
    y0 = np.maximum(p[:, 1], g[:, 1])
    x1 = np.minimum(p[:, 0] + p[:, 2], g[:, 0] + g[:, 2])
    y1 = np.minimum(p[:, 1] + p[:, 3], g[:, 1] + g[:, 3])
    inter = np.clip(x1 - x0, 0, None) * np.clip(y1 - y0, 0, None)
    union = p[:, 2] * p[:, 3] + g[:, 2] * g[:, 3] - inter
    iou = np.where(union > 0, inter / np.maximum(union, 1e-12), 0.0)
    thresholds = np.linspace(0, 1, 21)
    success = np.array([(iou > t).mean() for t in thresholds])
    err = np.hypot(p[:, 0] + p[:, 2] / 2 - g[:, 0] - g[:, 2] / 2, p[:, 1] + p[:, 3] / 2 - g[:, 1] - g[:, 3] / 2)
    return {"success_auc": float(success.mean()), "precision20": float((err <= 20).mean())}


def run_opencv(d, gt, create):
    tracker = create()
    frame = cv2.imread(os.path.join(d, "000.png"))
    tracker.init(frame, tuple(int(round(v)) for v in gt[0]))
    out = [gt[0]]
    box = gt[0]
    for i in range(1, len(gt)):
        ok, b = tracker.update(cv2.imread(os.path.join(d, "%03d.png" % i)))
        if ok:
            box = np.array(b, dtype=float)
        out.append(box)
    return np.array(out)


def score(out):
    result = {}
    for name in scenarios():
        d = os.path.join(out, name)
        gt = read_boxes(os.path.join(d, "gt.csv"))
        ours = read_boxes(os.path.join(d, "ours.csv"))
        result[name] = {
            "ours": otb(ours, gt),
            "csrt": otb(run_opencv(d, gt, cv2.TrackerCSRT_create), gt),
            "kcf": otb(run_opencv(d, gt, cv2.TrackerKCF_create), gt),
        }
    with open(os.path.join(out, "scores.json"), "w") as f:
        json.dump(result, f, indent=1)
    for name, r in result.items():
        for k, v in r.items():
            print("%-9s %-5s success %.3f precision %.3f" % (name, k, v["success_auc"], v["precision20"]))


if __name__ == "__main__":
    {"make": make, "score": score}[sys.argv[1]](sys.argv[2])
