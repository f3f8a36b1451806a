# Inertial ground truth and reference rotations for imu_module_test from
# scipy: reads a JSON list of requests and writes the list of answers.
# Quaternions are x, y, z, w as scipy gives them.
import collections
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


# ---- the adaptive Kalman orientation filter, step by step ----

def _quat_two_vec(a, b):
    # Shortest-arc quaternion (w, xyz) turning the direction of a onto b.
    na, nb = np.linalg.norm(a), np.linalg.norm(b)
    a = a / na if na > 0 else a
    b = b / nb if nb > 0 else b
    c = float(b @ a)
    if c < -1 + 1e-12:
        n = np.linalg.svd(np.stack([a, b]), full_matrices=True)[2][2]
        w2 = (1 + max(c, -1.0)) / 2
        return np.sqrt(w2), n * np.sqrt(1 - w2)
    s = np.sqrt(2 * (1 + c))
    return s / 2, np.cross(a, b) / s


def _quat_matrix(w, v):
    x, y, z = v
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
                     [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
                     [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]])


def _two_vec(a, b):
    return _quat_matrix(*_quat_two_vec(a, b))


def _rotvec(a, b):
    w, v = _quat_two_vec(a, b)
    n = np.linalg.norm(v)
    angle = 2 * np.arctan2(n, abs(w))
    if not angle > 0:
        return np.zeros(3)
    return angle * (v if w >= 0 else -v) / n


def _exp(mu):
    t = np.linalg.norm(mu)
    if not t > 0:
        return np.eye(3)
    k = mu / t
    K = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    return np.cos(t) * np.eye(3) + (1 - np.cos(t)) * np.outer(k, k) + np.sin(t) * K


