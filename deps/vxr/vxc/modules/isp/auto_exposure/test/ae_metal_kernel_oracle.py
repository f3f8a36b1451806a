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
