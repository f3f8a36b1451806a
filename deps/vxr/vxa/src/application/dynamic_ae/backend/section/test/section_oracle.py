"""Runs of frames reaching a threshold, section means and low-frame shares,
computed with numpy for the section tests.

Input file: first line "threshold ratio_threshold", second line the scores,
then one "start end" line per section. Output file: "runs" followed by one
"start end" line per run, then "means" and "bad" with one value per section.
"""
import sys

import numpy as np

with open(sys.argv[1]) as f:
    lines = f.read().split("\n")
threshold, ratio = (np.float32(v) for v in lines[0].split())
scores = np.array(lines[1].split(), dtype=np.float32)
sections = [tuple(int(v) for v in l.split()) for l in lines[2:] if l.strip()]

reach = (scores > threshold) | (np.abs((scores - threshold).astype(np.float64)) < 1e-6)
edges = np.diff(np.concatenate(([0], reach.astype(np.int8), [0])))
starts = np.flatnonzero(edges == 1)
ends = np.flatnonzero(edges == -1)

out = ["runs"] + ["%d %d" % (a, b) for a, b in zip(starts, ends)]
out.append("means " + " ".join("%.9g" % np.float32(scores[a:b].astype(np.float64).mean()) for a, b in sections))
out.append("bad " + " ".join(str(int(np.count_nonzero(scores[a:b] < threshold) / (b - a) > ratio)) for a, b in sections))
with open(sys.argv[2], "w") as f:
    f.write("\n".join(out) + "\n")