class Akf:
    def __init__(self):
        self.init, self.R, self.rate = False, np.eye(3), np.zeros(3)
        self.g, self.mref = np.array([0.0, 0.0, -1.0]), np.array([0.0, 1.0, 0.0])
        self.scale, self.P, self.Q = 1.0, np.eye(3), np.eye(3)
        self.accN, self.magN = 5 * np.eye(3), 5 * np.eye(3)
        self.z = np.zeros(3)
        self.gb, self.ab, self.prev = np.zeros(3), np.zeros(3), np.zeros(3)
        self.started, self.ready, self.step, self.count = False, False, 0.0, 0
        self.tacc = self.tgyro = self.tmag = 0.0
        self.norm, self.jitter, self.dev = 0.98, 0.0, 0.0
        self.fa, self.coef, self.tau = np.zeros(3), 0.98, 0.2122065907891938
        self.still, self.stillc = 0.005, 0

    def reset(self, q=None, gb=None, ab=None):
        self.init, self.R = False, np.eye(3)
        self.step = self.tacc = self.tgyro = self.tmag = 0.0
        self.started = False
        self.P, self.Q, self.accN = np.eye(3), np.eye(3), 5 * np.eye(3)
        self.fa, self.jitter, self.dev, self.z = np.zeros(3), 0.0, 0.0, np.zeros(3)
        self.gb, self.ab = np.zeros(3), np.zeros(3)
        if gb is not None:
            self.gb, self.ab = np.array(gb), np.array(ab)
            q = np.array(q, dtype=float).reshape(3, 3)
            d = np.linalg.det(q)
            if d != 0 and not np.isnan(d):
                self.Q = q

    def time_step(self, s):
        if not self.started or self.step <= 0:
            self.step, self.count, self.started = s, 1, True
        else:
            self.step = 0.95 * self.step + 0.050000000000000044 * s
            self.ready = self.count >= 10
            self.count += 1

    def gyro(self, rate, t):
        w = rate - self.gb
        if self.init:
            dt = (t - self.tgyro) * self.scale
            self.time_step(abs(dt))
            if abs(dt) < 0.5:
                D = np.eye(3)
                hold = False
                if np.any(np.abs(rate) > self.still):
                    self.stillc = 0
                else:
                    hold = self.stillc > 98
                    self.stillc += 1
                if not hold:
                    used = self.rate if dt < 0 else w
                    r = -used * dt
                    if np.isfinite(np.linalg.norm(r)):
                        D = _exp(r)
                self.R = D @ self.R
                self.fa = D @ self.fa
                self.P = D @ self.P @ D.T + self.Q * dt * dt
        self.tgyro, self.rate = t, w

    def correct(self, ref, noise):
        h = self.R @ ref
        inn = _rotvec(h, self.z)
        H = np.zeros((3, 3))
        for k in range(3):
            e = np.zeros(3)
            e[k] = 1e-7
            H[:, k] = (inn - _rotvec(_exp(e) @ self.R @ ref, self.z)) * 1e7
        S = H @ self.P @ H.T + noise
        A = S @ S.T
        U, sv, Vt = np.linalg.svd(A)
        K = self.P @ H.T @ S.T @ (Vt.T @ np.diag(1 / (sv + 2.220446049250313e-16)) @ U.T)
        self.P = (np.eye(3) - K @ H) @ self.P
        return K @ inn

    def acc(self, acc, t):
        a = acc - self.ab
        self.z = a
        if not self.init:
            if np.linalg.norm(self.fa) < 0.001:
                self.fa = a
            else:
                self.fa = self.coef * self.fa + (1 - self.coef) * a
            n = np.linalg.norm(self.fa)
            self.R = _two_vec(self.g, self.fa / n if n > 0 else self.fa)
            self.init, self.tgyro, self.tacc = True, t, t
            return
        d = abs(t - self.tacc)
        c = max(0.6, 1 - d / (self.tau + d))
        self.coef = c
        c = min(c, 1 - 1 / (self.count + 1))
        old = self.fa
        on = np.linalg.norm(old)
        if 0 < on < 0.3:
            old = old / on
        self.fa = (1 - c) * a + c * old
        wn = np.linalg.norm(self.fa)
        j = abs(wn - self.norm)
        self.norm = wn
        m = min(30.0, 60 * abs(wn + 1 / wn - 2))
        self.jitter = 0.15 * self.jitter + 0.85 * j
        self.dev = 0.5 * self.dev + 0.5 * m * m
        sigma = self.dev + min(2.5 + 6 * self.jitter / 0.2, 8.5)
        self.accN = sigma * sigma * np.eye(3)
        self.z = self.fa / wn if wn * wn > 0 else self.fa
        delta = self.correct(self.g, self.accN)
        D = np.eye(3) if self.stillc >= 2001 else _exp(delta)
        self.R = D @ self.R
        self.fa = D @ self.fa
        self.P = D @ self.P @ D.T
        self.tacc = t

    def mag(self, mag, t):
        def unit(v):
            n = np.linalg.norm(v)
            return v / n if n > 0 else v
        m = unit(mag)
        up = self.R[:, 2]
        self.z = unit(np.cross(up, unit(np.cross(m, up))))
        if self.tmag == 0:
            self.tmag = t
            return
        D = _exp(self.correct(self.mref, self.magN))
        self.R = D @ self.R
        self.P = D @ self.P @ D.T
        self.tmag = t

    def main(self, acc, gyro, t):
        if self.init:
            D = t - self.tgyro
            if abs(D) >= 0.8:
                self.tgyro = t
            else:
                if abs(D) > 0.005:
                    start = tau = self.tgyro
                    if D > 0 and t > start:
                        while True:
                            s = (tau - start) / D
                            self.gyro(s * gyro + (1 - s) * self.prev, tau)
                            tau += 0.002
                            if not tau < t:
                                break
                    elif D < 0 and t < start:
                        while True:
                            s = (tau - start) / D
                            self.gyro(s * gyro + (1 - s) * self.prev, tau)
                            tau -= 0.002
                            if not tau > t:
                                break
                self.gyro(gyro, t)
        self.acc(acc, t)
        self.prev = gyro

    def state(self):
        return {"R": self.R.flatten(order="F").tolist(), "P": self.P.flatten(order="F").tolist(),
                "accNoise": float(self.accN[0, 0]), "timeStep": self.step, "stepCount": self.count,
                "stepReady": self.ready, "stillCount": self.stillc, "gyroTime": self.tgyro, "accTime": self.tacc,
                "magTime": self.tmag, "filteredAcc": self.fa.tolist(), "coef": self.coef}


