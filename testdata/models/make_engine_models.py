#!/usr/bin/python3
"""Writes the matting models of the effect engine's tests: the landscape and
portrait geometries of the product's person-matting networks, whose matte is
the red channel of the normalised image (so a test picture decides what is
person and what is background) and whose recurrent states pass through.

usage: make_engine_models.py OUTPUT_DIR
"""
import os
import sys

import numpy as np
from onnx import helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_dense_models import both, const, model_of, rvm_inputs, vinfo  # noqa: E402


def red_matte(h, w, ch):
    nodes, inits = [], []
    inits.append(const("red_w", np.array([1.0, 0.0, 0.0], np.float32).reshape(1, 3, 1, 1)))
    nodes.append(helper.make_node("Conv", ["src", "red_w"], ["pha"], kernel_shape=[1, 1]))
    inits.append(const("zero", [0.0]))
    inputs = [vinfo("src", [1, 3, h, w])]
    outputs = [vinfo("pha", [1, 1, h, w])]
    for k in range(1, 5):
        shape = [1, ch[k - 1], h >> k, w >> k]
        inputs.append(vinfo(f"r{k}i", shape))
        nodes.append(helper.make_node("Add", [f"r{k}i", "zero"], [f"r{k}o"]))
        outputs.append(vinfo(f"r{k}o", shape))
    return model_of(nodes, "red_matte", inputs, outputs, inits)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    ch = [16, 20, 40, 64]
    for name, h, w in (("landscape", 144, 256), ("portrait", 256, 144)):
        both(out, "red_matte_" + name, red_matte(h, w, ch), rvm_inputs(h, w, ch), ["pha", "r1o", "r2o", "r3o", "r4o"])


if __name__ == "__main__":
    main()
