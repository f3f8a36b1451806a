#!/usr/bin/python3
"""Writes the camera-detector test models: ONNX graphs with the tensor names
and shapes of each task, as plain files (sealed by the tests for the model
engine) and as compiled-model folders.

The box and keypoint models find the one bright rectangle of the picture
(grey level above 0.8 after scaling) and report its box, with a margin of
MARGIN input pixels on every side as a trained detector boxes a board with
its rim, in the first anchor row, the rest of the rows being fixed candidates; the raw-head models give
fixed head tensors.

Usage: make_camera_models.py OUTPUT_DIR [whiteboard | --bench]; with
"whiteboard" only the model that the application's start-up test installs,
with --bench only the benchmark's network."""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = [helper.make_opsetid("", 11)]
FLOAT = TensorProto.FLOAT
MARGIN = 8
RAW_NAMES = ["/model.22/Concat_output_0", "/model.22/Concat_1_output_0", "/model.22/Concat_2_output_0"]


def const(name, a):
    return numpy_helper.from_array(np.asarray(a, np.float32), name)


def fixed_rows(values, classes, n, kpts, seed):
    """Candidates in letterboxed pixels: a pair that overlaps across classes,
    one at exactly 0.5 and one at 0.51, the rest faint noise."""
    rng = np.random.default_rng(seed)
    rows = np.zeros((n, values), np.float32)
    rows[:, 0] = rng.uniform(20, 300, n)
    rows[:, 1] = rng.uniform(20, 300, n)
    rows[:, 2:4] = rng.uniform(4, 40, (n, 2))
    rows[:, 4:4 + max(classes, 1)] = rng.uniform(0.0, 0.04, (n, max(classes, 1)))
    special = [((100, 100, 80, 80), 0.8, 0), ((110, 105, 80, 80), 0.7, classes - 1 if classes else 0),
               ((230, 60, 40, 40), 0.5, 0), ((290, 60, 40, 40), 0.51, 0)]
    for k, (box, score, cls) in enumerate(special):
        rows[k, :4] = box
        rows[k, 4:] = 0.0
        rows[k, 4 + cls] = score
    if kpts:
        for k in range(kpts):
            rows[:, 5 + 3 * k] = rows[:, 0] + k
            rows[:, 6 + 3 * k] = rows[:, 1] - k
            rows[:, 7 + 3 * k] = 0.25
    return rows.T[None]  # [1, values, n]


def bright_box(nodes, inits, h, w):
    """Nodes giving xmin, xmax, ymin, ymax (as [1,1,1,1]) and the presence
    score of the bright region of `images`."""
    inits += [const("grey_w", np.full((1, 3, 1, 1), 1 / 3.0)), const("thr", [-0.8]), const("gain", [200.0])]
    nodes += [helper.make_node("Conv", ["images", "grey_w"], ["grey"], kernel_shape=[1, 1]),
              helper.make_node("Add", ["grey", "thr"], ["g0"]),
              helper.make_node("Mul", ["g0", "gain"], ["g1"]),
              helper.make_node("Sigmoid", ["g1"], ["mask"]),
              helper.make_node("MaxPool", ["mask"], ["colp"], kernel_shape=[h, 1]),
              helper.make_node("MaxPool", ["mask"], ["rowp"], kernel_shape=[1, w]),
              helper.make_node("GlobalMaxPool", ["mask"], ["present"])]
    xs = np.arange(w, dtype=np.float32).reshape(1, 1, 1, w)
    ys = np.arange(h, dtype=np.float32).reshape(1, 1, h, 1)
    inits += [const("xs", xs), const("xs_r", (w - 1) - xs), const("ys", ys), const("ys_r", (h - 1) - ys),
              const("wm1", [w - 1.0]), const("hm1", [h - 1.0]), const("neg", [-1.0])]
    for axis, prof, lo, hi, m1 in (("x", "colp", "xs", "xs_r", "wm1"), ("y", "rowp", "ys", "ys_r", "hm1")):
        nodes += [helper.make_node("Mul", [prof, lo], [axis + "_p"]),
                  helper.make_node("GlobalMaxPool", [axis + "_p"], [axis + "max"]),
                  helper.make_node("Mul", [prof, hi], [axis + "_q"]),
                  helper.make_node("GlobalMaxPool", [axis + "_q"], [axis + "_qm"]),
                  helper.make_node("Mul", [axis + "_qm", "neg"], [axis + "_qn"]),
                  helper.make_node("Add", [axis + "_qn", m1], [axis + "min"])]
    # Centre (min + max + 1) / 2 and extent max - min + 1 + 2 MARGIN of the
    # pixel span.
    inits += [const("half", [0.5]), const("one", [1.0]), const("span_pad", [1.0 + 2 * MARGIN])]
    for axis in ("x", "y"):
        nodes += [helper.make_node("Add", [axis + "min", axis + "max"], [axis + "_s"]),
                  helper.make_node("Add", [axis + "_s", "one"], [axis + "_s1"]),
                  helper.make_node("Mul", [axis + "_s1", "half"], ["c" + axis]),
                  helper.make_node("Sub", [axis + "max", axis + "min"], [axis + "_d"]),
                  helper.make_node("Add", [axis + "_d", "span_pad"], ["e" + axis])]