def akf(r):
    f = Akf()
    out = []
    for op in r["ops"]:
        k = op["op"]
        if k == "main":
            f.main(np.array(op["acc"]), np.array(op["gyro"]), op["t"])
        elif k == "gyro":
            f.gyro(np.array(op["gyro"]), op["t"])
        elif k == "mag":
            f.mag(np.array(op["mag"]), op["t"])
        elif k == "reset":
            f.reset(op.get("q"), op.get("gyroBias"), op.get("acceBias"))
        elif k == "scale":
            f.scale = op["scale"]
        out.append(f.state())
    return {"states": out}


# ---- the gravity-aided orientation filter ----

def _qmul(a, b):
    aw, av = a
    bw, bv = b
    return aw * bw - av @ bv, aw * bv + bw * av + np.cross(av, bv)


def _qunit(q):
    w, v = q
    n = np.sqrt(w * w + v @ v)
    return (w / n, v / n) if n != 0 else q


def _qstep(r, second_order):
    t = np.linalg.norm(r)
    if t > 1e-7:
        return np.cos(t / 2), np.sin(t / 2) * r / t
    return _qunit((1 - t * t / 8 if second_order else 1.0, r / 2))


class AkfPlus:
    b = np.array([0.0099993768241, -0.019998745753, 0.0099993768241])
    a = np.array([-1.9998749661083, 0.9998749740035])

    def __init__(self):
        self.rate, self.tg, self.mean = np.zeros(3), 0.0, np.zeros(3)
        self.reset()

    def reset(self):
        self.init, self.R = False, np.eye(3)
        one = (1.0, np.zeros(3))
        self.gq, self.aq = one, one
        self.P, self.Q, self.N = 10 * np.eye(3), np.eye(3), 20 * np.eye(3)
        self.started, self.sums = False, collections.deque()
        self.xh, self.yh = [np.zeros(3)] * 3, [np.zeros(3)] * 2

    def iir(self, x):
        self.xh = [x] + self.xh[:-1]
        y = sum(self.b[i] * self.xh[i] for i in range(3)) - sum(self.a[i] * self.yh[i] for i in range(2))
        self.yh = [y] + self.yh[:-1]
        return y

    def estimate(self, v):
        self.sums.append(v + self.sums[-1] if self.sums else v)
        n = len(self.sums)
        if n < 15000:
            m = self.sums[-1] / n
        else:
            m = (self.sums[-1] - self.sums[0]) / (n - 1)
            self.sums.popleft()
        return m / np.linalg.norm(m) if m @ m > 0 else m

    def gyro(self, rate, t):
        dt = 0.0
        if self.started:
            dt = t - self.tg
            self.gq = _qunit(_qmul(_qstep(-dt * (self.rate + rate) / 2, True), self.gq))
        self.started, self.rate, self.tg = True, rate, t
        self.R = _quat_matrix(*_qmul(self.gq, self.aq))
        self.P = self.P + self.Q * dt * dt

    def acc(self, acc):
        v = _quat_matrix(*self.gq).T @ acc
        g = self.estimate(v)
        if not self.init:
            for _ in range(1000):
                g = self.iir(g)
        g = self.iir(g)
        self.mean = g
        gref = np.array([0.0, 0.0, -1.0])
        if not self.init:
            self.aq = _quat_two_vec(gref, g)
            self.init = True
        elif np.linalg.norm(g) > 0:
            Ra = _quat_matrix(*self.aq)
            h = Ra @ gref
            C = np.array([[0, -gref[2], gref[1]], [gref[2], 0, -gref[0]], [-gref[1], gref[0], 0]])
            H = -Ra @ C
            S = H @ self.P @ H.T + self.N
            K = self.P @ H.T @ np.linalg.inv(S)
            delta = K @ (g / np.linalg.norm(g) - h)
            self.P = (np.eye(3) - K @ H) @ self.P
            self.aq = _qmul(self.aq, _qstep(delta, False))
        self.started = True


def akfplus(r):
    f = AkfPlus()
    out = []
    for i, op in enumerate(r["ops"]):
        if op["op"] == "main":
            f.gyro(np.array(op["gyro"]), op["t"])
            f.acc(np.array(op["acc"]))
        elif op["op"] == "gyro":
            f.gyro(np.array(op["gyro"]), op["t"])
        else:
            f.reset()
        if i % r["every"] == 0 or i + 1 == len(r["ops"]):
            out.append({"i": i, "R": f.R.flatten(order="F").tolist(), "P": f.P.flatten(order="F").tolist(),
                        "mean": f.mean.tolist()})
    return {"states": out}


