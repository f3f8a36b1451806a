#!/usr/bin/python3
"""An occlusion classifier that judges a frame by its brightness alone.

Usage: make_brightness_model.py OUT_DIR

Writes OUT_DIR/occlusion_brightness.onnx and its compiled-model folder
OUT_DIR/occlusion_brightness.mlmodelc: the occlusion task's tensors, whose
"clean" logit is 3 * (sum of the three normalised plane means) + 9.96, so that
a frame reads clean above a mean grey level of about 50 and occluded below it.
The other two classes stay far below.
"""
import os
import sys

import numpy as np
from onnx import numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../../../../vxa/src/classifier/test"))
import classifier_oracle as co  # noqa: E402

OCCLUSION_TASK = 52


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    model, _ = co.task_model(OCCLUSION_TASK)
    # Features: the plain means of the three planes, then their x- and
    # y-ramp weighted means; outputs: clean, occlusion, pov and one spare.
    w = np.zeros((9, 4), np.float32)
    w[0:3, 0] = 3.0
    b = np.array([[9.96, -8.0, -8.0, -8.0]], np.float32)
    for init in model.graph.initializer:
        if init.name == "h0_w":
            init.CopyFrom(numpy_helper.from_array(w, "h0_w"))
        elif init.name == "h0_b":
            init.CopyFrom(numpy_helper.from_array(b, "h0_b"))
    onnx_path = os.path.join(out, "occlusion_brightness.onnx")
    co.save(model, onnx_path)
    co.model_folder(os.path.join(out, "occlusion_brightness.mlmodelc"), onnx_path, OCCLUSION_TASK)


if __name__ == "__main__":
    main()
