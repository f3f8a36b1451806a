# Reference model of the binary-spectrum delay estimator for
# asp_align_test, written from the estimator's description: numpy's FFT for
# the spectra, single-precision floats for the band means and the
# validation histogram, exact integers for the Q9 costs.
#
# Reads a JSON list of requests; each holds the history length, the vote
# length, and per block the far and near 64-sample inputs plus the 65 far
# and near magnitudes the estimator under test computed. The magnitudes are
# checked against numpy's (mag_err: the largest difference relative to the
# block's largest magnitude); the rest of the model runs on the tested
# magnitudes so that the integer and bit decisions can be compared exactly.
import json
import sys

import numpy as np

f32 = np.float32
BAND_FIRST, BAND_LAST = 3, 34


def window():
    w = np.zeros(128, np.float32)
    two_pi = f32(2.0 * np.pi)
    for i in range(128):
        c = f32(np.cos(np.float64(f32(i) * two_pi / f32(128))))
        w[i] = f32(np.sqrt(np.float64(f32(0.5) * (f32(1) - c))))
    return w


def magnitudes(buf, w):
    bins = np.fft.rfft((buf * w).astype(np.float64))
    return np.abs(bins)


class SpectrumState:
    def __init__(self):
        self.mean = np.zeros(65, np.float32)
        self.initialised = False

    def binary(self, x):
        if not self.initialised:
            for k in range(BAND_FIRST, BAND_LAST + 1):
                if x[k] > 0:
                    self.mean[k] = x[k] / f32(2)
                    self.initialised = True
        out = 0
        for k in range(BAND_FIRST, BAND_LAST + 1):
            m = self.mean[k]
            m = f32(m + f32(f32(x[k] - m) / f32(64)))
            self.mean[k] = m
            if x[k] > m:
                out |= 1 << (k - BAND_FIRST)
        return out


class Estimator:
    def __init__(self, h):
        self.h = h
        self.far_bits = [0] * h
        self.far_counts = [0] * h
        self.mean = [20 * 512] * (h + 1)
        self.min_prob = 16384
        self.last_prob = 16384
        self.last_delay = -2
        self.last_candidate = -2
        self.compare = h
        self.hits = 0
        self.hist = np.zeros(h + 1, np.float32)
        self.last_delay_hist = 0.0
        self.held = 0  # robust moves of one or two lags that the hysteresis ignored

    def add_far(self, s):
        self.far_bits = [s] + self.far_bits[:-1]
        self.far_counts = [bin(s).count("1")] + self.far_counts[:-1]

    def process(self, near):
        h = self.h
        for i in range(h):
            cost = bin(near ^ self.far_bits[i]).count("1")
            if self.far_counts[i] > 0:
                s = 13 - (3 * self.far_counts[i]) // 16
                d = cost * 512 - self.mean[i]
                if d >= 0:
                    self.mean[i] += d >> s
                else:
                    self.mean[i] -= (-d) >> s
        candidate, best, worst = 0, 16384, 0
        for i in range(h):
            if self.mean[i] < best:
                best, candidate = self.mean[i], i
            if self.mean[i] > worst:
                worst = self.mean[i]
        valley = worst - best
        if self.min_prob > 8704 and valley > 2816:
            self.min_prob = min(self.min_prob, max(best + 1024, 8704))
        old_prob = self.last_prob
        self.last_prob += 1
        valid = valley > 1024 and (best < self.min_prob or best <= old_prob)

        if candidate == self.last_candidate:
            self.hits += 1
        else:
            self.last_candidate, self.hits = candidate, 1
        depth = f32(valley) / f32(16384)
        self.hist[candidate] = min(f32(self.hist[candidate] + depth), f32(3000))
        decrease = depth
        needed = 10 if candidate < self.last_delay else 1000
        if self.hits < needed:
            decrease = f32(self.mean[self.compare] - best) / f32(16384)
        for i in range(h):
            in_last = self.last_delay - 2 <= i <= self.last_delay + 1 and i != candidate
            in_cand = candidate - 2 <= i <= candidate + 1
            if in_last:
                self.hist[i] = f32(self.hist[i] - decrease)
            elif not in_cand:
                self.hist[i] = f32(self.hist[i] - depth)
            if self.hist[i] < 0:
                self.hist[i] = f32(0)
        reference = self.hist[self.compare]
        diff = candidate - self.last_delay
        if diff > 0:
            fraction = max(f32(f32(1) - f32(0.05) * f32(diff)), f32(0.5))
        elif diff < 0:
            fraction = min(f32(f32(0.25) - f32(0.05) * f32(diff)), f32(1))
        else:
            fraction = f32(1)
        threshold = max(f32(reference * fraction), f32(1.5))
        hist_valid = self.hist[candidate] >= threshold and self.hits > 10
        if self.last_delay < 0:
            robust = valid or hist_valid
        else:
            robust = valid and hist_valid
        robust = robust or (hist_valid and float(self.hist[candidate]) > self.last_delay_hist)

        if robust:
            if candidate != self.last_delay:
                self.last_delay_hist = min(float(self.hist[candidate]), 250.0)
                self.hist[self.compare] = min(self.hist[self.compare], self.hist[candidate])
            if candidate > self.last_delay + 2 or self.last_delay > candidate + 2:
                self.last_delay = candidate
            elif self.last_delay >= 0 and candidate != self.last_delay:
                self.held += 1
            self.last_prob = min(best, self.last_prob)
            if self.last_delay >= 0:
                self.compare = self.last_delay
        return self.last_delay


