#!/usr/bin/env python3
"""Models and reference results for the colour-style tests.

  style_oracle.py models DIR   writes the style-feature models (DIR/deep_*.onnx)
      and colour-preset models (DIR/preset_*.onnx), each also as a
      compiled-model folder (.mlmodelc), with their weights (.npz).
      A feature model maps the plain and ramp-weighted averages of its input
      planes linearly to its outputs. A preset model gives every full-size
      pixel p the value p * (1 + 0.5 m) + s, per channel, with m the mean of
      the small picture's plane and s the style: the mean of the style
      picture's plane, or a linear map of the style vector.
  style_oracle.py oracle DIR   reads DIR/args.json and writes the expected
      results, from the inputs prepared with OpenCV and numpy alone.
"""
import json
import os
import struct
import sys

import cv2
import numpy as np
from onnx import TensorProto, helper, numpy_helper

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "classifier", "test"))
import classifier_oracle as co  # noqa: E402

DEEP = {
    "deep_default": [("output", [1, 365]), ("avgpool", [1, 512])],
    "deep_pooled": [("output", [1, 365]), ("avgpool", [1, 256, 1, 1])],
    "deep_wide": [("output", [1, 365]), ("avgpool", [1, 512])],
}
# The input of each feature model, N, C, H, W; 224 x 224 unless named here.
DEEP_INPUT = {"deep_wide": [1, 3, 160, 224]}


def deep_input(name):
    return DEEP_INPUT.get(name, [1, 3, 224, 224])
PRESET = {
    "preset_picture": [("ctt_l_img", [1, 3, 256, 256]), ("ctt_h_img", [1, 3, 90, 160]),
                       ("sty_l_img", [1, 3, 256, 256])],
    "preset_vector": [("ctt_l_img", [1, 3, 64, 64]), ("ctt_h_img", [1, 3, 90, 160]), ("sty_l_img", [1, 1, 1, 256])],
}


def folder(out, name, inputs, outputs):
    co.array_folder(os.path.join(out, name + ".mlmodelc"), os.path.join(out, name + ".onnx"), inputs, outputs)


def deep_model(name):
    rng = np.random.default_rng(sum(map(ord, name)))
    nodes, inits, weights = [], [], {}
    flat, count = co.feature_nodes(nodes, inits, "input", deep_input(name), "in")
    outs = []
    for k, (out_name, shape) in enumerate(DEEP[name]):
        weights["w%d" % k], weights["b%d" % k] = co.head(nodes, inits, flat, count, int(np.prod(shape)), out_name,
                                                         shape, rng, "h%d" % k)
        outs.append(helper.make_tensor_value_info(out_name, TensorProto.FLOAT, shape))
    g = helper.make_graph(nodes, name, [helper.make_tensor_value_info("input", TensorProto.FLOAT, deep_input(name))],
                          outs, initializer=inits)
    return helper.make_model(g, opset_imports=co.OPSET), weights


def preset_model(name):
    rng = np.random.default_rng(sum(map(ord, name)))
    inputs = PRESET[name]
    nodes, inits, weights = [], [], {}
    inits += [numpy_helper.from_array(co.f32([0.5]), "half"), numpy_helper.from_array(co.f32([1.0]), "one")]
    nodes += [helper.make_node("GlobalAveragePool", ["ctt_l_img"], ["m"]),
              helper.make_node("Mul", ["m", "half"], ["m_half"]),
              helper.make_node("Add", ["m_half", "one"], ["gain"])]
    if inputs[2][1][3] == 256 and inputs[2][1][2] == 1:
        w = (rng.standard_normal((256, 3)) * 0.05).astype(np.float32)
        weights["w"] = w
        inits += [numpy_helper.from_array(w, "sty_w"), numpy_helper.from_array(np.array([1, 256], np.int64), "s256"),
                  numpy_helper.from_array(np.array([1, 3, 1, 1], np.int64), "s3")]
        nodes += [helper.make_node("Reshape", ["sty_l_img", "s256"], ["sty_flat"]),
                  helper.make_node("MatMul", ["sty_flat", "sty_w"], ["sty_lin"]),
                  helper.make_node("Reshape", ["sty_lin", "s3"], ["s"])]
    else:
        nodes.append(helper.make_node("GlobalAveragePool", ["sty_l_img"], ["s"]))
    nodes += [helper.make_node("Mul", ["ctt_h_img", "gain"], ["scaled"]),
              helper.make_node("Add", ["scaled", "s"], ["output"])]
    g = helper.make_graph(nodes, name, [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in inputs],
                          [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, 3, 90, 160])],
                          initializer=inits)
    return helper.make_model(g, opset_imports=co.OPSET), weights


