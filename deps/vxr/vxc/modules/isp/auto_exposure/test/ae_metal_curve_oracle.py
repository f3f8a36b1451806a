"""Reference results for the curve kernels of the Metal exposure back end.

Usage: ae_metal_curve_oracle.py DIR

Writes into DIR the inputs (curves, images, face records) and what numpy's
and scipy's interpolators make of them, as raw little-endian arrays; the C++
test runs the same inputs through the device and compares.
"""
import sys

import numpy as np
from scipy.ndimage import map_coordinates

import ae_metal_kernel_oracle as kernels
from ae_metal_kernel_oracle import h7

out = sys.argv[1]
rng = np.random.default_rng(20261228)
idx = np.arange(256, dtype=np.float64)


def save(name, a):
    np.ascontiguousarray(a).tofile(f"{out}/{name}")


def rnd(x):
    """Half away from zero."""
    return np.sign(x) * np.floor(np.abs(x) + 0.5)


def prop(curve, v):
    """A 256-entry curve at 16-bit inputs, proportional index v * 255 / 65535."""
    return np.interp(np.asarray(v, np.float64) * 255.0 / 65535.0, idx, curve.astype(np.float64))


def shift(curve, v):
    """A 256-entry curve at 16-bit inputs, index v / 256 (the last entry held)."""
    return np.interp(np.asarray(v, np.float64) / 256.0, idx, curve.astype(np.float64))


ramp = idx / 255.0
# --- Tables of 65536 entries from 8-bit and 16-bit curves: rising, falling,
# flat at both ends of the range, a step, and random ones.
c8 = np.stack([
    idx,
    255 * ramp ** (1 / 2.2),
    255 - idx,
    np.zeros(256),
    np.full(256, 255.0),
    np.where(idx < 128, 0, 255),
    rng.integers(0, 256, 256),
]).astype(np.uint8)
v = np.arange(65536)
save("c8.bin", c8)
save("t8.bin", np.stack([rnd(prop(c, v) * 65535.0 / 255.0) for c in c8]).astype(np.uint16))
c16 = np.stack([
    idx * 257,
    65535 * ramp ** 2.2,
    65535 - idx * 257,
    np.zeros(256),
    np.full(256, 65535.0),
    rng.integers(0, 65536, 256),
]).round().astype(np.uint16)
save("c16.bin", c16)
save("t16.bin", np.stack([rnd(prop(c, v)) for c in c16]).astype(np.uint16))

# --- Curves of a frame, 16-bit outputs per 8-bit input.
inv_gamma = np.round(65535 * ramp ** 2.2).astype(np.uint16)
gamma = np.round(65535 * ramp ** (1 / 2.2)).astype(np.uint16)
ae = np.round(np.minimum(65535, 65535 * (1 - (1 - ramp) ** 1.8))).astype(np.uint16)
tone = np.round(65535 * (3 * ramp ** 2 - 2 * ramp ** 3) * 0.5 + 65535 * ramp * 0.5).astype(np.uint16)
inv_ce = np.round(65535 * ramp ** 1.2).astype(np.uint16)
save("curves.bin", np.stack([inv_gamma, ae, tone, gamma, inv_ce]))

# 8-bit test image: every corner of the colour cube, greys, and random pixels.
H, W = 20, 24
img = rng.integers(0, 256, (H, W, 3)).astype(np.uint8)
corners = np.array([[b, g, r] for b in (0, 255) for g in (0, 255) for r in (0, 255)], np.uint8)
img[0, :8] = corners
img[1, :6] = [[k, k, k] for k in (0, 1, 2, 127, 254, 255)]
img[2, :4] = [[0, 0, 1], [1, 0, 0], [0, 1, 0], [255, 255, 254]]
# Near black: a linear gray between 0 and 1.
img[2, 4:6] = [[0, 0, 2], [2, 0, 0]]
save("img.bin", img)

# Final pass: float chain over 16-bit curves (an 8-bit-scale curve times
# 257), with the frame's exposure curve and with one that lifts the shadows
# steeply, so that a gray below 1 gets a gain far from 1.
ae_lift = np.round(np.minimum(65535, idx * 257 * 40)).astype(np.uint16)
save("ae_lift.bin", ae_lift)


def final_pass(ae_curve):
    return kernels.final_pass(img, inv_gamma, ae_curve, tone, gamma)