def run(r):
    h, votes = r["history"], r["votes"]
    w = window()
    far_buf = np.zeros(128, np.float32)
    near_buf = np.zeros(128, np.float32)
    far_state, near_state = SpectrumState(), SpectrumState()
    est = Estimator(h)
    delay_history = [0] * votes
    committed, final = 0, 0
    out = {k: [] for k in ("mag_err", "far_bits", "near_bits", "ret", "last_delay", "final", "min_prob",
                           "last_prob", "hits", "mean", "hist")}
    for blk in r["blocks"]:
        far_buf = np.concatenate([far_buf[64:], np.array(blk["far"], np.float32)])
        near_buf = np.concatenate([near_buf[64:], np.array(blk["near"], np.float32)])
        err = 0.0
        for buf, tested in ((far_buf, blk["far_mag"]), (near_buf, blk["near_mag"])):
            want = magnitudes(buf, w)
            err = max(err, float(np.max(np.abs(want - np.array(tested))) / (np.max(want) + 1e-3)))
        out["mag_err"].append(err)
        far_mag = np.array(blk["far_mag"], np.float32)
        near_mag = np.array(blk["near_mag"], np.float32)
        fb = far_state.binary(far_mag)
        est.add_far(fb)
        nb = near_state.binary(near_mag)
        result = est.process(nb)
        e = 0 if result == -2 else result
        delay_history = [e] + delay_history[:-1]
        counts = [0] * h
        for v in delay_history:
            if 0 <= v < h:
                counts[v] += 1
        counts[0] = 0
        winner, count = 0, 0
        for i in range(1, h):
            if counts[i] > count:
                winner, count = i, counts[i]
        ret = 0
        if f32(count) > f32(0.8) * f32(votes) and winner != 0 and (winner > committed + 2 or winner < committed - 2):
            committed, final, ret = winner, winner * 64, 1
        out["far_bits"].append(fb)
        out["near_bits"].append(nb)
        out["ret"].append(ret)
        out["last_delay"].append(est.last_delay)
        out["final"].append(final)
        out["min_prob"].append(est.min_prob)
        out["last_prob"].append(est.last_prob)
        out["hits"].append(est.hits)
        out["mean"].append(est.mean[:h])
        out["hist"].append([float(v) for v in est.hist[:h]])
    out["held"] = est.held
    return out


requests = json.load(open(sys.argv[1]))
json.dump([run(r) for r in requests], open(sys.argv[2], "w"))
