#!/usr/bin/python3
"""Generated SiamRPN test models and the tracking step computed with
OpenCV's own DNN runner, cv2.filter2D and numpy.

The models are generated (fixed random weights, not trained): they have the
tensor names and shapes of the tracker's networks so that every decode path
runs, and a few carry wrong shapes on purpose.

Usage: siamrpn_models.py models OUT_DIR
       siamrpn_models.py kernels DIR (DIR/args.json, image.u8 -> DIR/out.f64:
                                     the four template kernels, 4 x 128 x 5 x 5)
       siamrpn_models.py step DIR   (DIR/args.json, image.u8, kernels.f64 ->
                                     DIR/out.f64: x, y, w, h, score; the
                                     networks are args' "template", "neck"
                                     (of input rows and columns "neck_in"),
                                     "search" and "head", else those names)
"""
import json
import os
import sys

import cv2
import numpy as np

C = 128


def _onnx():
    import onnx
    from onnx import TensorProto, helper, numpy_helper
    return onnx, TensorProto, helper, numpy_helper


def search_model(pool=31, declared=29, out_count=4, seed=1, pool_w=None, channels=C, reshape=None, last="output_3",
                 first_channels=None):
    """The search network; with `reshape`, each map is returned in that
    shape (for example without its batch axis); `last` names the fourth map;
    `first_channels`, when given, is the first map's channel count alone."""
    onnx, TensorProto, helper, numpy_helper = _onnx()
    rng = np.random.default_rng(seed)
    inits = [numpy_helper.from_array(np.array([1 / 255.0], np.float32).reshape(1, 1, 1, 1), "scale")]
    nodes = [helper.make_node("Mul", ["input", "scale"], ["n"]),
             helper.make_node("AveragePool", ["n"], ["p"], kernel_shape=[pool, pool_w or pool], strides=[8, 8])]
    outs = []
    names = ["output_%d" % i for i in range(3)] + [last]
    every = channels
    for i in range(out_count):
        channels = first_channels if i == 0 and first_channels else every
        w = rng.normal(0, 1, (channels, 3, 1, 1)).astype(np.float32)
        b = rng.normal(0, 0.2, channels).astype(np.float32)
        inits += [numpy_helper.from_array(w, "w%d" % i), numpy_helper.from_array(b, "b%d" % i)]
        if reshape is None:
            nodes.append(helper.make_node("Conv", ["p", "w%d" % i, "b%d" % i], [names[i]], kernel_shape=[1, 1]))
            outs.append(helper.make_tensor_value_info(names[i], TensorProto.FLOAT, [1, channels, declared, declared]))
        else:
            inits.append(numpy_helper.from_array(np.array(reshape, np.int64), "shape%d" % i))
            nodes += [helper.make_node("Conv", ["p", "w%d" % i, "b%d" % i], ["c%d" % i], kernel_shape=[1, 1]),
                      helper.make_node("Reshape", ["c%d" % i, "shape%d" % i], [names[i]])]
            outs.append(helper.make_tensor_value_info(names[i], TensorProto.FLOAT, list(reshape)))
    g = helper.make_graph(nodes, "search", [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 255, 255])],
                          outs, initializer=inits)
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])
    return m.SerializeToString()


def head_model(offset_channels=20, inputs=4, offset_scale=0.01, seed=2, width_offset=0.0, shift=0.0, target_logit=0.0):
    onnx, TensorProto, helper, numpy_helper = _onnx()
    rng = np.random.default_rng(seed)
    names = ["input_%d" % i for i in range(inputs)]
    wo = (rng.normal(0, 1, (offset_channels, C * inputs, 1, 1)) * offset_scale).astype(np.float32)
    wl = (rng.normal(0, 0.01, (10, C * inputs, 1, 1))).astype(np.float32)
    bo = np.zeros(offset_channels, np.float32)
    bo[0:10] = shift
    bo[10:15] = width_offset
    inits = [numpy_helper.from_array(wo, "wo"), numpy_helper.from_array(wl, "wl"), numpy_helper.from_array(bo, "bo")]
    logit_inputs = ["x", "wl"]
    if target_logit:
        bl = np.zeros(10, np.float32)
        bl[5:10] = target_logit
        inits.append(numpy_helper.from_array(bl, "bl"))
        logit_inputs.append("bl")
    nodes = [helper.make_node("Concat", names, ["x"], axis=1),
             helper.make_node("Conv", ["x", "wo", "bo"], ["output_0"], kernel_shape=[1, 1]),
             helper.make_node("Conv", logit_inputs, ["output_1"], kernel_shape=[1, 1])]
    g = helper.make_graph(nodes, "head", [helper.make_tensor_value_info(n, TensorProto.FLOAT, [1, C, 25, 25]) for n in names],
                          [helper.make_tensor_value_info("output_0", TensorProto.FLOAT, [1, offset_channels, 25, 25]),
                           helper.make_tensor_value_info("output_1", TensorProto.FLOAT, [1, 10, 25, 25])],
                          initializer=inits)
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])
    return m.SerializeToString()


