#!/usr/bin/python3
"""Writes the ONNX models (and model folders) of the dense-prediction tests:
matting, depth, optical flow and regression. Each has the tensor names and
shapes its code requires and fixed weights whose output reveals the input,
so the tests can compute the expected values on their own.

usage: make_dense_models.py OUTPUT_DIR [--bench]
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 11)]
FLOAT = TensorProto.FLOAT

# Matting geometries: one version text of each, height, width, state channels.
RVM_GEOMETRIES = [
    ("6befe24e", 288, 512, [16, 20, 40, 64]),
    ("2a66573f", 512, 288, [16, 20, 40, 64]),
    ("606ea961", 144, 256, [16, 20, 40, 64]),
    ("e20b265c", 256, 144, [16, 20, 40, 64]),
    ("ed919060", 144, 256, [8, 16, 20, 64]),
    ("c23c6068", 256, 144, [8, 16, 20, 64]),
    ("1f06617c", 224, 416, [16, 20, 40, 64]),
]
# Depth geometries: version, height, width.
DEPTH_GEOMETRIES = [("1c694174", 196, 392), ("cf9ecd19", 196, 308), ("d096f3b0", 126, 224), ("325f4edd", 168, 308)]


def save(model, path):
    onnx.checker.check_model(model)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(model.SerializeToString())
    os.replace(tmp, path)


def vinfo(name, shape):
    return helper.make_tensor_value_info(name, FLOAT, shape)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array, np.float32), name)


def model_of(nodes, name, inputs, outputs, inits, value_info=()):
    g = helper.make_graph(nodes, name, inputs, outputs, initializer=inits, value_info=list(value_info))
    return helper.make_model(g, opset_imports=OPSET)


def channel_code(nodes, inits, source, out, channels, tag):
    """out = source[0] + 10 source[1] + 100 source[2] (as many as there are)."""
    w = np.array([1.0, 10.0, 100.0][:channels], np.float32).reshape(1, channels, 1, 1)
    inits.append(const(tag + "_w", w))
    nodes.append(helper.make_node("Conv", [source, tag + "_w"], [out], kernel_shape=[1, 1]))


def rvm_probe(h, w, ch, pha_shape=None, states=4, pha_layout=None, pooled_state=None, matte="pha"):
    """pha = R + 10 G + 100 B of the normalised image
           + 1000 mean(r1i) + 100 mean(r2i) + 10 mean(r3i) + mean(r4i);
    rko = rki + 1, so the matte counts the frames whose states were fed back.
    pha_layout: the same values laid out in another shape (as many of them);
    pooled_state: that state comes out at half its input's height and width;
    matte: the name the matte is given."""
    pha_shape = pha_shape or [1, 1, h, w]
    nodes, inits = [], []
    inputs = [vinfo("src", [1, 3, h, w])]
    outputs = []
    channel_code(nodes, inits, "src", "code", 3, "src")
    if pha_shape != [1, 1, h, w]:
        nodes.append(helper.make_node("AveragePool", ["code"], ["code_small"], kernel_shape=[2, 2], strides=[2, 2]))
        code = "code_small"
    else:
        code = "code"
    inits.append(const("one", [1.0]))
    offsets = []
    for k in range(1, 5):
        c, sh, sw = ch[k - 1], h >> k, w >> k
        inputs.append(vinfo(f"r{k}i", [1, c, sh, sw]))
        nodes.append(helper.make_node("GlobalAveragePool", [f"r{k}i"], [f"g{k}"]))
        inits.append(const(f"m{k}_w", np.full((1, c, 1, 1), 10.0 ** (4 - k) / c)))
        nodes.append(helper.make_node("Conv", [f"g{k}", f"m{k}_w"], [f"m{k}"], kernel_shape=[1, 1]))
        offsets.append(f"m{k}")
        if k == pooled_state:
            nodes.append(helper.make_node("Add", [f"r{k}i", "one"], [f"r{k}n"]))
            nodes.append(helper.make_node("AveragePool", [f"r{k}n"], [f"r{k}o"], kernel_shape=[2, 2], strides=[2, 2]))
            outputs.append(vinfo(f"r{k}o", [1, c, sh // 2, sw // 2]))
        elif k <= states:
            nodes.append(helper.make_node("Add", [f"r{k}i", "one"], [f"r{k}o"]))
            outputs.append(vinfo(f"r{k}o", [1, c, sh, sw]))
    nodes.append(helper.make_node("Add", ["m1", "m2"], ["s12"]))
    nodes.append(helper.make_node("Add", ["m3", "m4"], ["s34"]))
    nodes.append(helper.make_node("Add", ["s12", "s34"], ["offset"]))
    inits.append(const("roi", []))
    inits.append(const("spread", [1.0, 1.0, pha_shape[2], pha_shape[3]]))
    nodes.append(helper.make_node("Resize", ["offset", "roi", "spread"], ["offset_map"], mode="nearest"))
    if pha_layout:
        nodes.append(helper.make_node("Add", [code, "offset_map"], ["pha_flat"]))
        inits.append(numpy_helper.from_array(np.array(pha_layout, np.int64), "pha_layout"))
        nodes.append(helper.make_node("Reshape", ["pha_flat", "pha_layout"], [matte]))
        pha_shape = pha_layout
    else:
        nodes.append(helper.make_node("Add", [code, "offset_map"], [matte]))
    outputs.insert(0, vinfo(matte, pha_shape))
    return model_of(nodes, "rvm_probe", inputs, outputs, inits)


def rvm_bench(h, w, ch):
    """A small convolutional net of the real matting geometry: an encoder
    whose stage k mixes in state k and returns it, and a matte head."""
    rng = np.random.default_rng(11)
    nodes, inits = [], []
    inputs = [vinfo("src", [1, 3, h, w])]
    outputs = []
    prev, pc = "src", 3
    for k in range(1, 5):
        c = ch[k - 1]
        inputs.append(vinfo(f"r{k}i", [1, c, h >> k, w >> k]))
        inits.append(const(f"e{k}_w", rng.standard_normal((c, pc, 3, 3)) * 0.1))
        inits.append(const(f"e{k}_b", np.zeros(c)))
        nodes.append(helper.make_node("Conv", [prev, f"e{k}_w", f"e{k}_b"], [f"e{k}"], kernel_shape=[3, 3],
                                      pads=[1, 1, 1, 1], strides=[2, 2]))
        nodes.append(helper.make_node("Relu", [f"e{k}"], [f"a{k}"]))
        nodes.append(helper.make_node("Add", [f"a{k}", f"r{k}i"], [f"r{k}o"]))
        outputs.append(vinfo(f"r{k}o", [1, c, h >> k, w >> k]))
        prev, pc = f"r{k}o", c
    inits.append(const("h1_w", rng.standard_normal((8, 3, 3, 3)) * 0.1))
    inits.append(const("h1_b", np.zeros(8)))
    nodes.append(helper.make_node("Conv", ["src", "h1_w", "h1_b"], ["h1"], kernel_shape=[3, 3], pads=[1, 1, 1, 1]))
    nodes.append(helper.make_node("Relu", ["h1"], ["h1r"]))
    inits.append(const("h2_w", rng.standard_normal((1, 8, 3, 3)) * 0.1))
    inits.append(const("h2_b", np.zeros(1)))
    nodes.append(helper.make_node("Conv", ["h1r", "h2_w", "h2_b"], ["h2"], kernel_shape=[3, 3], pads=[1, 1, 1, 1]))
    nodes.append(helper.make_node("Sigmoid", ["h2"], ["pha"]))
    outputs.insert(0, vinfo("pha", [1, 1, h, w]))
    return model_of(nodes, "rvm_bench", inputs, outputs, inits)


def depth_probe(h, w, unrunnable=False):
    """var_1537 = R + 10 G + 100 B of the normalised image. unrunnable: the
    planes of an input of symbolic size are reduced by an operation the
    model engine cannot run, so the model loads but every run fails."""
    nodes, inits = [], []
    if unrunnable:
        nodes.append(helper.make_node("ReduceMean", ["x_1"], ["var_1537"], axes=[1], keepdims=1))
        return model_of(nodes, "depth_probe", [vinfo("x_1", [1, 3, "H", "W"])], [vinfo("var_1537", [1, 1, "H", "W"])],
                        inits)
    channel_code(nodes, inits, "x_1", "var_1537", 3, "x")
    return model_of(nodes, "depth_probe", [vinfo("x_1", [1, 3, h, w])], [vinfo("var_1537", [1, 1, h, w])], inits)


def flow_normal(channels, unrunnable=False):
    """flow_f = (4 x 4 block means of code(input_0), of code(input_1)), where
    code() is the channel code above; symbolic input size. unrunnable: the
    two planes are reduced by an operation the model engine cannot run, so
    the model loads but every run fails."""
    nodes, inits = [], []
    ins = [vinfo("input_0", [1, channels, "H", "W"]), vinfo("input_1", [1, channels, "H", "W"])]
    for i in range(2):
        channel_code(nodes, inits, f"input_{i}", f"c{i}", channels, f"in{i}")
        nodes.append(helper.make_node("AveragePool", [f"c{i}"], [f"p{i}"], kernel_shape=[4, 4], strides=[4, 4]))
    if unrunnable:
        nodes.append(helper.make_node("Concat", ["p0", "p1"], ["both"], axis=1))
        nodes.append(helper.make_node("ReduceMean", ["both"], ["flow_f"], axes=[1], keepdims=1))
        return model_of(nodes, "flow_normal", ins, [vinfo("flow_f", [1, 1, "H4", "W4"])], inits)
    nodes.append(helper.make_node("Concat", ["p0", "p1"], ["flow_f"], axis=1))
    return model_of(nodes, "flow_normal", ins, [vinfo("flow_f", [1, 2, "H4", "W4"])], inits)


def flow_bino(one_plane=None, unrunnable=False):
    """flow_f = (block means of input_0, of mask) + inflow_f spread 2 x 2;
    flow_b = (block means of input_1, of input_0) + inflow_b spread 2 x 2.
    one_plane "flow_f" or "flow_b": that flow is the mean of its two planes;
    unrunnable: flow_b is reduced by an operation the model engine cannot
    run, so the model loads but every run fails."""
    nodes, inits = [], []
    ins = [vinfo(n, [1, 1, "H", "W"]) for n in ("input_0", "input_1", "mask")]
    ins += [vinfo(n, [1, 2, "H8", "W8"]) for n in ("inflow_f", "inflow_b")]
    for n in ("input_0", "input_1", "mask"):
        nodes.append(helper.make_node("AveragePool", [n], [n + "_p"], kernel_shape=[4, 4], strides=[4, 4]))
    inits += [const("roi", []), const("twice", [1.0, 1.0, 2.0, 2.0])]
    for n in ("inflow_f", "inflow_b"):
        nodes.append(helper.make_node("Resize", [n, "roi", "twice"], [n + "_up"], mode="nearest"))
    nodes.append(helper.make_node("Concat", ["input_0_p", "mask_p"], ["cf"], axis=1))
    nodes.append(helper.make_node("Concat", ["input_1_p", "input_0_p"], ["cb"], axis=1))
    if one_plane:
        inits.append(const("half_each", np.full((1, 2, 1, 1), 0.5)))
    outs = []
    for name, cat, inflow in (("flow_f", "cf", "inflow_f_up"), ("flow_b", "cb", "inflow_b_up")):
        if name == one_plane:
            nodes.append(helper.make_node("Add", [cat, inflow], [name + "2"]))
            nodes.append(helper.make_node("Conv", [name + "2", "half_each"], [name], kernel_shape=[1, 1]))
        elif unrunnable and name == "flow_b":
            nodes.append(helper.make_node("Add", [cat, inflow], [name + "2"]))
            nodes.append(helper.make_node("ReduceMean", [name + "2"], [name], axes=[1], keepdims=1))
        else:
            nodes.append(helper.make_node("Add", [cat, inflow], [name]))
        planes = 1 if name == one_plane or (unrunnable and name == "flow_b") else 2
        outs.append(vinfo(name, [1, planes, "H4", "W4"]))
    return model_of(nodes, "flow_bino", ins, outs, inits)


def regressor(in_name, out_name, bins, out_shape):
    """out[k] = (k + 1) (mean R + 0.1 mean G + 0.01 mean B) of the normalised image."""
    nodes, inits = [], []
    nodes.append(helper.make_node("GlobalAveragePool", [in_name], ["g"]))
    wts = np.array([[(k + 1) * 1.0, (k + 1) * 0.1, (k + 1) * 0.01] for k in range(bins)], np.float32)
    inits.append(const("w", wts.reshape(bins, 3, 1, 1)))
    nodes.append(helper.make_node("Conv", ["g", "w"], ["v"], kernel_shape=[1, 1]))
    inits.append(numpy_helper.from_array(np.array(out_shape, np.int64), "shape"))
    nodes.append(helper.make_node("Reshape", ["v", "shape"], [out_name]))
    return model_of(nodes, "regressor", [vinfo(in_name, [1, 3, 224, 224])], [vinfo(out_name, out_shape)], inits)


def model_folder(out_dir, name, model, inputs, outputs):
    folder = os.path.join(out_dir, name)
    os.makedirs(folder, exist_ok=True)
    save(model, os.path.join(folder, "model.onnx"))
    manifest = {"inputs": [{"name": n, "type": "multiArray", "shape": s, "dataType": "float32"} for n, s in inputs],
                "outputs": outputs}
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=2)


def both(out, name, model, inputs, outputs):
    """The plain ONNX file (the tests seal it for the model engine) and the
    compiled-model folder of the same graph."""
    save(model, os.path.join(out, name + ".onnx"))
    model_folder(out, name + ".mlmodelc", model, inputs, outputs)


def rvm_inputs(h, w, ch):
    return [("src", [1, 3, h, w])] + [(f"r{k}i", [1, ch[k - 1], h >> k, w >> k]) for k in range(1, 5)]


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    if "--bench" in sys.argv[2:]:
        for h, w in ((144, 256), (288, 512)):
            ch = [16, 20, 40, 64]
            both(out, f"rvm_bench_{w}x{h}", rvm_bench(h, w, ch), rvm_inputs(h, w, ch), ["pha", "r1o", "r2o", "r3o", "r4o"])
        return
    states = ["r1o", "r2o", "r3o", "r4o"]
    for version, h, w, ch in RVM_GEOMETRIES:
        both(out, "rvm_" + version, rvm_probe(h, w, ch), rvm_inputs(h, w, ch), ["pha"] + states)
    h, w, ch = 144, 256, [16, 20, 40, 64]
    both(out, "rvm_half_matte", rvm_probe(h, w, ch, [1, 1, h // 2, w // 2]), rvm_inputs(h, w, ch), ["pha"] + states)
    both(out, "rvm_three_states", rvm_probe(h, w, ch, states=3), rvm_inputs(h, w, ch), ["pha"] + states[:3])
    # Mattes of the right number of values in two planes: half the height, half the width.
    both(out, "rvm_two_plane_rows", rvm_probe(h, w, ch, pha_layout=[1, 2, h // 2, w]), rvm_inputs(h, w, ch),
         ["pha"] + states)
    both(out, "rvm_two_plane_cols", rvm_probe(h, w, ch, pha_layout=[1, 2, h, w // 2]), rvm_inputs(h, w, ch),
         ["pha"] + states)
    both(out, "rvm_pooled_state", rvm_probe(h, w, ch, pooled_state=2), rvm_inputs(h, w, ch), ["pha"] + states)
    both(out, "rvm_no_matte", rvm_probe(h, w, ch, matte="alpha"), rvm_inputs(h, w, ch), ["alpha"] + states)
    for version, h, w in DEPTH_GEOMETRIES:
        both(out, "depth_" + version, depth_probe(h, w), [("x_1", [1, 3, h, w])], ["var_1537"])
    save(depth_probe(0, 0, unrunnable=True), os.path.join(out, "depth_unrunnable.onnx"))
    save(flow_normal(1), os.path.join(out, "flow_c1.onnx"))
    save(flow_normal(3), os.path.join(out, "flow_c3.onnx"))
    save(flow_normal(1, unrunnable=True), os.path.join(out, "flow_c1_unrunnable.onnx"))
    save(flow_bino(), os.path.join(out, "flow_bino.onnx"))
    save(flow_bino(one_plane="flow_f"), os.path.join(out, "flow_bino_one_plane_forward.onnx"))
    save(flow_bino(one_plane="flow_b"), os.path.join(out, "flow_bino_one_plane_back.onnx"))
    save(flow_bino(unrunnable=True), os.path.join(out, "flow_bino_unrunnable.onnx"))
    both(out, "regress_t2", regressor("image", "outTensor", 10, [1, 1, 1, 10]), [("image", [1, 3, 224, 224])],
         ["outTensor"])
    both(out, "regress_t3", regressor("input", "output", 1, [1, 1]), [("input", [1, 3, 224, 224])], ["output"])
    # The task-2 input, but its output under another name.
    both(out, "regress_t2_other_output", regressor("image", "scores", 10, [1, 1, 1, 10]),
         [("image", [1, 3, 224, 224])], ["scores"])
    with open(os.path.join(out, "damaged.onnx"), "wb") as f:
        f.write(b"\x08\x07not a graph at all")
    os.makedirs(os.path.join(out, "damaged.mlmodelc"), exist_ok=True)
    with open(os.path.join(out, "damaged.mlmodelc", "model.onnx"), "wb") as f:
        f.write(b"\x08\x07not a graph at all")
    with open(os.path.join(out, "damaged.mlmodelc", "manifest.json"), "w") as f:
        f.write('{"inputs": [')


if __name__ == "__main__":
    main()
