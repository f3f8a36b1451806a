"""Reference curves for the exposure curve toolkit, from scipy and numpy.

Usage: ae_curve_oracle.py OUT.json

Writes cases (inputs and what scipy / numpy make of them) that the C++ test
replays through its own interpolators and curve operations.
"""
import json
import sys

import numpy as np
from scipy.interpolate import CubicSpline

from ae_pchip import pchip as shape_cubic

rng = np.random.default_rng(20240131)
out = {}


def probe(x):
    lo, hi = float(x[0]), float(x[-1])
    span = hi - lo
    xs = np.concatenate([np.linspace(lo - 0.2 * span, hi + 0.2 * span, 97), x])
    return xs


# Shape-preserving interpolation: hand-picked shapes (flat ends, peaks,
# sign changes) and random ones.
pchip = []
shapes = [
    ([0, 1, 2, 3], [0, 0, 1, 1]),
    ([0, 1, 2, 3], [1, 1, 0, 0]),
    ([0, 1, 2], [0, 1, 0]),
    ([0, 1, 2], [0, 1, -5]),
    ([0, 1, 2], [0, 1, 5]),
    ([0, 2], [1, 5]),
    ([0, 1, 3, 4, 7], [0, 0, 0, 2, 2]),
    ([0, 10, 30, 60, 255], [0, 40, 40, 200, 255]),
]
for _ in range(12):
    n = int(rng.integers(3, 12))
    x = np.sort(rng.choice(np.arange(0, 256), n, replace=False)).astype(float)
    y = rng.uniform(-50, 300, n)
    if rng.random() < 0.5:
        y = np.sort(y)
    shapes.append((x.tolist(), y.tolist()))
for x, y in shapes:
    x = np.array(x, float)
    y = np.array(y, float)
    xs = probe(x)
    p = shape_cubic(x, y)
    pchip.append({"x": x.tolist(), "y": y.tolist(), "xs": xs.tolist(), "ys": p(xs).tolist(),
                  "slopes": p.derivative()(x).tolist()})
out["pchip"] = pchip

# Natural and not-a-knot cubic splines, handed over as segment coefficients:
# the segment list must evaluate them as scipy does, extrapolation included.
splines = []
for bc in ["not-a-knot", "natural"]:
    for _ in range(4):
        n = int(rng.integers(4, 10))
        x = np.sort(rng.uniform(0, 100, n))
        y = rng.uniform(-10, 10, n)
        s = CubicSpline(x, y, bc_type=bc, extrapolate=True)
        xs = probe(x)
        # scipy: c[0] (x-x0)^3 + c[1] (x-x0)^2 + c[2] (x-x0) + c[3]
        splines.append({"x0": x[:-1].tolist(), "d": s.c[0].tolist(), "c": s.c[1].tolist(),
                        "b": s.c[2].tolist(), "a": s.c[3].tolist(), "xs": xs.tolist(), "ys": s(xs).tolist()})
out["splines"] = splines

# The ISP record's control-point block drawn to a 256-entry 8-bit curve.
blocks = []
for k in range(6):
    x = np.sort(rng.choice(np.arange(0, 256), 32, replace=False))
    if k == 0:
        x = np.linspace(0, 255, 32).round()
    y = np.sort(rng.integers(0, 256, 32)) if k % 2 == 0 else rng.integers(0, 256, 32)
    if k == 0:
        y = x.copy()
    p = shape_cubic(x.astype(float), y.astype(float))
    f = p(np.arange(256)).astype(np.float32)
    u8 = np.clip(np.rint(f), 0, 255).astype(int)
    block = np.stack([x, y], axis=1).reshape(-1).astype(int)
    blocks.append({"block": block.tolist(), "f32": f.astype(float).tolist(), "u8": u8.tolist()})
out["blocks"] = blocks

# 16-bit application of 256-entry tables: entry i at input 256 i, linear up
# to entry i + 1 (entry 255 from 65280 on).
knots = 256.0 * np.arange(256)
tables = []
for k in range(3):
    t = np.sort(rng.integers(0, 65536, 256)) if k < 2 else rng.integers(0, 65536, 256)
    if k == 0:
        t = (257 * np.arange(256))
    tables.append(t.tolist())
values = np.concatenate([np.arange(0, 65536, 37), [0, 255, 256, 65279, 65280, 65535]])
out["tables"] = tables
out["values"] = values.tolist()
out["apply1"] = [np.interp(values, knots, np.array(t, float)).tolist() for t in tables]
chain = values.astype(float)
for t in tables[:2]:
    chain = np.interp(np.floor(chain + 0.5), knots, np.array(t, float))
out["apply2"] = chain.tolist()

# Composition of two 16-bit curves (entry i of the first read at 257 i) and
# the blend towards the identity 257 i.
mix = []
ident = 256.0 * np.arange(256)
for strength in [1.0, 0.5, 0.0, 0.8]:
    first = np.sort(rng.integers(0, 65536, 256))
    first[0], first[-1] = 0, 65535
    second = np.sort(rng.integers(0, 65536, 256))
    second[-1] = 65535
    comp = np.interp(first / 257.0, np.arange(256), second.astype(float))
    blended = np.trunc((comp - ident) * strength + ident)
    mix.append({"first": first.tolist(), "second": second.tolist(), "strength": strength,
                "result": blended.tolist()})
out["mix"] = mix