def broken_search_model():
    onnx, TensorProto, helper, numpy_helper = _onnx()
    inits = [numpy_helper.from_array(np.array([1, 3, 127 * 127], np.int64), "flat")]
    nodes = [helper.make_node("Reshape", ["input", "flat"], ["r"])]
    outs = []
    for i in range(4):
        nodes.append(helper.make_node("Identity", ["r"], ["output_%d" % i]))
        outs.append(helper.make_tensor_value_info("output_%d" % i, TensorProto.FLOAT, [1, 3, 127 * 127]))
    g = helper.make_graph(nodes, "broken", [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 127, 127])],
                          outs, initializer=inits)
    return helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)]).SerializeToString()


def template_model(seed=3, pool=15, stride=8, channels=C, batch=1, flat=False, declared_batch=None,
                   declared_channels=None):
    onnx, TensorProto, helper, numpy_helper = _onnx()
    rng = np.random.default_rng(seed)
    side = (127 - pool) // stride + 1
    inits = [numpy_helper.from_array(np.array([1 / 255.0], np.float32).reshape(1, 1, 1, 1), "scale")]
    nodes = [helper.make_node("Mul", ["input", "scale"], ["n"]),
             helper.make_node("AveragePool", ["n"], ["p"], kernel_shape=[pool, pool], strides=[stride, stride])]
    outs = []
    for i in range(2):
        inits += [numpy_helper.from_array(rng.normal(0, 1, (channels, 3, 1, 1)).astype(np.float32), "w%d" % i)]
        name = "output_%d" % i
        if batch == 1 and not flat and declared_channels is None:
            nodes.append(helper.make_node("Conv", ["p", "w%d" % i], [name], kernel_shape=[1, 1]))
            outs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, channels, side, side]))
        elif flat:
            inits.append(numpy_helper.from_array(np.array([1, channels, side * side], np.int64), "flat%d" % i))
            nodes += [helper.make_node("Conv", ["p", "w%d" % i], ["c%d" % i], kernel_shape=[1, 1]),
                      helper.make_node("Reshape", ["c%d" % i, "flat%d" % i], [name])]
            outs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, channels, side * side]))
        else:
            nodes += [helper.make_node("Conv", ["p", "w%d" % i], ["c%d" % i], kernel_shape=[1, 1]),
                      helper.make_node("Concat", ["c%d" % i] * batch, [name], axis=0)]
            outs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT,
                                                      [declared_batch or batch, declared_channels or channels,
                                                       side, side]))
    g = helper.make_graph(nodes, "template", [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, 127, 127])],
                          outs, initializer=inits)
    return helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)]).SerializeToString()


