"""Beat-tracking model files for the tests, written as ONNX graphs.

onset.onnx is an ENGINEERED model, not a trained network: it takes
"input_wavebeats" (1 x 1 x 1 x n samples at 22050 Hz) and gives
"output_wavebeats" (1 x 1 x 1 x 2m, m = n // 256 frames at 86.1328125 per
second). Its graph is an onset-energy detector: squared samples summed
over 512-sample windows at a stride of 256, and the positive difference
from the window two frames before, whose samples it does not share.
The beat curve is that rise compressed by log(1 + 1000 x), so every
percussive onset peaks near the loudest one; the downbeat curve is the rise
itself, so only the accented onsets reach half of the loudest.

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
    numpy_helper.from_array(np.ones((1, 1, 1, 512), np.float32), "frame_sum"),
    numpy_helper.from_array(np.array([-1.0, 0.0, 1.0], np.float32).reshape(1, 1, 1, 3), "rise"),
    numpy_helper.from_array(np.array([1000.0], np.float32), "gain"),
    numpy_helper.from_array(np.array([1.0], np.float32), "one"),
]
nodes = [
    helper.make_node("Mul", ["input_wavebeats", "input_wavebeats"], ["power"]),
    # energy of frame k: samples 256 k - 128 to 256 k + 384, so that a click
    # starting in the first half of frame k fills window k first
    helper.make_node("Conv", ["power", "frame_sum"], ["energy"], kernel_shape=[1, 512], strides=[1, 256],
                     pads=[0, 128, 0, 128]),
    # rise from the energy two frames before, whose samples do not overlap
    helper.make_node("Conv", ["energy", "rise"], ["delta"], kernel_shape=[1, 3], pads=[0, 2, 0, 0]),
    helper.make_node("Relu", ["delta"], ["downbeat"]),
    helper.make_node("Mul", ["downbeat", "gain"], ["scaled"]),
    helper.make_node("Add", ["scaled", "one"], ["shifted"]),
    helper.make_node("Log", ["shifted"], ["beat"]),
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
