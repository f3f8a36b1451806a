"""Inputs and expected results of the dual-fisheye window kernels, computed
in double precision from the kernels' written formulas.

Writes into the folder given as the only argument:
  sphere_<W>x<H>.bin   panorama direction maps, float64 (H, W, 4)
  uv_records.bin       the window parameter records, 256 bytes each
  uv_expect.bin        their window UV maps, float64 (N, H, W, 2)
  remap_*.bin          the remap pass's inputs (float32) and results (float64)
  render_*.bin         the render pass's inputs and results (float64)
"""

import math
import os
import struct
import sys

import numpy as np

OUT = sys.argv[1]


def save(name, array):
    np.ascontiguousarray(array).tofile(os.path.join(OUT, name))


# --- calc_pano_to_sphere -------------------------------------------------
for (w, h) in ((8, 5), (16, 9)):
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    theta = y * math.pi / (h - 1)
    phi = 2 * math.pi - x * 2 * math.pi / w
    d = np.stack([np.sin(theta) * np.cos(phi), np.sin(theta) * np.sin(phi), np.cos(theta),
                  np.full_like(theta, 255.0)], axis=-1)
    save("sphere_%dx%d.bin" % (w, h), d)

# --- create_uv_map -------------------------------------------------------
UV_W, UV_H = 25, 17


def perspective(fovy_deg, aspect, near=0.1, far=100.0):
    f = 1.0 / math.tan(math.radians(fovy_deg) / 2)
    return np.array([[f / aspect, 0, 0, 0], [0, f, 0, 0],
                     [0, 0, (far + near) / (near - far), 2 * far * near / (near - far)], [0, 0, -1, 0]])


def rot_x(deg):
    a = math.radians(deg)
    return np.array([[1, 0, 0], [0, math.cos(a), -math.sin(a)], [0, math.sin(a), math.cos(a)]])


def rot_y(deg):
    a = math.radians(deg)
    return np.array([[math.cos(a), 0, math.sin(a)], [0, 1, 0], [-math.sin(a), 0, math.cos(a)]])


def view4(r):
    m = np.eye(4)
    m[:3, :3] = r
    return m


def axis_quat(axis, deg):
    axis = np.asarray(axis, float) / np.linalg.norm(axis)
    a = math.radians(deg) / 2
    return np.array([*(axis * math.sin(a)), math.cos(a)])


def intersect(origin, d):
    a = d @ d
    b = 2 * (origin @ d)
    c = origin @ origin - 1.0
    disc = b * b - 4 * a * c
    if disc < 0:
        return None
    t1 = (-b + math.sqrt(disc)) / (2 * a)
    t2 = (-b - math.sqrt(disc)) / (2 * a)
    if abs(origin[2]) < 1:
        t = max(t1, t2)
    else:
        t = t1 if t1 > 0 else t2
    return origin + t * d


def omni(x, y, rec):
    ndc = np.array([2 * x / (UV_W - 1) - 1, 1 - 2 * y / (UV_H - 1), -1.0, 1.0])
    eye = rec["invProj"] @ ndc
    world = rec["invView"] @ np.array([eye[0], eye[1], eye[2], 0.0])
    d = world[:3] / np.linalg.norm(world[:3])
    return intersect(np.asarray(rec["eye"][:3], float), d)


def panini_to_sphere(h, v, d):
    if d < 0:
        return None
    if h == 0:
        lon, s = 0.0, 1.0
    else:
        k = abs(h) / (d + 1)
        kk = k * k
        dd = d * d
        dl = kk * kk * dd - (kk + 1) * (kk * dd - 1)
        if dl < 0:
            return None
        cl = (-kk * d + math.sqrt(dl)) / (kk + 1)
        s = (d + cl) / (d + 1)
        lon = math.atan2(s * h, cl)
    return lon, math.atan(s * v)


def panini(x, y, rec):
    h = (x - rec["center"][0]) * rec["invFocal"][0]
    v = (y - rec["center"][1]) * rec["invFocal"][1]
    r = panini_to_sphere(h, v, rec["distance"])
    if r is None:
        return None
    lon, lat = r
    yy = -math.cos(lat + math.pi / 2)
    rr = math.sin(lat + math.pi / 2)
    p = np.array([rr * math.sin(lon), yy, rr * math.cos(lon)])
    # the half turn about x of the Euler rotation (yaw 0, pitch pi, roll 0)
    return np.array([p[0], -p[1], -p[2]])


def slerp(a, b, t):
    th = math.acos(min(max(a @ b, -1.0), 1.0))
    if th < 1e-6:
        return a
    return (math.sin((1 - t) * th) * a + math.sin(t * th) * b) / math.sin(th)


def inverse(q):
    n = np.linalg.norm(q)
    if n > 0:
        return np.array([-q[0] / n, -q[1] / n, -q[2] / n, q[3] / n])
    return np.array([1.0, 0.0, 0.0, 0.0])


def rotate(q, v):
    u = q[:3]
    return v + 2 * np.cross(u, np.cross(u, v) + q[3] * v)


