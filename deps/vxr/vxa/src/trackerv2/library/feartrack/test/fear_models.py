#!/usr/bin/python3
"""Test networks of the FEAR tracker.

  fear_models.py models OUT   writes into OUT the ONNX files below, each also
                              as a compiled-model folder NAME.mlmodelc.

These networks are engineered, not trained: fixed weights chosen so that the
search network really finds the template by correlation.

  template.onnx  "template" 1x3x128x128 -> "kernel" 1x256x8x8: the central
                 114 x 114 pixels pooled into 8 x 8 cells of 14 pixels (8
                 pixels of the search crop, which sees the target at 0.56
                 times the scale), made zero-mean per channel and scaled to
                 unit energy; channels 3 to 255 are zero.
  search.onnx    "kernel" 1x256x8x8, "search" 1x3x256x256 -> "bbox_pred"
                 1x4x16x16, "cls_score" 1x1x16x16. The search is pooled into
                 8-pixel cells every FINE pixels and correlated with the
                 kernel (taps 8 pixels apart), divided by the spread of the
                 search under the kernel: a normalised correlation at every
                 FINE pixels. A cell's score is GAIN times how far its best
                 correlation within +-8 pixels lies below the best of the
                 map, the best cell RISE (best - SEEN) more when the best
                 correlation is above SEEN and the whole map FALL (GONE -
                 best) less when it is below GONE: a clear match scores
                 about 1 after the sigmoid, as with a trained network, and a
                 frame without the target far less; its box is the target's half size (25.35 pixels to
                 each side: the search crop always sees the target at 51.2 x
                 51.2 pixels) around the correlation-weighted mean position
                 near the cell, so the box follows the target within a cell.

Faulty variants, for the checks made when the models are opened or run
(their search networks pool 16-pixel cells, their box sides are constant):
  template_k128.onnx   kernel of 1x128x8x8
  search_box3.onnx     bbox_pred of 3 planes
  search_grid15.onnx   outputs over a 15 x 15 grid
  search_in255.onnx    search input of 1x3x255x255
  search_liar.onnx     declares the right outputs, computes a 15 x 15 score map
  search_liar_b2.onnx  declares the right outputs, computes the score map twice
                       (1 x 1 x 16 x 16 declared, 2 x 1 x 16 x 16 given)
  template_liar_c.onnx declares the 1x256x8x8 kernel, gives it as 2x128x8x8
  template_liar_w.onnx declares the 1x256x8x8 kernel, gives it as 2x256x8x4
  template_in_5d.onnx  the template network behind an input declared as
                       1x3x128x128x1
A compiled-model folder only: template_in_b2.mlmodelc, the template network
with a manifest that declares an input of 2x3x128x128.
"""
import json
import os
import sys

import numpy as np

GAIN = 8.0
SHARP = 30.0
# The peak's rise above SEEN and the map's fall below GONE (best normalised
# correlation); PEAK_SHARP keeps the rise to the best cell.
SEEN = 0.8
RISE = 40.0
GONE = 0.6
FALL = 8.0
PEAK_SHARP = 200.0
FINE = 4
HALF = 25.35


