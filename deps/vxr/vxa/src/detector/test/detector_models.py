#!/usr/bin/env python3
"""Writes a detection network whose outputs are planted maps, with the
tensor names and shapes a configuration gives, as an ONNX file and as a
compiled-model folder.

Usage: detector_models.py LAYOUT.json... (one network per layout). A layout
holds "dir", "name", "input" ([name, [N, C, H, W]]) and "outputs" ([name,
[N, C, H, W] or [N, K], raw float32 file, optional block], ...); with "compiled":
false only the ONNX file is written. Each output is its planted map plus a zero-weight
convolution of the input, so the network reads its input and every run gives
the planted maps. With a block b > 1 the raw file holds a map b times smaller
on each side, and each of its values fills a b x b block of the output: large
maps then stay small on disk.
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def grid_stride(in_h, in_w, h, w):
    """The stride whose 1x1 convolution gives an h x w grid of the input."""
    for s in range(1, max(in_h, in_w) + 1):
        if (in_h - 1) // s + 1 == h and (in_w - 1) // s + 1 == w:
            return s
    raise SystemExit("no stride gives a %d x %d grid of %d x %d" % (h, w, in_h, in_w))


def build(layout):
    in_name, in_shape = layout["input"]
    nodes, inits, outputs = [], [], []
    for k, output in enumerate(layout["outputs"]):
        name, shape, path = output[:3]
        # A vector output is a map of one cell per value, flattened.
        flat = len(shape) == 2
        declared = shape
        if flat:
            shape = [shape[0], shape[1], 1, 1]
        block = output[3] if len(output) > 3 else 1
        if shape[2] % block or shape[3] % block:
            raise SystemExit("a %d x %d map has no %d x %d blocks" % (shape[2], shape[3], block, block))
        planted = np.fromfile(path, np.float32).reshape(shape[0], shape[1], shape[2] // block, shape[3] // block)
        # A zero-weight convolution reads the input on the planted map's own
        # grid; the sum keeps the runtime from folding it away. A coarse map
        # is then grown to the output's grid.
        h, w = planted.shape[2], planted.shape[3]
        s = grid_stride(in_shape[2], in_shape[3], h, w)
        inits.append(numpy_helper.from_array(np.zeros((shape[1], in_shape[1], 1, 1), np.float32), "zero_%d" % k))
        nodes.append(helper.make_node("Conv", [in_name, "zero_%d" % k], ["read_%d" % k], kernel_shape=[1, 1],
                                      strides=[s, s]))
        if layout.get("run_fails") and k == 0:
            # One column too many: the graph loads, and every run of it fails.
            planted = np.concatenate([planted, planted[:, :, :, :1]], axis=3)
        inits.append(numpy_helper.from_array(planted, "planted_%d" % k))
        if flat:
            nodes.append(helper.make_node("Add", ["read_%d" % k, "planted_%d" % k], ["cells_%d" % k]))
            nodes.append(helper.make_node("Flatten", ["cells_%d" % k], [name], axis=1))
        elif block == 1:
            nodes.append(helper.make_node("Add", ["read_%d" % k, "planted_%d" % k], [name]))
        else:
            nodes.append(helper.make_node("Add", ["read_%d" % k, "planted_%d" % k], ["coarse_%d" % k]))
            inits.append(numpy_helper.from_array(np.zeros((0,), np.float32), "roi_%d" % k))
            inits.append(numpy_helper.from_array(np.array([1, 1, block, block], np.float32), "blocks_%d" % k))
            nodes.append(helper.make_node("Resize", ["coarse_%d" % k, "roi_%d" % k, "blocks_%d" % k], [name],
                                          mode="nearest"))
        outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, declared))
    graph = helper.make_graph(nodes, "planted", [helper.make_tensor_value_info(in_name, TensorProto.FLOAT, in_shape)],
                              outputs, initializer=inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
    onnx.checker.check_model(model)
    return model


def save(model, path):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(model.SerializeToString())
    os.replace(tmp, path)


def write(layout):
    model = build(layout)
    out = layout["dir"]
    save(model, os.path.join(out, layout["name"] + ".onnx"))
    if not layout.get("compiled", True):
        return
    folder = os.path.join(out, layout["name"] + ".mlmodelc")
    os.makedirs(folder, exist_ok=True)
    save(model, os.path.join(folder, "model.onnx"))
    in_name, in_shape = layout["input"]
    manifest = {"inputs": [{"name": in_name, "type": "multiArray", "shape": in_shape, "dataType": "float32"}],
                "outputs": [o[0] for o in layout["outputs"]]}
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=2)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    for path in sys.argv[1:]:
        with open(path) as f:
            write(json.load(f))


if __name__ == "__main__":
    main()