def calculate_uv(x, y, rec):
    s = omni(x, y, rec)
    if s is None:
        return (-1.0, -1.0)
    p = s
    if rec["paniniAlpha"] > 0:
        p = panini(x, y, rec)
        if p is None:
            return (-1.0, -1.0)
    s = slerp(s, p, rec["paniniAlpha"])
    s = rotate(inverse(np.asarray(rec["stillQuat"], float)), s)
    phi = math.atan2(-s[0], s[2]) + math.pi
    th = math.acos(min(max(s[1], -1.0), 1.0))
    return (phi / (2 * math.pi), th / math.pi)


def pack(rec):
    b = bytearray(256)
    struct.pack_into("<16f", b, 0, *rec["invProj"].T.flatten())
    struct.pack_into("<16f", b, 64, *rec["invView"].T.flatten())
    struct.pack_into("<4f", b, 128, *rec["eye"])
    struct.pack_into("<2f", b, 144, UV_W, UV_H)
    struct.pack_into("<f", b, 152, rec["distance"])
    struct.pack_into("<2f", b, 160, UV_W, UV_H)
    struct.pack_into("<2f", b, 168, *rec["center"])
    struct.pack_into("<2f", b, 176, 1 / rec["invFocal"][0], 1 / rec["invFocal"][1])
    struct.pack_into("<2f", b, 184, *rec["invFocal"])
    struct.pack_into("<f", b, 192, rec["distance"])
    struct.pack_into("<4f", b, 208, 0.0, 0.0, 0.0, 1.0)
    struct.pack_into("<4f", b, 224, *rec["stillQuat"])
    struct.pack_into("<f", b, 240, rec["paniniAlpha"])
    return bytes(b)


def record(**kw):
    f32 = lambda a: np.asarray(a, np.float32).astype(np.float64)  # noqa: E731
    rec = dict(invProj=np.linalg.inv(perspective(70, UV_W / UV_H)), invView=view4(rot_y(30) @ rot_x(-15)),
               eye=(0.0, 0.0, 0.0, 0.0), stillQuat=(0.0, 0.0, 0.0, 1.0), paniniAlpha=0.0, distance=0.5,
               center=((UV_W - 1) / 2, (UV_H - 1) / 2), invFocal=(1 / 16.0, 1 / 16.0))
    rec.update(kw)
    # the kernels see single-precision values
    for key in ("invProj", "invView", "eye", "stillQuat", "center", "invFocal"):
        rec[key] = f32(rec[key])
    for key in ("paniniAlpha", "distance"):
        rec[key] = float(np.float32(rec[key]))
    return rec


turned = axis_quat((1, 2, 3), 50)
uv_cases = [
    record(),
    record(stillQuat=turned),
    record(stillQuat=2.5 * turned),
    record(stillQuat=(0.0, 0.0, 0.0, 0.0)),
    record(eye=(0.1, -0.2, 0.4, 0.0), invView=view4(rot_y(-120) @ rot_x(20))),
    record(eye=(0.0, 0.0, 1.6, 0.0), invView=view4(np.eye(3)), invProj=np.linalg.inv(perspective(80, UV_W / UV_H))),
    record(paniniAlpha=0.5, distance=0.7),
    record(paniniAlpha=1.0, distance=0.0, stillQuat=turned),
    record(paniniAlpha=0.5, distance=-0.2),
    record(paniniAlpha=0.0, distance=-0.2),
    record(paniniAlpha=0.5, distance=2.0, invFocal=(1 / 5.0, 1 / 9.0)),
    # a scaled inverse projection: the same rays, but the view-space point
    # no longer has a z of -1
    record(invProj=2.5 * np.linalg.inv(perspective(70, UV_W / UV_H)), invView=view4(rot_y(-40) @ rot_x(25))),
]
with open(os.path.join(OUT, "uv_records.bin"), "wb") as f:
    for rec in uv_cases:
        f.write(pack(rec))
uv = np.zeros((len(uv_cases), UV_H, UV_W, 2))
for i, rec in enumerate(uv_cases):
    for y in range(UV_H):
        for x in range(UV_W):
            uv[i, y, x] = calculate_uv(float(x), float(y), rec)
save("uv_expect.bin", uv)


# --- remap_with_pano and render_pano ------------------------------------
def clamp(v, lo, hi):
    """The shading language's clamp, fmin(fmax(v, lo), hi): fmax answers the
    number beside a NaN, so a NaN becomes lo."""
    return float(np.fmin(np.fmax(v, lo), hi))


def bilinear(tex, x, y):
    """Bilinear read at a texel position, clamped to the texture."""
    h, w = tex.shape[:2]
    x = clamp(x, 0.0, w - 1.0)
    y = clamp(y, 0.0, h - 1.0)
    ix, iy = int(x), int(y)
    nx, ny = min(ix + 1, w - 1), min(iy + 1, h - 1)
    rx, ry = 1 - (x - ix), 1 - (y - iy)
    return (rx * ry * tex[iy, ix] + (1 - rx) * ry * tex[iy, nx] + rx * (1 - ry) * tex[ny, ix] +
            (1 - rx) * (1 - ry) * tex[ny, nx])