def template_model(channels=256, given=None):
    import onnx
    from onnx import TensorProto, helper, numpy_helper
    inits = [
        numpy_helper.from_array(np.array([0, 0, 7, 7], np.int64), "starts"),
        numpy_helper.from_array(np.array([1, 3, 121, 121], np.int64), "ends"),
        numpy_helper.from_array(np.array(1e-6, np.float32), "eps"),
        numpy_helper.from_array(np.ones((3, 1, 1, 1), np.float32), "spread3"),
        numpy_helper.from_array(np.array([0, 0, 0, 0, 0, channels - 3, 0, 0], np.int64), "pads"),
    ]
    nodes = [
        helper.make_node("Slice", ["template", "starts", "ends"], ["mid"]),
        helper.make_node("AveragePool", ["mid"], ["cells"], kernel_shape=[14, 14], strides=[14, 14]),
        helper.make_node("ReduceMean", ["cells"], ["mean"], axes=[2, 3], keepdims=1),
        helper.make_node("Sub", ["cells", "mean"], ["zm"]),
        helper.make_node("ReduceSumSquare", ["zm"], ["energy"], axes=[1, 2, 3], keepdims=1),
        helper.make_node("Add", ["energy", "eps"], ["energy_eps"]),
        helper.make_node("Sqrt", ["energy_eps"], ["norm1"]),
        helper.make_node("Conv", ["norm1", "spread3"], ["norm"], kernel_shape=[1, 1]),
        helper.make_node("Div", ["zm", "norm"], ["k3"]),
        helper.make_node("Pad", ["k3", "pads"], ["kernel"], mode="constant"),
    ]
    if given is not None:
        nodes[-1].output[0] = "kernel_declared"
        inits.append(numpy_helper.from_array(np.array(given, np.int64), "given"))
        nodes.append(helper.make_node("Reshape", ["kernel_declared", "given"], ["kernel"]))
    g = helper.make_graph(nodes, "fear_template",
                          [helper.make_tensor_value_info("template", TensorProto.FLOAT, [1, 3, 128, 128])],
                          [helper.make_tensor_value_info("kernel", TensorProto.FLOAT, [1, channels, 8, 8])],
                          initializer=inits)
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])
    if given is None:
        onnx.checker.check_model(m)
    return m.SerializeToString()


def template_5d_model():
    import onnx
    from onnx import TensorProto, helper, numpy_helper
    m = onnx.load_from_string(template_model())
    g = m.graph
    for n in g.node:
        for i, name in enumerate(n.input):
            if name == "template":
                n.input[i] = "template_4d"
    g.initializer.append(numpy_helper.from_array(np.array([1, 3, 128, 128], np.int64), "shape_4d"))
    g.node.insert(0, helper.make_node("Reshape", ["template", "shape_4d"], ["template_4d"]))
    del g.input[:]
    g.input.append(helper.make_tensor_value_info("template", TensorProto.FLOAT, [1, 3, 128, 128, 1]))
    return m.SerializeToString()