# ---- view frames and field-of-view conversions ----

def _unit(v):
    v = np.asarray(v, dtype=float)
    n2 = v @ v
    return v / np.sqrt(n2) if n2 > 0 else v


def _look(f, up):
    d0 = _unit(-np.asarray(f, dtype=float))
    s = np.cross(up, d0)
    if np.linalg.norm(s) <= 2.220446049250313e-16:
        s = np.cross(np.asarray(up) + np.array([1e-6, 0, 0]), d0)
    c1 = _unit(s)
    return np.stack([d0, c1, _unit(np.cross(d0, c1))], axis=1)


def _look2(f, up, c, d, x):
    d0 = _unit(-np.asarray(f, dtype=float))
    if np.linalg.norm(np.cross(up, d0)) >= x:
        u = np.asarray(up, dtype=float)
    elif np.linalg.norm(np.cross(d0, d)) >= x:
        u = _unit(np.cross(d0, d))
    else:
        u = _unit(c)
    c1 = _unit(np.cross(u, d0))
    return np.stack([d0, c1, _unit(np.cross(d0, c1))], axis=1)


def _rz(a):
    return np.array([[np.cos(a), -np.sin(a), 0], [np.sin(a), np.cos(a), 0], [0, 0, 1]])


def _ry(a):
    return np.array([[np.cos(a), 0, np.sin(a)], [0, 1, 0], [-np.sin(a), 0, np.cos(a)]])


def _centre_dir(a, b, keep):
    a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
    w = a if keep else a - (a @ b) / np.linalg.norm(b) * b
    return _unit(w)


def views(r):
    out = []
    for c in r["cases"]:
        k = c["fn"]
        if k == "lookAt":
            v = _look(c["f"], c["up"])
        elif k == "calcLeft":
            v = _look(c["f"], c["up"])[:, 1]
        elif k == "calcUp":
            v = _look(c["f"], c["up"])[:, 2]
        elif k == "fixedLeft":
            d0 = _unit(-np.asarray(c["f"], dtype=float))
            c2 = _unit(np.cross(d0, c["left"]))
            v = np.stack([d0, _unit(np.cross(c2, d0)), c2], axis=1)
        elif k == "lookAt2":
            v = _look2(c["f"], c["up"], c["c"], c["d"], c["x"])
        elif k == "centre":
            u = _unit(c["v"])
            R = _rz(np.arctan2(u[1], u[0]) - np.pi)
            if c["pitch"]:
                R = R @ _ry(np.pi / 2 - np.arccos(u[2]))
            v = R
        elif k == "centreAB":
            v = _look(_centre_dir(c["a"], c["b"], c["keep"]), c["b"])
        elif k == "centre2":
            v = _look2(_centre_dir(c["a"], c["b"], c["keep"]), c["b"], c["c"], c["d"], c["x"])
        elif k == "rotYaw":
            v = np.array(c["m"], dtype=float).reshape(3, 3, order="F") @ _rz(np.fmod(c["deg"], 360) * 0.017453292519943295)
        elif k == "slerp":
            a, b, t = np.array(c["a"]), np.array(c["b"]), c["t"]
            x = a @ b
            if x > 0.9995:
                v = (1 - t) * a + t * b
            else:
                y = np.sqrt(1 - x * x)
                th = np.arctan2(y, x)
                v = (np.sin((1 - t) * th) * a + np.sin(t * th) * b) / y
        else:
            d, fov, rr = c.get("d", 0.0), c["fov"], c.get("r", 1.0)
            if k == "stereoFromSphere":
                v = 2 * np.arctan2(rr * np.sin(fov / 2), rr * np.cos(fov / 2) + d)
            elif k == "realFromStereo":
                v = 2 * (np.arcsin(np.clip(np.sin(fov / 2) * d / rr, -1, 1)) + fov / 2)
            elif k == "realFov":
                v = 2 * np.arctan(np.tan(fov / 2) * rr / (rr - d))
            elif k == "exchange":
                v = 2 * np.arctan(np.tan(fov / 2) * c["k"])
            elif k == "exchangeReal":
                a = 2 * np.arctan2(np.sin(fov / 2), np.cos(fov / 2) + d)
                h = np.arctan(np.tan(a / 2) * c["k"])
                v = 2 * (np.arcsin(np.clip(np.sin(h) * d, -1, 1)) + h)
            else:
                raise ValueError(k)
        v = np.asarray(v, dtype=float)
        out.append(v.flatten(order="F").tolist() if v.ndim else [float(v)])
    return {"values": out}


