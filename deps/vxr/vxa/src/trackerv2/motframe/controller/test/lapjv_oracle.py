#!/usr/bin/env python3
"""Jonker-Volgenant assignment, step by step, in single precision.

Usage: lapjv_oracle.py DIR. DIR/args.json holds "rows", "cols", "extend"
(bool) and "limit" (a number; absent or null for none). DIR/cost.f64 holds
one or more rows x cols tables, row-major. Written back to DIR/out.f64 as
raw float64, per table: the column of every row (-1 for none), the row of
every column (-1 for none), then the summed cost.

Column reduction with reduction transfer, two passes of augmenting row
reduction, then a shortest augmenting path for every row still free. Every
scan takes the indexes in the order given below; among equally cheap
assignments that order decides which one is returned.
"""
import json
import os
import sys

import numpy as np

f32 = np.float32
LARGE = f32(1000000.0)
FLT_MAX = f32(3.4028235e38)


def column_reduction(n, cost, x, y, v):
    for i in range(n):
        x[i] = -1
    for j in range(n):
        v[j] = LARGE
        y[j] = 0
    for i in range(n):
        for j in range(n):
            if cost[i][j] < v[j]:
                v[j] = cost[i][j]
                y[j] = i
    unique = [True] * n
    for j in range(n - 1, -1, -1):
        i = y[j]
        if x[i] < 0:
            x[i] = j
        else:
            unique[i] = False
            y[j] = -1
    free = []
    for i in range(n):
        if x[i] < 0:
            free.append(i)
        elif unique[i]:
            j = x[i]
            mu = LARGE
            for j2 in range(n):
                if j2 == j:
                    continue
                c = f32(cost[i][j2] - v[j2])
                if np.isnan(c):
                    continue
                if c < mu:
                    mu = c
            v[j] = f32(v[j] - mu)
    return free


def row_reduction(n, cost, free, n_free, x, y, v):
    current = 0
    new_free = 0
    rr_cnt = 0
    while current < n_free:
        rr_cnt += 1
        i = free[current]
        current += 1
        j1 = 0
        u1 = f32(cost[i][0] - v[0])
        j2 = -1
        u2 = LARGE
        for j in range(1, n):
            c = f32(cost[i][j] - v[j])
            if c < u2:
                if c >= u1:
                    u2 = c
                    j2 = j
                else:
                    u2 = u1
                    j2 = j1
                    u1 = c
                    j1 = j
        i0 = y[j1]
        v1_new = f32(v[j1] - f32(u2 - u1))
        lowers = v1_new < v[j1]
        if rr_cnt < current * n:
            if lowers:
                v[j1] = v1_new
            elif i0 >= 0 and j2 >= 0:
                j1 = j2
                i0 = y[j2]
            if i0 >= 0:
                if lowers:
                    current -= 1
                    free[current] = i0
                else:
                    free[new_free] = i0
                    new_free += 1
        elif i0 >= 0:
            free[new_free] = i0
            new_free += 1
        x[i] = j1
        y[j1] = i
    return new_free


def shortest_path(n, cost, start, y, v, pred):
    cols = list(range(n))
    d = [f32(0)] * n
    for k in range(n):
        pred[k] = start
        d[k] = f32(cost[start][k] - v[k])
    lo = hi = 0
    ready = 0
    final = -1
    while final == -1:
        if lo == hi:
            ready = lo
            hi = lo + 1
            mu = d[cols[lo]]
            for k in range(hi, n):
                j = cols[k]
                if d[j] <= mu:
                    if d[j] < mu:
                        hi = lo
                        mu = d[j]
                    cols[k], cols[hi] = cols[hi], cols[k]
                    hi += 1
            for k in range(lo, hi):
                if y[cols[k]] < 0:
                    final = cols[k]
        if final == -1:
            scan_lo = lo
            stop = False
            while lo != hi and not stop:
                j = cols[lo]
                lo += 1
                i = y[j]
                mu = d[j]
                h = f32(f32(cost[i][j] - v[j]) - mu)
                for k in range(hi, n):
                    j2 = cols[k]
                    r = f32(f32(cost[i][j2] - v[j2]) - h)
                    if r < d[j2]:
                        d[j2] = r
                        pred[j2] = i
                        if r == mu:
                            if y[j2] < 0:
                                final = j2
                                stop = True
                                break
                            cols[k], cols[hi] = cols[hi], cols[k]
                            hi += 1
            if stop:
                lo = scan_lo
    mu = d[cols[lo]]
    for k in range(ready):
        j = cols[k]
        v[j] = f32(v[j] + f32(d[j] - mu))
    return final


def lapjv(n, cost):
    x = [-1] * n
    y = [-1] * n
    v = [f32(0)] * n
    pred = [0] * n
    free = column_reduction(n, cost, x, y, v)
    ret = len(free)
    free = free + [0] * (n - len(free))
    passes = 0
    while ret > 0 and passes < 2:
        ret = row_reduction(n, cost, free, ret, x, y, v)
        passes += 1
    for k in range(ret):
        row = free[k]
        j = shortest_path(n, cost, row, y, v, pred)
        while True:
            i = pred[j]
            y[j] = i
            j, x[i] = x[i], j
            if i == row:
                break
    return x, y


def exec_lapjv(table, extend_cost, limit):
    n_rows = len(table)
    n_cols = len(table[0]) if n_rows else 0
    if n_rows == 0:
        return [], [], f32(0)
    limited = limit < FLT_MAX
    extend = limited or extend_cost
    if extend:
        n = n_rows + n_cols
        if limited:
            fill = f32(limit / f32(2))
        else:
            top = f32(-1)
            for row in table:
                for c in row:
                    if not np.isnan(c) and c > top:
                        top = c
            fill = f32(top + f32(1))
        work = [[(f32(0) if (i >= n_rows and j >= n_cols) else fill) for j in range(n)] for i in range(n)]
        for i in range(n_rows):
            for j in range(n_cols):
                work[i][j] = table[i][j]
    else:
        n = n_rows
        work = [list(r) for r in table]
    x, y = lapjv(n, work)
    total = f32(0)
    if extend:
        x = [(-1 if c >= n_cols else c) for c in x]
        y = [(-1 if r >= n_rows else r) for r in y]
        rowsol, colsol = x[:n_rows], y[:n_cols]
        for i in range(n_rows):
            if rowsol[i] != -1:
                total = f32(total + work[i][rowsol[i]])
    else:
        rowsol, colsol = x, y
        for i in range(n_rows):
            total = f32(total + work[i][rowsol[i]])
    return rowsol, colsol, total


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        args = json.load(f)
    rows, cols = int(args["rows"]), int(args["cols"])
    limit = args.get("limit")
    limit = FLT_MAX if limit is None else f32(limit)
    extend = bool(args["extend"])
    flat = np.fromfile(os.path.join(d, "cost.f64"), dtype=np.float64).astype(f32)
    out = []
    with np.errstate(all="ignore"):
        for t in range(flat.size // (rows * cols)):
            block = flat[t * rows * cols:(t + 1) * rows * cols].reshape(rows, cols)
            table = [[block[i, j] for j in range(cols)] for i in range(rows)]
            rowsol, colsol, total = exec_lapjv(table, extend, limit)
            out.extend(rowsol)
            out.extend(colsol)
            out.append(float(total))
    np.asarray(out, dtype=np.float64).tofile(os.path.join(d, "out.f64"))


if __name__ == "__main__":
    main()
