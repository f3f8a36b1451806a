#!/usr/bin/env python3
"""Pictures and reference corners for the tag detector's tests.

Tags of the family (a 3 x 3 code inside a black border and a white ring,
top row and right column of the code white) are drawn here, warped by known
homographies onto the photographs that scikit-image ships, blurred and
noised; OpenCV's ArUco detector, given a dictionary holding the same code,
finds the same tags as an independent reference.

Usage: tag_oracle.py DIR. DIR/args.json holds {"mode": ..., "cases": [...]}.
For every case i, DIR/i.png is the grey picture and DIR/i.json holds
{"truth": [[x, y] * 4 per tag], "aruco": [[x, y] * 4 per found marker]}, all
in the convention where pixel (i, j) covers [i, i + 1) x [j, j + 1). Truth
corners are the tag's outer black corners in the order bottom-left,
bottom-right, top-right, top-left of the upright tag."""
import json
import math
import os
import sys

import cv2
import numpy as np
import skimage.data

SUPER = 4  # pictures are drawn this many times larger, then area-averaged


def tag_cells():
    """7 x 7 cells, 1 white: the ring, the black border, the code."""
    cells = np.zeros((7, 7), np.uint8)
    cells[0, :] = cells[6, :] = cells[:, 0] = cells[:, 6] = 1
    cells[2, 2:5] = 1  # the code's top row
    cells[2:5, 4] = 1  # the code's right column
    return cells


def photo(name, size):
    path = os.path.join(skimage.data.data_dir, name + ".png")
    img = cv2.imread(path, cv2.IMREAD_UNCHANGED) if os.path.exists(path) else getattr(skimage.data, name)()
    if img is None:
        raise SystemExit("no photograph " + name)
    if img.ndim == 3:
        img = cv2.cvtColor(img[:, :, :3], cv2.COLOR_RGB2GRAY)
    return cv2.resize(img, size, interpolation=cv2.INTER_CUBIC)


def shift(a):
    return np.array([[1, 0, a], [0, 1, a], [0, 0, 1]], np.float64)


def paste(big, source, g):
    """Warps `source` (continuous convention) by `g` onto `big` in place."""
    hc = shift(-0.5) @ g @ shift(0.5)
    # Only the box around the warped source is touched: outside it the mask
    # is zero, so warping that box alone gives the same picture.
    h, w = source.shape[:2]
    box = project(hc, [(-1, -1), (w, -1), (w, h), (-1, h)])
    x0, y0 = (max(0, int(np.floor(v)) - 2) for v in box.min(axis=0))
    x1 = min(big.shape[1], int(np.ceil(box[:, 0].max())) + 3)
    y1 = min(big.shape[0], int(np.ceil(box[:, 1].max())) + 3)
    if x1 <= x0 or y1 <= y0:
        return
    hr = np.array([[1, 0, -x0], [0, 1, -y0], [0, 0, 1]], np.float64) @ hc
    size = (x1 - x0, y1 - y0)
    warped = cv2.warpPerspective(source.astype(np.float32), hr, size, flags=cv2.INTER_LINEAR)
    mask = cv2.warpPerspective(np.ones(source.shape, np.float32), hr, size, flags=cv2.INTER_LINEAR)
    roi = big[y0:y1, x0:x1]
    roi[:] = roi * (1 - mask) + warped * mask


def project(g, pts):
    p = np.hstack([np.asarray(pts, np.float64), np.ones((len(pts), 1))]) @ g.T
    return p[:, :2] / p[:, 2:3]


def tag_homography(cx, cy, size, angle, tilt, cell):
    """Maps the tag picture (7 cells of `cell` source pixels) so that its
    black square (5 cells) is `size` big pixels wide, centred at (cx, cy),
    turned by `angle` degrees, with a perspective `tilt`."""
    s = size / (5.0 * cell)
    a = math.radians(angle)
    c = 3.5 * cell
    centre = np.array([[1, 0, -c], [0, 1, -c], [0, 0, 1]], np.float64)
    rot = np.array([[s * math.cos(a), -s * math.sin(a), 0], [s * math.sin(a), s * math.cos(a), 0], [0, 0, 1]])
    persp = np.array([[1, 0, 0], [0, 1, 0], [tilt[0] / (size * 4), tilt[1] / (size * 4), 1]], np.float64)
    move = np.array([[1, 0, cx], [0, 1, cy], [0, 0, 1]], np.float64)
    return move @ persp @ rot @ centre


def tag_picture(turns, cell):
    t = np.rot90(tag_cells(), turns) * 255.0
    return cv2.resize(t, (7 * cell, 7 * cell), interpolation=cv2.INTER_NEAREST)


def tag_corners(turns, cell):
    """Outer black corners (bottom-left, bottom-right, top-right, top-left of
    the upright tag) in the turned tag picture."""
    lo, hi = cell, 6 * cell
    pts = [(lo, hi), (hi, hi), (hi, lo), (lo, lo)]
    n = 7 * cell
    for _ in range(turns % 4):
        # np.rot90 turns counter-clockwise: (x, y) -> (y, n - x).
        pts = [(y, n - x) for (x, y) in pts]
    return pts