def engineered_search_model():
    import onnx
    from onnx import TensorProto, helper, numpy_helper
    c = lambda v, name: numpy_helper.from_array(np.array(v, np.float32), name)
    # Per-axis offsets of the 5 x 5 fine positions around a cell, in pixels.
    wx = np.zeros((1, 1, 5, 5), np.float32)
    wx[0, 0] = np.tile((np.arange(5) - 2) * FINE, (5, 1))
    wy = wx.transpose(0, 1, 3, 2).copy()
    wbox = np.zeros((4, 2, 1, 1), np.float32)
    wbox[0, 0], wbox[1, 1], wbox[2, 0], wbox[3, 1] = -1, -1, 1, 1
    inits = [
        numpy_helper.from_array(np.array([0, 0, 0, 0], np.int64), "k_start"),
        numpy_helper.from_array(np.array([1, 3, 8, 8], np.int64), "k_end"),
        numpy_helper.from_array(np.ones((3, 1, 8, 8), np.float32), "ones_local"),
        numpy_helper.from_array(np.ones((1, 3, 1, 1), np.float32), "ones_channels"),
        numpy_helper.from_array(np.ones((1, 1, 5, 5), np.float32), "ones_cell"),
        numpy_helper.from_array(wx, "wx"), numpy_helper.from_array(wy, "wy"),
        numpy_helper.from_array(wbox, "wbox"),
        numpy_helper.from_array(np.full(4, HALF, np.float32), "bbox_bias"),
        c(1.0 / 64, "inv_taps"), c(1e-3, "eps"), c(1e-12, "tiny"), c(GAIN, "gain"), c(SHARP, "sharp"),
        c(SEEN, "seen"), c(RISE, "rise"), c(GONE, "gone"), c(FALL, "fall"), c(PEAK_SHARP, "peak_sharp"),
    ]
    # Colour cells of 8 pixels every 4 pixels; the kernel's taps lie 8 pixels
    # apart (dilation 2), and fine position p is the kernel centred on pixel
    # 4 p. Only the kernel's three colour channels are read: the others are
    # zero.
    taps = dict(kernel_shape=[8, 8], dilations=[2, 2], pads=[8, 8, 7, 7])
    nodes = [
        helper.make_node("AveragePool", ["search"], ["feat3"], kernel_shape=[8, 8], strides=[FINE, FINE]),
        helper.make_node("Slice", ["kernel", "k_start", "k_end"], ["kernel3"]),
        helper.make_node("Conv", ["feat3", "kernel3"], ["corr"], **taps),
        # The search window's own spread under the kernel: the correlation of
        # a zero-mean unit kernel divided by it is a normalised correlation.
        helper.make_node("Conv", ["feat3", "ones_local"], ["sum"], group=3, **taps),
        helper.make_node("Mul", ["feat3", "feat3"], ["sq"]),
        helper.make_node("Conv", ["sq", "ones_local"], ["sum_sq"], group=3, **taps),
        helper.make_node("Mul", ["sum", "sum"], ["sum2"]),
        helper.make_node("Mul", ["sum2", "inv_taps"], ["mean_part"]),
        helper.make_node("Sub", ["sum_sq", "mean_part"], ["var3"]),
        helper.make_node("Relu", ["var3"], ["var3p"]),
        helper.make_node("Conv", ["var3p", "ones_channels"], ["var"], kernel_shape=[1, 1]),
        helper.make_node("Add", ["var", "eps"], ["var_eps"]),
        helper.make_node("Sqrt", ["var_eps"], ["spread"]),
        helper.make_node("Div", ["corr", "spread"], ["ncc"]),
        # A cell's score is the best normalised correlation around it.
        helper.make_node("MaxPool", ["ncc"], ["cell"], kernel_shape=[5, 5], strides=[4, 4], pads=[2, 2, 2, 2]),
        helper.make_node("ReduceMax", ["ncc"], ["top"], axes=[2, 3], keepdims=1),
        helper.make_node("Sub", ["cell", "top"], ["below"]),
        helper.make_node("Mul", ["below", "gain"], ["base"]),
        # The best cell's rise on a clear match: exp(PEAK_SHARP (cell - top))
        # is 1 there and about 0 a few hundredths below. It is scaled in the
        # log domain (exp(a + log r)): the runtimes broadcast a sum but not a
        # product of two computed tensors.
        helper.make_node("Mul", ["below", "peak_sharp"], ["below_s"]),
        helper.make_node("Sub", ["top", "seen"], ["over"]),
        helper.make_node("Relu", ["over"], ["over_p"]),
        helper.make_node("Mul", ["over_p", "rise"], ["rise_top"]),
        helper.make_node("Add", ["rise_top", "tiny"], ["rise_eps"]),
        helper.make_node("Log", ["rise_eps"], ["log_rise"]),
        helper.make_node("Add", ["below_s", "log_rise"], ["log_bonus"]),
        helper.make_node("Exp", ["log_bonus"], ["bonus"]),
        # The whole map's fall once nothing matches.
        helper.make_node("Sub", ["gone", "top"], ["under"]),
        helper.make_node("Relu", ["under"], ["under_p"]),
        helper.make_node("Mul", ["under_p", "fall"], ["drop"]),
        helper.make_node("Add", ["base", "bonus"], ["raised"]),
        helper.make_node("Sub", ["raised", "drop"], ["cls_score"]),
        # The in-cell offset: the mean position around the cell weighted by
        # exp(SHARP (ncc - top)).
        helper.make_node("Sub", ["ncc", "top"], ["rel"]),
        helper.make_node("Mul", ["rel", "sharp"], ["rel_s"]),
        helper.make_node("Exp", ["rel_s"], ["wt"]),
        helper.make_node("Conv", ["wt", "wx"], ["num_x"], kernel_shape=[5, 5], strides=[4, 4], pads=[2, 2, 2, 2]),
        helper.make_node("Conv", ["wt", "wy"], ["num_y"], kernel_shape=[5, 5], strides=[4, 4], pads=[2, 2, 2, 2]),
        helper.make_node("Conv", ["wt", "ones_cell"], ["den0"], kernel_shape=[5, 5], strides=[4, 4],
                         pads=[2, 2, 2, 2]),
        helper.make_node("Add", ["den0", "tiny"], ["den"]),
        helper.make_node("Div", ["num_x", "den"], ["dx"]),
        helper.make_node("Div", ["num_y", "den"], ["dy"]),
        helper.make_node("Concat", ["dx", "dy"], ["shift"], axis=1),
        helper.make_node("Conv", ["shift", "wbox", "bbox_bias"], ["bbox_pred"], kernel_shape=[1, 1]),
    ]
    g = helper.make_graph(
        nodes, "fear_search",
        [helper.make_tensor_value_info("kernel", TensorProto.FLOAT, [1, 256, 8, 8]),
         helper.make_tensor_value_info("search", TensorProto.FLOAT, [1, 3, 256, 256])],
        [helper.make_tensor_value_info("bbox_pred", TensorProto.FLOAT, [1, 4, 16, 16]),
         helper.make_tensor_value_info("cls_score", TensorProto.FLOAT, [1, 1, 16, 16])],
        initializer=inits)
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])
    onnx.checker.check_model(m)
    return m.SerializeToString()


