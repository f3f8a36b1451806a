#!/usr/bin/env python3
"""Models for the camera-holder module tests.

  camera_holder_models.py DIR   writes
      DIR/holder.onnx: input "frame" (1 x 3 x 4 x 6); outputs "weighted"
          (the input times a fixed ramp over every element, so the output
          shows which element went where) and "plane_sums" (1 x 3 x 1 x 1).
      DIR/broken.onnx: the same input "frame" added to a second input
          "bias" of 1 x 3 x 4 x 5: the graph loads and every run fails.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 11)]
SHAPE = [1, 3, 4, 6]


def save(model, path):
    onnx.checker.check_model(model)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(model.SerializeToString())
    os.replace(tmp, path)


def holder():
    ramp = (np.arange(np.prod(SHAPE), dtype=np.float32) * 0.5 + 1.0).reshape(SHAPE)
    nodes = [
        helper.make_node("Mul", ["frame", "ramp"], ["weighted"]),
        helper.make_node("ReduceSum", ["frame"], ["plane_sums"], axes=[2, 3], keepdims=1),
    ]
    g = helper.make_graph(
        nodes, "holder",
        [helper.make_tensor_value_info("frame", TensorProto.FLOAT, SHAPE)],
        [helper.make_tensor_value_info("weighted", TensorProto.FLOAT, SHAPE),
         helper.make_tensor_value_info("plane_sums", TensorProto.FLOAT, [1, 3, 1, 1])],
        [numpy_helper.from_array(ramp, "ramp")])
    return helper.make_model(g, opset_imports=OPSET)


def broken():
    # The second input cannot be added to the frame: 5 columns against 6.
    nodes = [helper.make_node("Add", ["frame", "bias"], ["sum"])]
    g = helper.make_graph(
        nodes, "broken",
        [helper.make_tensor_value_info("frame", TensorProto.FLOAT, SHAPE),
         helper.make_tensor_value_info("bias", TensorProto.FLOAT, [1, 3, 4, 5])],
        [helper.make_tensor_value_info("sum", TensorProto.FLOAT, SHAPE)])
    return helper.make_model(g, opset_imports=OPSET)


def main():
    out = sys.argv[1]
    save(holder(), os.path.join(out, "holder.onnx"))
    save(broken(), os.path.join(out, "broken.onnx"))


if __name__ == "__main__":
    main()
