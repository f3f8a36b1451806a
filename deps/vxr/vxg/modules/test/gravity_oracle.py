# Camera motion for gyro_batch_test from scipy: the samples of
# imu_oracle.py with the noise-free gravity each sample's sensor sees, and
# the gravity of the first released sample's frame.
import json
import os
import sys

import numpy as np
from scipy import signal
from scipy.spatial.transform import Rotation

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from imu_oracle import imu  # noqa: E402


def windowed_gravity(r):
    # The batch gravity of a camera that does not turn, from the
    # description: running sums of the accelerometer vectors of the samples
    # that leave the jitter filter (the first and last stay in it), their
    # differences over 2h + 1 samples normalised, the ends copied, then a
    # zero-phase second-order Butterworth low-pass at 0.02 Hz.
    t = np.array(r["t"])
    acc = np.array(r["acc"])[1:-1]
    dt = (t[-1] - t[0]) / (len(t) - 1)
    L = len(acc)
    h = int(np.floor(10.0 * 0.5 / dt))
    C = np.cumsum(acc, axis=0)

    def unit(v):
        n = np.linalg.norm(v)
        return v / n if n > 0 else v

    G = np.zeros((L, 3))
    for k in range(h, L - h):
        G[k] = unit((C[k + h] - C[k - h]) / (2.0 * h + 1.0))
    if h > 0:
        G[:h] = unit(G[h])
        G[L - h:] = unit(G[L - h - 1])
    b, a = signal.butter(2, 0.02 / (0.5 / dt))
    y = signal.filtfilt(b, a, G, axis=0, padtype="odd", padlen=3 * (max(len(a), len(b)) - 1))
    return {"interval": dt, "h": h, "gravity": y.tolist()}


def refine_gravity(v, n):
    # The robust gravity fit from its description: local means over 2n
    # samples divided by 2n + 1, block directions of up to 5000 entries (a
    # tail of less than 0.35 of a block takes the last direction), weights
    # for magnitude and direction, weighted means over 2n samples held where
    # too little weight is left, then a zero-phase third-order Butterworth
    # low-pass at 0.05 of a 33 Hz rate.
    v = np.array(v, dtype=float)
    L = len(v)
    A = np.cumsum(v, axis=0)
    B = np.zeros((L, 3))
    for k in range(n, L - n):
        B[k] = (A[k + n] - A[k - n]) / (2.0 * n + 1.0)
    B[:n] = B[n]
    B[L - n:] = B[L - n - 1]
    W = min(L, 5000)
    C = np.zeros((L, 3))
    start = 0
    while start <= L - W:
        m = B[start:start + W].mean(axis=0)
        C[start:start + W] = m / np.linalg.norm(m)
        start += W
    r = L - start
    if r > 0:
        if r < 0.35 * W:
            C[start:] = C[start - 1]
        else:
            m = B[start:].mean(axis=0)
            C[start:] = m / np.linalg.norm(m)
    w = np.zeros(L)
    for k in range(L):
        P, D = B[k], C[k]
        S = np.linalg.norm(P)
        den = P.dot(D) + S * np.linalg.norm(D)
        if S > 0.001 and np.linalg.norm(D) > 0.001 and den > 0:
            w[k] = np.exp(10.0 * (2.0 - S - 1.0 / S)) * np.exp(-5.0 * np.linalg.norm(np.cross(P, D)) / den)
    wbar = w.mean()
    Bw = w[:, None] * v
    for i in range(n, L - n):
        sw = w[i - n:i + n].sum()
        if sw > 2 * n * 0.3 * wbar:
            C[i] = Bw[i - n:i + n].sum(axis=0) / sw
        elif i > n:
            C[i] = C[i - 1]
    C[:n] = C[n]
    C[L - n:] = C[L - n - 1]
    b, a = signal.butter(3, 0.05, fs=33.0)
    y = signal.filtfilt(b, a, C, axis=0, padtype="odd", padlen=3 * (max(len(a), len(b)) - 1))
    return y, w


def fitted_down(r):
    # The down direction of every history entry of the gravity-fitted batch
    # path for a camera that does not turn: the accelerometer vectors of
    # the samples that leave the jitter filter, thinned to blocks of
    # ceil(0.0667 / dt) samples, fitted, and read at each entry's place
    # between the two blocks around it.
    # A batch too short for two blocks is not thinned and is read entry by
    # entry; a half window of less than one sample, or one that does not
    # fit the entries twice, leaves the entries unfitted.
    t = np.array(r["t"])
    acc = np.array(r["acc"])[1:-1]
    window = r.get("window", 10.0)
    dt = (t[-1] - t[0]) / (len(t) - 1)
    u = int(np.ceil(0.0667 / dt))
    factor = u if u >= 2 and len(acc) >= 2 * u else 1
    W = acc
    if factor > 1:
        e = (len(W) - 1) // factor
        W = np.array([W[i * factor:(i + 1) * factor].sum(axis=0) * (1.0 / factor) for i in range(e)])
    half = int(np.floor(window * 0.5 / dt) * (1.0 / factor))
    if half >= 1 and len(W) > 2 * half:
        W, _ = refine_gravity(W, half)
    # The heading: the x axis turned by the shortest rotation from straight
    # down onto the first fitted direction.
    down = np.array([0.0, 0.0, -1.0])
    g0 = W[0] / np.linalg.norm(W[0])
    axis = np.cross(down, g0)
    turn = Rotation.from_rotvec(axis / np.linalg.norm(axis) * np.arccos(np.clip(down.dot(g0), -1, 1)))
    heading = turn.apply([1.0, 0.0, 0.0])
    out, xs = [], []
    for j in range(len(acc)):
        if factor == 1:
            g = W[j]
        else:
            c = j * (1.0 / factor)
            e = int(np.floor(c))
            g = (1 - (c - e)) * W[e] + (c - e) * W[e + 1] if e < len(W) - 1 else W[-1]
        g = g / np.linalg.norm(g)
        z = -g
        y = np.cross(z, heading)
        y /= np.linalg.norm(y)
        out.append(g.tolist())
        xs.append(np.cross(y, z).tolist())
    return {"factor": factor, "half": half, "blocks": len(W), "down": out, "x": xs}


def answer(r):
    if "refine" in r:
        y, w = refine_gravity(r["refine"]["v"], r["refine"]["n"])
        return {"v": y.tolist(), "w": w.tolist()}
    if "fitted" in r:
        return fitted_down(r["fitted"])
    if "windowed" in r:
        return windowed_gravity(r["windowed"])
    out = imu(r)
    truth = Rotation.from_quat(out["truth"])  # world to sensor
    out["gravity"] = truth.apply([0.0, 0.0, -1.0]).tolist()
    return out


def main():
    with open(sys.argv[1]) as f:
        requests = json.load(f)
    with open(sys.argv[2], "w") as f:
        json.dump([answer(r) for r in requests], f)


if __name__ == "__main__":
    main()