def box_model(h, w, classes, n, kpts=0, out_name="output0", seed=1):
    nodes, inits = [], []
    bright_box(nodes, inits, h, w)
    inits.append(const("score_gain", [0.9]))
    nodes.append(helper.make_node("Mul", ["present", "score_gain"], ["score"]))
    parts = ["cx", "cy", "ex", "ey", "score"]
    if kpts == 0 and classes > 1:
        inits.append(const("zeros", np.zeros((1, classes - 1, 1, 1))))
        parts.append("zeros")
    for k in range(kpts):
        # Corners clockwise from the top-left, then the centre, visibility 1.
        px, py = [("xmin", "ymin"), ("x_e", "ymin"), ("x_e", "y_e"), ("xmin", "y_e")][k] if k < 4 else ("cx", "cy")
        inits.append(const("vis%d" % k, np.ones((1, 1, 1, 1))))
        parts += [px, py, "vis%d" % k]
    if kpts:
        nodes += [helper.make_node("Add", ["xmax", "one"], ["x_e"]), helper.make_node("Add", ["ymax", "one"], ["y_e"])]
    values = 4 + classes if kpts == 0 else 5 + 3 * kpts
    nodes.append(helper.make_node("Concat", parts, ["found4"], axis=1))
    inits.append(numpy_helper.from_array(np.array([1, values, 1], np.int64), "found_shape"))
    nodes.append(helper.make_node("Reshape", ["found4", "found_shape"], ["found"]))
    inits.append(const("fixed", fixed_rows(values, classes, n - 1, kpts, seed)))
    nodes.append(helper.make_node("Concat", ["found", "fixed"], [out_name], axis=2))
    g = helper.make_graph(nodes, "camera_box", [helper.make_tensor_value_info("images", FLOAT, [1, 3, h, w])],
                          [helper.make_tensor_value_info(out_name, FLOAT, [1, values, n])], initializer=inits)
    return helper.make_model(g, opset_imports=OPSET)


def raw_head_levels(values, seed, tie=False):
    """Fixed level tensors: faint logits everywhere, a few anchors of known
    logits and distance bins."""
    rng = np.random.default_rng(seed)
    levels = []
    for cells in (40, 20, 10):
        t = np.zeros((1, values, cells, cells), np.float32)
        t[0, :64] = rng.normal(0, 1, (64, cells, cells))
        t[0, 64:] = rng.uniform(-8, -3, (values - 64, cells, cells))
        levels.append(t)
    k = values - 64
    # Level 0, cell (3, 5): class 2 at logit 0 (score 0.5); level 1, cell
    # (7, 4): class 0 at 2.5; level 2, cell (9, 9): class k-1 at 1.0; level 0
    # cell (0, 0): just above the raw heads' fixed logit floor; cells (0, 1)
    # and (0, 2): the floor itself, kept, and a hair below it, dropped.
    for lvl, y, x, c, logit in ((0, 3, 5, 2, 0.0), (1, 7, 4, 0, 2.5), (2, 9, 9, k - 1, 1.0), (0, 0, 0, 1, -2.19),
                                (0, 0, 1, 0, -2.1973357), (0, 0, 2, 0, -2.19734)):
        levels[lvl][0, 64 + c, y, x] = logit
    if tie:
        # Level 1, cell (2, 3): classes 1 and 3 share the largest logit.
        levels[1][0, 64 + 1, 2, 3] = 1.5
        levels[1][0, 64 + 3, 2, 3] = 1.5
    return levels


