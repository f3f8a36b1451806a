"""The final curve pass of an 8-bit frame over curves the test hands in.

Usage: ae_metal_final_oracle.py DIR

Reads from DIR what the test wrote: size.bin (W, H as 32-bit integers),
img.bin (H x W x 3 bytes: blue, green, red) and curves.bin (inverse gamma,
exposure, tone, gamma: 256 unsigned 16-bit values each). Writes final.bin,
the frame's blue, green and red after the pass as unsigned 16-bit values.
"""
import sys

import numpy as np

from ae_metal_kernel_oracle import final_pass

out = sys.argv[1]
w, h = np.fromfile(f"{out}/size.bin", np.int32)
img = np.fromfile(f"{out}/img.bin", np.uint8).reshape(h, w, 3)
inv_gamma, ae, tone, gamma = np.fromfile(f"{out}/curves.bin", np.uint16).reshape(4, 256)
final_pass(img, inv_gamma, ae, tone, gamma).tofile(f"{out}/final.bin")
