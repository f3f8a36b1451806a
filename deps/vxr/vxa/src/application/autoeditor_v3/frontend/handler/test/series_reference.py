#!/usr/bin/python3
"""Sampled scores spread over every frame with numpy and scipy, for the
handler tests: scipy.signal.medfilt of the scores times 10 (zero padded,
an odd kernel) and numpy.interp over frames 0 to frames - 1 (the first and
last values held beyond the samples).

Usage: series_reference.py REQUEST.json. REQUEST: {"out": folder, "cases":
[{"frames": n, "kernel": k, "ids": [...], "scores": [...]}]}; case k goes
to OUT/series_k.f64 as float64.
"""
import json
import os
import sys

import numpy as np
from scipy.signal import medfilt


def main():
    with open(sys.argv[1]) as f:
        req = json.load(f)
    for k, c in enumerate(req["cases"]):
        weighted = np.asarray(c["scores"], np.float64) * 10.0
        if c["kernel"] > 1 and len(weighted) >= c["kernel"]:
            weighted = medfilt(weighted, c["kernel"])
        spread = np.interp(np.arange(c["frames"]), np.asarray(c["ids"], np.float64), weighted)
        spread.astype(np.float64).tofile(os.path.join(req["out"], "series_%d.f64" % k))


if __name__ == "__main__":
    main()