def raw_model(values, shapes=((40, 40), (20, 20), (10, 10)), names=RAW_NAMES, seed=3, tie=False, size=(320, 320),
              levels=None):
    nodes, inits = [], []
    levels = raw_head_levels(values, seed, tie) if levels is None else levels
    # The tensors stay tied to the input through a convolution of zero weight.
    inits.append(const("zero_w", np.zeros((values, 3, 1, 1))))
    outs = []
    for k, name in enumerate(names):
        hh, ww = shapes[k]
        t = levels[k] if levels[k].shape[2:] == (hh, ww) else np.resize(levels[k], (1, values, hh, ww))
        inits.append(const("level%d" % k, t))
        sh, sw = size[0] // hh, size[1] // ww
        nodes.append(helper.make_node("AveragePool", ["images"], ["pool%d" % k], kernel_shape=[sh, sw],
                                      strides=[sh, sw]))
        nodes.append(helper.make_node("Conv", ["pool%d" % k, "zero_w"], ["nothing%d" % k], kernel_shape=[1, 1]))
        nodes.append(helper.make_node("Add", ["nothing%d" % k, "level%d" % k], [name]))
        outs.append(helper.make_tensor_value_info(name, FLOAT, [1, values, hh, ww]))
    g = helper.make_graph(nodes, "camera_raw",
                          [helper.make_tensor_value_info("images", FLOAT, [1, 3, size[0], size[1]])],
                          outs, initializer=inits)
    return helper.make_model(g, opset_imports=OPSET)


def batched_raw_model(batch, channels, shapes):
    """Levels of several images each: the batch makes up for a grid or a
    channel count other than the configured one, so that each level holds
    as many values as the configured layout would."""
    nodes, inits, outs = [], [], []
    inits.append(const("zero_w", np.zeros((channels, 3, 1, 1))))
    for k, name in enumerate(RAW_NAMES):
        hh, ww = shapes[k]
        inits.append(const("level%d" % k, np.full((1, channels, hh, ww), -9.0, np.float32)))
        sh, sw = 320 // hh, 320 // ww
        nodes.append(helper.make_node("AveragePool", ["images"], ["pool%d" % k], kernel_shape=[sh, sw],
                                      strides=[sh, sw]))
        nodes.append(helper.make_node("Conv", ["pool%d" % k, "zero_w"], ["nothing%d" % k], kernel_shape=[1, 1]))
        nodes.append(helper.make_node("Add", ["nothing%d" % k, "level%d" % k], ["one%d" % k]))
        nodes.append(helper.make_node("Concat", ["one%d" % k] * batch, [name], axis=0))
        outs.append(helper.make_tensor_value_info(name, FLOAT, [batch, channels, hh, ww]))
    g = helper.make_graph(nodes, "camera_raw_batched",
                          [helper.make_tensor_value_info("images", FLOAT, [1, 3, 320, 320])],
                          outs, initializer=inits)
    return helper.make_model(g, opset_imports=OPSET)


def small_raw_levels(values):
    """Levels of a 32 x 40 input (4 x 5, 2 x 2 and 1 x 1 cells): every logit
    far below the floor but one, class 0 at 2.0 in the single cell of the
    last level; its 64 bins all equal, so each distance is 7.5 cells."""
    levels = []
    for hh, ww in ((4, 5), (2, 2), (1, 1)):
        t = np.zeros((1, values, hh, ww), np.float32)
        t[0, 64:] = -9.0
        levels.append(t)
    levels[2][0, 64, 0, 0] = 2.0
    return levels


def merged_cases_model(n=2100):
    """The merged detector's scenes: fixed rows (cx, cy, w, h in input
    pixels, then the adult, child, face and animal scores) and one person
    whose adult score is the picture's mean grey g and whose child score is
    1 - g, so a bright frame sees an adult where a dark one sees a child."""
    fixed = np.zeros((8, n), np.float32)
    gmask = np.zeros((8, n), np.float32)
    rows = []
    # Eight adults of 0.90 down to 0.83, 36 pixels square.
    for k, (x, y) in enumerate([(30, 25), (90, 25), (150, 25), (210, 25), (270, 25), (30, 70), (90, 70), (150, 70)]):
        rows.append(((x, y, 36, 36), (0.90 - 0.01 * k, 0, 0, 0)))
    rows.append(((40, 200, 40, 40), (0.05, 0.7, 0, 0)))      # a child in every frame
    rows.append(((160, 220, 150, 150), (0, 0, 0.8, 0)))      # a large central face
    rows.append(((290, 290, 40, 40), (0, 0, 0.6, 0)))        # a small face
    rows.append(((290, 200, 36, 36), (0, 0, 0, 0.7)))        # an animal
    for k, (box, scores) in enumerate(rows):
        fixed[:4, k] = box
        fixed[4:, k] = scores
    person = len(rows)
    fixed[:4, person] = (210, 70, 36, 36)
    fixed[5, person] = 1.0
    gmask[4, person] = 1.0
    gmask[5, person] = -1.0
    # One 1 x 1 convolution of the picture's channel means: weight g's share
    # per channel, bias the fixed rows.
    weights = np.repeat(gmask.reshape(-1, 1) / 3.0, 3, axis=1).reshape(8 * n, 3, 1, 1)
    inits = [const("rows_w", weights), const("rows_b", fixed.reshape(-1)),
             numpy_helper.from_array(np.array([1, 8, n], np.int64), "rows_shape")]
    nodes = [helper.make_node("GlobalAveragePool", ["images"], ["mean3"]),
             helper.make_node("Conv", ["mean3", "rows_w", "rows_b"], ["rows"], kernel_shape=[1, 1]),
             helper.make_node("Reshape", ["rows", "rows_shape"], ["output0"])]
    g = helper.make_graph(nodes, "merged_cases", [helper.make_tensor_value_info("images", FLOAT, [1, 3, 320, 320])],
                          [helper.make_tensor_value_info("output0", FLOAT, [1, 8, n])], initializer=inits)
    return helper.make_model(g, opset_imports=OPSET)


