#!/usr/bin/python3
"""Gallery files and best matches made with Python's json module, numpy and
scipy, for the gallery tests.

  gallery_oracle.py write DIR   DIR/gallery.json: records of 32-bit float
                                features (json.dump of the floats), their
                                values in DIR/records.f32 and names in
                                DIR/names.txt (one a line, file order);
                                queries in DIR/queries.f32 and the best
                                record of each (scipy's cosine, the first
                                of equals) in DIR/best.txt ("name score")
  gallery_oracle.py check DIR   reads DIR/saved.json with json.load and
                                exits 0 when it holds the records of
                                DIR/gallery.json exactly, in order, with
                                only their "name" and "feat" members"""
import json
import os
import sys

import numpy as np
from scipy.spatial.distance import cosine

LENGTH = 256
NAMES = ["astrid", "bo", "astrid", "chen", "astrid", "astrid", "astrid", "bo", "astrid", "dörte \"quoted\"",
         "astrid"]


def write(d):
    rng = np.random.default_rng(3)
    feats = rng.normal(0, 1, (len(NAMES), LENGTH)).astype(np.float32)
    # Values whose shortest forms differ between 32 and 64 bits.
    feats[0, :4] = np.float32([0.1, 1e-30, 3.4e38, -7.0])
    records = [{"name": n, "feat": [float(v) for v in f], "note": "ignored"} for n, f in zip(NAMES, feats)]
    with open(os.path.join(d, "gallery.json"), "w", encoding="utf-8") as fh:
        json.dump(records, fh)
    feats.tofile(os.path.join(d, "records.f32"))
    with open(os.path.join(d, "names.txt"), "w", encoding="utf-8") as fh:
        fh.write("\n".join(NAMES) + "\n")
    queries = np.concatenate([feats[[3, 7]] + rng.normal(0, 0.3, (2, LENGTH)).astype(np.float32),
                              rng.normal(0, 1, (3, LENGTH)).astype(np.float32)]).astype(np.float32)
    queries.tofile(os.path.join(d, "queries.f32"))
    with open(os.path.join(d, "best.txt"), "w", encoding="utf-8") as fh:
        for q in queries:
            scores = [1.0 - cosine(q.astype(np.float64), f.astype(np.float64)) for f in feats]
            best = int(np.argmax(scores))
            fh.write("%s\t%.9g\n" % (NAMES[best], scores[best]))


def check(d):
    with open(os.path.join(d, "saved.json"), encoding="utf-8") as fh:
        saved = json.load(fh)
    with open(os.path.join(d, "gallery.json"), encoding="utf-8") as fh:
        want = [{"name": r["name"], "feat": r["feat"]} for r in json.load(fh)]
    if saved != want:
        sys.exit("the saved gallery differs from the expected records")
    for rec in saved:
        if set(rec) != {"name", "feat"}:
            sys.exit("a saved record has the members %s" % sorted(rec))


if __name__ == "__main__":
    {"write": write, "check": check}[sys.argv[1]](sys.argv[2])
