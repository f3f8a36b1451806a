#!/usr/bin/python3
"""Writes the tiny ONNX models (and model folders) that the model-runtime
tests run. Every weight is fixed, so each output is known in advance.

usage: make_models.py OUTPUT_DIR
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 11)]


def save(model, path):
    onnx.checker.check_model(model)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(model.SerializeToString())
    os.replace(tmp, path)


def affine_model():
    """input [1,3,4,4] -> scaled = 2*input + 1 (same layout as the input);
    chan_sum = c0 + 10*c1 + 100*c2 per pixel, [1,1,4,4]: tells the channel order."""
    inp = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 4, 4])
    scaled = helper.make_tensor_value_info("scaled", TensorProto.FLOAT, [1, 3, 4, 4])
    chan = helper.make_tensor_value_info("chan_sum", TensorProto.FLOAT, [1, 1, 4, 4])
    two = numpy_helper.from_array(np.array([2.0], np.float32), "two")
    one = numpy_helper.from_array(np.array([1.0], np.float32), "one")
    w = numpy_helper.from_array(np.array([1, 10, 100], np.float32).reshape(1, 3, 1, 1), "w")
    nodes = [
        # An operator whose name holds a "/", as exported graphs name them.
        helper.make_node("Mul", ["input", "two"], ["doubled"], name="conv/1"),
        helper.make_node("Add", ["doubled", "one"], ["scaled"]),
        helper.make_node("Conv", ["input", "w"], ["chan_sum"], kernel_shape=[1, 1]),
    ]
    g = helper.make_graph(nodes, "affine", [inp], [scaled, chan], initializer=[two, one, w])
    return helper.make_model(g, opset_imports=OPSET)


def dynamic_model():
    """input [1,3,H,W] (symbolic H, W) -> pooled = per-channel mean [1,3,1,1],
    doubled = 2*input [1,3,H,W]."""
    inp = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, "H", "W"])
    pooled = helper.make_tensor_value_info("pooled", TensorProto.FLOAT, [1, 3, 1, 1])
    doubled = helper.make_tensor_value_info("doubled", TensorProto.FLOAT, [1, 3, "H", "W"])
    two = numpy_helper.from_array(np.array([2.0], np.float32), "two")
    nodes = [
        helper.make_node("GlobalAveragePool", ["input"], ["pooled"]),
        helper.make_node("Mul", ["input", "two"], ["doubled"]),
    ]
    g = helper.make_graph(nodes, "dynamic", [inp], [pooled, doubled], initializer=[two])
    return helper.make_model(g, opset_imports=OPSET)


def two_input_model():
    """a [1,1,1,4], b [1,1,1,4] -> sum = a + b, prod = a * b."""
    a = helper.make_tensor_value_info("a", TensorProto.FLOAT, [1, 1, 1, 4])
    b = helper.make_tensor_value_info("b", TensorProto.FLOAT, [1, 1, 1, 4])
    s = helper.make_tensor_value_info("sum", TensorProto.FLOAT, [1, 1, 1, 4])
    p = helper.make_tensor_value_info("prod", TensorProto.FLOAT, [1, 1, 1, 4])
    nodes = [helper.make_node("Add", ["a", "b"], ["sum"]), helper.make_node("Mul", ["a", "b"], ["prod"])]
    g = helper.make_graph(nodes, "two_inputs", [a, b], [s, p])
    return helper.make_model(g, opset_imports=OPSET)


def conv_model(size):
    """A small convolutional network with fixed random weights, for timing."""
    rng = np.random.default_rng(7)
    inp = helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, size, size])
    out = helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 16, 1, 1])
    inits, nodes, prev, ch = [], [], "input", 3
    for i, co in enumerate([16, 32, 32, 16]):
        w = numpy_helper.from_array((rng.standard_normal((co, ch, 3, 3)) * 0.1).astype(np.float32), f"w{i}")
        b = numpy_helper.from_array(np.zeros(co, np.float32), f"b{i}")
        inits += [w, b]
        nodes.append(helper.make_node("Conv", [prev, f"w{i}", f"b{i}"], [f"c{i}"], kernel_shape=[3, 3], pads=[1, 1, 1, 1]))
        nodes.append(helper.make_node("Relu", [f"c{i}"], [f"r{i}"]))
        prev, ch = f"r{i}", co
    nodes.append(helper.make_node("GlobalAveragePool", [prev], ["output"]))
    g = helper.make_graph(nodes, "conv", [inp], [out], initializer=inits)
    return helper.make_model(g, opset_imports=OPSET)


def model_folder(out_dir, name, model, manifest):
    folder = os.path.join(out_dir, name)
    os.makedirs(folder, exist_ok=True)
    save(model, os.path.join(folder, "model.onnx"))
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=2)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    save(affine_model(), os.path.join(out, "affine.onnx"))
    save(dynamic_model(), os.path.join(out, "dynamic.onnx"))
    save(two_input_model(), os.path.join(out, "two_inputs.onnx"))
    save(conv_model(128), os.path.join(out, "conv128.onnx"))
    with open(os.path.join(out, "not_a_model.onnx"), "wb") as f:
        f.write(b"\x08\x07garbage that is no graph")

    float_array = lambda n, shape: {"name": n, "type": "multiArray", "shape": shape, "dataType": "float32"}
    model_folder(out, "affine.mlmodelc", affine_model(), {
        "inputs": [float_array("input", [1, 3, 4, 4])],
        "outputs": ["scaled", "chan_sum"]})
    model_folder(out, "affine_image.mlmodelc", affine_model(), {
        "inputs": [{"name": "input", "type": "image", "width": 4, "height": 4,
                    "colorOrder": "RGB", "scale": 1.0, "bias": [0.0, 0.0, 0.0]}],
        "outputs": ["scaled", "chan_sum"]})
    model_folder(out, "dynamic.mlmodelc", dynamic_model(), {
        "inputs": [float_array("input", [1, 3, 8, 8])],
        "outputs": ["pooled", "doubled"]})
    model_folder(out, "two_inputs.mlmodelc", two_input_model(), {
        "inputs": [float_array("a", [1, 1, 1, 4]), float_array("b", [1, 1, 1, 4])],
        "outputs": ["sum", "prod"]})
    model_folder(out, "conv128.mlmodelc", conv_model(128), {
        "inputs": [float_array("input", [1, 3, 128, 128])],
        "outputs": ["output"]})


if __name__ == "__main__":
    main()