# ---- camera mount and horizon helpers, from scipy's rotations ----

def _shortest_arc(a, b):
    a, b = _unit(a), _unit(b)
    axis = np.cross(a, b)
    n = np.linalg.norm(axis)
    return Rotation.from_rotvec(axis / n * np.arctan2(n, a @ b))


def mount(r):
    out = []
    for c in r["cases"]:
        k = c["fn"]
        if k == "sensorFromBody":
            a = np.radians(c["angles"])
            rot = (Rotation.from_rotvec([0, a[1] + np.pi / 2, 0]) * Rotation.from_rotvec([0, 0, a[0]]) *
                   Rotation.from_rotvec([a[2], 0, 0]) * Rotation.from_quat(c["q"]))
            v = rot.as_quat()
        elif k == "level":
            v = _shortest_arc([0, 0, -1], c["acc"]).as_matrix()
        elif k == "horizon":
            R1 = _shortest_arc([0, 0, -1], c["acc"]).as_matrix()
            L = _look(R1 @ np.array([-1.0, 0, 0]), [0, 0, 1])
            v = (Rotation.from_matrix(R1 @ L) * Rotation.from_quat(c["q"])).as_quat()
        elif k == "focus":
            u = Rotation.from_quat(c["q"]).inv().apply(c["v"])
            v = Rotation.from_matrix(_look(u, [0, 0, 1])).as_quat()
        elif k == "accel":
            x = Rotation.from_quat(c["q"]).apply([1.0, 0, 0])
            v = np.array(c["acc"]) - (np.array(c["bias"]) + np.array([-x[1], x[0], -x[2]]))
        else:
            raise ValueError(k)
        out.append(np.asarray(v, dtype=float).flatten(order="F").tolist())
    return {"values": out}


def clip_scores(M, s=50):
    """Unevenness of each window mean: geometric over arithmetic mean of
    |M_k - 1| + 0.1 over the score window around it."""
    M = np.asarray(M, dtype=float)
    L = len(M)
    out = np.empty(L)
    for j in range(L):
        if j <= 1000:
            ks = np.arange(0, 2001, s)
        elif j >= L - 1000:
            ks = np.arange(L - 2001, L, s)
        else:
            ks = np.arange(j - 1000, j + 1001, s)
        m = np.abs(M[ks] - 1) + 0.1
        out[j] = np.exp(np.mean(np.log(m))) / np.mean(m)
    return out


def clip_runs(scores, times, thr):
    """Marked positions (score at or below the mean less the threshold),
    runs bridged over gaps shorter than 1500, kept from 2101 on; a run
    open at the end is dropped."""
    L = len(scores)
    mu = np.mean(scores)
    marked = scores + (thr - mu) <= 0
    clips, run, start = [], False, 0
    for j in range(L):
        if not run:
            if marked[j]:
                run, start = True, j
            continue
        if marked[j]:
            continue
        last = j + 1500 if L > j + 1500 else L - 1
        if marked[j:last].any():
            continue
        if j - start >= 2101:
            clips.append([times[start], times[j]])
        run = False
    return clips


def clip_commits(r):
    """The committed clips of window means and times, after each of
    `commits` commits: each appends 1000 copies of the last mean at times
    1 ms apart after the last."""
    M, T = list(r["means"]), list(r["times"])
    out = []
    for thr in r["thresholds"]:
        for _ in range(1000):
            T.append(T[-1] + 0.001)
            M.append(M[-1])
        out.append(clip_runs(clip_scores(M), T, thr))
    return {"clips": out}


def answer(r):
    kind = r["kind"]
    if kind == "imu":
        return imu(r)
    if kind == "akf":
        return akf(r)
    if kind == "akfplus":
        return akfplus(r)
    if kind == "views":
        return views(r)
    if kind == "mount":
        return mount(r)
    if kind == "clips":
        return clip_commits(r)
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
