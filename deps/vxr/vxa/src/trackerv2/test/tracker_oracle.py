#!/usr/bin/env python3
"""Reference results for the tracking building-block tests, from scipy.

Usage: tracker_oracle.py DIR. DIR/args.json names the mode:
- "gauss_root": the point between the two means where the count-weighted
  Gaussian densities of the positive (DIR/pos.f64) and negative
  (DIR/neg.f64) distances are equal, found with scipy.optimize.brentq;
  the samples are first chosen around "threshold" (positives below it,
  negatives above it, each topped up with the first two of its list when
  fewer than two qualify). Writes DIR/root.f64 (NaN without a sign change).
- "mot": CLEAR MOT accuracy, identity switches and IDF1 of the hypotheses
  DIR/hyp.txt against DIR/gt.txt (lines "frame id x y w h"), IoU match
  threshold 0.5, per-frame and global assignment with
  scipy.optimize.linear_sum_assignment. Writes DIR/mot.f64 as MOTA, IDF1,
  identity switches, misses, false positives.
"""
import json
import os
import sys
from collections import defaultdict

import numpy as np
from scipy.optimize import brentq, linear_sum_assignment
from scipy.stats import norm


def save(d, name, arr):
    np.asarray(arr, dtype=np.float64).ravel().tofile(os.path.join(d, name))


def pick(values, keep):
    chosen = [v for v in values if keep(v)]
    if len(chosen) < 2:
        chosen += list(values[:2])
    return np.array(chosen, dtype=np.float64)


def gauss_root(d, args):
    pos = np.fromfile(os.path.join(d, "pos.f64"), dtype=np.float64)
    neg = np.fromfile(os.path.join(d, "neg.f64"), dtype=np.float64)
    thr = args["threshold"]
    p = pick(pos, lambda v: v < thr)
    n = pick(neg, lambda v: v > thr)
    mp, sp = p.mean(), p.std()
    mn, sn = n.mean(), n.std()

    def g(x):
        return (np.log(len(p)) + norm.logpdf(x, mp, sp)) - (np.log(len(n)) + norm.logpdf(x, mn, sn))

    lo, hi = min(mp, mn), max(mp, mn)
    root = float("nan")
    if g(lo) * g(hi) < 0:
        root = brentq(g, lo, hi, xtol=1e-14, rtol=1e-14)
    save(d, "root.f64", [root])


def load_tracks(path):
    frames = defaultdict(list)
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) != 6:
                continue
            fr, tid = int(parts[0]), int(parts[1])
            frames[fr].append((tid, np.array([float(v) for v in parts[2:]])))
    return frames


def iou(a, b):
    ix = max(0.0, min(a[0] + a[2], b[0] + b[2]) - max(a[0], b[0]))
    iy = max(0.0, min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1]))
    inter = ix * iy
    union = a[2] * a[3] + b[2] * b[3] - inter
    return inter / union if union > 0 else 0.0


def mot(d):
    gt = load_tracks(os.path.join(d, "gt.txt"))
    hyp = load_tracks(os.path.join(d, "hyp.txt"))
    frames = sorted(set(gt) | set(hyp))
    misses = fps = switches = 0
    n_gt = n_hyp = 0
    last_match = {}  # gt id -> hyp id it was last matched with
    current = {}  # gt id -> hyp id matched in the previous frame
    pair_frames = defaultdict(int)  # (gt id, hyp id) -> frames matched by IoU
    gt_ids, hyp_ids = set(), set()
    for fr in frames:
        g = gt.get(fr, [])
        h = hyp.get(fr, [])
        n_gt += len(g)
        n_hyp += len(h)
        for gi, gb in g:
            gt_ids.add(gi)
            for hi, hb in h:
                hyp_ids.add(hi)
                if iou(gb, hb) >= 0.5:
                    pair_frames[(gi, hi)] += 1
        for hi, _ in h:
            hyp_ids.add(hi)
        matches = {}
        used_h = set()
        # Correspondences of the previous frame are kept while they still overlap.
        for gi, gb in g:
            if gi in current:
                for hi, hb in h:
                    if hi == current[gi] and hi not in used_h and iou(gb, hb) >= 0.5:
                        matches[gi] = hi
                        used_h.add(hi)
        rest_g = [(gi, gb) for gi, gb in g if gi not in matches]
        rest_h = [(hi, hb) for hi, hb in h if hi not in used_h]
        if rest_g and rest_h:
            cost = np.ones((len(rest_g), len(rest_h))) * 1e6
            for a, (gi, gb) in enumerate(rest_g):
                for b, (hi, hb) in enumerate(rest_h):
                    v = iou(gb, hb)
                    if v >= 0.5:
                        cost[a, b] = 1.0 - v
            rows, cols = linear_sum_assignment(cost)
            for a, b in zip(rows, cols):
                if cost[a, b] < 1e6:
                    gi, hi = rest_g[a][0], rest_h[b][0]
                    matches[gi] = hi
                    if gi in last_match and last_match[gi] != hi:
                        switches += 1
        misses += len(g) - len(matches)
        fps += len(h) - len(matches)
        for gi, hi in matches.items():
            last_match[gi] = hi
        current = dict(matches)
    mota = 1.0 - (misses + fps + switches) / max(n_gt, 1)
    gl, hl = sorted(gt_ids), sorted(hyp_ids)
    idf1 = 0.0
    if gl and hl:
        w = np.zeros((len(gl), len(hl)))
        for a, gi in enumerate(gl):
            for b, hi in enumerate(hl):
                w[a, b] = pair_frames.get((gi, hi), 0)
        rows, cols = linear_sum_assignment(-w)
        idtp = w[rows, cols].sum()
        idf1 = 2 * idtp / (n_gt + n_hyp)
    save(d, "mot.f64", [mota, idf1, switches, misses, fps])


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        args = json.load(f)
    mode = args["mode"]
    if mode == "gauss_root":
        gauss_root(d, args)
    elif mode == "mot":
        mot(d)
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
