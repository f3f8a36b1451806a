#!/usr/bin/env python3
"""Reference proposal scores of the panorama person tracker, in numpy.

Usage: pano_scores_oracle.py DIR
DIR/args.json names the matrices (rows, cols) and the settings; each
matrix is a raw little-endian float32 file DIR/<name>.f32. Writes
DIR/scores.f64: one row per query of (pos, neg, conf_diff, dist_ratio).
"""
import json
import sys

import numpy as np


def load(d, name, shape):
    if shape[0] == 0:
        return np.zeros((0, shape[1]), np.float64)
    return np.fromfile(f"{d}/{name}.f32", dtype="<f4").reshape(shape).astype(np.float64)


def nearest(q, g, k):
    if len(q) == 0 or len(g) == 0:
        return [np.zeros(0) for _ in range(len(q))]
    d = np.clip(1.0 - q @ g.T, 0.0, 2.0)
    return [np.sort(row)[:k] for row in d]


def conf(d):
    return np.exp(-69.0 * np.maximum(d - 0.05, 0.0) ** 2)


def main():
    d = sys.argv[1]
    a = json.load(open(f"{d}/args.json"))
    m = {n: load(d, n, a["shapes"][n]) for n in ("q", "conf", "pos", "initneg", "neg")}
    gpos = np.vstack([m["conf"], m["pos"]])
    gneg = np.vstack([m["initneg"], m["neg"]])
    P = nearest(m["q"], gpos, a["top_k"])
    N = nearest(m["q"], gneg, a["top_k"])
    C = nearest(m["q"], m["conf"], a["conf_k"])
    cap = a["cap"]
    lo = lambda l, c: min(l.min(), c) if len(l) else c
    mean = lambda l: l.mean() if len(l) else 1.0
    out = []
    for p, n, c in zip(P, N, C):
        pos = 1.0 - 0.5 * (lo(p, 1.0) + mean(p))
        neg = 1.0 - 0.5 * (lo(n, 1.0) + mean(n))
        margin = conf(p).sum() - conf(n).sum()
        ratio = lo(n, cap) / (0.005 * mean(c) + 0.985 * lo(p, cap) + 0.01 * mean(p))
        out.append([pos, neg, margin, ratio])
    np.asarray(out, np.float64).reshape(-1, 4).tofile(f"{d}/scores.f64")


if __name__ == "__main__":
    main()