# Inverse of rising curves: output o maps back to the input whose value is o.
inverse = []
for _ in range(3):
    inner = np.sort(rng.choice(np.arange(1, 255), 254, replace=True).astype(float) + rng.uniform(0, 0.9, 254))
    curve = np.concatenate([[0.0], inner, [255.0]]).astype(np.float32)
    curve = np.maximum.accumulate(curve)
    keep = np.concatenate([[True], np.diff(curve) > 0])
    inv = np.interp(np.arange(256), curve[keep].astype(float), np.arange(256)[keep].astype(float))
    cu = np.rint(curve).astype(int)
    keep_u = np.concatenate([[True], np.diff(cu) > 0])
    inv_u = np.interp(np.arange(256), cu[keep_u].astype(float), np.arange(256)[keep_u].astype(float))
    inverse.append({"curve": curve.astype(float).tolist(), "inverse": inv.tolist(),
                    "curve_u": cu.tolist(), "inverse_u": inv_u.tolist()})
out["inverse"] = inverse

# Renormalising and resampling.
resample = []
for n in [5, 256, 1000]:
    c = np.sort(rng.uniform(-100, 900, 40))
    L = len(c)
    norm = (c - c.min()) / (c.max() - c.min()) * 65535
    p = np.arange(n) / (n - 1) * L
    q = np.arange(L) / (L - 1) * L
    resample.append({"curve": c.tolist(), "n": n, "f": np.interp(p, q, norm).tolist()})
out["resample"] = resample

# The compiled-in gain tables: each curve through its tuned first levels
# (from level 0) and its tuned levels 16 to 254, to full scale at 255, by
# the shape-preserving cubic; per record the knots (None: the neutral curve).
top = [16, 32, 64, 96, 128, 160, 192, 224, 254]
dark = ([0, 192, 384, 576, 768, 964, 1156, 1348, 1540],
        [3084, 6172, 12332, 18480, 24669, 31349, 41965, 55890, 65266])
tuned = {
    "ae": (([0, 252, 504, 756, 1008, 1268], [4304, 9360, 20556, 31297, 40601, 47926, 53738, 59514, 65334]),
           ([0, 344, 692, 1036, 1388, 1744], [5936, 12904, 27489, 39369, 47542, 52554, 56798, 61026, 65382])),
    "ae_pre": (([0, 280, 560, 840, 1124, 1416], [4880, 9892, 20556, 29513, 37005, 44186, 51182, 58106, 65286]),
               ([0, 360, 720, 1084, 1448, 1824], [6160, 12840, 25697, 34477, 40601, 46506, 52498, 58646, 65302])),
    "face": (([0, 432, 860, 1288, 1708, 2132], [6164, 11124, 19284, 26413, 33621, 41249, 49342, 57566, 65274]),
             ([0, 556, 1116, 1668, 2220, 2772], [8216, 14760, 23601, 29689, 35677, 42233, 49614, 57570, 65274])),
}
tuned["face_pre"] = tuned["ae_pre"]
gain_tables = {}
for name, (rec4, bright) in tuned.items():
    records = []
    for r in range(8):
        if r == 3:
            records.append({"knots": None, "curve": [257 * i for i in range(256)]})
            continue
        first, high = dark if r < 3 else rec4 if r == 4 else bright
        xs = list(range(len(first))) + top + [255]
        ys = first + high + [65535]
        f = shape_cubic(xs, ys)
        records.append({"knots": [xs, ys],
                        "curve": np.clip(np.rint(f(np.arange(256))), 0, 65535).astype(int).tolist()})
    gain_tables[name] = records
out["gain_tables"] = gain_tables

# The fixed-point ratio curve: the ratio read through the knots 0, 0.4, 0.5,
# 1, 1.5, 2, 10 (single precision), knots 0, 4, 8, 12, 24, 30, 255 with
# values min(255, n r), each segment's Hermite cubic evaluated as
# ((b t + a) + c t^2) + d t^3, truncated toward zero, low 16 bits kept (at a
# ratio of 4.25, 5.5 or 8.5 another order of the sum truncates an entry
# differently).
from ae_pchip import slopes as shape_slopes  # noqa: E402

ratio_curves = []
f32 = np.float32
for ratio in [0.0, 0.2, 0.45, 1.0, 1.7, 3.3, 4.25, 5.5, 8.5, 9.99, 20.0]:
    kn = [f32(v) for v in [0, 0.4, 0.5, 1, 1.5, 2, 10]]
    if not ratio > 0:
        r = f32(0)
    elif ratio > 10:
        r = f32(10)
    else:
        k = next(i for i in range(1, 7) if kn[i] >= f32(ratio))
        r = kn[k - 1] + (f32(ratio) - kn[k - 1]) * (kn[k] - kn[k - 1]) / (kn[k] - kn[k - 1])
    xs = [0.0, 4.0, 8.0, 12.0, 24.0, 30.0, 255.0]
    ys = [0.0] + [min(255.0, n * float(r)) for n in [4, 8, 12, 24, 30]] + [255.0]
    d = shape_slopes(xs, ys)
    curve = []
    for i in range(255):
        seg = next((j for j in range(6) if xs[j] > i), None)
        seg = 5 if seg is None else max(seg, 1) - 1
        h = xs[seg + 1] - xs[seg]
        a, b = ys[seg], d[seg]
        c = (3 * (ys[seg + 1] - ys[seg]) / h - 2 * d[seg] - d[seg + 1]) / h
        dd = ((d[seg] + d[seg + 1]) / h + 2 * (ys[seg] - ys[seg + 1]) / (h * h)) / h
        t = i - xs[seg]
        v = ((b * t + a) + c * t * t) + dd * t * t * t
        curve.append(int(np.trunc(v)) & 0xFFFF)
    curve[0] = 0
    curve.append(255)
    ratio_curves.append({"ratio": ratio, "curve": curve})
out["ratio_curves"] = ratio_curves

with open(sys.argv[1], "w") as f:
    json.dump(out, f)
