#!/usr/bin/python3
"""Reference of the two-stage gather blur of a BGR frame, written with numpy
as whole-image shifts rather than per-pixel loops.

Model: a pixel of CoC c has the disc area a = c * r^2 and the weight 1 / a
(plain discs) or exp(brightness * c^2 / 100) / max(a, 1e-5) (highlights).
A neighbour at offset (dx, dy) within the (2r+1)^2 window reaches the centre
when (1/r + 1) * a_n >= dx^2 + dy^2; it then adds its weighted colour and its
weight, both scaled by 1 when its area equals the centre's and otherwise by
min((a_n / a)^1.5, 2). The result is the weighted mean, written unrounded
(the kernel truncates it toward zero); a pixel with CoC below 1e-7 keeps its
value.

usage: blur_reference.py DIR ROWS COLS LEVEL SPOT
reads DIR/frame.f32 (rows x cols x 3), DIR/luma.f32 and DIR/coc.f32
(rows x cols), writes DIR/expected.f64 (rows x cols x 3, doubles).
"""

import os
import sys

import numpy as np


def main():
    folder, rows, cols, r, spot = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
    frame = np.fromfile(os.path.join(folder, "frame.f32"), np.float32).reshape(rows, cols, 3).astype(np.float64)
    luma = np.fromfile(os.path.join(folder, "luma.f32"), np.float32).reshape(rows, cols).astype(np.float64)
    coc = np.fromfile(os.path.join(folder, "coc.f32"), np.float32).reshape(rows, cols).astype(np.float64)

    area = coc * r * r
    with np.errstate(divide="ignore", invalid="ignore"):
        if spot == -1:
            weight = np.where(area > 1e-5, 1.0 / np.where(area > 0, area, 1.0), 1e5)
        else:
            weight = np.exp(luma * coc * coc / 100.0) / np.maximum(area, 1e-5)
    weighted = frame * weight[..., None]

    # Outside the frame the area is NaN, so no disc test passes there.
    pad_area = np.pad(area, r, constant_values=np.nan)
    pad_weight = np.pad(weight, r)
    pad_weighted = np.pad(weighted, ((r, r), (r, r), (0, 0)))
    factor = 1.0 / r + 1.0
    sums = np.zeros_like(frame)
    norm = np.zeros_like(area)
    for dy in range(-r, r + 1):
        for dx in range(-r, r + 1):
            window = (slice(r + dy, r + dy + rows), slice(r + dx, r + dx + cols))
            near = pad_area[window]
            with np.errstate(invalid="ignore", divide="ignore"):
                reaches = factor * near >= dx * dx + dy * dy
                scale = np.where(near == area, 1.0, np.minimum((near / area) ** 1.5, 2.0))
            scale = np.where(reaches, scale, 0.0)
            sums += pad_weighted[window] * scale[..., None]
            norm += pad_weight[window] * scale

    with np.errstate(invalid="ignore", divide="ignore"):
        mean = sums / norm[..., None]
    expected = np.where((coc < 1e-7)[..., None], frame, mean)
    expected.astype(np.float64).tofile(os.path.join(folder, "expected.f64"))


if __name__ == "__main__":
    main()
