# Inertial ground truth and reference rotations for imu_module_test from
# scipy: reads a JSON list of requests and writes the list of answers.
# Quaternions are x, y, z, w as scipy gives them.
import json
import sys

import numpy as np
from scipy import signal
from scipy.spatial.transform import Rotation, Slerp


def imu(r):
    # A smooth camera motion: Euler keyframes joined by Slerp, sampled at
    # rate hz, still for `rest` seconds first. The filter's orientation is
    # the turn from world to sensor, the inverse of the body's.
    rng = np.random.default_rng(r["seed"])
    hz, rest, moving = r["hz"], r["rest"], r["moving"]
    key_t = np.arange(0.0, rest + moving + 0.5, 0.25)
    amp = np.radians(r["amplitude_deg"])
    phase = np.clip(key_t - rest, 0.0, None)
    euler = np.stack([amp * np.sin(1.3 * phase), 0.6 * amp * np.sin(0.9 * phase + 0.3) - 0.6 * amp * np.sin(0.3),
                      0.4 * amp * np.sin(1.7 * phase)], axis=1)
    base = Rotation.from_euler("zyx", r["start_euler_deg"], degrees=True)
    keys = base * Rotation.from_euler("zyx", euler)
    t = np.arange(0.0, rest + moving, 1.0 / hz)
    body = Slerp(key_t, keys)(t)
    bias = np.array(r["bias"])
    rates = np.zeros((len(t), 3))
    rates[1:] = (body[:-1].inv() * body[1:]).as_rotvec() / np.diff(t)[:, None]
    gyro = rates + bias + rng.normal(0.0, r["gyro_noise"], rates.shape)
    acc = body.inv().apply([0.0, 0.0, -1.0]) + rng.normal(0.0, r["acc_noise"], rates.shape)
    truth = body.inv().as_quat()
    return {"t": t.tolist(), "gyro": gyro.tolist(), "acc": acc.tolist(), "truth": truth.tolist()}


def answer(r):
    kind = r["kind"]
    if kind == "imu":
        return imu(r)
    if kind == "slerp":
        rot = Rotation.from_quat(np.array(r["quats"]))
        return {"q": Slerp(np.array(r["times"]), rot)(np.array(r["query"])).as_quat().tolist()}
    if kind == "rotvec":
        return {"q": Rotation.from_rotvec(np.array(r["rotvecs"])).as_quat().tolist()}
    if kind == "lfilter":
        return {"y": signal.lfilter(r["b"], [1.0], np.array(r["x"])).tolist()}
    if kind == "centre_mean":
        # Each acceleration turned into the centre sample's frame by the
        # chained steps exp(w_j dt_j), then averaged.
        w, t, acc, c, e = np.array(r["gyro"]), np.array(r["t"]), np.array(r["acc"]), r["c"], r["e"]
        steps = Rotation.from_rotvec(w[:-1] * np.diff(t)[:, None])
        q = [Rotation.identity()]
        for s in steps:
            q.append(q[-1] * s)
        qc = q[c]
        total = np.zeros(3)
        for j in range(c - e, c + e + 1):
            total += (qc.inv() * q[j]).apply(acc[j])
        return {"mean": (total / (2 * e + 1)).tolist()}
    if kind == "still_windows":
        # Plain windows over the raw inputs: the mean of the last W inputs,
        # and the mean of the last W - 2c block-difference terms
        # ((sum of the last c inputs - sum of the c before) / (c + 1))^2.
        x = np.array(r["x"])
        c = r["c"]
        W = max(r["w"], 2 * c + 1)
        terms = []
        last_mean, last_var = np.zeros(3), np.zeros(3)
        means, vars_, cur_mean, cur_var = [], [], [], []
        for j in range(len(x)):
            if j >= 2 * c:
                d = x[j - c + 1:j + 1].sum(0) - x[j - 2 * c + 1:j - c + 1].sum(0)
                terms.append((d / (c + 1)) ** 2)
            v = np.mean(terms[-(W - 2 * c):], 0) if len(terms) >= W - 2 * c + 1 else np.full(3, np.inf)
            u = x[j - W + 1:j + 1].mean(0) if j + 1 > W else np.full(3, np.inf)
            if np.all(np.abs(u) < 0.03) and np.all(np.abs(v) < 5e-6):
                last_mean, last_var = u, v
            means.append(last_mean.tolist())
            vars_.append(last_var.tolist())
            n = min(j + 1, W)  # inputs whose sums the mean ring keeps
            cur_mean.append(x[j + 2 - n:j + 1].mean(0).tolist() if n >= 2 else [0.0, 0.0, 0.0])
            m = min(len(terms), W - 2 * c)
            cur_var.append(np.mean(terms[len(terms) - m + 1:], 0).tolist() if m >= 2 else [0.0, 0.0, 0.0])
        return {"mean": means, "var": vars_, "current_mean": cur_mean, "current_var": cur_var}
    raise ValueError(kind)


def main():
    with open(sys.argv[1]) as f:
        requests = json.load(f)
    with open(sys.argv[2], "w") as f:
        json.dump([answer(r) for r in requests], f)


if __name__ == "__main__":
    main()
