#!/usr/bin/env python3
"""Munkres' assignment of a rectangular table, step by step, in doubles.

Usage: munkres_oracle.py DIR. DIR/args.json holds "rows" and "cols";
DIR/cost.f64 holds one or more rows x cols tables, row-major (+inf
allowed). Written back to DIR/out.f64 as raw float64, per table: the marks
of the result, row-major (0 for a chosen cell, -1 otherwise).

The table is squared with its largest entry, +inf is replaced by the
largest finite entry + 1, lines are reduced in an order that depends on the
shape, and every search takes the lowest index first, so among equally
cheap assignments one fixed answer comes out.
"""
import json
import math
import os
import sys

import numpy as np

DBL_MAX = sys.float_info.max
PLAIN, STAR, PRIME = 0, 1, 2


def solve(m):
    rows, cols = len(m), len(m[0])
    n = max(rows, cols)
    if rows != cols:
        top = max(max(r) for r in m)
        w = [[top] * n for _ in range(n)]
    else:
        w = [[0.0] * n for _ in range(n)]
    for r in range(rows):
        for c in range(cols):
            w[r][c] = m[r][c]

    largest = w[0][0]
    for r in range(n):
        for c in range(n):
            v = w[r][c]
            if v == math.inf:
                continue
            if largest == math.inf or v > largest:
                largest = v
    repl = 0.0 if largest == math.inf else largest + 1.0
    for r in range(n):
        for c in range(n):
            if w[r][c] == math.inf:
                w[r][c] = repl

    def reduce_row(r):
        lo = w[r][0]
        c = 1
        while c < n and lo > 0:
            lo = min(lo, w[r][c])
            c += 1
        if lo > 0:
            for c in range(n):
                w[r][c] -= lo

    def reduce_col(c):
        lo = w[0][c]
        r = 1
        while r < n and lo > 0:
            lo = min(lo, w[r][c])
            r += 1
        if lo > 0:
            for r in range(n):
                w[r][c] -= lo

    if rows >= cols:
        for c in range(n):
            reduce_col(c)
        for r in range(n):
            reduce_row(r)
    else:
        for r in range(n):
            reduce_row(r)
        for c in range(n):
            reduce_col(c)

    mask = [[PLAIN] * n for _ in range(n)]
    row_cover = [False] * n
    col_cover = [False] * n

    # Step 1.
    for r in range(n):
        for c in range(n):
            if w[r][c] == 0 and not any(mask[k][c] == STAR for k in range(r)):
                mask[r][c] = STAR
                break

    while True:
        # Step 2.
        stars = 0
        for c in range(n):
            if any(mask[r][c] == STAR for r in range(n)):
                col_cover[c] = True
                stars += 1
        if stars >= n:
            break
        # Step 3, with step 5 whenever no uncovered zero is left.
        while True:
            found = None
            for r in range(n):
                if row_cover[r]:
                    continue
                for c in range(n):
                    if not col_cover[c] and w[r][c] == 0:
                        found = (r, c)
                        break
                if found:
                    break
            if found is None:
                h = DBL_MAX
                for r in range(n):
                    if row_cover[r]:
                        continue
                    for c in range(n):
                        if not col_cover[c] and w[r][c] != 0 and w[r][c] < h:
                            h = w[r][c]
                for r in range(n):
                    if row_cover[r]:
                        for c in range(n):
                            w[r][c] += h
                for c in range(n):
                    if not col_cover[c]:
                        for r in range(n):
                            w[r][c] -= h
                continue
            zr, zc = found
            mask[zr][zc] = PRIME
            star_col = next((c for c in range(n) if mask[zr][c] == STAR), -1)
            if star_col >= 0:
                row_cover[zr] = True
                col_cover[star_col] = False
                continue
            break
        # Step 4.
        seq = [(zr, zc)]
        while True:
            col = seq[-1][1]
            star_row = next((r for r in range(n) if mask[r][col] == STAR and (r, col) not in seq), -1)
            if star_row < 0:
                break
            seq.append((star_row, col))
            prime_col = next((c for c in range(n) if mask[star_row][c] == PRIME and (star_row, c) not in seq), -1)
            seq.append((star_row, prime_col))
        for r, c in seq:
            mask[r][c] = PLAIN if mask[r][c] == STAR else STAR
        for r in range(n):
            for c in range(n):
                if mask[r][c] == PRIME:
                    mask[r][c] = PLAIN
        row_cover = [False] * n
        col_cover = [False] * n

    return [[0.0 if mask[r][c] == STAR else -1.0 for c in range(cols)] for r in range(rows)]


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        args = json.load(f)
    rows, cols = int(args["rows"]), int(args["cols"])
    flat = np.fromfile(os.path.join(d, "cost.f64"), dtype=np.float64)
    out = []
    for t in range(flat.size // (rows * cols)):
        block = flat[t * rows * cols:(t + 1) * rows * cols].reshape(rows, cols)
        marks = solve([[float(block[r, c]) for c in range(cols)] for r in range(rows)])
        for row in marks:
            out.extend(row)
    np.asarray(out, dtype=np.float64).tofile(os.path.join(d, "out.f64"))


if __name__ == "__main__":
    main()
