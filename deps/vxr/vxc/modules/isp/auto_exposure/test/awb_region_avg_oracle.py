# White-point gain average of one tile region, written independently with
# numpy from the engine's rules: a first pass over the region's tiles that
# have a region weight, a white-point weight above the minimum and one of
# the two strongest light sources as their point; when that total is below
# the region's minimum (and the region has columns), a second pass over
# every tile with a region weight, whose white-point weight is lifted to
# the floor (and stored so). Products are unsigned 32-bit, sums 64-bit.
# Usage: awb_region_avg_oracle.py FOLDER
# The folder holds region.u8, wmap.u8 and pmap.u8 (one byte per tile,
# row-major), gains.u32 (rg, bg per tile) and params.txt: cols rows
# col_first row_first col_last row_last weight_min wp_weight_min
# wp_weight_floor ls0 ls1. Prints rg bg weight_sum and whether the second
# pass ran; writes wmap_out.u8.
import os
import sys

import numpy as np

M = 0xFFFFFFFF
d = sys.argv[1]
(cols, rows, c0, r0, c1, r1, wmin, wp_min, floor, ls0, ls1) = (
    int(v) for v in open(os.path.join(d, "params.txt")).read().split())
region = np.fromfile(os.path.join(d, "region.u8"), dtype=np.uint8).astype(np.uint64).reshape(rows, cols)
wmap = np.fromfile(os.path.join(d, "wmap.u8"), dtype=np.uint8).reshape(rows, cols).copy()
pmap = np.fromfile(os.path.join(d, "pmap.u8"), dtype=np.uint8).astype(np.int64).reshape(rows, cols)
gains = np.fromfile(os.path.join(d, "gains.u32"), dtype=np.uint32).astype(np.uint64).reshape(rows, cols, 2)

second = 0
if r0 > r1:
    rg, bg, total = 4096, 4096, 0
else:
    sl = (slice(r0, r1 + 1), slice(c0, c1 + 1))
    m = region[sl]
    t = wmap[sl].astype(np.uint64)
    g = gains[sl]
    sel = (m != 0) & (t > wp_min) & ((pmap[sl] == ls0) | (pmap[sl] == ls1))
    w = (m * t) & np.uint64(M)
    sr = int(((w * g[..., 0]) & np.uint64(M))[sel].sum())
    sb = int(((w * g[..., 1]) & np.uint64(M))[sel].sum())
    total = int(w[sel].sum())
    if total < wmin and c0 <= c1:
        second = 1
        t2 = np.where(t <= floor, np.uint64(floor), t)
        has = m != 0
        w2 = (m * t2) & np.uint64(M)
        sr += int(((w2 * g[..., 0]) & np.uint64(M))[has].sum())
        sb += int(((w2 * g[..., 1]) & np.uint64(M))[has].sum())
        total += int(w2[has].sum())
        sub = wmap[sl]
        sub[has & (t <= floor)] = floor & 0xFF
    rg = sr // total if total else 4096
    bg = sb // total if total else 4096
wmap.tofile(os.path.join(d, "wmap_out.u8"))
print(rg & M, bg & M, total & M, second)