def neck_model(pool=3, side=5, seed=4, in_hw=(7, 7), pool_hw=None, batch=1, names=("input_0", "input_1")):
    """A neck of inputs [batch, C, in_hw]; a batch of two is averaged into
    one kernel, and a pooled map of one row or column is widened to the
    kernel's side."""
    onnx, TensorProto, helper, numpy_helper = _onnx()
    rng = np.random.default_rng(seed)
    kh, kw = pool_hw or (pool, pool)
    ph, pw = in_hw[0] - kh + 1, in_hw[1] - kw + 1
    inits, nodes, outs = [], [], []
    inits += [numpy_helper.from_array(np.zeros(0, np.float32), "roi"),
              numpy_helper.from_array(np.array([1, 1, side / ph, side / pw], np.float32), "widen")]
    for i in range(2):
        nodes.append(helper.make_node("AveragePool", [names[i]], ["a%d" % i], kernel_shape=[kh, kw]))
        last = "a%d" % i
        if batch != 1:
            nodes.append(helper.make_node("ReduceMean", [last], ["m%d" % i], axes=[0], keepdims=1))
            last = "m%d" % i
        if (ph, pw) != (side, side):
            nodes.append(helper.make_node("Resize", [last, "roi", "widen"], ["e%d" % i], mode="nearest"))
            last = "e%d" % i
        nodes.append(helper.make_node("Identity", [last], ["p%d" % i]))
    for j in range(4):
        inits.append(numpy_helper.from_array((rng.normal(0, 0.05, (C, C, 1, 1))).astype(np.float32), "w%d" % j))
        nodes.append(helper.make_node("Conv", ["p%d" % (j // 2), "w%d" % j], ["output_%d" % j], kernel_shape=[1, 1]))
        outs.append(helper.make_tensor_value_info("output_%d" % j, TensorProto.FLOAT, [1, C, side, side]))
    g = helper.make_graph(nodes, "neck", [helper.make_tensor_value_info(names[i], TensorProto.FLOAT,
                                                                        [batch, C, in_hw[0], in_hw[1]])
                                          for i in range(2)], outs, initializer=inits)
    return helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)]).SerializeToString()


# Engineered correlation models (fixed weights chosen by hand, not trained):
# the backbones keep the zero-mean colour of 15-pixel cells at stride 8 in
# the first three channels, the neck keeps the centre 5 x 5 cells of the
# template as the kernel, and the head sums the correlation over channels
# into the target logit of every anchor shape; its box offsets refine the
# best cell to the correlation's peak and keep the template's box size.
def engineered_backbone(side, out_side, outs_n):
    onnx, TensorProto, helper, numpy_helper = _onnx()
    full = (side - 15) // 8 + 1
    lo = (full - out_side) // 2
    w = np.zeros((C, 3, 1, 1), np.float32)
    for c in range(3):
        w[c, c] = 1.0
    inits = [numpy_helper.from_array(np.array([1 / 255.0], np.float32).reshape(1, 1, 1, 1), "scale"),
             numpy_helper.from_array(w, "w"),
             numpy_helper.from_array(np.array([0, 0, lo, lo], np.int64), "starts"),
             numpy_helper.from_array(np.array([1, C, lo + out_side, lo + out_side], np.int64), "ends")]
    nodes = [helper.make_node("Mul", ["input", "scale"], ["n"]),
             helper.make_node("AveragePool", ["n"], ["p"], kernel_shape=[15, 15], strides=[8, 8]),
             helper.make_node("ReduceMean", ["p"], ["m"], axes=[2, 3], keepdims=1),
             helper.make_node("Sub", ["p", "m"], ["z"]),
             helper.make_node("Conv", ["z", "w"], ["f"], kernel_shape=[1, 1]),
             helper.make_node("Slice", ["f", "starts", "ends"], ["s"])]
    outs = []
    for i in range(outs_n):
        nodes.append(helper.make_node("Identity", ["s"], ["output_%d" % i]))
        outs.append(helper.make_tensor_value_info("output_%d" % i, TensorProto.FLOAT, [1, C, out_side, out_side]))
    g = helper.make_graph(nodes, "engineered_backbone",
                          [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, side, side])], outs,
                          initializer=inits)
    return helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)]).SerializeToString()


def engineered_neck():
    onnx, TensorProto, helper, numpy_helper = _onnx()
    inits = [numpy_helper.from_array(np.array([0, 0, 1, 1], np.int64), "starts"),
             numpy_helper.from_array(np.array([1, C, 6, 6], np.int64), "ends"),
             numpy_helper.from_array(np.zeros((1, 1, 1, 1), np.float32), "zero")]
    # The second input is read with weight 0, so that the graph uses it.
    nodes = [helper.make_node("Mul", ["input_1", "zero"], ["z1"]),
             helper.make_node("Add", ["input_0", "z1"], ["x"]),
             helper.make_node("Slice", ["x", "starts", "ends"], ["k"])]
    outs = []
    for j in range(4):
        nodes.append(helper.make_node("Identity", ["k"], ["output_%d" % j]))
        outs.append(helper.make_tensor_value_info("output_%d" % j, TensorProto.FLOAT, [1, C, 5, 5]))
    g = helper.make_graph(nodes, "engineered_neck", [helper.make_tensor_value_info("input_%d" % i, TensorProto.FLOAT, [1, C, 7, 7])
                                                     for i in range(2)], outs, initializer=inits)
    return helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)]).SerializeToString()


