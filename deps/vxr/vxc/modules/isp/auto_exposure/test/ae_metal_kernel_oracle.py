"""The exposure kernels' own arithmetic, as numpy writes it, shared by the
oracles of the curve passes and of the face pass."""
import numpy as np


def h7(curve, v):
    """A 256-entry curve at 16-bit inputs: index v / 256, weight v mod 256,
    rounded, in unsigned 32-bit arithmetic narrowed to 16 bits."""
    v = np.asarray(v, np.uint32)
    i0 = v >> 8
    i1 = np.minimum(i0 + 1, 255)
    w = v & 255
    a = curve[i0].astype(np.uint32)
    b = curve[i1].astype(np.uint32)
    return ((a + ((b - a) * w + 128) // 256) & 0xFFFF).astype(np.uint32)


def select(gains, y, ratio):
    """Upper curve of the eight exposure-gain curves `gains` and the weights
    of it and the one below, for a 16-bit luma y and a ratio, in single
    precision."""
    i = min(int(np.float32(y) / np.float32(256)), 255)
    t = np.float32(y) * np.float32(ratio)
    c = gains[:, i].astype(np.float32)
    if t <= c[0]:
        return 1, np.float32(0), np.float32(1)
    if t > c[7]:
        return 7, np.float32(1), np.float32(0)
    k = next((j for j in range(1, 7) if c[j - 1] < t <= c[j]), 7)
    high = np.float32((t - c[k - 1]) / (c[k] - c[k - 1]))
    return k, high, np.float32(1) - high


def final_pass(img, inv_gamma, ae, tone, gamma):
    """The final curve pass of an 8-bit image (blue, green, red in the last
    axis) over four 256-entry 16-bit curves, in double precision: each
    channel widened to 16 bits (truncated) and linearised, the gray (BT.601
    weights) taken through the exposure and the tone curve, every channel
    scaled by the gray's gain (1 at a gray of 0), clipped, put through the
    gamma curve and rounded half away from zero to 8 bits. Curves are read
    at a 16-bit input with the proportional index v * 255 / 65535."""
    idx = np.arange(256, dtype=np.float64)

    def prop(curve, v):
        return np.interp(np.asarray(v, np.float64) * 255.0 / 65535.0, idx, np.asarray(curve, np.float64))

    d = prop(inv_gamma, np.floor(np.asarray(img, np.float64) * 65535.0 / 255.0))
    y = 0.114 * d[..., 0] + 0.587 * d[..., 1] + 0.299 * d[..., 2]
    e = prop(tone, prop(ae, y))
    gain = np.where(y > 0, e / np.where(y > 0, y, 1), 1.0)
    m = np.clip(d * gain[..., None], 0, 65535)
    g = prop(gamma, m) * 255 / 65535
    return (np.sign(g) * np.floor(np.abs(g) + 0.5)).astype(np.uint16)