save("final.bin", final_pass(ae))
save("final_lift.bin", final_pass(ae_lift))
f32 = [c.astype(np.float64) for c in (inv_gamma, ae, tone, gamma)]

# 16-bit plane: inverse gamma, exposure, gamma.
plane = rng.integers(0, 65536, (H, W)).astype(np.uint16)
plane[0, :8] = [0, 1, 255, 256, 257, 32768, 65534, 65535]
save("plane.bin", plane)
lin = prop(f32[0], plane)
ex = prop(f32[1], lin)
a = np.clip(np.where(lin > 0, lin * (ex / np.where(lin > 0, lin, 1)), lin), 0, 65535)
save("plane_ae.bin", rnd(a).astype(np.uint16))
save("plane_gma.bin", rnd(prop(f32[3], a)).astype(np.uint16))
lin_ae = prop(f32[1], plane.astype(np.float64))
a2 = np.clip(np.where(plane > 0, plane * (lin_ae / np.where(plane > 0, plane, 1.0)), 0), 0, 65535)
save("plane_gma_linear.bin", rnd(prop(f32[3], a2)).astype(np.uint16))

# Frame with faces: white balance, two overlapping face rectangles with
# curves of their own, blended through a weight map of half precision.
face_ae = np.stack([np.round(np.minimum(65535, idx * 257 * 1.6)), np.round(idx * 257 * 0.7)]).astype(np.uint16)
face_tone = np.stack([np.round(idx * 257), np.round(65535 * ramp ** 0.8)]).astype(np.uint16)
save("face_curves.bin", np.concatenate([face_ae, face_tone]))
yy, xx = np.mgrid[0:25, 0:50]
wmap = np.clip(((xx - 24.5) / 25) ** 2 + ((yy - 12) / 12.5) ** 2, 0, 1).astype(np.float16)
save("wmap.bin", wmap)
rects = np.array([[3, 2, 12, 10], [9, 6, 10, 12]], np.int32)
wroi = np.array([[0.0, 0.0, 1.0, 1.0], [0.1, 0.2, 0.5, 0.6]], np.float32)
save("rects.bin", rects)
save("wroi.bin", wroi)
awb = np.array([1.25, 0.8], np.float32)  # red, blue
save("awb.bin", awb)

d = inv_gamma[img].astype(np.float64)  # blue, green, red
d[..., 0] = rnd(np.clip(d[..., 0] * np.float64(awb[1]), 0, 65535))
d[..., 2] = rnd(np.clip(d[..., 2] * np.float64(awb[0]), 0, 65535))
gray = np.floor((d[..., 0] * 3735 + d[..., 1] * 19235 + d[..., 2] * 9798) / 32768 + 0.5)
e = rnd(shift(tone, rnd(shift(ae, gray))))
safe = np.where(gray > 0, gray, 1)
g0 = np.where(gray > 0, e / safe, 1.0)


def render(gain):
    m = np.minimum(np.floor(d * gain[..., None]), 65535)
    return np.floor(rnd(shift(gamma, m)) / 256).astype(np.uint16)


save("noface.bin", render(g0))
gain = g0.copy()
py, px = np.mgrid[0:H, 0:W]
for n in range(2):
    x0, y0, w, h = rects[n]
    f = rnd(shift(face_ae[n], gray))
    f = rnd(shift(gamma, f))
    f = rnd(shift(face_tone[n], f))
    f = rnd(shift(inv_gamma, f))
    g = f / safe
    u = wroi[n, 0] + (px - x0 + 0.5) / w * wroi[n, 2]
    vv = wroi[n, 1] + (py - y0 + 0.5) / h * wroi[n, 3]
    wt = map_coordinates(wmap.astype(np.float64), [vv * 25 - 0.5, u * 50 - 0.5], order=1, mode="nearest")
    inside = (px >= x0) & (px < x0 + w) & (py >= y0) & (py < y0 + h) & (gray > 0)
    gain = np.where(inside, gain * (wt + (1 - wt) * g), gain)
save("faces.bin", render(gain))

# --- Statistics image: gray pairs and sums (OpenCV's fixed-point gray), the
# luma target through the selected exposure-gain curve, and the image
# through fixed curves.
import cv2  # noqa: E402

stat = rng.integers(0, 256, (64, 64, 3)).astype(np.uint8)
stat[0, 0] = 0
stat[0, 1] = 255
stat[63, 63] = [0, 0, 255]
save("stat.bin", stat)
g8 = cv2.cvtColor(stat, cv2.COLOR_BGR2GRAY).astype(np.uint32)
lin = inv_gamma[stat]
g16 = cv2.cvtColor(lin, cv2.COLOR_BGR2GRAY)


