"""Reference values for the colour tools of the automatic editor's front end.

Usage: cvflow_oracle.py OUT_DIR
Writes into OUT_DIR:
  astronaut.png          skimage's astronaut photograph (8-bit, BGR as OpenCV stores it)
  lab_skimage.f32        skimage.color.rgb2lab of it scaled to the 8-bit convention
                         (L * 255 / 100, a + 128, b + 128), float32, row-major
  hist_numpy.f32         the 512-value colour feature computed with numpy.histogramdd on
                         the frame scaled to a longer side of 320 and converted to HSV
"""
import os
import sys

import cv2
import numpy as np
from skimage import color, data


def main(out_dir):
    rgb = data.astronaut()
    bgr = cv2.cvtColor(rgb, cv2.COLOR_RGB2BGR)
    cv2.imwrite(os.path.join(out_dir, "astronaut.png"), bgr)

    lab = color.rgb2lab(rgb)
    lab8 = np.stack([lab[..., 0] * 255.0 / 100.0, lab[..., 1] + 128.0, lab[..., 2] + 128.0], axis=-1)
    lab8.astype(np.float32).tofile(os.path.join(out_dir, "lab_skimage.f32"))

    rows, cols = bgr.shape[:2]
    s = np.float32(320) / np.float32(max(rows, cols))
    size = (int(np.float32(cols) * s), int(np.float32(rows) * s))
    scaled = bgr if size == (cols, rows) else cv2.resize(bgr, size, interpolation=cv2.INTER_LINEAR)
    hsv = cv2.cvtColor(scaled, cv2.COLOR_BGR2HSV)
    edges = [np.linspace(0, 180, 9), np.linspace(0, 256, 9), np.linspace(0, 256, 5)]

    def hist(img):
        h, _ = np.histogramdd(img.reshape(-1, 3).astype(np.float64), bins=edges)
        return h.reshape(-1)

    r, c = hsv.shape[:2]
    centre = hsv[r // 4: r // 4 + r // 2, c // 4: c // 4 + c // 2]
    feat = np.concatenate([hist(hsv), hist(centre)])
    feat = feat / feat.sum()
    feat.astype(np.float32).tofile(os.path.join(out_dir, "hist_numpy.f32"))


if __name__ == "__main__":
    main(sys.argv[1])
