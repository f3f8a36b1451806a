#!/usr/bin/env python3
"""Edge refinement of a quad's corners, step by step, for the tag detector's
tests.

Along each edge, evenly spaced base points look across the edge for the
place of the strongest light-to-dark change (each offset weighed by the
square of the grey difference two pixels apart); a line is fitted through
those places and neighbouring lines are intersected into new corners.
Single-precision steps are done in numpy's float32, the rest in Python
floats (doubles).

Usage: refine_oracle.py DIR. DIR/args.json holds {"width", "height",
"decimation", "inverted", "corners": [[x, y] x 4]}; DIR/image.u8 the grey
picture, width x height bytes. DIR/out.json gets the four corners."""
import json
import math
import os
import sys

import numpy as np

F = np.float32


def edge_line(img, a, b, inverted, decimation):
    h, w = img.shape
    nx, ny = float(b[1] - a[1]), float(a[0] - b[0])
    length = math.sqrt(nx * nx + ny * ny)
    nx, ny = nx / length, ny / length
    if inverted:
        nx, ny = -nx, -ny
    samples = max(16, int(length * 0.125))
    reach = decimation + 1
    found = []
    for s in range(samples):
        alpha = (s + 1) / (samples + 1)
        x0 = alpha * a[0] + (1 - alpha) * b[0]
        y0 = alpha * a[1] + (1 - alpha) * b[1]
        wn = wsum = 0.0
        n = -reach
        while n <= reach:
            x1, y1 = int(x0 + (n + 1) * nx), int(y0 + (n + 1) * ny)
            x2, y2 = int(x0 + (n - 1) * nx), int(y0 + (n - 1) * ny)
            n_here = n
            n += 0.25
            if not (0 <= x1 < w and 0 <= y1 < h and 0 <= x2 < w and 0 <= y2 < h):
                continue
            g1, g2 = int(img[y1, x1]), int(img[y2, x2])
            if g1 < g2:
                continue
            weight = float((g2 - g1) ** 2)
            wn += weight * n_here
            wsum += weight
        if wsum != 0:
            k = wn / wsum
            found.append((x0 + k * nx, y0 + k * ny))
    if not found:
        return None
    count = len(found)
    ex = sum(p[0] for p in found) / count
    ey = sum(p[1] for p in found) / count
    cxx = sum(p[0] * p[0] for p in found) / count - ex * ex
    cxy = sum(p[0] * p[1] for p in found) / count - ex * ey
    cyy = sum(p[1] * p[1] for p in found) / count - ey * ey
    theta = F(0.5) * np.arctan2(F(-2 * cxy), F(cyy - cxx))
    return ex, ey, float(np.cos(theta)), float(np.sin(theta))


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "args.json")) as f:
        args = json.load(f)
    img = np.fromfile(os.path.join(folder, "image.u8"), dtype=np.uint8).reshape(args["height"], args["width"])
    corners = [[float(F(v)) for v in c] for c in args["corners"]]
    lines = [edge_line(img, corners[e], corners[(e + 1) % 4], args["inverted"], args["decimation"]) for e in range(4)]
    for i in range(4):
        j = (i + 1) % 4
        if lines[i] is None or lines[j] is None:
            continue
        a00, a01 = lines[i][3], -lines[j][3]
        a10, a11 = -lines[i][2], lines[j][2]
        b0, b1 = lines[j][0] - lines[i][0], lines[j][1] - lines[i][1]
        det = a00 * a11 - a10 * a01
        if abs(det) > 0.001:
            l0 = (a11 / det) * b0 + (-a01 / det) * b1
            corners[j] = [float(F(lines[i][0] + l0 * a00)), float(F(lines[i][1] + l0 * a10))]
    with open(os.path.join(folder, "out.json"), "w") as f:
        json.dump(corners, f)


if __name__ == "__main__":
    main()
