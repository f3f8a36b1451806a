#!/usr/bin/env python3
"""OpenCV's ArUco detector on the frames of bench_tags, for side-by-side timing.

  tags_peer.py FRAME [RUNS]

FRAME 0 is the tagged whiteboard frame, 1 the photograph without tags, made
as the benchmark makes them. Runs cv2.aruco.detectMarkers (a one-word
dictionary of the whiteboard's 3 x 3 code, corners refined to sub-pixels)
RUNS times on two threads and prints how many tags it found and, on the
tagged frame, the largest distance from a tag's known outer corner to the
nearest corner found.
"""
import sys

import cv2
import numpy as np

PHOTO = "/usr/lib/python3/dist-packages/skimage/data/coffee.png"


def bench_tag(turns, cell):
    cells = np.zeros((7, 7), np.uint8)
    cells[0, :] = cells[6, :] = cells[:, 0] = cells[:, 6] = 255
    for i in range(2, 5):
        cells[2, i] = 255
        cells[i, 4] = 255
    for _ in range(turns):
        cells = cv2.rotate(cells, cv2.ROTATE_90_COUNTERCLOCKWISE)
    return cv2.resize(cells, (7 * cell, 7 * cell), interpolation=cv2.INTER_NEAREST)


def photo():
    p = cv2.imread(PHOTO, cv2.IMREAD_GRAYSCALE)
    return cv2.resize(p, (1920, 1080), interpolation=cv2.INTER_CUBIC)


SRC = np.float32([[0, 0], [0, 1000], [1600, 1000], [1600, 0]])
DST = np.float32([[380, 160], [330, 900], [1560, 940], [1500, 130]])


def board_frame():
    cell, bw, bh = 24, 1600, 1000
    n = 7 * cell
    board = np.full((bh, bw), 235, np.uint8)
    turns = [1, 2, 3, 0]
    at = [(0, 0), (0, bh - n), (bw - n, bh - n), (bw - n, 0)]
    for k in range(4):
        x, y = at[k]
        board[y:y + n, x:x + n] = bench_tag(turns[k], cell)
    cv2.putText(board, "Sprint 14 plan", (360, 420), cv2.FONT_HERSHEY_SIMPLEX, 3.0, 40, 8)
    h = cv2.getPerspectiveTransform(SRC, DST)
    out = photo()
    warped = cv2.warpPerspective(board, h, (1920, 1080))
    mask = cv2.warpPerspective(np.full((bh, bw), 255, np.uint8), h, (1920, 1080))
    out[mask > 0] = warped[mask > 0]
    corners = cv2.perspectiveTransform(np.float32([[[24, 24], [24, 976], [1576, 976], [1576, 24]]]), h)[0]
    return out, corners


def main():
    which = int(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    cv2.setNumThreads(2)
    frame, truth = board_frame() if which == 0 else (photo(), None)
    bits = np.uint8([[1, 1, 1], [0, 0, 1], [0, 0, 1]])
    dictionary = cv2.aruco.Dictionary_create(1, 3)
    dictionary.bytesList = cv2.aruco.Dictionary_getByteListFromBits(bits)
    params = cv2.aruco.DetectorParameters_create()
    params.cornerRefinementMethod = cv2.aruco.CORNER_REFINE_SUBPIX
    corners, ids = [], None
    for _ in range(runs):
        corners, ids, _ = cv2.aruco.detectMarkers(frame, dictionary, parameters=params)
    found = 0 if ids is None else len(ids)
    line = f"frame {which} runs {runs} tags {found}"
    if truth is not None and found:
        allc = np.concatenate([c.reshape(-1, 2) for c in corners])
        err = max(np.min(np.hypot(*(allc - t).T)) for t in truth)
        line += f" corner_err_px {err:.3f}"
    print(line)


if __name__ == "__main__":
    main()
