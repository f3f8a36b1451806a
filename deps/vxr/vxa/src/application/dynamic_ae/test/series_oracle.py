"""Reference series for the series helpers' tests.

Reads cases from the file named first, one a line, and prints one result line
per case:
  median K V...           -> scipy.signal.medfilt(V, K)
  interp FIRST END N IDS... VALUES...
                          -> numpy.interp(range(FIRST, END), IDS, VALUES)
  score N A B IDS_COUNT IDS... VALUES...
                          -> the interpolated samples, then those smoothed by
                             the odd window int(A * B) | 1 first
"""
import sys

import numpy as np
from scipy.signal import medfilt


def fmt(values):
    return " ".join(repr(float(v)) for v in np.asarray(values, dtype=np.float32))


def smooth(values, window):
    if window <= len(values):
        return medfilt(values, window)
    return values


for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    if f[0] == "median":
        k = int(f[1])
        v = np.array([float(x) for x in f[2:]], dtype=np.float32)
        print(fmt(medfilt(v, k)))
    elif f[0] == "interp":
        first, end, n = int(f[1]), int(f[2]), int(f[3])
        ids = np.array([int(x) for x in f[4:4 + n]], dtype=np.float64)
        vals = np.array([float(x) for x in f[4 + n:4 + 2 * n]], dtype=np.float32).astype(np.float64)
        print(fmt(np.interp(np.arange(first, end), ids, vals)))
    elif f[0] == "score":
        frames, a, b, n = int(f[1]), float(f[2]), float(f[3]), int(f[4])
        ids = np.array([int(x) for x in f[5:5 + n]], dtype=np.float64)
        vals = np.array([float(x) for x in f[5 + n:5 + 2 * n]], dtype=np.float32)
        window = int(np.float32(a) * np.float32(b)) | 1
        sm = smooth(vals, window).astype(np.float64)
        print(fmt(np.interp(np.arange(frames), ids, vals.astype(np.float64))), "|",
              fmt(np.interp(np.arange(frames), ids, sm)))
