#!/usr/bin/python3
"""Test networks of the LightTrack tracker.

  light_models.py models OUT   writes into OUT the ONNX files below.

These networks are engineered, not trained: fixed weights chosen so that the
head really finds the template in the search features by correlation. The
template and search crops share one scale, so both are pooled into the same
16-pixel cells.

  template.onnx  "input" 1x3x127x127 -> "output" 1x96x8x8: the crop pooled
                 into 8 x 8 cells, each channel made zero-mean; channels 3 to
                 95 are zero.
  search.onnx    "input" 1x3x255x255 -> "output" 1x96x16x16: pooled cells.
  head.onnx      "input1" 1x96x8x8, "input2" 1x96x16x16 -> "cls" 1x1x16x16
                 (correlation of the two, times GAIN), "reg" 1x4x16x16 (every
                 cell: HALF model pixels to each side).

The family whose head declares 256-channel inputs against 96-channel
features: template_mm.onnx ("template" -> "kernel"), search_mm.onnx
("search" -> "feat"), head_mm.onnx ("kernel" 1x256x8x8, "feat" 1x256x16x16 ->
"cls", "bbox"). And head_reg3.onnx: an official head with 3 regression planes.
"""
import json
import os
import sys

import numpy as np

GAIN = 0.02
HALF = 32.9


def helpers():
    import onnx
    from onnx import TensorProto, helper, numpy_helper
    return onnx, TensorProto, helper, numpy_helper


def save(m, path):
    """NAME.onnx, and the same network as a compiled-model folder NAME.mlmodelc."""
    onnx, _, _, _ = helpers()
    onnx.checker.check_model(m)
    with open(path, "wb") as fh:
        fh.write(m.SerializeToString())
    folder = path[:-len(".onnx")] + ".mlmodelc"
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "model.onnx"), "wb") as fh:
        fh.write(m.SerializeToString())
    dims = lambda v: [d.dim_value for d in v.type.tensor_type.shape.dim]
    with open(os.path.join(folder, "manifest.json"), "w") as fh:
        json.dump({"inputs": [{"name": v.name, "type": "multiArray", "shape": dims(v), "dataType": "float32"}
                              for v in m.graph.input],
                   "outputs": [v.name for v in m.graph.output]}, fh)


def template_model(inp, out, channels=96):
    onnx, T, h, nh = helpers()
    inits = [nh.from_array(np.array([0, 0, 0, 0, 0, 0, 1, 1], np.int64), "pad_px"),
             nh.from_array(np.array([3, 64], np.int64), "flat"),
             nh.from_array((np.eye(64) - 1.0 / 64).astype(np.float32), "centre"),
             nh.from_array(np.array([1, 3, 8, 8], np.int64), "cells"),
             nh.from_array(np.array([0, 0, 0, 0, 0, channels - 3, 0, 0], np.int64), "pad_ch")]
    nodes = [h.make_node("Pad", [inp, "pad_px"], ["p"], mode="constant"),
             h.make_node("AveragePool", ["p"], ["pooled"], kernel_shape=[16, 16], strides=[16, 16]),
             h.make_node("Reshape", ["pooled", "flat"], ["rows"]),
             h.make_node("MatMul", ["rows", "centre"], ["zm"]),
             h.make_node("Reshape", ["zm", "cells"], ["k"]),
             h.make_node("Pad", ["k", "pad_ch"], [out], mode="constant")]
    g = h.make_graph(nodes, "light_template", [h.make_tensor_value_info(inp, T.FLOAT, [1, 3, 127, 127])],
                     [h.make_tensor_value_info(out, T.FLOAT, [1, channels, 8, 8])], initializer=inits)
    return h.make_model(g, opset_imports=[h.make_opsetid("", 11)])


def search_model(inp, out):
    onnx, T, h, nh = helpers()
    inits = [nh.from_array(np.array([0, 0, 0, 0, 0, 0, 1, 1], np.int64), "pad_px"),
             nh.from_array(np.array(GAIN, np.float32), "gain"),
             nh.from_array(np.array([0, 0, 0, 0, 0, 93, 0, 0], np.int64), "pad_ch")]
    nodes = [h.make_node("Pad", [inp, "pad_px"], ["p"], mode="constant"),
             h.make_node("AveragePool", ["p"], ["pooled"], kernel_shape=[16, 16], strides=[16, 16]),
             h.make_node("Mul", ["pooled", "gain"], ["scaled"]),
             h.make_node("Pad", ["scaled", "pad_ch"], [out], mode="constant")]
    g = h.make_graph(nodes, "light_search", [h.make_tensor_value_info(inp, T.FLOAT, [1, 3, 255, 255])],
                     [h.make_tensor_value_info(out, T.FLOAT, [1, 96, 16, 16])], initializer=inits)
    return h.make_model(g, opset_imports=[h.make_opsetid("", 11)])


def head_model(k, f, cls, reg, channels=96, planes=4):
    onnx, T, h, nh = helpers()
    inits = [nh.from_array(np.zeros((planes, channels, 1, 1), np.float32), "wreg"),
             nh.from_array(np.full(planes, HALF, np.float32), "breg")]
    nodes = [h.make_node("Conv", [f, k], [cls], kernel_shape=[8, 8], pads=[4, 4, 3, 3]),
             h.make_node("Conv", [f, "wreg", "breg"], [reg], kernel_shape=[1, 1])]
    g = h.make_graph(nodes, "light_head",
                     [h.make_tensor_value_info(k, T.FLOAT, [1, channels, 8, 8]),
                      h.make_tensor_value_info(f, T.FLOAT, [1, channels, 16, 16])],
                     [h.make_tensor_value_info(cls, T.FLOAT, [1, 1, 16, 16]),
                      h.make_tensor_value_info(reg, T.FLOAT, [1, planes, 16, 16])], initializer=inits)
    return h.make_model(g, opset_imports=[h.make_opsetid("", 11)])


def models(out):
    os.makedirs(out, exist_ok=True)
    save(template_model("input", "output"), os.path.join(out, "template.onnx"))
    save(search_model("input", "output"), os.path.join(out, "search.onnx"))
    save(head_model("input1", "input2", "cls", "reg"), os.path.join(out, "head.onnx"))
    save(head_model("input1", "input2", "cls", "reg", planes=3), os.path.join(out, "head_reg3.onnx"))
    save(template_model("template", "kernel"), os.path.join(out, "template_mm.onnx"))
    save(search_model("search", "feat"), os.path.join(out, "search_mm.onnx"))
    save(head_model("kernel", "feat", "cls", "bbox", channels=256), os.path.join(out, "head_mm.onnx"))


if __name__ == "__main__":
    if sys.argv[1] == "models":
        models(sys.argv[2])
