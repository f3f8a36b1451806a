"""Expected output of the wide deflicker modes (half window N of 2 or 4) for
a stream of random 4:2:0 frames whose flow is zero everywhere.

With a zero flow every neighbour is aligned onto the frame unchanged and
takes part with weight 1, so a merge of a frame with its neighbours is
their per-byte mean, rounded half to even, on every plane alike. The
stream follows the windows of the wide modes: the first N calls answer
-20; up to a window of 2N+1 frames, frame k is merged with frame k+1;
with a full window, frame k is merged with frames k-N and k+N and the
result once more with the previous result; the drain calls merge each
owed frame with the frame before it, then -21 ends the stream.

usage: deflicker_wide_oracle.py OUT.json N FRAMES WIDTH HEIGHT SEED
"""
import json
import sys

import numpy as np


def mean2(cur, ref):
    s = ref.astype(np.float32) + cur.astype(np.float32)
    return np.clip(np.rint(s / np.float32(2)), 0, 255).astype(np.uint8)


def mean3(cur, prev, nxt):
    s = (prev.astype(np.float32) + cur.astype(np.float32)) + nxt.astype(np.float32)
    return np.clip(np.rint(s / np.float32(3)), 0, 255).astype(np.uint8)


def main():
    out_path, n_half, count, width, height, seed = sys.argv[1:7]
    n_half, count, width, height = int(n_half), int(count), int(width), int(height)
    rng = np.random.default_rng(int(seed))
    size = width * height * 3 // 2
    frames = [rng.integers(0, 256, size, dtype=np.uint8) for _ in range(count)]

    history, previous = [], None
    received = delivered = 0
    codes, outputs = [], []
    for frame in frames:
        history.append(frame)
        received += 1
        s = len(history)
        if s > 2 * n_half:
            y = mean3(history[n_half], history[0], history[2 * n_half])
            if previous is not None:
                y = mean2(y, previous)
            previous = y
            history.pop(0)
            delivered += 1
            codes.append(0)
            outputs.append(y)
        elif s <= n_half:
            codes.append(-20)
        else:
            k = delivered
            outputs.append(mean2(history[k], history[k + 1]))
            delivered += 1
            codes.append(0)
    while True:
        owed = received - delivered
        s = len(history)
        if owed == 0:
            codes.append(-21)
            break
        if owed >= s:
            codes.append(-4)
            break
        outputs.append(mean2(history[s - owed], history[s - owed - 1]))
        history.pop(0)
        delivered += 1
        codes.append(0)

    with open(out_path, "w") as f:
        json.dump({"frames": [x.tolist() for x in frames], "codes": codes,
                   "outputs": [x.tolist() for x in outputs]}, f)


if __name__ == "__main__":
    main()
