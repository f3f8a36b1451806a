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


def answer(r):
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