def finish(big, blur, noise, seed):
    small = cv2.resize(big, (big.shape[1] // SUPER, big.shape[0] // SUPER), interpolation=cv2.INTER_AREA)
    if blur > 0:
        small = cv2.GaussianBlur(small, (0, 0), blur)
    if noise > 0:
        rng = np.random.default_rng(seed)
        small = small + rng.normal(0, noise, small.shape)
    return np.clip(np.round(small), 0, 255).astype(np.uint8)


def aruco_corners(img):
    """ArUco's markers of a dictionary holding the family's code, corners
    refined by OpenCV's cornerSubPix with a window fitted to each marker's
    cell size (ArUco's own refinement takes one window for all sizes)."""
    d = cv2.aruco.custom_dictionary(1, 3)
    bits = np.array([[1, 1, 1], [0, 0, 1], [0, 0, 1]], np.uint8)
    d.bytesList = cv2.aruco.Dictionary_getByteListFromBits(bits)
    p = cv2.aruco.DetectorParameters_create()
    p.cornerRefinementMethod = cv2.aruco.CORNER_REFINE_NONE
    p.minMarkerPerimeterRate = 0.01
    p.maxErroneousBitsInBorderRate = 0.2
    corners, ids, _ = cv2.aruco.detectMarkers(img, d, parameters=p)
    out = []
    criteria = (cv2.TERM_CRITERIA_EPS + cv2.TERM_CRITERIA_MAX_ITER, 100, 0.001)
    for c in corners:
        c = c.reshape(4, 2).astype(np.float32)
        side = np.mean([np.linalg.norm(c[i] - c[(i + 1) % 4]) for i in range(4)])
        win = int(max(2, min(7, round(side / 5 * 0.75))))
        c = cv2.cornerSubPix(img, c.reshape(-1, 1, 2).copy(), (win, win), (-1, -1), criteria).reshape(4, 2) + 0.5
        # ArUco: top-left, top-right, bottom-right, bottom-left.
        out.append([c[3].tolist(), c[2].tolist(), c[1].tolist(), c[0].tolist()])
    return out


def photo_case(case, seed):
    w, h = case["frame"]
    big = photo(case["photo"], (w * SUPER, h * SUPER)).astype(np.float32)
    truth = []
    cell = 40
    for t in case["tags"]:
        turns = t.get("turns", 0)
        g = tag_homography(t["x"] * SUPER, t["y"] * SUPER, t["size"] * SUPER, t["angle"], t.get("tilt", [0, 0]), cell)
        paste(big, tag_picture(turns, cell), g)
        truth.append((project(g, tag_corners(turns, cell)) / SUPER).tolist())
    return finish(big, case.get("blur", 0), case.get("noise", 0), seed), truth


def board_case(case, seed):
    """A white board with a tag in each corner, warped into a photograph;
    each tag turned so that its top-right black corner is at the board's
    corner. Truth: the four board corners top-left, bottom-left,
    bottom-right, top-right."""
    w, h = case["frame"]
    bw, bh = case["board"]
    cell = 20
    board = np.full((bh, bw), case.get("white", 235), np.float32)
    n = 7 * cell
    # Turns for top-left, bottom-left, bottom-right, top-right.
    placements = [(1, 0, 0), (2, 0, bh - n), (3, bw - n, bh - n), (0, bw - n, 0)]
    corners = []
    for k, (turns, x0, y0) in enumerate(placements):
        if k in case.get("missing", []):
            corners.append(None)
            continue
        board[y0:y0 + n, x0:x0 + n] = tag_picture(turns, cell) * (case.get("white", 235) / 255.0)
        tc = tag_corners(turns, cell)[2]
        corners.append((x0 + tc[0], y0 + tc[1]))
    cv2.putText(board, "Q3 plan", (bw // 4, bh // 2), cv2.FONT_HERSHEY_SIMPLEX, 3, 40, 8)
    dst = np.array(case["corners"], np.float64) * SUPER
    src = np.array([[0, 0], [0, bh], [bw, bh], [bw, 0]], np.float64)
    g = cv2.getPerspectiveTransform(src.astype(np.float32), dst.astype(np.float32)).astype(np.float64)
    big = photo(case["photo"], (w * SUPER, h * SUPER)).astype(np.float32)
    paste(big, board, g)
    truth = [None if c is None else (project(g, [c])[0] / SUPER).tolist() for c in corners]
    return finish(big, case.get("blur", 0), case.get("noise", 0), seed), truth


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        args = json.load(f)
    for i, case in enumerate(args["cases"]):
        if args["mode"] == "photo":
            img, truth = photo_case(case, 1000 + i)
        elif args["mode"] == "board":
            img, truth = board_case(case, 2000 + i)
        else:
            raise SystemExit("unknown mode " + args["mode"])
        cv2.imwrite(os.path.join(d, "%d.png" % i), img)
        result = {"truth": truth}
        if args.get("aruco"):
            result["aruco"] = aruco_corners(img)
        with open(os.path.join(d, "%d.json" % i), "w") as f:
            json.dump(result, f)


if __name__ == "__main__":
    main()
