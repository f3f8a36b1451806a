#!/usr/bin/python3
"""Writes the deflicker's two-frame flow model with a planted flow: flow_f is
the constant (FX, FY) at a quarter of the input size (or, with a fourth
argument POOL, at 1 / POOL of it), whatever the frames.
The file is the model container's plain form (the ONNX bytes and the plain
marker byte), as the model engine reads it.

usage: make_flow_model.py OUTPUT FX FY [POOL]
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def main():
    out, fx, fy = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    pool = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    f = TensorProto.FLOAT
    ins = [helper.make_tensor_value_info(n, f, [1, 1, "H", "W"]) for n in ("input_0", "input_1")]
    outs = [helper.make_tensor_value_info("flow_f", f, [1, 2, "H4", "W4"])]
    inits = [
        numpy_helper.from_array(np.zeros((2, 2, 1, 1), np.float32), "w"),
        numpy_helper.from_array(np.array([fx, fy], np.float32), "b"),
    ]
    nodes = [
        helper.make_node("AveragePool", ["input_0"], ["p0"], kernel_shape=[pool, pool], strides=[pool, pool]),
        helper.make_node("AveragePool", ["input_1"], ["p1"], kernel_shape=[pool, pool],
                         strides=[pool, pool]),
        helper.make_node("Concat", ["p0", "p1"], ["p"], axis=1),
        # 0 x both pooled frames + planted value: the flow's size follows the frames.
        helper.make_node("Conv", ["p", "w", "b"], ["flow_f"], kernel_shape=[1, 1]),
    ]
    g = helper.make_graph(nodes, "flow_planted", ins, outs, initializer=inits)
    model = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])
    onnx.checker.check_model(model)
    tmp = out + ".tmp"
    with open(tmp, "wb") as fh:
        fh.write(model.SerializeToString())
        fh.write(b"\xff")
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
