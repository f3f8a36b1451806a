"""Drum loops made by sox with known beat times, and the F-measure of a
list of beats against them.

make(bpm, path) writes a mono 16-bit WAV at 44.1 kHz, 60 s long: a kick on
every beat, a snare on beats 2 and 4, a hi-hat on every eighth note, over
quiet pink noise, and returns the times at which the beats start.
"""
import math
import os
import subprocess

import numpy as np
from scipy.optimize import linear_sum_assignment

RATE = 44100
SECONDS = 60


def _sox(*args):
    # -R: the noise generators are seeded the same on every run
    subprocess.run(["sox", "-V1", "-R", *args], check=True)


def make(bpm, path):
    work = path + ".parts"
    os.makedirs(work, exist_ok=True)
    fmt = ["-r", str(RATE), "-c", "1", "-b", "16"]
    kick, snare, hat = (os.path.join(work, name + ".wav") for name in ("kick", "snare", "hat"))
    _sox("-n", *fmt, kick, "synth", "0.2", "sine", "150:45", "fade", "q", "0.002", "0.2", "0.15", "vol", "0.5")
    _sox("-n", *fmt, snare, "synth", "0.18", "noise", "synth", "0.18", "sine", "mix", "190", "lowpass", "5000",
         "fade", "q", "0.001", "0.18", "0.16", "vol", "0.3")
    _sox("-n", *fmt, hat, "synth", "0.05", "noise", "vol", "0.5", "highpass", "7000", "fade", "q", "0.001", "0.05",
         "0.045", "vol", "0.3")
    beat = 60.0 / bpm
    bar = int(round(4 * beat * RATE))
    inputs = []
    for eighth in range(8):
        at = int(round(eighth * beat / 2 * RATE))
        hits = [hat] + ([kick] if eighth % 2 == 0 else []) + ([snare] if eighth in (2, 6) else [])
        for j, hit in enumerate(hits):
            placed = os.path.join(work, "at%d_%d.wav" % (eighth, j))
            _sox(hit, placed, "pad", "%ds" % at)
            inputs += ["-v", "1", placed]
    one_bar = os.path.join(work, "bar.wav")
    _sox("-m", *inputs, one_bar, "pad", "0", "%ds" % bar, "trim", "0", "%ds" % bar)
    bars = int(math.ceil(SECONDS * RATE / bar))
    loop = os.path.join(work, "loop.wav")
    _sox(one_bar, loop, "repeat", str(bars - 1))
    noise = os.path.join(work, "noise.wav")
    _sox("-n", *fmt, noise, "synth", "%ds" % (bars * bar), "pinknoise", "vol", "0.03")
    _sox("-m", "-v", "1", loop, "-v", "1", noise, path, "trim", "0", "%ds" % (SECONDS * RATE))
    beats = [(m * bar + int(round(q * beat * RATE))) / RATE for m in range(bars) for q in range(4)]
    return [t for t in beats if t < SECONDS]


def f_measure(reference, estimated, window=0.07):
    """Beats matched one to one within the window either side."""
    reference = np.asarray(reference, float)
    estimated = np.asarray(estimated, float)
    if reference.size == 0 or estimated.size == 0:
        return 0.0
    near = (np.abs(reference[:, None] - estimated[None, :]) <= window).astype(float)
    rows, cols = linear_sum_assignment(-near)
    hits = near[rows, cols].sum()
    if hits == 0:
        return 0.0
    precision = hits / estimated.size
    recall = hits / reference.size
    return 2 * precision * recall / (precision + recall)
