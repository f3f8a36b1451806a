# Gray-world gains of a photograph's 32 x 24 tile statistics, written
# independently with numpy: tiles of a whole number of pixels from the
# top-left corner; per tile the green/red and green/blue gains
# (4096 = 1.0), weighted by the luma weight of the tile's mean green level.
# Usage: awb_grayworld_oracle.py PNG CAST_R CAST_B W0 ... W63
import sys

import cv2
import numpy as np

path = sys.argv[1]
cast_r, cast_b = float(sys.argv[2]), float(sys.argv[3])
lw = np.array([int(v) for v in sys.argv[4:68]], dtype=np.int64)
img = cv2.imread(path, cv2.IMREAD_COLOR).astype(np.int64)
th, tw = img.shape[0] // 24, img.shape[1] // 32
img = img[: th * 24, : tw * 32]
t = img.reshape(24, th, 32, tw, 3).sum(axis=(1, 3))  # rows, cols, BGR
b = np.floor(t[..., 0] * cast_b).astype(np.int64)
g = t[..., 1]
r = np.floor(t[..., 2] * cast_r).astype(np.int64)
k = g << 12
rg = np.where(r > 0, k // np.maximum(r, 1), k)
bg = np.where(b > 0, k // np.maximum(b, 1), k)
luma = np.minimum(g // (tw * th) // 4, 63)
w = lw[luma]
sw = w.sum()
print(int((rg * w).sum() // sw), int((bg * w).sum() // sw))
