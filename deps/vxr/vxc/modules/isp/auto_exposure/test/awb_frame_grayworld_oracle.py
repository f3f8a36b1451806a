# Target gain of a full-search frame without white points, written
# independently with numpy from the engine's rules: the tile gains and luma
# of the statistics block, the luma-weighted gray world of the whole grid,
# and the gray-world mix of a zero white-point strength (the region table
# chooses the mix weight and the calibration).
# Usage: awb_frame_grayworld_oracle.py FOLDER
# The folder holds sums.u32 (R, G, B per tile, row-major), gamma.u8 (1024
# bytes, empty without the gamma step), lw.u8 (64 luma weights) and
# params.txt (tile width, tile height, shift, grw_weight, ev, then four
# region rows: enable weight bottom_rg bottom_bg top_rg top_bg calib_rg
# calib_bg ev_min ev_max). Prints: target rg, target bg, strength, gray
# world rg, gray world bg.
import os
import sys

import numpy as np

d = sys.argv[1]
sums = np.fromfile(os.path.join(d, "sums.u32"), dtype=np.uint32).astype(np.int64).reshape(-1, 3)
gamma = np.fromfile(os.path.join(d, "gamma.u8"), dtype=np.uint8).astype(np.int64)
lw_table = np.fromfile(os.path.join(d, "lw.u8"), dtype=np.uint8).astype(np.int64)
vals = open(os.path.join(d, "params.txt")).read().split()
tw, th, shift, grw_weight = (int(v) for v in vals[:4])
ev = np.float32(vals[4])
regions = [vals[5 + 10 * j: 15 + 10 * j] for j in range(4)]

R, G, B = sums[:, 0], sums[:, 1], sums[:, 2]
K = (G << 12) & 0xFFFFFFFF
rg = np.where(R > 0, K // np.maximum(R, 1), K)
bg = np.where(B > 0, K // np.maximum(B, 1), K)

P = (tw * th) & 0xFFFFF
P = P if P else 1
with_gamma = gamma.size == 1024
s = shift - 2 if with_gamma else shift
ymax = 1023 if with_gamma else 63
luma = np.minimum(ymax, ((G << s) // P) >> 6)
if with_gamma:
    luma = gamma[luma]

lw = lw_table[np.minimum(luma, 63)]
sw = int(lw.sum())
grw_rg = int((rg * lw).sum() // sw)
grw_bg = int((bg * lw).sum() // sw)

# Mix with a white-point strength of 0.
Gw = grw_weight
allowed = True
calib = None
if int(regions[0][0]) == 1:
    allowed = False
    for r in regions:
        if int(r[0]) != 1:
            break
        en, wt, brg, bbg, trg, tbg, crg, cbg = (int(v) for v in r[:8])
        emin, emax = np.float32(r[8]), np.float32(r[9])
        if brg < grw_rg < trg and bbg < grw_bg < tbg and emin < ev < emax:
            if wt != 0:
                Gw = wt
            calib = (crg, cbg)
            allowed = True
            break
strength = 0
out_rg, out_bg = None, None
if allowed and Gw > 0:
    M = max(0, Gw)
    gr, gb = grw_rg, grw_bg
    if calib is not None:
        gr = (gr * calib[0]) >> 12
        gb = (gb * calib[1]) >> 12
    out_rg = (M * gr) // M
    out_bg = (M * gb) // M
    strength = M
print(out_rg if out_rg is not None else -1, out_bg if out_bg is not None else -1, strength, grw_rg, grw_bg)
