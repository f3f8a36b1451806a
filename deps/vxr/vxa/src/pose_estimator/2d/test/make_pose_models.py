#!/usr/bin/python3
"""Writes the pose test networks into OUT: input "image" (1, 3, 256, 192),
output "feature" (1, 17, 64, 48). Heatmap 0 lights up where the crop is
blue, heatmap 1 where it is red (4 x 4 input pixels per cell); the other
heatmaps are flat zero. The model-engine file takes the normalised input
the engine's conversion makes; the compiled model takes the 8-bit pixel
buffer and normalises in the graph. The "broken" pair opens like the others
but every run fails: the input is added to a second input, one column
narrower, that nobody feeds.

Usage: make_pose_models.py OUT"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

MEAN = [123.68, 116.78, 103.94]
NORM = [0.01712, 0.0175, 0.01742]
JOINTS = 17


def graph(normalise):
    inits = []
    f = lambda n, a: inits.append(numpy_helper.from_array(np.asarray(a, np.float32), n))
    w = np.zeros((JOINTS, 3, 1, 1), np.float32)
    w[0, :, 0, 0] = (1.0, 0.0, -1.0)   # channel 0 is blue: the frame's own order
    w[1, :, 0, 0] = (-1.0, 0.0, 1.0)
    f("w", w)
    nodes = []
    src = "image"
    if normalise:
        f("mean", np.array(MEAN, np.float32).reshape(1, 3, 1, 1))
        f("norm", np.array(NORM, np.float32).reshape(1, 3, 1, 1))
        nodes += [helper.make_node("Sub", ["image", "mean"], ["centred"]),
                  helper.make_node("Mul", ["centred", "norm"], ["normed"])]
        src = "normed"
    nodes += [helper.make_node("Conv", [src, "w"], ["joint"], kernel_shape=[1, 1]),
              helper.make_node("AveragePool", ["joint"], ["feature"], kernel_shape=[4, 4], strides=[4, 4])]
    g = helper.make_graph(nodes, "pose_test", [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, 256, 192])],
                          [helper.make_tensor_value_info("feature", TensorProto.FLOAT, [1, JOINTS, 64, 48])],
                          initializer=inits)
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])
    onnx.checker.check_model(m)
    return m.SerializeToString()


def broken_graph():
    nodes = [helper.make_node("Add", ["image", "bias"], ["sum"]),
             helper.make_node("AveragePool", ["sum"], ["feature"], kernel_shape=[4, 4], strides=[4, 4])]
    g = helper.make_graph(nodes, "pose_broken",
                          [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, 256, 192]),
                           helper.make_tensor_value_info("bias", TensorProto.FLOAT, [1, 3, 256, 191])],
                          [helper.make_tensor_value_info("feature", TensorProto.FLOAT, [1, 3, 64, 48])])
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])
    return m.SerializeToString()


def write_compiled(folder, model):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "model.onnx"), "wb") as fh:
        fh.write(model)
    # BGRA buffers read in "BGR" order keep the frame's channel order.
    manifest = {"inputs": [{"name": "image", "type": "image", "width": 192, "height": 256, "colorOrder": "BGR"}],
                "outputs": ["feature"]}
    with open(os.path.join(folder, "manifest.json"), "w") as fh:
        json.dump(manifest, fh)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "pose.onnx"), "wb") as fh:
        fh.write(graph(False))
    write_compiled(os.path.join(out, "pose.mlmodelc"), graph(True))
    with open(os.path.join(out, "broken.onnx"), "wb") as fh:
        fh.write(broken_graph())
    write_compiled(os.path.join(out, "broken.mlmodelc"), broken_graph())


if __name__ == "__main__":
    main()