def bench_model():
    """A network of the whiteboard model's tensors and of a small detector's
    cost: a strided convolution backbone to strides 8, 16 and 32 and a
    box-and-score head on each level, 8400 anchors in all."""
    rng = np.random.default_rng(11)
    nodes, inits = [], []
    x, c = "images", 3
    levels = {}
    plan = [(16, 2), (32, 2), (64, 2), (64, 1), (64, 1), (128, 2), (128, 1), (128, 1), (256, 2), (256, 1)]
    stride = 1
    for k, (out_c, s) in enumerate(plan):
        w = rng.normal(0, np.sqrt(2.0 / (9 * c)), (out_c, c, 3, 3)).astype(np.float32)
        inits += [const("bw%d" % k, w), const("bb%d" % k, np.zeros(out_c))]
        nodes += [helper.make_node("Conv", [x, "bw%d" % k, "bb%d" % k], ["bc%d" % k], kernel_shape=[3, 3],
                                   pads=[1, 1, 1, 1], strides=[s, s]),
                  helper.make_node("Relu", ["bc%d" % k], ["br%d" % k])]
        x, c, stride = "br%d" % k, out_c, stride * s
        levels[stride] = (x, c)
    heads = []
    for st in (8, 16, 32):
        name, ch = levels[st]
        cells = (640 // st) ** 2
        w = rng.normal(0, 0.01, (5, ch, 1, 1)).astype(np.float32)
        inits += [const("hw%d" % st, w), const("hb%d" % st, [320.0, 320.0, 40.0, 40.0, -4.0]),
                  numpy_helper.from_array(np.array([1, 5, cells], np.int64), "hs%d" % st)]
        nodes += [helper.make_node("Conv", [name, "hw%d" % st, "hb%d" % st], ["hc%d" % st], kernel_shape=[1, 1]),
                  helper.make_node("Reshape", ["hc%d" % st, "hs%d" % st], ["hr%d" % st])]
        heads.append("hr%d" % st)
    nodes.append(helper.make_node("Concat", heads, ["output0"], axis=2))
    g = helper.make_graph(nodes, "camera_bench", [helper.make_tensor_value_info("images", FLOAT, [1, 3, 640, 640])],
                          [helper.make_tensor_value_info("output0", FLOAT, [1, 5, 8400])], initializer=inits)
    return helper.make_model(g, opset_imports=OPSET)


def save(model, path):
    onnx.checker.check_model(model)
    with open(path + ".tmp", "wb") as f:
        f.write(model.SerializeToString())
    os.replace(path + ".tmp", path)


def both(out, name, model):
    save(model, os.path.join(out, name + ".onnx"))
    folder = os.path.join(out, name + ".mlmodelc")
    os.makedirs(folder, exist_ok=True)
    save(model, os.path.join(folder, "model.onnx"))
    g = model.graph
    shape = lambda v: [d.dim_value for d in v.type.tensor_type.shape.dim]
    manifest = {"inputs": [{"name": v.name, "type": "multiArray", "shape": shape(v), "dataType": "float32"}
                           for v in g.input],
                "outputs": [v.name for v in g.output]}
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump(manifest, f)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    if sys.argv[2:] == ["--bench"]:
        both(out, "whiteboard_bench", bench_model())
        return
    both(out, "whiteboard", box_model(640, 640, 1, 8400))
    if sys.argv[2:] == ["whiteboard"]:
        return
    both(out, "coco", box_model(640, 640, 80, 8400, seed=2))
    both(out, "horsedet", box_model(384, 640, 1, 5040, seed=4))
    both(out, "horse", box_model(384, 640, 0, 5040, kpts=8, seed=5))
    both(out, "face", box_model(320, 320, 0, 2100, kpts=5, seed=6))
    both(out, "scenery", box_model(320, 320, 14, 2100, seed=7))
    both(out, "autoedit", box_model(320, 320, 4, 2100, seed=8))
    both(out, "autoedit_rmpost", box_model(320, 320, 65, 2100, seed=9))
    both(out, "raw69", raw_model(69))
    both(out, "raw78", raw_model(78, seed=4))
    both(out, "raw69_tie", raw_model(69, tie=True))
    both(out, "merged_cases", merged_cases_model())
    # Broken contracts: a level missing, levels of another layout, an output
    # of too few values, another input size, another output name.
    both(out, "raw69_two_levels", raw_model(69, names=RAW_NAMES[0:1] + RAW_NAMES[2:3],
                                            shapes=((40, 40), (10, 10))))
    both(out, "raw69_other_layout", raw_model(69, shapes=((20, 20), (10, 10), (5, 5))))
    # Two images of half the rows, three of a third of the values: as many
    # values per level as one image of the configured layout.
    both(out, "raw69_batch2_half_rows", batched_raw_model(2, 69, ((20, 40), (10, 20), (5, 10))))
    both(out, "raw69_batch3_third_values", batched_raw_model(3, 23, ((40, 40), (20, 20), (10, 10))))
    both(out, "raw69_32x40", raw_model(69, shapes=((4, 5), (2, 2), (1, 1)), size=(32, 40),
                                       levels=small_raw_levels(69)))
    # Levels whose first is one row short of what a 32-pixel height gives.
    both(out, "raw69_32x40_short", raw_model(69, shapes=((3, 5), (2, 2), (1, 1)), size=(32, 40),
                                             levels=[np.zeros((1, 69, hh, ww), np.float32)
                                                     for hh, ww in ((3, 5), (2, 2), (1, 1))]))
    # Distribution bins alone, no class logits.
    both(out, "raw64_32x40", raw_model(64, shapes=((4, 5), (2, 2), (1, 1)), size=(32, 40),
                                       levels=[np.zeros((1, 64, hh, ww), np.float32)
                                               for hh, ww in ((4, 5), (2, 2), (1, 1))]))
    both(out, "whiteboard_320", box_model(320, 320, 1, 2100))
    both(out, "whiteboard_renamed", box_model(640, 640, 1, 8400, out_name="boxes"))
    thin = box_model(640, 640, 1, 8400)
    # Three values per anchor: too few for a box and a score.
    for node in thin.graph.node:
        if node.output[0] == "output0":
            node.input[:] = ["found_short", "fixed_short"]
    thin.graph.node.append(helper.make_node("Slice", ["found", "s0", "s3", "s1"], ["found_short"]))
    thin.graph.node.append(helper.make_node("Slice", ["fixed", "s0", "s3", "s1"], ["fixed_short"]))
    thin.graph.initializer.extend([numpy_helper.from_array(np.array(v, np.int64), n)
                                   for n, v in (("s0", [0]), ("s3", [3]), ("s1", [1]))])
    # Nodes must be in order: move the output's Concat last.
    nodes = list(thin.graph.node)
    concat = [n for n in nodes if n.output[0] == "output0"][0]
    nodes.remove(concat)
    nodes.append(concat)
    del thin.graph.node[:]
    thin.graph.node.extend(nodes)
    thin.graph.output[0].type.tensor_type.shape.dim[1].dim_value = 3
    both(out, "whiteboard_thin", thin)
    good = open(os.path.join(out, "whiteboard.onnx"), "rb").read()
    for name, data in (("damaged", b"\x08\x07not a graph at all"), ("truncated", good[: len(good) // 3])):
        with open(os.path.join(out, name + ".onnx"), "wb") as f:
            f.write(data)
        os.makedirs(os.path.join(out, name + ".mlmodelc"), exist_ok=True)
        with open(os.path.join(out, name + ".mlmodelc", "model.onnx"), "wb") as f:
            f.write(data)
        with open(os.path.join(out, name + ".mlmodelc", "manifest.json"), "w") as f:
            json.dump({"inputs": [{"name": "images", "type": "multiArray", "shape": [1, 3, 640, 640],
                                   "dataType": "float32"}], "outputs": ["output0"]}, f)


if __name__ == "__main__":
    main()
