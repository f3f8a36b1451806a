#!/usr/bin/env python3
"""Munkres' assignment on rectangular tables, step by step, in numpy.

Usage: hungarian_oracle.py DIR. DIR/args.json holds "rows" and "cols";
DIR/cost.f64 holds one or more rows x cols tables, row-major. Written back
as raw float64, per table: the column of every row (-1 for none), then the
total cost.

The working values are single precision and a value counts as zero below
2^-23 in magnitude. Every search takes the lowest index first, so among
equally cheap assignments this one picks a single, fixed answer: the one
the trackers' pairings are expected to get.
"""
import json
import os
import sys

import numpy as np

f32 = np.float32
EPS = f32(2.0 ** -23)
FLT_MAX = f32(3.4028235e38)


def is_zero(v):
    return abs(v) < EPS


def first(flags):
    hits = np.flatnonzero(flags)
    return int(hits[0]) if hits.size else -1


def solve(cost):
    rows, cols = cost.shape
    if rows == 0:
        return [], f32(0)
    if cols == 0:
        return [-1] * rows, f32(0)
    m = cost.astype(f32).copy()
    star = np.zeros((rows, cols), bool)
    prime = np.zeros((rows, cols), bool)
    cov_c = np.zeros(cols, bool)
    cov_r = np.zeros(rows, bool)
    if rows <= cols:
        min_dim = rows
        for r in range(rows):
            lowest = m[r, 0]
            for c in range(1, cols):
                if m[r, c] < lowest:
                    lowest = m[r, c]
            m[r, :] = m[r, :] - lowest
        for r in range(rows):
            for c in range(cols):
                if is_zero(m[r, c]) and not cov_c[c]:
                    star[r, c] = True
                    cov_c[c] = True
                    break
    else:
        min_dim = cols
        for c in range(cols):
            lowest = m[0, c]
            for r in range(1, rows):
                if m[r, c] < lowest:
                    lowest = m[r, c]
            m[:, c] = m[:, c] - lowest
        for c in range(cols):
            for r in range(rows):
                if is_zero(m[r, c]) and not cov_r[r]:
                    star[r, c] = True
                    cov_c[c] = True
                    cov_r[r] = True
                    break
        cov_r[:] = False

    done = cov_c.sum() == min_dim
    while not done:
        # Step 3: one pass of priming.
        found = False
        augment_at = None
        for c in range(cols):
            if cov_c[c]:
                continue
            for r in range(rows):
                if cov_r[r] or not is_zero(m[r, c]):
                    continue
                prime[r, c] = True
                star_col = first(star[r, :])
                if star_col < 0:
                    augment_at = (r, c)
                else:
                    cov_r[r] = True
                    cov_c[star_col] = False
                    found = True
                break
            if augment_at is not None:
                break
        if augment_at is not None:
            # Step 4: the augmenting path from the primed zero.
            r, c = augment_at
            new_star = star.copy()
            new_star[r, c] = True
            s = first(star[:, c])
            while s >= 0:
                new_star[s, c] = False
                c = first(prime[s, :])
                new_star[s, c] = True
                s = first(star[:, c])
            star = new_star
            prime[:, :] = False
            cov_r[:] = False
            cov_c |= star.any(axis=0)
            done = cov_c.sum() == min_dim
            continue
        if found:
            continue
        # Step 5: shift by the smallest uncovered value.
        h = FLT_MAX
        for r in range(rows):
            if cov_r[r]:
                continue
            for c in range(cols):
                if not cov_c[c] and m[r, c] < h:
                    h = m[r, c]
        for r in range(rows):
            if cov_r[r]:
                m[r, :] = m[r, :] + h
        for c in range(cols):
            if not cov_c[c]:
                m[:, c] = m[:, c] - h

    assignment = [first(star[r, :]) for r in range(rows)]
    total = f32(0)
    for r, c in enumerate(assignment):
        if c >= 0:
            total = f32(total + f32(cost[r, c]))
    return assignment, total


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        args = json.load(f)
    rows, cols = args["rows"], args["cols"]
    tables = np.fromfile(os.path.join(d, "cost.f64")).astype(f32).reshape(-1, rows, cols)
    out = []
    for t in tables:
        assignment, total = solve(t)
        out += assignment + [float(total)]
    np.asarray(out, np.float64).tofile(os.path.join(d, "out.f64"))


if __name__ == "__main__":
    main()
