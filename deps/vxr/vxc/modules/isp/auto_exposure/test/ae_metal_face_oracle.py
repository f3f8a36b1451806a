"""Reference results for the face exposure pass and the global exposure
controller step of the Metal back end.

Usage: ae_metal_face_oracle.py DIR

DIR holds, written by the C++ test, the tuning the back end runs with: the
first set of exposure-gain curves (gain_curves.bin, 8 x 256 uint16), the
face grid mask (grid_weight.bin, 256 uint8), the face luma knots and
targets (lv_thr.bin, luma_target.bin, 9 uint16 each) and the face ratio
step (gain_conver_step.bin, one float32). This script writes into DIR the
curves the test uploads, the tables of cases and what numpy makes of them,
as raw little-endian arrays.
"""
import sys

import numpy as np

import ae_metal_kernel_oracle as kernels
from ae_metal_kernel_oracle import h7

out = sys.argv[1]


def load(name, dtype, count):
    a = np.fromfile(f"{out}/{name}", dtype)
    assert a.size == count, name
    return a


def save(name, a):
    np.ascontiguousarray(a).tofile(f"{out}/{name}")


gains = load("gain_curves.bin", np.uint16, 8 * 256).reshape(8, 256)
grid = load("grid_weight.bin", np.uint8, 256)
lv_thr = load("lv_thr.bin", np.uint16, 9).astype(np.int64)
luma_target = load("luma_target.bin", np.uint16, 9).astype(np.int64)
step = np.float64(load("gain_conver_step.bin", np.float32, 1)[0])

ramp = np.arange(256, dtype=np.float64) / 255.0
inv_gamma = np.round(65535 * ramp ** 2.2).astype(np.uint16)
gamma = np.round(65535 * ramp ** (1 / 2.2)).astype(np.uint16)
save("face_curves.bin", np.stack([inv_gamma, gamma]))


def select(y, ratio):
    return kernels.select(gains, y, ratio)


def face_target(lv):
    """Knot lookup of the face luma target, kept in single precision."""
    if lv <= lv_thr[0]:
        return float(np.float32(luma_target[0]))
    if lv >= lv_thr[-1]:
        return float(np.float32(luma_target[-1]))
    i = next((j for j in range(1, 8) if lv <= lv_thr[j]), 8)
    f = (lv - lv_thr[i - 1]) / float(lv_thr[i] - lv_thr[i - 1])
    return float(np.float32(luma_target[i - 1] + f * float(luma_target[i] - luma_target[i - 1])))


# The grid mask: entry 16 c + r belongs to row r, column c.
mask = grid.reshape(16, 16).T != 0


def face(level, lv, slot_ratio, slot_mean):
    """One uniform face of an 8-bit grey level through the face passes: its
    16 x 16 area-mean image (level x 256), linearised, exposed by the curve
    that the parameter block's mean and ratio select, through gamma; its
    gamma mean picks two curves for its exposure values, mixed, through gamma;
    the 8-bit image of that measured on the mask against the light value's
    target. Also the mean of that whole 8-bit image."""
    img = np.full(256, level * 256, np.uint32)
    k, high, low = select(slot_mean, slot_ratio)
    sel = np.trunc(gains[k].astype(np.float32) * high + gains[k - 1].astype(np.float32) * low).astype(np.uint16)
    e = h7(sel, h7(inv_gamma, img))
    g = h7(gamma, e)
    m = np.float32(int(g.sum())) / np.float32(256)
    k, high, low = select(m, 1.0)
    mixed = np.trunc(h7(gains[k], e).astype(np.float32) * high + h7(gains[k - 1], e).astype(np.float32) * low)
    final = h7(gamma, mixed.astype(np.uint32)).reshape(16, 16)
    face8 = np.clip(np.floor(final / 256.0 + 0.5), 0, 255)
    face_y = float(face8[mask].mean()) if mask.any() else 0.0
    ratio = 1.0 + step * (face_target(lv) / face_y - 1.0) if face_y > 0 else 1.0
    return float(m), ratio, float(face8.mean())


# Frames of six vertical strips with a face in each of the first n; the
# face at `drop` is missing from the second frame (its track coasts and is
# not valid); `all` is face exposure over all faces (more than three faces
# enter the tracker). Columns: n, drop, all, light value, luma ratio slot,
# source mean slot, then the six strips' grey levels.
face_cases = [
    (3, -1, 0, 1500, 1.3, 30000.0, 40, 120, 200, 90, 90, 90),
    (3, 1, 0, 2900, 0.8, 12000.0, 60, 150, 220, 90, 90, 90),
    (4, -1, 1, 3300, 2.0, 5000.0, 3, 90, 170, 240, 90, 90),
    (6, -1, 1, 3700, 1.0, 20000.0, 30, 70, 110, 150, 190, 230),
    (5, 2, 1, 3450, 1.6, 40000.0, 200, 20, 100, 130, 250, 90),
    (1, -1, 0, 2048, 1.0, 16000.0, 128, 90, 90, 90, 90, 90),
]
save("face_cases.bin", np.array(face_cases, np.float64))
save("face_want.bin", np.array([[face(c[6 + k], c[3], c[4], c[5]) for k in range(6)] for c in face_cases], np.float64))