def write_models(out):
    os.makedirs(out, exist_ok=True)
    for name in DEEP:
        model, weights = deep_model(name)
        co.save(model, os.path.join(out, name + ".onnx"))
        np.savez(os.path.join(out, name + ".npz"), **weights)
        folder(out, name, [("input", deep_input(name))], [n for n, _ in DEEP[name]])
    for name in PRESET:
        model, weights = preset_model(name)
        co.save(model, os.path.join(out, name + ".onnx"))
        np.savez(os.path.join(out, name + ".npz"), **weights)
        folder(out, name, PRESET[name], ["output"])


def read_image(d, picture):
    return np.fromfile(os.path.join(d, picture["file"]), np.uint8).reshape(picture["rows"], picture["cols"], 3)


def deep_feature(models, name, bgr):
    weights = np.load(os.path.join(models, name + ".npz"))
    shape = deep_input(name)
    x = co.normalise(bgr, (shape[3], shape[2]), "A", False)[None]
    v = co.features(x) @ weights["w1"].astype(np.float64) + weights["b1"][0]
    return v / np.linalg.norm(v)


def planes01(img, size, swap):
    if swap:
        img = img[..., [2, 1, 0]]
    img = cv2.resize(np.ascontiguousarray(img), size, interpolation=cv2.INTER_LINEAR)
    return np.transpose(img.astype(np.float32) / np.float32(255), (2, 0, 1))


def oracle(d):
    args = json.load(open(os.path.join(d, "args.json")))
    res = {}
    if args["mode"] == "deep":
        for k, picture in enumerate(args["images"]):
            res["feature%d" % k] = [float(t) for t in deep_feature(args["models"], args["model"], read_image(d, picture))]
    elif args["mode"] == "base":
        # A style base of the pictures' features, packed with struct: entry k
        # is picture k, with one style of its own.
        out = struct.pack("<I", len(args["images"]))
        for k, picture in enumerate(args["images"]):
            v = deep_feature(args["models"], args["model"], read_image(d, picture)).astype(np.float32)
            name = picture["file"].encode()
            out += struct.pack("<I", k) + struct.pack("<I", len(name)) + name + struct.pack("<I", 3)
            out += struct.pack("<II", 1, len(v)) + v.tobytes()
            out += struct.pack("<II", 2, 2) + struct.pack("<2f", k, -k)
            out += struct.pack("<II", 3, 4) + b"s%d.j" % k
        with open(os.path.join(d, "base.bin"), "wb") as f:
            f.write(out)
    elif args["mode"] == "preset":
        name, s0 = args["model"], PRESET[args["model"]][0][1]
        weights = np.load(os.path.join(args["models"], name + ".npz"))
        low, full = read_image(d, args["low"]), read_image(d, args["full"])
        a = planes01(low, (s0[3], s0[2]), args["low_rgb"])
        b = planes01(full, (full.shape[1], full.shape[0]), args["full_rgb"])
        if "vector" in args:
            vec = np.fromfile(os.path.join(d, args["vector"]), "<f4")[:256]
            vec = np.concatenate([vec, np.zeros(256 - len(vec), np.float32)])
            s = vec.astype(np.float64) @ weights["w"].astype(np.float64)
        else:
            s = planes01(read_image(d, args["style"]), (256, 256), True).astype(np.float64).mean(axis=(1, 2))
        m = a.astype(np.float64).mean(axis=(1, 2))
        out = b * (1 + 0.5 * m)[:, None, None] + s[:, None, None]
        np.transpose(out, (1, 2, 0)).astype(np.float32).tofile(os.path.join(d, "out.f32"))
    with open(os.path.join(d, "out.json"), "w") as f:
        json.dump(res, f)


if __name__ == "__main__":
    if sys.argv[1] == "models":
        write_models(sys.argv[2])
    else:
        oracle(sys.argv[2])
