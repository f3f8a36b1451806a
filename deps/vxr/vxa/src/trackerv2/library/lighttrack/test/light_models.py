#!/usr/bin/python3
"""Test networks of the LightTrack tracker.

  light_models.py models OUT   writes into OUT the ONNX files below.

These networks are engineered, not trained: fixed weights chosen so that the
head really finds the template in the search features by correlation. The
template and search crops share one scale, so both are pooled into the same
16-pixel cells.

  template.onnx  "input" 1x3x127x127 -> "output" 1x96x8x8: the crop pooled
                 into 8 x 8 cells; the central 4 x 4 (the target) made
                 zero-mean per channel and scaled to unit energy, the rest 0;
                 channels 3 to 95 are zero.
  search.onnx    "input" 1x3x255x255 -> "output" 1x96x16x16: the cells at
                 each of 25 phases (the cell grid moved by -8 to 8 pixels in
                 steps of 4 on each axis), three channels per phase.
  head.onnx      "input1" 1x96x8x8, "input2" 1x96x16x16 -> "cls" 1x1x16x16,
                 "reg" 1x4x16x16: the kernel correlated with every phase and
                 divided by the phase's spread under the kernel, a normalised
                 correlation every 4 pixels. A cell's logit is GAIN (best
                 phase - best of the map + LIFT); the best cell gains
                 RISE (best - SEEN) more when the best correlation is above
                 SEEN, and the whole map loses FALL (GONE - best) when it is
                 below GONE. So the peak logit is about 9 on a target in
                 view, as a trained head's, GAIN LIFT = 1.6 where the best
                 match is weak and below 0 on a frame without any (a black
                 one); its box is the size a target of SHAPE has in the
                 template (these weights know no scale change), around the
                 correlation-weighted mean phase.

The family whose head declares 256-channel inputs against 96-channel
features: template_mm.onnx ("template" -> "kernel"), search_mm.onnx
("search" -> "feat"), head_mm.onnx ("kernel" 1x256x8x8, "feat" 1x256x16x16 ->
"cls", "bbox"). And head_reg3.onnx: an official head with 3 regression planes.

template_nosession.onnx, search_nosession.onnx and head_nosession.onnx: the
official networks with their first output declared 2^31 wide, a tensor the
engine cannot allocate, so that it loads the file but makes no session.
broken.onnx: a few bytes of text, which deciphers (once sealed) but is no
network.
"""
import json
import os
import sys

import numpy as np

GAIN = 8.0
LIFT = 0.2
# The peak's rise above SEEN and the map's fall below GONE (best normalised
# correlation); PEAK_SHARP keeps the rise to the best cell.
SEEN = 0.8
RISE = 40.0
GONE = 0.6
FALL = 8.0
PEAK_SHARP = 200.0
SHARP = 30.0
SHAPE = (60.0, 112.0)
# Offsets in pixels of the search cells' phases: the cell grid moved by
# 4-pixel steps, up to half a cell each way.
PHASES = (0, -8, -4, 4, 8)
# The kernel's cells that hold the target: the central 4 x 4 of 8 x 8.
KERNEL_ROWS = (2, 6)
KERNEL_COLS = (2, 6)
PHASE_PAIRS = [(dy, dx) for dy in PHASES for dx in PHASES]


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
    mask = np.zeros((1, 3, 8, 8), np.float32)
    mask[:, :, KERNEL_ROWS[0]:KERNEL_ROWS[1], KERNEL_COLS[0]:KERNEL_COLS[1]] = 1.0
    inits = [nh.from_array(np.array([0, 0, 0, 0, 0, 0, 1, 1], np.int64), "pad_px"),
             nh.from_array(np.array(1e-6, np.float32), "eps"),
             nh.from_array(mask, "mask"),
             nh.from_array(np.array(64.0 / mask[0, 0].sum(), np.float32), "inv_share"),
             nh.from_array(np.ones((3, 1, 1, 1), np.float32), "to_channels"),
             nh.from_array(np.array([0, 0, 0, 0, 0, channels - 3, 0, 0], np.int64), "pad_ch")]
    nodes = [h.make_node("Pad", [inp, "pad_px"], ["p"], mode="constant"),
             h.make_node("AveragePool", ["p"], ["pooled"], kernel_shape=[16, 16], strides=[16, 16]),
             h.make_node("Mul", ["pooled", "mask"], ["inner"]),
             h.make_node("ReduceMean", ["inner"], ["mean64"], axes=[2, 3], keepdims=1),
             h.make_node("Mul", ["mean64", "inv_share"], ["mean"]),
             h.make_node("Sub", ["inner", "mean"], ["zm_all"]),
             h.make_node("Mul", ["zm_all", "mask"], ["zm"]),
             h.make_node("ReduceSumSquare", ["zm"], ["energy"], axes=[1, 2, 3], keepdims=1),
             h.make_node("Add", ["energy", "eps"], ["energy_eps"]),
             h.make_node("Sqrt", ["energy_eps"], ["norm1"]),
             h.make_node("Conv", ["norm1", "to_channels"], ["norm"], kernel_shape=[1, 1]),
             h.make_node("Div", ["zm", "norm"], ["k"]),
             h.make_node("Pad", ["k", "pad_ch"], [out], mode="constant")]
    g = h.make_graph(nodes, "light_template", [h.make_tensor_value_info(inp, T.FLOAT, [1, 3, 127, 127])],
                     [h.make_tensor_value_info(out, T.FLOAT, [1, channels, 8, 8])], initializer=inits)
    return h.make_model(g, opset_imports=[h.make_opsetid("", 11)])


