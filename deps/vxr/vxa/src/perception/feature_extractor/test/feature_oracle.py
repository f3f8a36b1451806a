#!/usr/bin/env python3
"""Models and reference vectors for the feature extractor tests.

  feature_oracle.py models DIR   writes, for every extractor task, an ONNX
      model with the task's tensor names and shapes (DIR/feat_NAME.onnx), the
      compiled-model folder of the same graph (DIR/feat_NAME.mlmodelc) and
      its weights (DIR/feat_NAME.npz). Every output is a linear map of the
      input planes' plain and ramp-weighted averages, so a vector reveals the
      channel order and normalisation the model was fed.
  feature_oracle.py oracle DIR   reads DIR/args.json and writes the expected
      vectors, from the image prepared with OpenCV and numpy alone.
"""
import json
import os
import sys

import cv2
import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "classifier", "test"))
import classifier_oracle as co  # noqa: E402

# The face network's own normalisation: 1/255, mean 0.5, factor 2.
co.PROFILES["face"] = (np.float32(1 / 255), [0.5] * 3, [2.0] * 3)

# name, input name, input shape, outputs (name, shape).
MODELS = {
    "image224": ("image", [1, 3, 224, 224], [("feature", [1, 64])]),
    "multi320": ("input.1", [1, 3, 320, 320],
                 [("876", [1, 2, 4, 4]), ("879", [1, 8, 4, 4]), ("910", [1, 2, 2, 2]), ("913", [1, 8, 2, 2]),
                  ("944", [1, 3]), ("947", [1, 5, 1, 1])]),
    "face112": ("img", [1, 3, 112, 112], [("feat", [1, 256])]),
    # The pooled form some face networks give: one value per channel.
    "face112_pooled": ("img", [1, 3, 112, 112], [("feat", [1, 256, 1, 1])]),
    "sscd224": ("img", [1, 3, 224, 224], [("output", [1, 512])]),
}


def build(name):
    in_name, in_shape, outputs = MODELS[name]
    rng = np.random.default_rng(sum(map(ord, name)))
    nodes, inits, weights = [], [], {}
    flat, count = co.feature_nodes(nodes, inits, in_name, in_shape, "in")
    graph_outputs = []
    for k, (out_name, shape) in enumerate(outputs):
        n = int(np.prod(shape))
        weights["w%d" % k], weights["b%d" % k] = co.head(nodes, inits, flat, count, n, out_name, shape, rng,
                                                         "h%d" % k)
        graph_outputs.append(helper.make_tensor_value_info(out_name, TensorProto.FLOAT, shape))
    g = helper.make_graph(nodes, "feature_" + name,
                          [helper.make_tensor_value_info(in_name, TensorProto.FLOAT, in_shape)], graph_outputs,
                          initializer=inits)
    return helper.make_model(g, opset_imports=co.OPSET), weights


def build_unrunnable():
    """The Sscd224 tensors, but the graph multiplies the flattened input by a
    matrix of another inner size: it opens and fails when it is run."""
    w = helper.make_tensor("w", TensorProto.FLOAT, [1000, 512], np.zeros(1000 * 512, np.float32))
    nodes = [helper.make_node("Flatten", ["img"], ["flat"], axis=1),
             helper.make_node("MatMul", ["flat", "w"], ["output"])]
    g = helper.make_graph(nodes, "feature_unrunnable",
                          [helper.make_tensor_value_info("img", TensorProto.FLOAT, [1, 3, 224, 224])],
                          [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 512])],
                          initializer=[w])
    return helper.make_model(g, opset_imports=co.OPSET)


def write_models(out):
    os.makedirs(out, exist_ok=True)
    co.save(build_unrunnable(), os.path.join(out, "feat_sscd224_unrunnable.onnx"))
    for name, (in_name, in_shape, outputs) in MODELS.items():
        model, weights = build(name)
        path = os.path.join(out, "feat_%s.onnx" % name)
        co.save(model, path)
        np.savez(os.path.join(out, "feat_%s.npz" % name), **weights)
        co.array_folder(os.path.join(out, "feat_%s.mlmodelc" % name), path, [(in_name, in_shape)],
                        [n for n, _ in outputs])


def oracle(d):
    args = json.load(open(os.path.join(d, "args.json")))
    in_name, in_shape, outputs = MODELS[args["model"]]
    weights = np.load(os.path.join(args["models"], "feat_%s.npz" % args["model"]))
    img = np.fromfile(os.path.join(d, "in.u8"), np.uint8).reshape(args["rows"], args["cols"], args["channels"])
    rgb = np.ascontiguousarray(img[..., [2, 1, 0]])
    # "A": 1/255 and the ImageNet statistics.
    x = co.normalise(rgb, (in_shape[3], in_shape[2]), args["profile"], False)[None]
    feats = co.features(x)
    res = {"vectors": []}
    for k in range(len(outputs)):
        v = feats @ weights["w%d" % k].astype(np.float64) + weights["b%d" % k][0]
        res["vectors"].append([float(t) for t in v])
    with open(os.path.join(d, "out.json"), "w") as f:
        json.dump(res, f)


if __name__ == "__main__":
    if sys.argv[1] == "models":
        write_models(sys.argv[2])
    else:
        oracle(sys.argv[2])
