#!/usr/bin/env python3
"""The tag-to-pixel homography of four correspondences, step by step as the
detector's solver is specified: Gaussian elimination of the 8 x 9 system
with the largest pivot of each column (the first such row on ties), then
back substitution, all in IEEE double arithmetic in the same order, so
that the detector's values must agree to the last bit.

Usage: homography_oracle.py DIR. DIR/args.json holds {"cases": [[[x, y, X,
Y] * 4], ...]}; DIR/out.json gets, per case, the nine entries as
float.hex() strings, or null for a singular system."""
import json
import os
import sys


def solve(corr):
    a = []
    for x, y, X, Y in corr:
        a.append([x, y, 1.0, 0.0, 0.0, 0.0, -x * X, -y * X, X])
        a.append([0.0, 0.0, 0.0, x, y, 1.0, -x * Y, -y * Y, Y])
    for c in range(8):
        best = c
        for r in range(c + 1, 8):
            if abs(a[r][c]) > abs(a[best][c]):
                best = r
        if abs(a[best][c]) < 1e-10:
            return None
        for j in range(c, 9):
            a[c][j], a[best][j] = a[best][j], a[c][j]
        for r in range(c + 1, 8):
            f = a[r][c] / a[c][c]
            a[r][c] = 0.0
            for j in range(c + 1, 9):
                a[r][j] -= f * a[c][j]
    h = [0.0] * 8
    for i in range(7, -1, -1):
        acc = 0.0
        for j in range(i + 1, 8):
            acc += a[i][j] * h[j]
        h[i] = (a[i][8] - acc) / a[i][i]
    return [v.hex() for v in h + [1.0]]


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        cases = json.load(f)["cases"]
    with open(os.path.join(d, "out.json"), "w") as f:
        json.dump([solve(c) for c in cases], f)


if __name__ == "__main__":
    main()
