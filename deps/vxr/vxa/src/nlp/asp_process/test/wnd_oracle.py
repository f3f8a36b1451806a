#!/usr/bin/env python3
"""numpy model of the wind-noise detector, block by block.

Usage: wnd_oracle.py SPECTRA OUT N RATE K PROFILE LOG MODE F_LOW F_HIGH T1 T2 TS H DEFAULT RESET_AT

SPECTRA holds float32 blocks, each K microphones x (re[N+1], im[N+1]), as the
detector sees them after the transform. H = 0 runs the plain detector, H >= 1
the buffered one with that history; the detector is reset again before
block RESET_AT (none when negative). OUT receives float64 rows, one per
block: coherence feature, wind probability, second wind probability, wind
flag, wind counter, selection, block counter, wind-recent flag, level
measure, any-fault flag, fault threshold, previous selection, then K values each of band power,
A-weighted power, log-sum, relative change, vote share, coherence, fault flag
and the power of the spectrum handed back.

A power of zero counts as 0 dB before a logarithm of a power (the level of
digital silence), so silence leaves no NaN or infinity behind.
"""
import sys

import numpy as np

PI = 3.1415926
SCALE = 2147500000.0

# IEC 61672-1 A-weighting at the exact base-ten frequencies of the nominal
# octave bands, in dB (the standard's table).
IEC_TABLE = [(1.5, -39.4), (1.8, -26.2), (2.1, -16.1), (2.4, -8.6), (2.7, -3.2), (3.0, 0.0),
             (3.3, 1.2), (3.6, 1.0), (3.9, -1.1), (4.2, -6.6)]


def a_gain(f):
    f = np.asarray(f, dtype=np.float64)
    f2 = f * f
    r = (12194.0 ** 2 * f2 * f2) / ((f2 + 20.6 ** 2) * np.sqrt((f2 + 107.7 ** 2) * (f2 + 737.9 ** 2)) *
                                   (f2 + 12194.0 ** 2))
    return np.where(f > 0, r * 10 ** (2 / 20), 0.0)


for lg, db in IEC_TABLE:
    got = 20 * np.log10(a_gain(10 ** lg))
    assert abs(got - db) <= 0.051, (10 ** lg, got, db)
assert abs(float(a_gain(1000.0)) - 1.0) < 2e-3


def log10_power(p):
    p = np.asarray(p, dtype=np.float64)
    return np.log10(np.where(p > 0, p, 1.0))


def clamp01(v):
    return min(max(v, 0.0), 1.0)