rng = np.random.default_rng(118)


def lens_map(h, w):
    m = rng.uniform(-0.1, 1.1, (h, w, 2)).astype(np.float32)
    marks = rng.random((h, w)) < 0.2
    m[marks] = (-1.0, -1.0)
    return m


m0, m1 = lens_map(7, 12), lens_map(7, 12)
a0 = rng.uniform(0, 1, (5, 9)).astype(np.float32)
a1 = rng.uniform(0, 1, (8, 13)).astype(np.float32)
uvmap = rng.uniform(-0.1, 1.1, (6, 10, 2)).astype(np.float32)
uvmap[0, 0] = (-1, -1)
uvmap[1, 2] = (0.5, 0.5)
uvmap[2, 3] = (1.0, 1.0)
uvmap[3, 4] = (0.25, 1 / 6)
# Positions that are not numbers are clamped like any other: NaN and -inf to
# the first texel, +inf to the last.
uvmap[4, 5] = (np.nan, np.nan)
uvmap[4, 6] = (np.inf, 0.5)
uvmap[5, 7] = (0.3, -np.inf)
uvmap[5, 8] = (np.nan, np.inf)
uvmap[0, 9] = (-np.inf, np.nan)
for name, arr in (("m0", m0), ("m1", m1), ("a0", a0), ("a1", a1), ("uv", uvmap)):
    save("remap_%s.bin" % name, arr)
pw, ph = m0.shape[1], m0.shape[0]
out = {k: np.zeros((6, 10) + s) for k, s in (("o0", (2,)), ("o1", (2,)), ("w0", ()), ("w1", ()))}
for y in range(6):
    for x in range(10):
        cx = float(uvmap[y, x, 0]) * pw
        cy = float(uvmap[y, x, 1]) * (ph - 1)
        out["o0"][y, x] = bilinear(m0.astype(np.float64), cx, cy)
        out["o1"][y, x] = bilinear(m1.astype(np.float64), cx, cy)
        out["w0"][y, x] = bilinear(a0.astype(np.float64), cx, cy)
        out["w1"][y, x] = bilinear(a1.astype(np.float64), cx, cy)
for k, v in out.items():
    save("remap_expect_%s.bin" % k, v)

RW, RH = 13, 10
lens8 = [rng.integers(0, 256, (14, 20, 2), dtype=np.uint8), rng.integers(0, 256, (12, 18, 2), dtype=np.uint8)]
lens16 = [rng.integers(0, 65536, (14, 20), dtype=np.uint16), rng.integers(0, 65536, (12, 18), dtype=np.uint16)]
wmaps = [lens_map(7, 9), lens_map(7, 9)]
walpha = [rng.uniform(-0.3, 1.0, (7, 9)).astype(np.float32), rng.uniform(-0.3, 1.0, (7, 9)).astype(np.float32)]
walpha[0][0, :] = 0.0
walpha[1][0, :] = 0.0
for k in range(2):
    save("render_lens8_%d.bin" % k, lens8[k])
    save("render_lens16_%d.bin" % k, lens16[k])
    save("render_map_%d.bin" % k, wmaps[k])
    save("render_alpha_%d.bin" % k, walpha[k])
MAX_VAL = (200.0, 180.0)


def render(index, fmt):
    """The window before its store: (r, g) per pixel, and for the 16-bit
    images the blended 16-bit value."""
    res = np.zeros((RH, RW, 2))
    for y in range(RH):
        for x in range(RW):
            xx = x * (wmaps[0].shape[1] - 1) / (RW - 1)
            yy = y * (wmaps[0].shape[0] - 1) / (RH - 1)
            color = np.zeros(2)
            asum = 0.0
            for k in range(2):
                if not index & (1 << k):
                    continue
                alpha = bilinear(walpha[k].astype(np.float64), xx, yy)
                if not alpha > 0:
                    continue
                mx, my = bilinear(wmaps[k].astype(np.float64), xx, yy)
                if fmt == 1:
                    img = lens16[k].astype(np.float64)
                    v = bilinear(img, mx * img.shape[1], my * img.shape[0])
                    color[0] += min(max(v, 0), 65535) * alpha
                else:
                    img = lens8[k].astype(np.float64) / 255
                    s = bilinear(img, mx * img.shape[1], my * img.shape[0]) * 255
                    color += np.clip(np.floor(s), 0, 255) * alpha
                asum += alpha
            if asum <= 0:
                asum = 1.0
            if fmt == 1:
                res[y, x, 0] = color[0] / asum
            else:
                res[y, x] = np.minimum(color / asum + 0.5, MAX_VAL)
    return res


save("render_expect8.bin", np.stack([render(i, 0) for i in range(4)]))
save("render_expect16.bin", render(3, 1))