def search_model(inp, out):
    """Per phase (a, b) of PHASES, the colour of 16-pixel cells whose corner
    is moved by (a, b) pixels, in channels 3 k to 3 k + 2 (k = the phase's
    index, phase (0, 0) first)."""
    onnx, T, h, nh = helpers()
    lo = -min(PHASES)
    inits = [nh.from_array(np.array([0, 0, lo, lo, 0, 0, lo + 1, lo + 1], np.int64), "pad_px"),
             nh.from_array(np.array([0, 0, 0, 0, 0, 96 - 3 * len(PHASE_PAIRS), 0, 0], np.int64), "pad_ch")]
    nodes = [h.make_node("Pad", [inp, "pad_px"], ["p"], mode="constant")]
    cells = []
    for k, (dy, dx) in enumerate(PHASE_PAIRS):
        inits += [nh.from_array(np.array([0, 0, lo + dy, lo + dx], np.int64), "s%d" % k),
                  nh.from_array(np.array([1, 3, lo + dy + 256, lo + dx + 256], np.int64), "e%d" % k)]
        nodes += [h.make_node("Slice", ["p", "s%d" % k, "e%d" % k], ["w%d" % k]),
                  h.make_node("AveragePool", ["w%d" % k], ["c%d" % k], kernel_shape=[16, 16], strides=[16, 16])]
        cells.append("c%d" % k)
    nodes += [h.make_node("Concat", cells, ["all"], axis=1),
              h.make_node("Pad", ["all", "pad_ch"], [out], mode="constant")]
    g = h.make_graph(nodes, "light_search", [h.make_tensor_value_info(inp, T.FLOAT, [1, 3, 255, 255])],
                     [h.make_tensor_value_info(out, T.FLOAT, [1, 96, 16, 16])], initializer=inits)
    return h.make_model(g, opset_imports=[h.make_opsetid("", 11)])


def target_box(shape=SHAPE, context=0.465, template=127):
    """Width and height in template pixels of a target of `shape` (only its
    ratio counts): the template crop is sqrt((w + c)(h + c)) wide with
    c = context (w + h)."""
    w, h = shape
    c = context * (w + h)
    side = np.sqrt((w + c) * (h + c))
    return w * template / side, h * template / side