def engineered_head(alpha=2.0, shape=(60.0, 112.0)):
    """Target logit alpha (r - max r) of the channel sum r of the first
    correlation map: 0 at the best cell, negative elsewhere. The box offsets
    place the target at the peak of a parabola through the cell and its
    neighbours on each axis (within half a cell), and give every anchor the
    box a target of `shape` (width, height; only the ratio counts) has in the
    exemplar crop: the size the target had in the template. These weights
    know no scale change: the box keeps its first size."""
    onnx, TensorProto, helper, numpy_helper = _onnx()
    w, h = shape
    p = (w + h) / 2
    side = np.sqrt((w + p) * (h + p))
    target = (w * 127 / side, h * 127 / side)
    names = ["input_%d" % i for i in range(4)]
    ws, hs = [104, 88, 64, 40, 32], [32, 40, 64, 80, 96]
    # Five equal planes: one per anchor shape.
    wsum = np.zeros((5, C, 1, 1), np.float32)
    wsum[:, :3] = 1.0
    # Differences and curvatures of the correlation along x and y.
    diff = np.zeros((4, 1, 5, 3, 3), np.float32)
    diff[0, 0, 0, 1] = [1, 0, -1]
    diff[1, 0, 0, 1] = [1, -2, 1]
    diff[2, 0, 0, :, 1] = [1, 0, -1]
    diff[3, 0, 0, :, 1] = [1, -2, 1]
    wl = np.zeros((10, 5, 1, 1), np.float32)
    for k in range(5):
        wl[5 + k, k] = alpha
    # From the in-cell shifts (in cells) to the offsets of every anchor.
    wo = np.zeros((20, 2, 1, 1), np.float32)
    bo = np.zeros(20, np.float32)
    for k in range(5):
        wo[k, 0] = 8.0 / ws[k]
        wo[5 + k, 1] = 8.0 / hs[k]
        bo[10 + k] = np.log(target[0] / ws[k])
        bo[15 + k] = np.log(target[1] / hs[k])
    f = lambda v, name: numpy_helper.from_array(np.array(v, np.float32).reshape(1, 1, 1, 1), name)
    inits = [numpy_helper.from_array(wsum, "wsum"),
             numpy_helper.from_array(wl, "wl"), numpy_helper.from_array(wo, "wo"), numpy_helper.from_array(bo, "bo"),
             numpy_helper.from_array(np.zeros((20, C, 1, 1), np.float32), "wzero"),
             f(-1.0, "minus"), f(1e-6, "eps"), f(0.5, "half")]
    nodes = [helper.make_node("Conv", ["input_0", "wsum"], ["r"], kernel_shape=[1, 1]),
             helper.make_node("ReduceMax", ["r"], ["mx"], axes=[2, 3], keepdims=1),
             helper.make_node("Sub", ["r", "mx"], ["d"]),
             helper.make_node("Conv", ["d", "wl"], ["output_1"], kernel_shape=[1, 1]),
             ]
    for i, name in enumerate(("gx", "cx", "gy", "cy")):
        inits.append(numpy_helper.from_array(diff[i], "w" + name))
        nodes.append(helper.make_node("Conv", ["r", "w" + name], [name], kernel_shape=[3, 3], pads=[1, 1, 1, 1]))
    # shift = (r[-1] - r[+1]) / (2 min(curvature, -eps)), kept within half a
    # cell: clip(v, -0.5, 0.5) = relu(v + 0.5) - relu(v - 0.5) - 0.5.
    shifts = []
    for a in ("x", "y"):
        nodes += [helper.make_node("Mul", ["c" + a, "minus"], ["nc" + a]),
                  helper.make_node("Relu", ["nc" + a], ["rc" + a]),
                  helper.make_node("Add", ["rc" + a, "eps"], ["pc" + a]),
                  helper.make_node("Mul", ["g" + a, "half"], ["hg" + a]),
                  helper.make_node("Div", ["hg" + a, "pc" + a], ["ns" + a]),
                  helper.make_node("Mul", ["ns" + a, "minus"], ["s" + a]),
                  helper.make_node("Add", ["s" + a, "half"], ["sp" + a]),
                  helper.make_node("Sub", ["s" + a, "half"], ["sm" + a]),
                  helper.make_node("Relu", ["sp" + a], ["rp" + a]),
                  helper.make_node("Relu", ["sm" + a], ["rm" + a]),
                  helper.make_node("Sub", ["rp" + a, "rm" + a], ["q" + a]),
                  helper.make_node("Sub", ["q" + a, "half"], ["shift" + a])]
        shifts.append("shift" + a)
    nodes += [helper.make_node("Concat", shifts, ["shift"], axis=1),
              helper.make_node("Conv", ["shift", "wo", "bo"], ["o"], kernel_shape=[1, 1])]
    # The other maps are read with weight 0, so that the graph uses them.
    prev = "o"
    for n in names[1:]:
        nodes += [helper.make_node("Conv", [n, "wzero"], ["z" + n], kernel_shape=[1, 1]),
                  helper.make_node("Add", [prev, "z" + n], ["a" + n])]
        prev = "a" + n
    nodes.append(helper.make_node("Identity", [prev], ["output_0"]))
    g = helper.make_graph(nodes, "engineered_head",
                          [helper.make_tensor_value_info(n, TensorProto.FLOAT, [1, C, 25, 25]) for n in names],
                          [helper.make_tensor_value_info("output_0", TensorProto.FLOAT, [1, 20, 25, 25]),
                           helper.make_tensor_value_info("output_1", TensorProto.FLOAT, [1, 10, 25, 25])],
                          initializer=inits)
    return helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)]).SerializeToString()


