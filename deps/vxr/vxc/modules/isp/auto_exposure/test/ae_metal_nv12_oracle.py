"""The block tone mapping of an NV12 frame, in numpy.

Usage: ae_metal_nv12_oracle.py DIR

Reads from DIR what the test wrote: y.bin (H x W luma bytes), uv.bin
(H/2 x W/2 chroma pairs), curves.bin (inverse gamma, gamma, exposure: 256
unsigned 16-bit values each), custom.bin (the 64 float parameters), gains.bin
(8 x 256 exposure-gain curves in half precision), ev.bin (one unsigned
16-bit EV-map value, the same over the whole map) and size.bin (W, H as
32-bit integers). Writes out_y.bin and out_uv.bin, the frame as the kernel
writes it.

Each 2 x 2 block: its luma less the video offset and its chroma less one
half go to RGB by the YUV-to-RGB rows; that colour, rounded to 8 bits, is
linearised by the inverse gamma curve, white balanced on blue and red, and
its gray (the RGB-to-YUV luma row) is taken through the EV-map gain (when
the gain indices are on) and the exposure curve; the channels, scaled by
the curve's gain over the gray, go through the gamma curve. The new colour
gives the block's luma (plus the offset) over its old mean luma as a factor
for its four luma samples, and its chroma directly. Where the kernel's
rule leaves a choice (a gray of 0, a block at black) the model takes the
pass's: the block keeps its colour, and takes the new luma as it is.
"""
import sys

import numpy as np

F = np.float32


def h7(curve, v):
    """A 256-entry 16-bit curve at a 16-bit input: index v / 256, weight
    v mod 256, rounded, in unsigned 32-bit arithmetic narrowed to 16 bits."""
    v = int(v)
    i0, w = v >> 8, v & 255
    i1 = min(i0 + 1, 255)
    a, b = int(curve[i0]), int(curve[i1])
    return (a + (((b - a) * w + 128) & 0xFFFFFFFF) // 256) & 0xFFFF


def h10(gains, k, g):
    f = F(g) * F(255)
    x0 = int(f)
    x1 = min(255, x0 + 1)
    t = np.float16(f - F(x0))
    return np.float16(gains[k, x0] * (np.float16(1) - t) + gains[k, x1] * t)


def unorm8(x):
    return int(np.clip(np.rint(F(x) * F(255)), 0, 255))


def main():
    d = sys.argv[1]
    w, h = np.fromfile(f"{d}/size.bin", np.int32)
    y = np.fromfile(f"{d}/y.bin", np.uint8).reshape(h, w)
    uv = np.fromfile(f"{d}/uv.bin", np.uint8).reshape(h // 2, w // 2, 2)
    c = np.fromfile(f"{d}/curves.bin", np.uint16).reshape(3, 256)
    inv, gma, ae = c[0], c[1], c[2]
    p = np.fromfile(f"{d}/custom.bin", F)
    gains = np.fromfile(f"{d}/gains.bin", np.float16).reshape(8, 256)
    ev_value = int(np.fromfile(f"{d}/ev.bin", np.uint16)[0])
    rgb2y, rgb2u, rgb2v = p[8:11], p[11:14], p[14:17]
    yoff, m, off = p[17], p[20:29], p[29]
    rg, bg = p[5], p[6]
    idx = p[32:40]
    out_y = np.zeros((h, w), np.uint8)
    out_uv = np.zeros((h // 2, w // 2, 2), np.uint8)
    for by in range(h // 2):
        for bx in range(w // 2):
            ys = [F(y[2 * by + j, 2 * bx + i]) / F(255) - off for j in (0, 1) for i in (0, 1)]
            ya = F(sum(ys, F(0)) / F(4))
            u = F(uv[by, bx, 0]) / F(255) - F(0.5)
            v = F(uv[by, bx, 1]) / F(255) - F(0.5)
            col = [int(np.rint(F(255) * np.clip(ya * m[3 * r] + u * m[3 * r + 1] + v * m[3 * r + 2], 0, 1)))
                   for r in range(3)]  # R, G, B
            dr, dg, db = (F(inv[col[0]]), F(inv[col[1]]), F(inv[col[2]]))
            db = F(np.rint(np.clip(db * bg, 0, 65535)))
            dr = F(np.rint(np.clip(dr * rg, 0, 65535)))
            a = int(dr * rgb2y[0] + dg * rgb2y[1] + db * rgb2y[2]) & 0xFFFF
            t = a
            if idx[0] > 0:
                s = F(a) / F(65535)
                ev = max(F(4096) * F(ev_value) / F(65535), F(1024))
                r = F(1024) / ev
                if r < idx[0]:
                    gv = F(h10(gains, 0, s))
                elif r >= idx[7]:
                    gv = F(h10(gains, 7, s))
                else:
                    k = next(k for k in range(1, 8) if r < idx[k])
                    gv = (F(h10(gains, k - 1, s)) * (idx[k] - r) + F(h10(gains, k, s)) * (r - idx[k - 1])) / (
                        idx[k] - idx[k - 1])
                t = int(F(gv) * F(65535)) & 0xFFFF
            # A gray of 0 keeps the block's colour.
            gain = F(h7(ae, t)) / F(a) if a else F(1)
            nd = [F(h7(gma, min(int(dc * gain), 65535))) / F(65535) for dc in (dr, dg, db)]  # R, G, B
            y_new = nd[0] * rgb2y[0] + nd[1] * rgb2y[1] + nd[2] * rgb2y[2] + yoff
            for j in (0, 1):
                for i in (0, 1):
                    # A block at black (its mean luma at or below the offset)
                    # takes the new luma as it is.
                    o = ys[2 * j + i] * F(y_new / ya) if ya > 0 else y_new
                    out_y[2 * by + j, 2 * bx + i] = unorm8(np.clip(o, 0, 1))
            out_uv[by, bx, 0] = unorm8(nd[0] * rgb2u[0] + nd[1] * rgb2u[1] + nd[2] * rgb2u[2] + F(0.5))
            out_uv[by, bx, 1] = unorm8(nd[0] * rgb2v[0] + nd[1] * rgb2v[1] + nd[2] * rgb2v[2] + F(0.5))
    out_y.tofile(f"{d}/out_y.bin")
    out_uv.tofile(f"{d}/out_uv.bin")


if __name__ == "__main__":
    main()