class Wnd:
    def __init__(self, n, rate, k, profile, log_enable, mode, f_low, f_high, t1, t2, ts, h):
        self.n, self.rate, self.k, self.profile, self.log_enable, self.mode = n, rate, k, profile, log_enable, mode
        f32 = np.float32
        self.level_lo = int(f32(2 * n) * f32(f_low) / f32(rate))
        self.level_hi = int(f32(2 * n) * f32(f_high) / f32(rate))
        self.coh_lo = int(2 * n * 100 / rate)
        self.coh_hi = int(2 * n * 1500 / rate)
        tt = (ts / 1000.0) * rate / n
        self.s = 0.1 ** (1.0 / (tt + 1.0))
        self.w = a_gain(np.arange(n + 1) * 48000.0 / 1024.0)
        self.h = h
        self.selected = 1 if mode in (2, 3, 7, 10) else 2 if mode in (4, 5, 8) else 0
        if self.selected >= k:
            self.selected = 0
        self.prev = self.selected
        self.wind_flag = 0
        self.wind_recent = 0
        self.ring = 0
        if h:
            self.hist_re = np.zeros((h, k, n + 1))
            self.hist_im = np.zeros((h, k, n + 1))
            self.hist_aw = np.zeros((h, k))
            self.hist_band = np.zeros((h, k))
            self.hist_coh = np.zeros(h)
        self.reset()

    def reset(self):
        k, n = self.k, self.n
        self.band = np.zeros(k)
        self.aw = np.zeros(k)
        self.logsum = np.zeros(k)
        self.change = np.zeros(k)
        self.coh = np.zeros(k)
        self.share = np.zeros(k)
        self.auto = np.zeros((k, n + 1))
        self.cross_re = np.zeros((k, k, n + 1))
        self.cross_im = np.zeros((k, k, n + 1))
        self.feature = 0.0
        self.p = 0.0
        self.p2 = 0.0
        self.count = 0
        self.quiet = 0
        self.blocks = 0
        self.switch = 0
        self.ls = 0.0
        self.level = 0.0
        self.gamma = 0.75
        self.first = 1
        self.last_cand = self.selected
        self.vf = {1: [0.95, 0.7, 0.5, 0.5], 2: [0.98, 0.96, 0.95, 0.95],
                   3: [0.96, 0.94, 0.92, 0.9]}.get(self.profile, [0.97, 0.95, 0.93, 0.92])
        self.any_fault = 0
        self.faults = np.zeros(k)
        self.thr = 0.0

    def features(self, re, im, smooth):
        n, k = self.n, self.k
        a, b, h = max(1, self.level_lo), min(n, self.level_hi), self.level_hi // 2
        c, e = max(1, self.coh_lo), min(n, self.coh_hi)
        b500 = int(500 / self.rate * 2 * n)
        al, be = 0.9, 0.75
        for i in range(k):
            p = re[i] ** 2 + im[i] ** 2
            o = p[a:b].sum()
            t = (self.w[a:b] * p[a:b]).sum()
            u = 0.0
            if self.log_enable == 1 and self.wind_flag == 1:
                u = (10 * log10_power(p[a:h] * self.w[a:h])).sum()
            q = self.aw[i]
            r = abs(t - q) / (q + 1)
            self.change[i] = 0.99 * self.change[i] + 0.01 * min(r, 20) if smooth else min(r, 20)
            if self.mode in (4, 5, 8) and self.wind_flag == 1:
                t -= (self.w[a:b500] * p[a:b500]).sum()
            if smooth:
                self.band[i] = al * self.band[i] + (1 - al) * o
                self.aw[i] = al * self.aw[i] + (1 - al) * t
                self.logsum[i] = al * self.logsum[i] + (1 - al) * u
            else:
                self.band[i], self.aw[i], self.logsum[i] = o, t, u
            self.auto[i, c:e] = be * self.auto[i, c:e] + (1 - be) * p[c:e] / SCALE
            for kk in range(k - 1):
                m = (i + kk + 1) % k
                xr = re[i, c:e] * re[m, c:e] + im[i, c:e] * im[m, c:e]
                xi = im[i, c:e] * re[m, c:e] - re[i, c:e] * im[m, c:e]
                self.cross_re[i, m, c:e] = be * self.cross_re[i, m, c:e] + (1 - be) * xr / SCALE
                self.cross_im[i, m, c:e] = be * self.cross_im[i, m, c:e] + (1 - be) * xi / SCALE
        for i in range(k):
            total = 0.0
            for kk in range(k - 1):
                m = (i + kk + 1) % k
                den = self.auto[m, c:e] * self.auto[i, c:e]
                num = self.cross_re[i, m, c:e] ** 2 + self.cross_im[i, m, c:e] ** 2
                ok = den > 0  # bins silent since reset are left out
                total += (num[ok] / den[ok]).sum()
            self.coh[i] = total / (self.coh_hi - self.coh_lo + 1) / (k - 1) if e > c else 0.0
        return self.coh.mean()

    def probability(self, a, level, sine):
        f1 = clamp01(np.cos((a - 0.1) / 0.65 * PI / 2))
        arg = (float(log10_power(level)) - 17) / 1.7781506
        if sine:
            f2 = 1.0 if arg >= 1 else clamp01(np.sin(arg * PI / 2))
        else:
            f2 = clamp01(np.cos(arg * PI / 2))
        return f1 * f2

    def state(self):
        a, level = self.feature, self.band[self.selected]
        if a < 0.1 or level > 6e18:
            b = 1.0
        elif a > 0.75 and level < 1e17:
            b = 0.0
        else:
            b = self.probability(a, level, False)
        self.p = self.s * self.p + (1 - self.s) * clamp01(b)
        if self.mode in (4, 5, 8):
            self.count = min(self.count + 1, 200) if level > 8e18 else max(self.count - 1, 0)
            self.wind_flag = 1 if self.count == 200 else 0
        else:
            self.count = min(self.count + 1, 400) if level > 5e19 else max(self.count - 1, 0)
            if self.count > 300:
                self.wind_flag = 1
            elif self.count < 200:
                self.wind_flag = 0

    def recent(self, threshold):
        if self.p > threshold:
            self.wind_recent, self.quiet = 1, 0
        else:
            self.quiet += 1
            if self.quiet > 200:
                self.wind_recent = 0

    def select(self, default):
        k, mode = self.k, self.mode
        self.prev = self.selected
        if self.blocks < 1000:
            self.blocks += 1
        if self.blocks <= 100:
            self.gamma = 0.5
        elif self.blocks <= 200:
            self.gamma = 0.9
        else:
            p = self.p
            self.gamma = self.vf[0] if p < 0.25 else self.vf[1] if p < 0.4 else self.vf[2] if p < 0.6 else self.vf[3]
        d = 1.0
        if self.wind_flag == 1:
            self.gamma, d = 0.98, 0.8
        cand = 0
        if mode in (4, 5, 8) and self.wind_flag == 1:
            for i in range(1, k):
                if self.aw[i] < self.aw[cand]:
                    cand = i
            if self.aw[cand] > 0.8 * self.aw[2]:
                cand = 2
        elif mode in (3, 10):
            cand = 0 if 0.9 * self.aw[1] > self.aw[0] else 1
        elif self.wind_flag == 1 and self.log_enable == 1:
            for i in range(1, k):
                if self.logsum[i] < self.logsum[cand]:
                    cand = i
        else:
            for i in range(1, k):
                if d * self.aw[cand] > self.aw[i]:
                    cand = i
        votes = np.zeros(k)
        votes[cand] = 1
        self.share = self.share * self.gamma + votes * (1 - self.gamma)
        if mode in (4, 5, 8):
            if self.share[2] > 0.75:
                self.selected = 2
            else:
                if self.share[0] > 0.9:
                    self.selected = 0
                if self.share[1] > 0.9:
                    self.selected = 1
        elif mode in (3, 10):
            if self.share[1] > 0.5:
                self.selected = 1
            elif self.share[0] > 0.96 and (not self.p > 0.95 or 1.2 * self.change[1] > self.change[0]):
                self.selected = 0
        else:
            for i in range(k):
                if self.share[i] > 0.9:
                    self.selected = i
        self.recent(0.25)
        if mode in (2, 7, 4, 5, 8) and self.p <= 0.25 and not self.wind_recent:
            self.selected = default
        elif mode in (3, 10) and self.p <= 0.2:
            self.selected = 1

    def buf_block(self, re, im, default):
        h, k = self.h, self.k
        self.feature = self.features(re, im, False)
        r = self.ring
        self.hist_re[r], self.hist_im[r] = re, im
        self.hist_aw[r], self.hist_band[r], self.hist_coh[r] = self.aw, self.band, self.feature
        self.ring = (r + 1) % h
        out_re, out_im = self.hist_re[self.ring].copy(), self.hist_im[self.ring].copy()
        if self.ring == 0:
            a, s = self.hist_coh.mean(), self.hist_band.mean()
            if a < 0.1 and s > 6e18:
                b = 1.0
            elif a > 0.75 and s < 1e17:
                b = 0.0
            else:
                b = self.probability(a, s, True)
            self.p = clamp01(b)
            level = self.band[self.selected]
            b2 = 1.0 if level > 6e18 else 0.0 if level < 1e17 else self.probability(a, level, True)
            self.p2 = self.s * self.p2 + (1 - self.s) * b2
            thr = 8e18 if self.mode in (4, 5) else 1e20 if self.mode in (7, 8) else 5e19
            self.count = min(self.count + 1, 8) if s > thr else max(self.count - 1, 0)
            if self.count >= 7:
                self.wind_flag = 1
            elif self.count <= 3:
                self.wind_flag = 0
            with np.errstate(divide='ignore'):
                lv = 10 * np.log10(self.hist_re[:, :, 128:171] ** 2 + self.hist_im[:, :, 128:171] ** 2).mean(axis=(0, 2))
            top = max(lv.max(), -100.0)
            bad = (lv < 0) | ((lv < 110) & (lv < top - 7)) | ((lv < 115) & (lv < top - 10)) | ((lv < 120) & (lv < top - 25))
            self.faults = bad.astype(float)
            self.any_fault = int(bad.any())
            self.thr = top - 7
        # selection
        mode = self.mode
        self.prev = self.selected
        if self.blocks < 1000:
            self.blocks += 1
        self.recent(0.4 if mode == 8 else 0.25)
        if self.ring == 0:
            sums = self.hist_aw.sum(axis=0)
            self.sums = sums
            cand = 0
            if mode == 8:
                for i in range(1, k):
                    if sums[i] < sums[cand]:
                        cand = i
                f = 0.0625 if self.wind_flag == 1 else 0.25
                if sums[cand] > f * sums[2]:
                    cand = 2
            else:
                f = 0.8 if self.wind_flag == 1 else 1.0
                for i in range(1, k):
                    if sums[i] < f * sums[cand]:
                        cand = i
            if self.wind_flag == 1:
                if cand == self.last_cand:
                    self.switch += 1
                else:
                    self.last_cand, self.switch = cand, 1
                if self.switch > 10:
                    self.selected = cand
            else:
                self.last_cand = cand
                self.selected = cand
            if mode in (2, 4, 5, 7) and self.p <= 0.25 and not self.wind_recent:
                self.selected = default
            elif mode == 3 and self.p <= 0.2:
                self.selected = 1
            elif mode == 8 and ((self.p <= 0.4 and not self.wind_recent) or (self.wind_flag == 1 and self.p > 0.95)):
                self.selected = default
            level = 10 * float(log10_power(sums[self.selected]))
            if self.first:
                self.ls, self.first = level, 0
            else:
                self.ls = 0.8 * self.ls + 0.2 * level
            self.level = np.sqrt(clamp01((self.ls - 195) / 15))
        return out_re, out_im

    def row(self, out_re, out_im):
        head = [self.feature, self.p, self.p2, self.wind_flag, self.count, self.selected, self.blocks,
                self.wind_recent, self.level, self.any_fault, self.thr, self.prev]
        back = (out_re ** 2 + out_im ** 2).sum(axis=1)
        return np.concatenate([head, self.band, self.aw, self.logsum, self.change, self.share, self.coh,
                               self.faults, back])


def main():
    spectra, out = sys.argv[1], sys.argv[2]
    n, rate, k, profile, log_enable, mode = (int(v) for v in sys.argv[3:9])
    f_low, f_high, t1, t2, ts = (float(v) for v in sys.argv[9:14])
    h, default, reset_at = int(sys.argv[14]), int(sys.argv[15]), int(sys.argv[16])
    data = np.fromfile(spectra, np.float32).astype(np.float64).reshape(-1, k, 2, n + 1)
    wnd = Wnd(n, rate, k, profile, log_enable, mode, f_low, f_high, t1, t2, ts, h)
    rows = []
    for index, blk in enumerate(data):
        if index == reset_at:
            wnd.reset()
        re, im = blk[:, 0, :], blk[:, 1, :]
        if h == 0:
            wnd.feature = 0.75 * wnd.feature + 0.25 * wnd.features(re, im, True)
            wnd.state()
            wnd.select(default)
            rows.append(wnd.row(re, im))
        else:
            out_re, out_im = wnd.buf_block(re, im, default)
            rows.append(wnd.row(out_re, out_im))
    np.asarray(rows, dtype=np.float64).tofile(out)


if __name__ == '__main__':
    main()
