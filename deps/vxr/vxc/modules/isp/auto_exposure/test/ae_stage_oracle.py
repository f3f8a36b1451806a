"""Reference results of the exposure stages, from numpy.

Usage: ae_stage_oracle.py OUT.json

Local exposure of a 16-bit grey image through a curve (every pixel times the
gain the curve gives its level, read between the curve's entries), and the
white-balance gains applied to an 8-bit and a 16-bit image (rounded to
nearest, ties to even, saturated).
"""
import json
import sys

import numpy as np

rng = np.random.default_rng(7)
out = {}

img = rng.integers(0, 65536, (30, 40))
img[0, :6] = [0, 1, 255, 256, 65280, 65535]
curve = np.sort(rng.integers(0, 65536, 256))
curve[0] = 0
lut = np.zeros(256)
lut[1:] = curve[1:].astype(np.float32) / np.arange(1, 256) / 257
gain = np.interp(img / 256.0, np.arange(256), lut)
expected = np.rint(np.minimum(img * gain, 65535))
out["le"] = {"image": img.reshape(-1).tolist(), "rows": 30, "cols": 40, "curve": curve.tolist(),
             "expected": expected.reshape(-1).tolist()}

wb = []
for depth, top in [(8, 256), (16, 65536)]:
    im = rng.integers(0, top, (5, 7, 3))
    r, b = 1.37, 0.61
    want = im.astype(float).copy()
    want[..., 0] = np.clip(np.rint(np.float32(im[..., 0]) * np.float32(b)), 0, top - 1)
    want[..., 2] = np.clip(np.rint(np.float32(im[..., 2]) * np.float32(r)), 0, top - 1)
    wb.append({"depth": depth, "image": im.reshape(-1).tolist(), "r": r, "b": b,
               "expected": want.reshape(-1).tolist()})
out["wb"] = wb

# Face tone curve: five knots about the mean, spread by a factor of the
# ratio, through the shape-preserving cubic.
from ae_pchip import pchip as shape_cubic  # noqa: E402

tone = []
for ratio, mean in [(1.0, 100.0), (3.0, 100.0), (0.1, 60.0), (10.0, 180.0)]:
    k = float(np.interp(ratio, [0.25, 0.5, 1.0, 2.0, 4.0], [0.95, 0.97, 1.0, 1.11, 1.2]))
    x = [0, mean - 10, mean, mean + 10, 255]
    y = [0, (mean - 10) / k, mean, (mean + 10) * k, 255]
    c = np.trunc(shape_cubic(x, y)(np.arange(255)))
    c = np.concatenate([c, [255]])
    c[0] = 0
    c = (c - c.min()) / (c.max() - c.min()) * 255
    tone.append({"ratio": ratio, "mean": mean, "k": k, "u8": np.floor(c + 0.5).tolist()})
out["tone"] = tone

with open(sys.argv[1], "w") as f:
    json.dump(out, f)