def head_model(k, f, cls, reg, channels=96, planes=4):
    """The kernel's three colour channels correlated with each phase of the
    search cells, divided by that phase's spread under the kernel: a
    normalised correlation every 4 pixels. A cell's score is GAIN times how
    far its best phase lies below the best of the map; its box is the
    template's box around the mean phase position weighted by
    exp(SHARP (ncc - best))."""
    onnx, T, h, nh = helpers()
    tw, th = target_box()
    n = len(PHASE_PAIRS)
    fc = min(channels, 96)
    c = lambda v, name: nh.from_array(np.array(v, np.float32).reshape(1, 1, 1, 1), name)
    wsum = np.zeros((n, 3 * n, 1, 1), np.float32)
    wx = np.zeros((1, n, 1, 1), np.float32)
    wy = np.zeros((1, n, 1, 1), np.float32)
    for i, (dy, dx) in enumerate(PHASE_PAIRS):
        wsum[i, 3 * i:3 * i + 3] = 1.0
        wx[0, i], wy[0, i] = dx, dy
    wreg = np.zeros((planes, 2, 1, 1), np.float32)
    breg = np.zeros(planes, np.float32)
    for i, (axis, sign, half) in enumerate([(0, -1, tw / 2), (1, -1, th / 2), (0, 1, tw / 2), (1, 1, th / 2)][:planes]):
        wreg[i, axis] = sign
        breg[i] = half
    # Only the three colour channels of each phase (3 n in all) and the
    # kernel's first three are read: the rest are zero.
    local = np.zeros((3 * n, 1, 8, 8), np.float32)
    local[:, :, KERNEL_ROWS[0]:KERNEL_ROWS[1], KERNEL_COLS[0]:KERNEL_COLS[1]] = 1.0
    inits = [nh.from_array(local, "ones_local"),
             nh.from_array(np.array([0, 0, 0, 0], np.int64), "zero4"),
             nh.from_array(np.array([1, 3, 8, 8], np.int64), "k_end"),
             nh.from_array(np.array([1, 3 * n, 16, 16], np.int64), "f_end"),
             nh.from_array(wsum, "wsum"), nh.from_array(np.ones((n, 1, 1, 1), np.float32), "spread_top"),
             nh.from_array(np.ones((1, n, 1, 1), np.float32), "ones_phase"),
             nh.from_array(wx, "wx"), nh.from_array(wy, "wy"),
             nh.from_array(wreg, "wreg"), nh.from_array(breg, "breg"),
             c(1.0 / local[0, 0].sum(), "inv_taps"), c(1e-3, "eps"), c(1e-12, "tiny"), c(GAIN, "gain"), c(LIFT, "lift"),
             c(SHARP, "sharp"), c(SEEN, "seen"), c(RISE, "rise"), c(GONE, "gone"), c(FALL, "fall"),
             c(PEAK_SHARP, "peak_sharp")]
    taps = dict(kernel_shape=[8, 8], pads=[4, 4, 3, 3])
    nodes = [h.make_node("Slice", [k, "zero4", "k_end"], ["k3"]),
             h.make_node("Slice", [f, "zero4", "f_end"], ["fc"])]
    corr = []
    for i in range(n):
        # Phase i: its channels 3 i to 3 i + 2 against the kernel's 0 to 2.
        inits += [nh.from_array(np.array([0, 3 * i, 0, 0], np.int64), "ps%d" % i),
                  nh.from_array(np.array([1, 3 * i + 3, 16, 16], np.int64), "pe%d" % i)]
        nodes += [h.make_node("Slice", [f, "ps%d" % i, "pe%d" % i], ["f%d" % i]),
                  h.make_node("Conv", ["f%d" % i, "k3"], ["corr%d" % i], **taps)]
        corr.append("corr%d" % i)
    nodes += [h.make_node("Concat", corr, ["corr"], axis=1),
              h.make_node("Conv", ["fc", "ones_local"], ["sum"], group=3 * n, **taps),
              h.make_node("Mul", ["fc", "fc"], ["sq"]),
              h.make_node("Conv", ["sq", "ones_local"], ["sum_sq"], group=3 * n, **taps),
              h.make_node("Mul", ["sum", "sum"], ["sum2"]),
              h.make_node("Mul", ["sum2", "inv_taps"], ["mean_part"]),
              h.make_node("Sub", ["sum_sq", "mean_part"], ["var_c"]),
              h.make_node("Relu", ["var_c"], ["var_cp"]),
              h.make_node("Conv", ["var_cp", "wsum"], ["var"], kernel_shape=[1, 1]),
              h.make_node("Add", ["var", "eps"], ["var_eps"]),
              h.make_node("Sqrt", ["var_eps"], ["spread"]),
              h.make_node("Div", ["corr", "spread"], ["ncc"]),
              h.make_node("ReduceMax", ["ncc"], ["cell"], axes=[1], keepdims=1),
              h.make_node("ReduceMax", ["cell"], ["top"], axes=[2, 3], keepdims=1),
              h.make_node("Sub", ["cell", "top"], ["below"]),
              h.make_node("Add", ["below", "lift"], ["lifted"]),
              h.make_node("Mul", ["lifted", "gain"], ["base"]),
              # The best cell's rise on a clear match: exp(PEAK_SHARP (cell -
              # top)) is 1 there and about 0 a few hundredths below. It is
              # scaled in the log domain (exp(a + log r)), as the runtimes
              # broadcast a sum but not a product of two computed tensors.
              h.make_node("Mul", ["below", "peak_sharp"], ["below_s"]),
              h.make_node("Sub", ["top", "seen"], ["over"]),
              h.make_node("Relu", ["over"], ["over_p"]),
              h.make_node("Mul", ["over_p", "rise"], ["rise_top"]),
              h.make_node("Add", ["rise_top", "tiny"], ["rise_eps"]),
              h.make_node("Log", ["rise_eps"], ["log_rise"]),
              h.make_node("Add", ["below_s", "log_rise"], ["log_bonus"]),
              h.make_node("Exp", ["log_bonus"], ["bonus"]),
              # The whole map's fall once nothing matches.
              h.make_node("Sub", ["gone", "top"], ["under"]),
              h.make_node("Relu", ["under"], ["under_p"]),
              h.make_node("Mul", ["under_p", "fall"], ["drop"]),
              h.make_node("Add", ["base", "bonus"], ["raised"]),
              h.make_node("Sub", ["raised", "drop"], [cls]),
              h.make_node("Conv", ["top", "spread_top"], ["top_n"], kernel_shape=[1, 1]),
              h.make_node("Sub", ["ncc", "top_n"], ["rel"]),
              h.make_node("Mul", ["rel", "sharp"], ["rel_s"]),
              h.make_node("Exp", ["rel_s"], ["wt"]),
              h.make_node("Conv", ["wt", "wx"], ["num_x"], kernel_shape=[1, 1]),
              h.make_node("Conv", ["wt", "wy"], ["num_y"], kernel_shape=[1, 1]),
              h.make_node("Conv", ["wt", "ones_phase"], ["den0"], kernel_shape=[1, 1]),
              h.make_node("Add", ["den0", "tiny"], ["den"]),
              h.make_node("Div", ["num_x", "den"], ["dx"]),
              h.make_node("Div", ["num_y", "den"], ["dy"]),
              h.make_node("Concat", ["dx", "dy"], ["shift"], axis=1),
              h.make_node("Conv", ["shift", "wreg", "breg"], [reg], kernel_shape=[1, 1])]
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
    with open(os.path.join(out, "broken.onnx"), "wb") as fh:
        fh.write(b"not a network")
    for name, m in (("template", template_model("input", "output")), ("search", search_model("input", "output")),
                    ("head", head_model("input1", "input2", "cls", "reg"))):
        m.graph.output[0].type.tensor_type.shape.dim[3].dim_value = 2 ** 31
        save(m, os.path.join(out, name + "_nosession.onnx"))
    save(template_model("template", "kernel"), os.path.join(out, "template_mm.onnx"))
    save(search_model("search", "feat"), os.path.join(out, "search_mm.onnx"))
    save(head_model("kernel", "feat", "cls", "bbox", channels=256), os.path.join(out, "head_mm.onnx"))


if __name__ == "__main__":
    if sys.argv[1] == "models":
        models(sys.argv[2])