def search_model(box_planes=4, grid=16, side=256, liar=False, twice=False):
    import onnx
    from onnx import TensorProto, helper, numpy_helper
    cell = side // grid
    inits = [
        numpy_helper.from_array(np.array([0, 0, 0, 0, 0, 253, 0, 0], np.int64), "pads"),
        numpy_helper.from_array(np.array(0.2, np.float32), "gain"),
        numpy_helper.from_array(np.zeros((box_planes, 256, 1, 1), np.float32), "wbox"),
        numpy_helper.from_array(np.full(box_planes, HALF, np.float32), "bbox_bias"),
    ]
    conv_pads = [4, 4, 3, 3] if not liar else [3, 3, 3, 3]
    nodes = [
        helper.make_node("AveragePool", ["search"], ["pooled"], kernel_shape=[cell, cell], strides=[cell, cell]),
        helper.make_node("Mul", ["pooled", "gain"], ["scaled"]),
        helper.make_node("Pad", ["scaled", "pads"], ["feat"], mode="constant"),
        helper.make_node("Conv", ["feat", "kernel"], ["cls_once" if twice else "cls_score"], kernel_shape=[8, 8],
                         pads=conv_pads),
        helper.make_node("Conv", ["feat", "wbox", "bbox_bias"], ["bbox_pred"], kernel_shape=[1, 1]),
    ]
    if twice:
        nodes.append(helper.make_node("Concat", ["cls_once", "cls_once"], ["cls_score"], axis=0))
    out_grid = 16 if liar else grid
    g = helper.make_graph(
        nodes, "fear_search",
        [helper.make_tensor_value_info("kernel", TensorProto.FLOAT, [1, 256, 8, 8]),
         helper.make_tensor_value_info("search", TensorProto.FLOAT, [1, 3, side, side])],
        [helper.make_tensor_value_info("bbox_pred", TensorProto.FLOAT, [1, box_planes, out_grid, out_grid]),
         helper.make_tensor_value_info("cls_score", TensorProto.FLOAT, [1, 1, out_grid, out_grid])],
        initializer=inits)
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])
    if not liar and not twice:
        onnx.checker.check_model(m)
    return m.SerializeToString()


def models(out):
    os.makedirs(out, exist_ok=True)
    made = {
        "template": template_model(),
        "template_k128": template_model(128),
        "search": engineered_search_model(),
        "search_box3": search_model(box_planes=3),
        "search_grid15": search_model(grid=15, side=240),
        "search_in255": search_model(side=255, grid=15),
        "search_liar": search_model(liar=True),
        "search_liar_b2": search_model(twice=True),
        "template_liar_c": template_model(given=[2, 128, 8, 8]),
        "template_liar_w": template_model(given=[2, 256, 8, 4]),
        "template_in_5d": template_5d_model(),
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
    folder = os.path.join(out, "template_in_b2.mlmodelc")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "model.onnx"), "wb") as fh:
        fh.write(made["template"])
    with open(os.path.join(folder, "manifest.json"), "w") as fh:
        json.dump({"inputs": [{"name": "template", "type": "multiArray", "shape": [2, 3, 128, 128],
                               "dataType": "float32"}], "outputs": ["kernel"]}, fh)


def declared(data):
    import onnx
    m = onnx.load_from_string(data)
    dims = lambda v: [d.dim_value for d in v.type.tensor_type.shape.dim]
    return [(v.name, dims(v)) for v in m.graph.input], [v.name for v in m.graph.output]


if __name__ == "__main__":
    if sys.argv[1] == "models":
        models(sys.argv[2])
