"""Beat-tracking model files for the tests, written as ONNX graphs.

onset.onnx is an ENGINEERED model, not a trained network: it takes
"input_wavebeats" (1 x 1 x 1 x n samples at 22050 Hz) and gives
"output_wavebeats" (1 x 1 x 1 x 2m, m = n // 256 frames at 86.1328125 per
second). Its graph is an onset-energy detector: the first difference of
the samples (which weights the energy towards high frequencies, so that an
attack counts when it starts rather than when the low notes under it have
swelled), squared and summed over 512-sample windows at a stride of 256,
and the positive difference from the window two frames before, whose
samples it does not share.
The beat curve is that rise compressed by log(1 + 1000 x), so every
percussive onset peaks near the loudest one; the downbeat curve is the rise
over the largest rise from 2.5 s before to 1.25 s after it (a bar), so the
accented onset of every bar reaches 1 and the onsets it outweighs stay
below half, in quiet passages as in loud ones.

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

inits = [
    numpy_helper.from_array(np.array([-1.0, 1.0], np.float32).reshape(1, 1, 1, 2), "first_difference"),
    numpy_helper.from_array(np.ones((1, 1, 1, 512), np.float32), "frame_sum"),
    numpy_helper.from_array(np.array([-1.0, 0.0, 1.0], np.float32).reshape(1, 1, 1, 3), "rise"),
    numpy_helper.from_array(np.array([1000.0], np.float32), "gain"),
    numpy_helper.from_array(np.array([1.0], np.float32), "one"),
    numpy_helper.from_array(np.array([1e-2], np.float32), "floor"),
]
# The bar's window: 2.5 s before the frame (a bar of four beats down to 96
# beats a minute, so that the last beats of a track's unfinished bar still
# see the accent that began it) and 1.25 s after it.
BEFORE, AFTER = 215, 107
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
    helper.make_node("Log", ["shifted"], ["beat"]),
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