raw = np.stack([h7(inv_ce, lin[..., k]) for k in range(3)], axis=-1).astype(np.uint16)
r16 = cv2.cvtColor(raw, cv2.COLOR_BGR2GRAY).astype(np.uint32)
save("stat_g8.bin", g8.astype(np.uint32))
save("stat_g16.bin", g16.astype(np.uint16))
save("stat_r16.bin", r16.astype(np.uint32))
gain_of = np.array([0.5, 0.7, 0.85, 1.0, 1.2, 1.5, 2.0, 3.0], np.float32)
gains = np.stack([np.minimum(65535, np.round(idx * 257 * k)) for k in gain_of]).astype(np.uint16)
save("gains.bin", gains)
N = 64 * 64
s8, s16 = int(g8.sum()), int(r16.sum())
src_mean = (s8 * 256) // N
raw_mean = np.float32(((s16 + 32) >> 6)) / np.float32(N)
ev = np.float32(500.0)
lv = np.log2(np.float64(ev) / np.float64(raw_mean)) * 128 + 2048
gpairs = np.empty(512, np.uint16)
gpairs[0::2] = gamma
gpairs[1:-1:2] = gamma[1:]
gpairs[-1] = gamma[-1]
lt = []
for ratio in (0.1, 1.3, 10.0):
    i = min(src_mean // 256, 255)
    t = np.float32(src_mean) * np.float32(ratio)
    c = gains[:, i].astype(np.float32)
    if t <= c[0]:
        k, high, low = 1, np.float32(0), np.float32(1)
    elif t > c[7]:
        k, high, low = 7, np.float32(1), np.float32(0)
    else:
        k = next((j for j in range(1, 7) if c[j - 1] < t <= c[j]), 7)
        high = np.float32((t - c[k - 1]) / (c[k] - c[k - 1]))
        low = np.float32(1) - high
    sel = np.trunc(gains[k].astype(np.float32) * high + gains[k - 1].astype(np.float32) * low).astype(np.uint16)
    lt.append(h7(gamma, h7(sel, g16.reshape(-1))))
save("luma_target.bin", np.stack(lt).astype(np.uint16))
save("stat_means.bin", np.array([src_mean, raw_mean, lv], np.float64))
# Fixed curves over the linear gray image, numpy's interpolation rounded.
after = rnd(shift(gamma, rnd(shift(ae, g16.reshape(-1).astype(np.float64)))))
save("leproc.bin", after.astype(np.uint16))

# --- One step of the global exposure controller: a weighted mean through
# OpenCV's bilinear resize of the metering weights, the target interpolated
# in the light-value table, the step and its limits.
weights = rng.integers(1, 256, (64, 64)).astype(np.uint8)
save("ctl_weights.bin", weights)
lut = np.array([[1000, 100, 10], [2000, 140, 20], [3000, 160, 30]], np.uint16)
save("ctl_lut.bin", lut)
LH, LW = 36, 48
dark = (rng.integers(5, 15, (LH, LW)) * 256).astype(np.uint16)
mid = (rng.integers(116, 122, (LH, LW)) * 256).astype(np.uint16)
save("ctl_images.bin", np.stack([dark, mid]))
step, conv, rmax, rmin, range_rate = 0.5, 0.25, 4.0, 0.25, 0.3


def control(img, lv, ev, q, rr, rng_on, bias):
    if lv <= lut[0, 0]:
        t, tol = float(lut[0, 1]), float(lut[0, 2])
    elif lv >= lut[-1, 0]:
        t, tol = float(lut[-1, 1]), float(lut[-1, 2])
    else:
        t = np.interp(lv, lut[:, 0], lut[:, 1])
        tol = np.interp(lv, lut[:, 0], lut[:, 2])
    if ev != 0:
        if rng_on:
            rr = rr + (1 - rr) * range_rate
            y = 0.0  # the luma-range mid luma of a back end that saw no frame
            c = t * (rr if bias else 1.0)
        else:
            w = cv2.resize(weights, (LW, LH), interpolation=cv2.INTER_LINEAR).astype(np.float64)
            y = float((img.astype(np.float64) * w).sum() / w.sum() / 256)
            c = t
        if y > 0:
            n = q + step * (c / y * q - q)
            q = n
            if not (c - tol < y < c + tol):
                q = rmax if n > rmax else (rmin if n < rmin else n)
    tg = np.float32(q)
    cur = np.float32(1.0)
    if ev != 0:
        cur = np.float32(cur + (tg - cur) * np.float32(conv))
    cur = min(max(cur, np.float32(rmin)), np.float32(rmax))
    return [q, rr, float(tg), float(cur)]


cases = [  # image, lv, ev, ratio, range ratio, luma range, bias
    (0, 100, 8.0, 1.0, 1.0, 0, 0),
    (1, 1500, 8.0, 4.2, 1.0, 0, 0),
    (1, 5000, 8.0, 1.0, 1.0, 0, 0),
    (1, 100, 8.0, 0.26, 1.0, 0, 0),
    (0, 1500, 0.0, 5.0, 1.0, 0, 0),
    (1, 1500, 8.0, 1.0, 0.5, 1, 1),
]
save("ctl_cases.bin", np.array(cases, np.float64))
save("ctl_want.bin", np.array([control(dark if c[0] == 0 else mid, *c[1:]) for c in cases], np.float64))

# --- Face exposure kernels: the statistics image and packed face images
# through the gain curve the parameter block's mean and ratio select, and one
# face's exposure values through the two curves its own mean picks.


def select(y, ratio):
    return kernels.select(gains, y, ratio)


def selected(y, ratio):
    k, high, low = select(y, ratio)
    return np.trunc(gains[k].astype(np.float32) * high + gains[k - 1].astype(np.float32) * low).astype(np.uint16)


slot_mean, slot_ratio = 30000.0, 1.3
sel = selected(slot_mean, slot_ratio)
save("gpu_mean.bin", h7(gamma, h7(sel, g16.reshape(-1))).astype(np.uint16))
faces3 = (rng.integers(0, 256, 3 * 256) * 256).astype(np.uint16)
faces3[:4] = [0, 256, 65280, 65280]
save("faces3.bin", faces3)
fae = h7(sel, h7(inv_gamma, faces3))
save("faces3_ae.bin", fae.astype(np.uint16))
save("faces3_gma.bin", h7(gamma, fae).astype(np.uint16))
one_ae = fae[:256]
one_gma = h7(gamma, fae[:256])
m = np.float32(int(one_gma.sum())) / np.float32(256)
k, high, low = select(m, 1.0)
mixed = np.trunc(h7(gains[k], one_ae).astype(np.float32) * high + h7(gains[k - 1], one_ae).astype(np.float32) * low)
save("face_mix.bin", h7(gamma, mixed.astype(np.uint32)).astype(np.uint16))
save("face_mix_mean.bin", np.array([m], np.float32))

# One face of uniform gray 60 through the face passes: its 16 x 16 image,
# linearised, exposed by the selected curve, through gamma; its mean picks
# the pair of curves of the second exposure; the 8-bit face image after it.
level = 60
lin_face = h7(inv_gamma, np.full(256, level * 256, np.uint32))
e_face = h7(sel, lin_face)
g_face = h7(gamma, e_face)
m_face = np.float32(int(g_face.sum())) / np.float32(256)
k, high, low = select(m_face, 1.0)
mix_face = np.trunc(h7(gains[k], e_face).astype(np.float32) * high + h7(gains[k - 1], e_face).astype(np.float32) * low)
out_face = h7(gamma, mix_face.astype(np.uint32))
save("face_uniform.bin", np.array([m_face, np.clip(rnd(out_face[0] / 256.0), 0, 255)], np.float32))

# --- Face images of the statistics pass: the rectangle sampled bilinearly
# (scipy's map_coordinates) on a 128 x 128 lattice, 8-bit gray (OpenCV),
# area means linearised; and the 64 x 64 linear tone image.
FH, FW = 30, 40
fsrc = cv2.GaussianBlur(rng.integers(0, 256, (FH, FW, 3)).astype(np.uint8), (5, 5), 1.5)
save("fsrc.bin", fsrc)
froi = np.array([5, 4, 22, 18], np.uint32)
save("froi.bin", froi)


def lattice(n):
    rows = froi[1] + np.arange(n, dtype=np.float32) * np.float32(froi[3]) / np.float32(n)
    cols = froi[0] + np.arange(n, dtype=np.float32) * np.float32(froi[2]) / np.float32(n)
    rr, cc = np.meshgrid(rows, cols, indexing="ij")
    chans = [map_coordinates(fsrc[..., k].astype(np.float64), [rr, cc], order=1, mode="nearest") for k in range(3)]
    return rnd(np.stack(chans, axis=-1)).astype(np.uint8)


lat8 = cv2.cvtColor(lattice(128), cv2.COLOR_BGR2GRAY).astype(np.uint32)
means8 = (lat8.reshape(16, 8, 16, 8).sum(axis=(1, 3)) + 32) // 64
save("face_means8.bin", means8.astype(np.uint32))
tone_img = inv_gamma[lattice(64)]
save("face_tone.bin", cv2.cvtColor(tone_img, cv2.COLOR_BGR2GRAY).astype(np.uint16))

# --- White-balance means of the statistics image: scipy's bilinear samples
# on a 1024 x 768 lattice (clamped to the edge), each channel rounded and
# linearised, the mean of each 32 x 32 block of the lattice on the 8-bit
# scale (a 32 x 24 grid).
ly = (np.arange(768) + 0.5) / 768 * 64 - 0.5
lx = (np.arange(1024) + 0.5) / 1024 * 64 - 0.5
rr, cc = np.meshgrid(ly, lx, indexing="ij")
chans = [map_coordinates(stat[..., k].astype(np.float64), [rr, cc], order=1, mode="nearest") for k in range(3)]
lin_lat = inv_gamma[rnd(np.stack(chans, axis=-1)).astype(np.uint8)].astype(np.uint64)
cells = lin_lat.reshape(24, 32, 32, 32, 3).sum(axis=(1, 3))
save("awb_means.bin", ((cells + (1 << 17)) >> 18).astype(np.uint8))

# 8-bit frame exposure, integer chain over 8-bit curves: the source to 16
# bits (times 257), inverse gamma, the gray (weights 3735, 19235, 9798 of
# 2^15, rounded), the exposure's gain at the gray, truncated, gamma, and
# back to 8 bits by (d + 128) >> 8, at most 255.
inv8 = np.round(255 * ramp ** 2.2).astype(np.uint8)
ae8 = np.round(255 * (1 - (1 - ramp) ** 1.8)).astype(np.uint8)
gma8 = np.round(255 * ramp ** (1 / 2.2)).astype(np.uint8)
save("curves8.bin", np.stack([inv8, ae8, gma8]))


def h6(c, v):
    return rnd(prop(c, v) * 65535.0 / 255.0)


d8 = h6(inv8, img.astype(np.float64) * 257)
y8 = np.floor((d8[..., 0] * 3735 + d8[..., 1] * 19235 + d8[..., 2] * 9798 + 16384) / 32768)
e8 = h6(ae8, y8)
g8 = np.where(y8 > 0, e8 / np.where(y8 > 0, y8, 1), 1.0)
m8 = np.clip(np.trunc(d8 * g8[..., None]), 0, 65535)
save("lut8.bin", np.minimum((h6(gma8, m8).astype(np.int64) + 128) >> 8, 255).astype(np.uint16))

# --- The kernels written from their steps alone (no pass encodes them):
# float curves on the 8-bit scale evaluated at 16-bit inputs with the
# proportional index, OpenCV's fixed-point gray, scipy's bilinear samples.


def h6f(c, v):
    """A float curve on the 8-bit scale at 16-bit inputs, on the 16-bit scale."""
    return prop(c, v) * 65535.0 / 255.0


def gray_f(d):
    return 0.114 * d[..., 0] + 0.587 * d[..., 1] + 0.299 * d[..., 2]


# The face's tone curve is no power of its input, so that it gives another
# value on the linear scale than through gamma and back.
face_tone_sine = np.round(65535 * np.sin(ramp * np.pi / 2)).astype(np.uint16)
fl = {n: (c.astype(np.float64) / 257.0).astype(np.float32).astype(np.float64)
      for n, c in (("inv", inv_gamma), ("ae", ae), ("tone", tone), ("gma", gamma),
                   ("fae", face_ae[0]), ("ftone", face_tone_sine))}
save("float_curves.bin", np.stack([fl[n] for n in ("inv", "ae", "tone", "gma", "fae", "ftone")]).astype(np.float32))
d = h6f(fl["inv"], img.astype(np.float64) * 257)
y = gray_f(d)
safe = np.where(y > 0, y, 1)


def out8(gain):
    m = np.clip(d * gain[..., None], 0, 65535)
    return rnd(h6f(fl["gma"], m) * 255 / 65535).astype(np.uint16)


# Exposure alone.
save("aelut.bin", out8(np.where(y > 0, h6f(fl["ae"], y) / safe, 1.0)))
# Exposure and tone map, one face of the frame's rectangle 0 whose
# position inside the rectangle is the weight map's position.
g0 = np.where(y > 0, h6f(fl["tone"], h6f(fl["ae"], y)) / safe, 1.0)
py, px = np.mgrid[0:H, 0:W]
wmap64 = wmap.astype(np.float64)


def face_gain(f, x0, y0, w, h, off):
    u = (px - x0 + 0.5) / w
    vv = (py - y0 + 0.5) / h
    u = off[0] + u * off[2]
    vv = off[1] + vv * off[3]
    wt = map_coordinates(wmap64, [vv * 25 - 0.5, u * 50 - 0.5], order=1, mode="nearest")
    g = f / safe
    inside = (px >= x0) & (px < x0 + w) & (py >= y0) & (py < y0 + h) & (y > 0)
    return inside, wt + (1 - wt) * g


x0, y0, w, h = rects[0]
inside, g = face_gain(h6f(fl["ftone"], h6f(fl["fae"], y)), x0, y0, w, h, (0, 0, 1, 1))
save("mixlut.bin", out8(np.where(inside, g0 * g, g0)))
# The face's own rectangle only (rectangle 1 with its weight-map offset and
# scale): the face curve through gamma, tone and inverse gamma.
x0, y0, w, h = rects[1]
f = h6f(fl["inv"], h6f(fl["ftone"], h6f(fl["gma"], h6f(fl["fae"], y))))
inside, g = face_gain(f, x0, y0, w, h, wroi[1])
face_out = out8(np.where(inside, g0 * g, g0))
in_rect = (px >= x0) & (px < x0 + w) & (py >= y0) & (py < y0 + h)
face_out[~in_rect] = 7
save("facelut.bin", face_out)

# The statistics image through 8-bit curves: gray pairs and sums against
# OpenCV's gray, the curves evaluated rounded at 16-bit inputs.
inv_ce8 = np.round(255 * ramp ** 1.2).astype(np.uint8)
save("inv_ce8.bin", inv_ce8)
lin8 = h6(inv8, stat.astype(np.float64) * 257).astype(np.uint16)
raw8 = h6(inv_ce8, lin8.astype(np.float64)).astype(np.uint16)
save("stat8_g16.bin", cv2.cvtColor(lin8, cv2.COLOR_BGR2GRAY).astype(np.uint16))
save("stat8_r16.bin", cv2.cvtColor(raw8, cv2.COLOR_BGR2GRAY).astype(np.uint32))
# Fixed exposure and gamma curves from one buffer to another.
save("luma0.bin", h7(gamma, h7(ae, g16.reshape(-1))).astype(np.uint16))

# 64 x 64 face image after exposure, 8 bits: the lattice of the rectangle,
# linearised, gray, exposure, gamma, rounded.
lat64 = lattice(64)
lin_lat64 = inv_gamma[lat64]
g_lat = cv2.cvtColor(lin_lat64, cv2.COLOR_BGR2GRAY).astype(np.uint32)
save("face_roi_u8.bin", np.minimum((h7(gamma, h7(ae, g_lat)) + 128) // 256, 255).astype(np.uint8))
# The rectangle's own pixels through the float chain of their gray,
# truncated.
x0, y0, w, h = rects[0]
dr = h6f(fl["inv"], img[y0:y0 + h, x0:x0 + w].astype(np.float64) * 257)
vals = np.trunc(h6f(fl["gma"], h6f(fl["ae"], gray_f(dr)))).reshape(-1)
save("face_roi_f.bin", np.concatenate([vals, np.zeros(256 - vals.size)]).astype(np.uint16))
# Packed face images through fixed curves to 8 bits.
save("facebuf_u8.bin", np.minimum((h7(gamma, h7(ae, faces3)) + 128) // 256, 255).astype(np.uint8))

# A 16-bit image through an 8-bit curve, per channel, rounded; alpha full.
u16 = rng.integers(0, 65536, (H, W, 3)).astype(np.uint16)
u16[0, :4, 0] = [0, 1, 65534, 65535]
save("u16.bin", u16)
save("u16_lut.bin", rnd(prop(gma8, u16) * 65535.0 / 255.0).astype(np.uint16))