MODELS = {
    "engineered_template": lambda: engineered_backbone(127, 15, 2),
    "engineered_search": lambda: engineered_backbone(255, 29, 4),
    "engineered_neck": lambda: engineered_neck(),
    "engineered_head": lambda: engineered_head(),
    "template": lambda: template_model(),
    # Backbones whose maps the neck cannot take: 64 channels, a batch of
    # two, maps flattened to three dimensions.
    "template_thin": lambda: template_model(channels=64),
    "template_b2": lambda: template_model(batch=2),
    "template_flat": lambda: template_model(flat=True),
    # Declares maps of one batch but returns a batch of two.
    "template_lying_b2": lambda: template_model(batch=2, declared_batch=1),
    # Declares the neck's 128 channels but returns 64.
    "template_lying_c64": lambda: template_model(channels=64, declared_channels=C),
    # Maps of exactly the neck's 7 x 7: the window is the whole map.
    "template_exact": lambda: template_model(pool=31, stride=16),
    "neck": lambda: neck_model(),
    # Necks that take more rows, or more columns, than the backbone gives.
    "neck_tall": lambda: neck_model(in_hw=(16, 7), pool_hw=(12, 3)),
    "neck_broad": lambda: neck_model(in_hw=(7, 16), pool_hw=(3, 12)),
    # A neck whose second input has another name.
    "neck_misnamed": lambda: neck_model(names=("input_0", "input_2")),
    # A neck that takes a batch of two maps.
    "neck_b2": lambda: neck_model(batch=2),
    # Necks that take a single column, or a single row, of the map.
    "neck_column": lambda: neck_model(in_hw=(7, 1), pool_hw=(3, 1)),
    "neck_row": lambda: neck_model(in_hw=(1, 7), pool_hw=(1, 3)),
    # Kernels of 6 x 6 where the search features need 5 x 5.
    "neck_wide": lambda: neck_model(pool=2, side=6),
    "search": lambda: search_model(),
    # Outputs of 28 x 28: the score map would not be 25 x 25.
    "search_small": lambda: search_model(pool=39, declared=28),
    # Declares 29 x 29 but returns 28 x 28.
    "search_lying": lambda: search_model(pool=39, declared=29),
    # Declares 29 x 29 but returns 29 rows of 28.
    "search_narrow": lambda: search_model(pool=31, pool_w=39, declared=29),
    "search_three": lambda: search_model(out_count=3),
    # The maps of "search" without their batch axis, and flattened to 128
    # rows of 29 x 29 values: the same values in the same order.
    "search_3d": lambda: search_model(reshape=(C, 29, 29)),
    "search_2d": lambda: search_model(reshape=(C, 29 * 29)),
    # Its fourth map is not named "output_3".
    "search_misnamed": lambda: search_model(last="feat_3"),
    # 64 channels where the kernels have 128.
    "search_thin": lambda: search_model(channels=64),
    # Only its first map has 64 channels.
    "search_thin_first": lambda: search_model(first_channels=64),
    "head": lambda: head_model(),
    # Four anchor shapes' offsets instead of five.
    "head_few_anchors": lambda: head_model(offset_channels=16),
    "head_three_inputs": lambda: head_model(inputs=3),
    # Offsets so large that their exponentials overflow.
    "head_wild": lambda: head_model(offset_scale=1e4),
    # Every box a whole anchor right of and below its cell.
    "head_shift": lambda: head_model(shift=1.0),
    # Width offsets whose exponentials underflow: every box is 0 wide.
    "head_vanish": lambda: head_model(width_offset=-200.0),
    # Target logits near 4 at every cell, far above any probability: only
    # the softmax brings each cell, the first one too, back below 1.
    "head_sure": lambda: head_model(target_logit=4.0),
    # Declares the search network's 255 x 255 input but reshapes a 127 x 127
    # one: every prediction fails.
    "search_broken": lambda: broken_search_model(),
}


