"""Similarity matrices of a set of sections computed with numpy.

Reads the sections from argv[1] (JSON), writes the matrices to argv[2]."""
import json
import sys

import numpy as np

TWO_FRAME_MOVES = {4, 5, 6, 8, 9, 10, 12, 13}
VOCAB = ["normal", "highlight", "animal", "baby", "emotion", "doing", "pov", "scenery", "face",
         "scenery_det", "user_mark", "interval_takeover"]
OFFSETS = {"imu": 0.3}


def cos(a, b):
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    if a.size == 0 or a.shape != b.shape:
        return -1.0
    return float(a @ b / (np.linalg.norm(a) * np.linalg.norm(b) + 1e-6))


def offset(a, b):
    return max([0.0] + [OFFSETS[m] for m in set(a["module"]) | set(b["module"]) if m in OFFSETS])


def picks(s, key):
    f = np.asarray(s[key], dtype=np.float64)
    if s["move"] in TWO_FRAME_MOVES:
        return f[[0, -1]]
    return f[[0, len(f) // 2, -1]]


def max_cos(a, b):
    na = np.linalg.norm(a, axis=1)[:, None]
    nb = np.linalg.norm(b, axis=1)[None, :]
    with np.errstate(invalid="ignore", divide="ignore"):
        c = (a @ b.T) / (na * nb)
    c = c[~np.isnan(c)]
    return max(0.0, float(c.max())) if c.size else 0.0


def dim_vector(s):
    names = s["module"] if s["type"] == "module" else ["normal"]
    v = np.zeros(len(VOCAB))
    for n in names:
        if "@" not in n and n in VOCAB:
            v[VOCAB.index(n)] = 1
    return v


def main():
    sections = json.load(open(sys.argv[1]))
    n = len(sections)
    out = {k: np.eye(n).tolist() for k in ("hsv", "sscd", "section", "video", "pos", "dim", "scene")}
    for i in range(n):
        for j in range(i + 1, n):
            a, b = sections[i], sections[j]
            o = offset(a, b)
            vals = {}
            for key, name in (("hsv", "feature_list"), ("sscd", "sscd_feature_list")):
                if not a[name] or not b[name]:
                    r = 1.0
                else:
                    r = max_cos(picks(a, name), picks(b, name))
                vals[key] = max(0.0, r - o)
            mean_cos = cos(np.mean(a["feature_list"], axis=0), np.mean(b["feature_list"], axis=0)) \
                if a["feature_list"] and b["feature_list"] else -1.0
            vals["section"] = max(0.0, mean_cos - o)
            same = a["video"] == b["video"]
            vals["video"] = 1.0 if same else 0.0
            gap = b["start"] - a["end"] if a["start"] < b["start"] else a["start"] - b["end"]
            vals["pos"] = 1.0 if same and 2.0 > gap / a["fps"] else 0.0
            vals["dim"] = cos(dim_vector(a), dim_vector(b))
            vals["scene"] = cos(a["scene"], b["scene"])
            for k, v in vals.items():
                out[k][i][j] = out[k][j][i] = v
    json.dump(out, open(sys.argv[2], "w"))


main()
