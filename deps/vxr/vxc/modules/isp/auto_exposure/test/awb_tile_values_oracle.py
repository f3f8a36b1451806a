# Tile values of one statistics preparation, written independently with
# numpy from the engine's rules: which tiles the step selects (a full step,
# a stage of the staged layout or its last stage, one slice of rows per
# frame), and per selected tile the green/red and green/blue gains
# (4096 = 1.0) and the luma, plain or weighted by the blue/red class of the
# tile and the current gains, capped and optionally mapped by the gamma
# table. All arithmetic is unsigned 32-bit, as the engine's.
# Usage: awb_tile_values_oracle.py FOLDER
# The folder holds sums.u32 (R, G, B per tile, row-major), ylut.u8 (32
# weight triplets), gamma.u8 (1024 entries) and params.txt: cols rows
# tile_w tile_h shift y_gamma y_weight_en curr_rg curr_bg full frame col
# row stage_rows stage_cols frame_skip stat_rows. Writes tiles.u32 (rg, bg,
# luma per tile, 0 where not selected) and mask.u8 (1 where selected).
import os
import sys

import numpy as np

M = 0xFFFFFFFF
d = sys.argv[1]
(cols, rows, tw, th, shift, y_gamma, yw_en, crg, cbg, full, f, c, r, srows, scols, fskip,
 stat_rows) = (int(v) for v in open(os.path.join(d, "params.txt")).read().split())
sums = np.fromfile(os.path.join(d, "sums.u32"), dtype=np.uint32).astype(np.uint64).reshape(rows, cols, 3)
ylut = np.fromfile(os.path.join(d, "ylut.u8"), dtype=np.uint8).astype(np.uint64).reshape(32, 3)
gamma = np.fromfile(os.path.join(d, "gamma.u8"), dtype=np.uint8).astype(np.uint64)

# Selection: h rows per frame slice; a stage takes every (stage_rows + 1)-th
# row and (stage_cols + 1)-th column from its offset, the last stage and a
# full step every tile of the slice.
h = (stat_rows + fskip) // (fskip + 1)
if full:
    f, c0, rstep, cstep, r0 = 0, 0, 1, 1, 0
elif r == srows and c == scols:
    c0, rstep, cstep, r0 = c, 1, 1, h * f
else:
    c0, rstep, cstep, r0 = c, srows + 1, scols + 1, h * f + r
r1 = min(h * (f + 1), stat_rows)
r0 = min(r0, stat_rows)
mask = np.zeros((rows, cols), dtype=np.uint8)
for y in range(r0, r1, rstep):
    for x in range(c0, cols, cstep):
        mask[y, x] = 1

R, G, B = sums[..., 0], sums[..., 1], sums[..., 2]
K = (G << np.uint64(12)) & np.uint64(M)
rg = np.where(R > 0, K // np.maximum(R, 1), K)
bg = np.where(B > 0, K // np.maximum(B, 1), K)

P = (tw * th) & 0xFFFFF
P = P if P else 1
s = shift - 2 if y_gamma else shift
ymax = 1023 if y_gamma else 63
if yw_en:
    idx = np.where(bg > 0, ((rg * np.uint64(24)) & np.uint64(M)) // np.maximum(bg, 1), 0)
    idx = np.minimum(idx, 95)
    w = ylut[(idx // 3).astype(np.int64)]
    wr, wg, wb = w[..., 0], w[..., 1], w[..., 2]
    D = (((wr + wg + wb) * np.uint64(P)) & np.uint64(M)) >> np.uint64(s)
    D = np.where(D == 0, 1, D)
    kr = ((np.uint64(crg) * wr) & np.uint64(M)) >> np.uint64(12)
    kb = ((np.uint64(cbg) * wb) & np.uint64(M)) >> np.uint64(12)
    num = ((kr * R) & np.uint64(M)) + ((wg * G) & np.uint64(M)) + ((kb * B) & np.uint64(M))
    luma = (num & np.uint64(M)) // D
else:
    luma = (((G << np.uint64(s)) & np.uint64(M)) // np.uint64(P)) >> np.uint64(6)
luma = np.minimum(luma, ymax)
if y_gamma:
    luma = gamma[luma.astype(np.int64)]

out = np.stack([rg, bg, luma], axis=-1).astype(np.uint64)
out[mask == 0] = 0
out.astype(np.uint32).tofile(os.path.join(d, "tiles.u32"))
mask.tofile(os.path.join(d, "mask.u8"))