def models(out):
    os.makedirs(out, exist_ok=True)
    for name, make in MODELS.items():
        with open(os.path.join(out, name + ".onnx"), "wb") as fh:
            fh.write(make())
    # The search networks as compiled-model folders too.
    for name in ("search", "search_lying", "search_narrow", "search_broken", "search_thin", "search_thin_first",
                 "search_3d", "search_2d", "search_misnamed"):
        folder = os.path.join(out, name + ".mlmodelc")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "model.onnx"), "wb") as fh:
            fh.write(MODELS[name]())
        inp = {"name": "input", "type": "multiArray", "shape": [1, 3, 255, 255], "dataType": "float32"}
        last = "feat_3" if name == "search_misnamed" else "output_3"
        with open(os.path.join(folder, "manifest.json"), "w") as fh:
            json.dump({"inputs": [inp], "outputs": ["output_%d" % i for i in range(3)] + [last]}, fh)


def crop(image, cx, cy, s, o):
    c = s // 2 - 1
    r = lambda v: int(np.sign(v) * np.floor(abs(v) + 0.5))
    x1, y1 = r(np.float32(cx - c)), r(np.float32(cy - c))
    x2, y2 = r(np.float32(cx - c + s)), r(np.float32(cy - c + s))
    p = max(-x1, -y1, x2 - image.shape[1], y2 - image.shape[0], 0)
    padded = cv2.copyMakeBorder(image, p, p, p, p, cv2.BORDER_CONSTANT, value=0)
    return cv2.resize(padded[y1 + p:y2 + p, x1 + p:x2 + p], (o, o), interpolation=cv2.INTER_LINEAR)


def template_kernels(img, a):
    """The four kernels of the template networks for args' box: the crop of
    side int(sqrt((w + p)(h + p))), p = (w + h) / 2, padded with black and
    resized to 127, through the backbone, and the centre window of each map
    of the neck's input size through the neck."""
    x, y, w, h = a["box"]
    p = (w + h) * 0.5
    s_z = np.sqrt((w + p) * (h + p))
    net = cv2.dnn.readNetFromONNX(os.path.join(a["models"], a.get("template", "template") + ".onnx"))
    z = crop(img, x + 0.5 * w, y + 0.5 * h, int(np.float32(s_z)), 127)
    net.setInput(z.transpose(2, 0, 1)[None].astype(np.float32))
    zf = net.forward(["output_0", "output_1"])
    neck = cv2.dnn.readNetFromONNX(os.path.join(a["models"], a.get("neck", "neck") + ".onnx"))
    ih, iw = a.get("neck_in", [7, 7])
    for i in range(2):
        my, mx = (zf[i].shape[2] - ih) // 2, (zf[i].shape[3] - iw) // 2
        neck.setInput(np.ascontiguousarray(zf[i][:, :, my:my + ih, mx:mx + iw]), "input_%d" % i)
    return np.concatenate(neck.forward(["output_%d" % j for j in range(4)]))


def kernels_mode(d):
    a = json.load(open(os.path.join(d, "args.json")))
    img = np.fromfile(os.path.join(d, "image.u8"), np.uint8).reshape(a["rows"], a["cols"], 3)
    template_kernels(img, a).astype(np.float64).tofile(os.path.join(d, "out.f64"))


