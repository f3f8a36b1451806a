"""Beat-tracking model files for the tests, written as ONNX graphs.

onset.onnx is an ENGINEERED model, not a trained network: it takes
"input_wavebeats" (1 x 1 x 1 x n samples at 22050 Hz) and gives
"output_wavebeats" (1 x 1 x 1 x 2m, m = n // 256 frames at 86.1328125 per
second). Its graph is an onset-energy detector in two bands. The high band
is the first difference of the samples (which weights the energy towards
high frequencies, so that an attack counts when it starts rather than when
the low notes under it have swelled); the low band is the mean of 32
samples (a few hundred hertz and below, nothing from 689 Hz: kick drums and
bass notes, which the first difference all but removes). Each band is squared and summed over
512-sample windows at a stride of 256, and its positive difference from the
window two frames before, whose samples it does not share, is its rise.
The attack curve is the sum of the two rises, each compressed by
log(1 + 1000 x), so every percussive onset peaks near the loudest one and
an onset that sounds in both bands (a kick under a hi-hat) outweighs one in
a single band (the hi-hat alone). The beat curve is the attack
curve kept only on the music's tempo grid: a bank of comb filters (one per
tempo from 60 to 200 beats a minute, 2 % apart) averages the smoothed attack
curve at whole beats before and after each frame, 3 s either way, leaving
out the frame itself and weighting the taps by a Gaussian of 1.5 s; less the
mean attack level there, that is how strongly a pulse of that tempo falls on
the frame. Each tempo counts by the mean square of its pulse over those 6 s
(weighed by a Gaussian in octaves around 120 a minute, half an octave
either way), the strongest ones most (the fourth power, as a softmax over
the tempos), and their weighted pulse over its largest value in the 6 s
around it is the grid. The mean square, not the mean, tells a beat from its
subdivision: at twice the tempo of a beat with weaker off-beats between its
accents, the comb averages each accent with an off-beat, so its pulse is
as large on average but flatter, and the slower, uneven pulse counts more.
Where the grid is at least 0.625 the attack passes whole, below 0.5
not at all, so that attacks between the beats (off-beats, ornaments) do not
become beats, while the accents on the beats keep their own heights. The
downbeat curve is the rise of the high band over its largest rise from
2.5 s before to 1.25 s after it (a bar), so the accented onset of every bar
reaches 1 and the onsets it outweighs stay below half, in quiet passages as
in loud ones.

planted.onnx gives a fixed output of 7 values whatever its input.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
opset = [helper.make_opsetid("", 11)]
inp = helper.make_tensor_value_info("input_wavebeats", TensorProto.FLOAT, [1, 1, 1, "n"])
res = helper.make_tensor_value_info("output_wavebeats", TensorProto.FLOAT, [1, 1, 1, "m"])

FPS = 22050.0 / 256.0
# Half the comb's reach (3 s) and the Gaussian weight of its taps, in frames.
REACH = 258
SPREAD = 1.5 * FPS
# The low band's moving average, in samples.
LOW = 32


def tempos():
    out, bpm = [], 60.0
    while bpm <= 200.0 + 1e-9:
        out.append(bpm)
        bpm *= 1.02
    return np.array(out)


def comb_bank(bpms):
    """One kernel per tempo: taps at whole beats either side of the centre
    (not at it), split between the two nearest frames, Gaussian-weighted and
    summing to one."""
    bank = np.zeros((len(bpms), 2 * REACH + 1))
    for i, bpm in enumerate(bpms):
        period = 60.0 / bpm * FPS
        reach = int(REACH // period)
        for j in range(-reach, reach + 1):
            if j == 0:
                continue
            at = j * period
            lo = int(np.floor(at))
            frac = at - lo
            weight = np.exp(-0.5 * (at / SPREAD) ** 2)
            if abs(lo) <= REACH:
                bank[i, lo + REACH] += weight * (1 - frac)
            if abs(lo + 1) <= REACH:
                bank[i, lo + 1 + REACH] += weight * frac
        bank[i] /= bank[i].sum()
    return bank


BPMS = tempos()
T = len(BPMS)
WIDE = 2 * REACH + 1
smooth = np.concatenate([np.arange(1, 6), np.arange(4, 0, -1)]).astype(np.float32)
f32 = lambda a: np.asarray(a, np.float32)
inits = [
    numpy_helper.from_array(f32([-1.0, 1.0]).reshape(1, 1, 1, 2), "first_difference"),
    numpy_helper.from_array(np.ones((1, 1, 1, 512), np.float32), "frame_sum"),
    numpy_helper.from_array(f32([-1.0, 0.0, 1.0]).reshape(1, 1, 1, 3), "rise"),
    numpy_helper.from_array(f32([1000.0]), "gain"),
    numpy_helper.from_array(np.full((1, 1, 1, LOW), 1.0 / LOW, np.float32), "low_pass"),
    numpy_helper.from_array(f32([1.0]), "one"),
    numpy_helper.from_array(f32([0.0]), "zero"),
    numpy_helper.from_array(f32([1e-2]), "floor"),
    numpy_helper.from_array(f32([1e-3]), "grid_floor"),
    numpy_helper.from_array(f32([1e-6]), "strength_floor"),
    numpy_helper.from_array(f32([4.0]), "preference"),
    numpy_helper.from_array(f32([0.5]), "gate_low"),
    numpy_helper.from_array(f32([8.0]), "gate_slope"),
    numpy_helper.from_array((smooth / smooth.sum()).reshape(1, 1, 1, 9), "smooth"),
    numpy_helper.from_array(f32(comb_bank(BPMS)).reshape(T, 1, 1, WIDE), "combs"),
    numpy_helper.from_array(np.full((T, 1, 1, WIDE), 1.0 / WIDE, np.float32), "window_mean"),
    numpy_helper.from_array(np.full((T, 1, 1, WIDE), 1.0 / WIDE, np.float32), "tempo_window_mean"),
    numpy_helper.from_array(f32(np.exp(-0.5 * (np.log2(BPMS / 120.0) / 0.5) ** 2)).reshape(1, T, 1, 1), "tempo_prior"),
    numpy_helper.from_array(np.ones((1, T, 1, 1), np.float32), "tempo_sum"),
]
# The bar's window: 2.5 s before the frame (a bar of four beats down to 96
# beats a minute, so that the last beats of a track's unfinished bar still
# see the accent that began it) and 1.25 s after it.
BEFORE, AFTER = 215, 107
wide = dict(kernel_shape=[1, WIDE], pads=[0, REACH, 0, REACH])
nodes = [
    # x[n] - x[n - 1], one sample of padding in front keeping the length
    helper.make_node("Conv", ["input_wavebeats", "first_difference"], ["edge"], kernel_shape=[1, 2],
                     pads=[0, 1, 0, 0]),
    helper.make_node("Mul", ["edge", "edge"], ["power"]),
    # energy of frame k: samples 256 k - 128 to 256 k + 384, so that a click
    # starting in the first half of frame k fills window k first
    helper.make_node("Conv", ["power", "frame_sum"], ["energy"], kernel_shape=[1, 512], strides=[1, 256],
                     pads=[0, 128, 0, 128]),
    # rise from the energy two frames before, whose samples do not overlap
    helper.make_node("Conv", ["energy", "rise"], ["delta"], kernel_shape=[1, 3], pads=[0, 2, 0, 0]),
    helper.make_node("Relu", ["delta"], ["rise_only"]),
    helper.make_node("Mul", ["rise_only", "gain"], ["scaled"]),
    helper.make_node("Add", ["scaled", "one"], ["shifted"]),
    helper.make_node("Log", ["shifted"], ["attack_high"]),
    # the low band, centred on its sample, through the same energy and rise
    helper.make_node("Conv", ["input_wavebeats", "low_pass"], ["low"], kernel_shape=[1, LOW],
                     pads=[0, LOW // 2, 0, LOW - 1 - LOW // 2]),
    helper.make_node("Mul", ["low", "low"], ["low_power"]),
    helper.make_node("Conv", ["low_power", "frame_sum"], ["low_energy"], kernel_shape=[1, 512], strides=[1, 256],
                     pads=[0, 128, 0, 128]),
    helper.make_node("Conv", ["low_energy", "rise"], ["low_delta"], kernel_shape=[1, 3], pads=[0, 2, 0, 0]),
    helper.make_node("Relu", ["low_delta"], ["low_rise"]),
    helper.make_node("Mul", ["low_rise", "gain"], ["low_scaled"]),
    helper.make_node("Add", ["low_scaled", "one"], ["low_shifted"]),
    helper.make_node("Log", ["low_shifted"], ["attack_low"]),
    helper.make_node("Add", ["attack_high", "attack_low"], ["attack"]),
    # The tempo grid. Means over the frames a window covers (the track's
    # ends count only the frames it has).
    helper.make_node("Conv", ["attack", "smooth"], ["smoothed"], kernel_shape=[1, 9], pads=[0, 4, 0, 4]),
    helper.make_node("Mul", ["attack", "zero"], ["nothing"]),
    helper.make_node("Add", ["nothing", "one"], ["frames"]),
    helper.make_node("Conv", ["smoothed", "combs"], ["comb_sum"], **wide),
    helper.make_node("Conv", ["frames", "combs"], ["comb_weight"], **wide),
    helper.make_node("Div", ["comb_sum", "comb_weight"], ["comb"]),
    helper.make_node("Conv", ["smoothed", "window_mean"], ["level_sum"], **wide),
    helper.make_node("Conv", ["frames", "window_mean"], ["level_weight"], **wide),
    helper.make_node("Div", ["level_sum", "level_weight"], ["level"]),
    helper.make_node("Sub", ["comb", "level"], ["contrast"]),
    helper.make_node("Relu", ["contrast"], ["pulse"]),
    helper.make_node("Mul", ["pulse", "pulse"], ["pulse_power"]),
    helper.make_node("Conv", ["pulse_power", "tempo_window_mean"], ["strength_raw"], group=T, **wide),
    helper.make_node("Mul", ["strength_raw", "tempo_prior"], ["strength"]),
    helper.make_node("Add", ["strength", "strength_floor"], ["strength_pos"]),
    helper.make_node("Log", ["strength_pos"], ["log_strength"]),
    helper.make_node("Mul", ["log_strength", "preference"], ["log_share"]),
    helper.make_node("Softmax", ["log_share"], ["share"], axis=1),
    helper.make_node("Mul", ["pulse", "share"], ["weighted"]),
    helper.make_node("Conv", ["weighted", "tempo_sum"], ["grid_raw"], kernel_shape=[1, 1]),
    helper.make_node("MaxPool", ["grid_raw"], ["grid_max"], kernel_shape=[1, WIDE], strides=[1, 1],
                     pads=[0, REACH, 0, REACH]),
    helper.make_node("Add", ["grid_max", "grid_floor"], ["grid_level"]),
    helper.make_node("Div", ["grid_raw", "grid_level"], ["grid_share"]),
    # held 4 frames either way, so the attack itself places the beat
    helper.make_node("MaxPool", ["grid_share"], ["grid"], kernel_shape=[1, 9], strides=[1, 1], pads=[0, 4, 0, 4]),
    # gate = min(1, 8 max(0, grid - 0.5))
    helper.make_node("Sub", ["grid", "gate_low"], ["over"]),
    helper.make_node("Relu", ["over"], ["over_pos"]),
    helper.make_node("Mul", ["over_pos", "gate_slope"], ["ramp"]),
    helper.make_node("Sub", ["one", "ramp"], ["short"]),
    helper.make_node("Relu", ["short"], ["short_pos"]),
    helper.make_node("Sub", ["one", "short_pos"], ["gate"]),
    helper.make_node("Mul", ["attack", "gate"], ["beat"]),
    helper.make_node("MaxPool", ["rise_only"], ["bar_max"], kernel_shape=[1, BEFORE + AFTER + 1], strides=[1, 1],
                     pads=[0, BEFORE, 0, AFTER]),
    helper.make_node("Add", ["bar_max", "floor"], ["bar_level"]),
    helper.make_node("Div", ["rise_only", "bar_level"], ["downbeat"]),
    helper.make_node("Concat", ["beat", "downbeat"], ["output_wavebeats"], axis=3),
]
graph = helper.make_graph(nodes, "onset", [inp], [res], inits)
model = helper.make_model(graph, opset_imports=opset, producer_name="veyra-tests")
onnx.checker.check_model(model)
onnx.save(model, os.path.join(out, "onset.onnx"))
# The same model in the plain form the model loader takes without a key: the
# model bytes and a closing 0xff.
with open(os.path.join(out, "onset.onnx"), "rb") as f, open(os.path.join(out, "onset_plain.onnx"), "wb") as g:
    g.write(f.read() + b"\xff")

planted = np.array([0.1, 1.0, 0.2, 0.0, 0.9, 0.1, 0.0], np.float32).reshape(1, 1, 1, 7)
inits = [
    numpy_helper.from_array(planted, "curve"),
    numpy_helper.from_array(np.zeros(1, np.float32), "zero"),
    numpy_helper.from_array(np.array([0], np.int64), "starts"),
    numpy_helper.from_array(np.array([7], np.int64), "ends"),
    numpy_helper.from_array(np.array([3], np.int64), "axes"),
]
nodes = [
    helper.make_node("Slice", ["input_wavebeats", "starts", "ends", "axes"], ["head"]),
    helper.make_node("Mul", ["head", "zero"], ["nothing"]),
    helper.make_node("Add", ["curve", "nothing"], ["output_wavebeats"]),
]
graph = helper.make_graph(nodes, "planted", [inp], [res], inits)
model = helper.make_model(graph, opset_imports=opset, producer_name="veyra-tests")
onnx.save(model, os.path.join(out, "planted.onnx"))
