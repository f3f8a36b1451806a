#!/usr/bin/python3
"""Test networks of the FEAR tracker.

  fear_models.py models OUT   writes into OUT the ONNX files below, each also
                              as a compiled-model folder NAME.mlmodelc.

These networks are engineered, not trained: fixed weights chosen so that the
search network really finds the template by correlation.

  template.onnx  "template" 1x3x128x128 -> "kernel" 1x256x8x8: the central
                 112 x 112 pixels pooled into 4 x 4 cells of 28 pixels (about
                 the cell of the search map in image terms), each channel
                 made zero-mean, placed in the middle of an 8 x 8 kernel;
                 channels 3 to 255 are zero.
  search.onnx    "kernel" 1x256x8x8, "search" 1x3x256x256 -> "bbox_pred"
                 1x4x16x16 (every cell: the target's half size, 25.35 pixels
                 to each side), "cls_score" 1x1x16x16 (the search pooled into
                 16-pixel cells times GAIN, correlated with the kernel).

Faulty variants, for the checks made when the models are opened or run:
  template_k128.onnx   kernel of 1x128x8x8
  search_box3.onnx     bbox_pred of 3 planes
  search_grid15.onnx   outputs over a 15 x 15 grid
  search_in255.onnx    search input of 1x3x255x255
  search_liar.onnx     declares the right outputs, computes a 15 x 15 score map
"""
import json
import os
import sys

import numpy as np

GAIN = 0.2
HALF = 25.35


def template_model(channels=256):
    import onnx
    from onnx import TensorProto, helper, numpy_helper
    centre = (np.eye(16) - 1.0 / 16).astype(np.float32)
    inits = [
        numpy_helper.from_array(np.array([0, 0, 8, 8], np.int64), "starts"),
        numpy_helper.from_array(np.array([1, 3, 120, 120], np.int64), "ends"),
        numpy_helper.from_array(np.array([3, 16], np.int64), "flat"),
        numpy_helper.from_array(centre, "centre"),
        numpy_helper.from_array(np.array([1, 3, 4, 4], np.int64), "cells"),
        numpy_helper.from_array(np.array([0, 0, 2, 2, 0, channels - 3, 2, 2], np.int64), "pads"),
    ]
    nodes = [
        helper.make_node("Slice", ["template", "starts", "ends"], ["mid"]),
        helper.make_node("AveragePool", ["mid"], ["pooled"], kernel_shape=[28, 28], strides=[28, 28]),
        helper.make_node("Reshape", ["pooled", "flat"], ["rows"]),
        helper.make_node("MatMul", ["rows", "centre"], ["zm"]),
        helper.make_node("Reshape", ["zm", "cells"], ["k4"]),
        helper.make_node("Pad", ["k4", "pads"], ["kernel"], mode="constant"),
    ]
    g = helper.make_graph(nodes, "fear_template",
                          [helper.make_tensor_value_info("template", TensorProto.FLOAT, [1, 3, 128, 128])],
                          [helper.make_tensor_value_info("kernel", TensorProto.FLOAT, [1, channels, 8, 8])],
                          initializer=inits)
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])
    onnx.checker.check_model(m)
    return m.SerializeToString()


def search_model(box_planes=4, grid=16, side=256, liar=False):
    import onnx
    from onnx import TensorProto, helper, numpy_helper
    cell = side // grid
    inits = [
        numpy_helper.from_array(np.array([0, 0, 0, 0, 0, 253, 0, 0], np.int64), "pads"),
        numpy_helper.from_array(np.array(GAIN, np.float32), "gain"),
        numpy_helper.from_array(np.zeros((box_planes, 256, 1, 1), np.float32), "wbox"),
        numpy_helper.from_array(np.full(box_planes, HALF, np.float32), "bbox_bias"),
    ]
    conv_pads = [4, 4, 3, 3] if not liar else [3, 3, 3, 3]
    nodes = [
        helper.make_node("AveragePool", ["search"], ["pooled"], kernel_shape=[cell, cell], strides=[cell, cell]),
        helper.make_node("Mul", ["pooled", "gain"], ["scaled"]),
        helper.make_node("Pad", ["scaled", "pads"], ["feat"], mode="constant"),
        helper.make_node("Conv", ["feat", "kernel"], ["cls_score"], kernel_shape=[8, 8], pads=conv_pads),
        helper.make_node("Conv", ["feat", "wbox", "bbox_bias"], ["bbox_pred"], kernel_shape=[1, 1]),
    ]
    out_grid = 16 if liar else grid
    g = helper.make_graph(
        nodes, "fear_search",
        [helper.make_tensor_value_info("kernel", TensorProto.FLOAT, [1, 256, 8, 8]),
         helper.make_tensor_value_info("search", TensorProto.FLOAT, [1, 3, side, side])],
        [helper.make_tensor_value_info("bbox_pred", TensorProto.FLOAT, [1, box_planes, out_grid, out_grid]),
         helper.make_tensor_value_info("cls_score", TensorProto.FLOAT, [1, 1, out_grid, out_grid])],
        initializer=inits)
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])
    if not liar:
        onnx.checker.check_model(m)
    return m.SerializeToString()


def models(out):
    os.makedirs(out, exist_ok=True)
    made = {
        "template": template_model(),
        "template_k128": template_model(128),
        "search": search_model(),
        "search_box3": search_model(box_planes=3),
        "search_grid15": search_model(grid=15, side=240),
        "search_in255": search_model(side=255, grid=15),
        "search_liar": search_model(liar=True),
    }
    for name, data in made.items():
        with open(os.path.join(out, name + ".onnx"), "wb") as fh:
            fh.write(data)
        # The same network as a compiled-model folder.
        folder = os.path.join(out, name + ".mlmodelc")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "model.onnx"), "wb") as fh:
            fh.write(data)
        inputs, outputs = declared(data)
        with open(os.path.join(folder, "manifest.json"), "w") as fh:
            json.dump({"inputs": [{"name": n, "type": "multiArray", "shape": sh, "dataType": "float32"}
                                  for n, sh in inputs], "outputs": outputs}, fh)


def declared(data):
    import onnx
    m = onnx.load_from_string(data)
    dims = lambda v: [d.dim_value for d in v.type.tensor_type.shape.dim]
    return [(v.name, dims(v)) for v in m.graph.input], [v.name for v in m.graph.output]


if __name__ == "__main__":
    if sys.argv[1] == "models":
        models(sys.argv[2])
