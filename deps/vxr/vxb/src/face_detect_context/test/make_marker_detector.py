#!/usr/bin/python3
"""Writes a face-and-mask detection network (the 192 x 352 version with three
output levels of class, objectness and box maps) that finds bright discs:
on the finest level a cell's coverage is the tent-weighted share of white
(all three ImageNet-normalised channels near their maximum) in a 48 x 48
window centred on it, and its objectness is high only where the coverage is
large and a local maximum among its 3 x 3 neighbours, so one disc gives one
cell. The class is "face" everywhere and each box is a square of
2 x BOX_HALF model pixels centred on its cell. The coarser
levels find nothing. The file is the model container's plain form (the
ONNX bytes and the plain marker byte).

usage: make_marker_detector.py OUTPUT_FILE
"""
import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

H, W = 192, 352
STRIDES = (8, 16, 32)
BOX_HALF = 20.0


def main():
    out = sys.argv[1]
    f = TensorProto.FLOAT
    nodes, inits, outputs = [], [], []

    def const(name, value):
        inits.append(numpy_helper.from_array(np.asarray(value, np.float32), name))
        return name

    # Whiteness: relu(sum of the normalised channels - 5); white gives 2.3.
    const("white_w", np.ones((1, 3, 1, 1)))
    const("white_b", [-5.0])
    nodes.append(helper.make_node("Conv", ["img", "white_w", "white_b"], ["white_sum"], kernel_shape=[1, 1]))
    nodes.append(helper.make_node("Relu", ["white_sum"], ["white"]))
    tent = 1.0 - np.abs(np.arange(48) - 23.5) / 24.0
    kernel = np.outer(tent, tent)
    const("tent", (kernel / kernel.sum()).reshape(1, 1, 48, 48))
    nodes.append(helper.make_node("Conv", ["white", "tent"], ["cover"], kernel_shape=[48, 48], strides=[8, 8],
                                  pads=[20, 20, 20, 20]))
    nodes.append(helper.make_node("MaxPool", ["cover"], ["cover_max"], kernel_shape=[3, 3], pads=[1, 1, 1, 1]))
    nodes.append(helper.make_node("Sub", ["cover", "cover_max"], ["below_max"]))
    const("peak_scale", [400.0])
    const("obj_scale", [20.0])
    const("obj_shift", [-6.0])
    nodes.append(helper.make_node("Mul", ["below_max", "peak_scale"], ["peak_term"]))
    nodes.append(helper.make_node("Mul", ["cover", "obj_scale"], ["obj_scaled"]))
    nodes.append(helper.make_node("Add", ["obj_scaled", "obj_shift"], ["obj_lin"]))
    nodes.append(helper.make_node("Add", ["obj_lin", "peak_term"], ["obj_0"]))
    for level, s in enumerate(STRIDES):
        gh, gw = (H - 1) // s + 1, (W - 1) // s + 1
        # Zero-weight reads of the input on the level's grid, plus the
        # planted values.
        for name, channels, bias in (("cls", 2, [8.0, -8.0]),
                                     ("reg", 4, [0.5, 0.5, math.log(2 * BOX_HALF / s), math.log(2 * BOX_HALF / s)]),
                                     ("obj", 1, [-30.0])):
            if name == "obj" and level == 0:
                outputs.append(helper.make_tensor_value_info("obj_0", f, [1, 1, gh, gw]))
                continue
            wname = const("%s_w_%d" % (name, level), np.zeros((channels, 3, 1, 1)))
            bname = const("%s_b_%d" % (name, level), bias)
            oname = "%s_%d" % (name, level)
            nodes.append(helper.make_node("Conv", ["img", wname, bname], [oname], kernel_shape=[1, 1], strides=[s, s]))
            outputs.append(helper.make_tensor_value_info(oname, f, [1, channels, gh, gw]))
    graph = helper.make_graph(nodes, "marker_detector", [helper.make_tensor_value_info("img", f, [1, 3, H, W])],
                              outputs, initializer=inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
    onnx.checker.check_model(model)
    tmp = out + ".tmp"
    with open(tmp, "wb") as fh:
        fh.write(model.SerializeToString())
        fh.write(b"\xff")
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