# --- One step of the global exposure controller over uniform luma images
# (the weighted mean of a uniform image is its level whatever the weights):
# the target and its band from the light-value table, the step, the limits
# outside the band, the luma-range ratio and bias, the lock, and the limits
# of the current ratio.
lut = np.array([[1000, 100, 10], [2000, 140, 20], [3000, 160, 30]], np.uint16)
save("ctl2_lut.bin", lut)
cstep, cconv, range_rate = 0.5, 0.25, 0.3


def control(level, lv, ev, q, rr, rng_on, bias, lock, mid, rmax, rmin, cur):
    if lv <= lut[0, 0]:
        t, tol = float(lut[0, 1]), float(lut[0, 2])
    elif lv >= lut[-1, 0]:
        t, tol = float(lut[-1, 1]), float(lut[-1, 2])
    else:
        t = float(np.interp(lv, lut[:, 0], lut[:, 1]))
        tol = float(np.interp(lv, lut[:, 0], lut[:, 2]))
    rmax, rmin = np.float32(rmax), np.float32(rmin)
    if ev != 0:
        if rng_on:
            rr = rr + (1 - rr) * range_rate
            c = t * (rr if bias else 1.0)
            y = mid
        else:
            c = t
            y = level / 256.0
        n = q + cstep * (c / y * q - q)
        q = n
        if not (c - tol < y < c + tol):
            q = float(rmax) if n > rmax else (float(rmin) if n < rmin else n)
    tg = np.float32(q)
    cur = np.float32(cur)
    if ev != 0 and not lock:
        cur = np.float32(cur + (tg - cur) * np.float32(cconv))
    cur = rmax if cur > rmax else (rmin if cur < rmin else cur)
    return [q, rr, float(tg), float(cur)]


ctl_cases = [  # 16-bit level, lv, ev, ratio, range ratio, range, bias, lock, mid luma, max, min, current
    (106 * 256, 1500, 8.0, 4.2, 1.0, 0, 0, 0, 0.0, 4.0, 0.25, 1.0),  # just inside the interpolated band
    (104 * 256, 1500, 8.0, 4.2, 1.0, 0, 0, 0, 0.0, 4.0, 0.25, 1.0),  # just outside it
    (125 * 256, 2400, 8.0, 0.3, 1.0, 0, 0, 0, 0.0, 4.0, 0.5, 1.0),  # band 148 +- 24: inside, unlimited
    (123 * 256, 2400, 8.0, 0.3, 1.0, 0, 0, 0, 0.0, 4.0, 0.5, 1.0),  # just below it: held at the minimum
    (50 * 256, 2000, 8.0, 1.0, 1.0, 0, 0, 1, 0.0, 4.0, 0.25, 1.5),  # locked: the current ratio stays
    (50 * 256, 2000, 8.0, 1.0, 1.0, 0, 0, 0, 0.0, 4.0, 0.25, 1.5),  # the same unlocked
    (9 * 256, 2500, 8.0, 1.0, 0.5, 1, 1, 0, 100.0, 4.0, 0.25, 1.0),  # range ratio scales the target
    (9 * 256, 2500, 8.0, 1.0, 0.5, 1, 0, 0, 100.0, 1.2, 0.25, 1.0),  # the same without the bias
    (140 * 256, 2000, 8.0, 0.8, 1.0, 0, 0, 0, 0.0, 0.9, 0.5, 1.0),  # current ratio held at the maximum
    (140 * 256, 2000, 8.0, 1.2, 1.0, 0, 0, 0, 0.0, 2.0, 1.1, 1.0),  # current ratio held at the minimum
    (140 * 256, 2000, 0.0, 3.0, 1.0, 0, 0, 0, 0.0, 4.0, 0.25, 5.0),  # EV of zero: only the limits
    (200 * 256, 5000, 8.0, 1.0, 1.0, 0, 0, 0, 0.0, 4.0, 0.25, 1.0),  # above the table
]
save("ctl2_cases.bin", np.array(ctl_cases, np.float64))
save("ctl2_want.bin", np.array([control(*c) for c in ctl_cases], np.float64))