def step(d):
    a = json.load(open(os.path.join(d, "args.json")))
    img = np.fromfile(os.path.join(d, "image.u8"), np.uint8).reshape(a["rows"], a["cols"], 3)
    x, y, w, h = a["box"]
    E, S, n, K, WI, LR = 127, 255, 25, 0.14, 0.35, 0.55
    # Init: the template crop around the first box.
    p = (w + h) * 0.5
    s_z = np.sqrt((w + p) * (h + p))
    if os.path.exists(os.path.join(d, "kernels.f64")):
        kernels = np.fromfile(os.path.join(d, "kernels.f64")).reshape(4, C, 5, 5).astype(np.float32)
    else:
        kernels = template_kernels(img, a)
    s_x = S * s_z / E
    cx, cy = x + 0.5 * w, y + 0.5 * h
    patch = crop(img, cx, cy, int(s_x), S)
    net = cv2.dnn.readNetFromONNX(os.path.join(a["models"], a.get("search", "search") + ".onnx"))
    net.setInput(patch.transpose(2, 0, 1)[None].astype(np.float32))
    # Each output is copied into a tensor of 128 maps of 29 x 29 as one
    # block of its values, whatever its own axes.
    feats = [f.reshape(1, C, 29, 29) for f in net.forward(["output_%d" % i for i in range(4)])]
    head = cv2.dnn.readNetFromONNX(os.path.join(a["models"], a.get("head", "head") + ".onnx"))
    for hi, fi in enumerate((0, 2, 1, 3)):
        xc = np.stack([cv2.filter2D(feats[fi][0, c], cv2.CV_32F, kernels[fi, c], anchor=(0, 0),
                                    borderType=cv2.BORDER_CONSTANT)[:n, :n] for c in range(C)])
        head.setInput(xc[None].astype(np.float32), "input_%d" % hi)
    delta, logit = head.forward(["output_0", "output_1"])
    delta = delta.reshape(4, -1).astype(np.float64)
    logit = logit.reshape(2, -1).astype(np.float64)
    # Anchors, decoding, softmax, penalty and window of the published tracker.
    ws = [104, 88, 64, 40, 32]
    hs = [32, 40, 64, 80, 96]
    ori = -(n // 2) * 8
    grid = ori + 8 * np.arange(n)
    ax = np.tile(np.tile(grid, n), 5)
    ay = np.tile(np.repeat(grid, n), 5)
    aw = np.repeat(ws, n * n)
    ah = np.repeat(hs, n * n)
    bx, by = delta[0] * aw + ax, delta[1] * ah + ay
    bw, bh = np.exp(delta[2]) * aw, np.exp(delta[3]) * ah
    e = np.exp(logit - logit.max(axis=0))
    score = e[1] / e.sum(axis=0)
    change = lambda r: np.maximum(r, 1 / r)
    sz = lambda a_, b_: np.sqrt((a_ + (a_ + b_) / 2) * (b_ + (a_ + b_) / 2))
    sc = E / s_z
    s_c = change(sz(bw, bh) / sz(w * sc, h * sc))
    r_c = change((w / h) / (bw / bh))
    penalty = np.exp(-(r_c * s_c - 1) * K)
    window = np.tile(np.outer(np.hanning(n), np.hanning(n)).ravel(), 5)
    final = penalty * score * (1 - WI) + window * WI
    best = int(np.argmax(final))
    lr = final[best] * LR
    ncx = cx + bx[best] / sc
    ncy = cy + by[best] / sc
    nw = w * (1 - lr) + bw[best] / sc * lr
    nh = h * (1 - lr) + bh[best] / sc * lr
    W, H = a["cols"], a["rows"]
    nw = min(W - 1, max(10, nw))
    nh = min(H - 1, max(10, nh))
    ncx = min(W - nw / 2, max(nw / 2, ncx))
    ncy = min(H - nh / 2, max(nh / 2, ncy))
    np.array([ncx - nw / 2, ncy - nh / 2, nw, nh, final[best], best], np.float64).tofile(os.path.join(d, "out.f64"))


def main():
    if sys.argv[1] == "models":
        models(sys.argv[2])
    elif sys.argv[1] == "kernels":
        kernels_mode(sys.argv[2])
    else:
        step(sys.argv[2])


if __name__ == "__main__":
    main()
