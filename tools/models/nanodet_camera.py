"""The camera detector's COCO and horse models, adapted from the trained COCO
detector "nanodet" (see nanodet.py for the network and its head).

Contract of both: "images" (1 x 3 x H x W, RGB, each sample / 255) to
"output0" (1 x (4 + classes) x 3549): one column per anchor of [cx, cy, w, h,
then one probability per class], in pixels of the H x W input. The COCO task
takes 640 x 640 and gives the 80 COCO classes in their standard order; the
horse task takes 640 wide by 384 high and gives the network's horse class.

Adapter inside the graph: an input that is not square is padded in its
middle to a square with the letterbox grey (114), so the picture keeps its
proportions; the square is scaled to the network's 416 x 416. The three
levels' anchors (52 x 52, 26 x 26 and 13 x 13 cells, rows top to bottom,
cells left to right) are joined stride 8 first; each cell's box is its
centre point moved by the expected side distances of the network's
distance bins; a class probability is the sigmoid of its logit. Boxes are
scaled back to the task's input pixels.
"""

import os

import numpy as np
import onnx
from onnx import TensorProto, helper

import nanodet
import tfjs_onnx

VERSION = "1234abcd"
PAD_VALUE = 114
# Task folder (beside the other models: both tasks share their version id),
# input height and width, the COCO ids of the task's classes.
TASKS = {
    "coco80cls": dict(size=(640, 640), classes=list(range(nanodet.CLASSES))),
    "horse1cls": dict(size=(384, 640), classes=[17]),
}
INPUT = "images"
OUTPUT = "output0"
ANCHORS = sum(h * w for h, w in nanodet.grids())


def inputs(task):
    h, w = TASKS[task]["size"]
    return [(INPUT, [1, 3, h, w])]


def square_offset(task):
    """Side of the padded square and the (left, top) of the input in it."""
    h, w = TASKS[task]["size"]
    side = max(h, w)
    return side, (side - w) // 2, (side - h) // 2


def build(task, models_folder):
    """The adapted model of one task (an onnx ModelProto)."""
    h, w = TASKS[task]["size"]
    classes = TASKS[task]["classes"]
    side, left, top = square_offset(task)
    pre = nanodet.Nodes("camera_pre")
    square = INPUT
    if (left, top) != (0, 0):
        pads = pre.const([0, 0, top, left, 0, 0, side - h - top, side - w - left], np.int64)
        square = pre.add("Pad", [INPUT, pads, pre.const(PAD_VALUE / 255.0)], mode="constant")
    pre.add("Resize", [square, pre.const(np.zeros(0, np.float32)), pre.const(np.zeros(0, np.float32)),
                       pre.const([1, 3, nanodet.SIZE, nanodet.SIZE], np.int64)],
            out="nanodet_in", mode="linear", coordinate_transformation_mode="half_pixel")
    net, doc = nanodet.convert_network(models_folder)
    post = nanodet.Nodes("camera_post")
    gain = side / float(nanodet.SIZE)
    boxes, scores = [], []
    for level, ((gh, gw), stride) in enumerate(zip(nanodet.grids(), nanodet.STRIDES)):
        head = "head_%d" % level
        dist = nanodet.side_distances(post, head, gh, gw)
        # (left, top, right, bottom) in strides to the centre's shift and the
        # size, in the task's input pixels.
        k = stride * gain
        shift_size = post.conv1x1(dist, [[-k / 2, 0, k / 2, 0], [0, -k / 2, 0, k / 2], [k, 0, k, 0], [0, k, 0, k]])
        ys, xs = np.mgrid[0:gh, 0:gw].astype(np.float64)
        centre = np.zeros((1, 4, gh, gw), np.float32)
        centre[0, 0] = (xs + 0.5) * stride * gain - left
        centre[0, 1] = (ys + 0.5) * stride * gain - top
        box = post.add("Add", [shift_size, post.const(centre)])
        boxes.append(post.add("Reshape", [box, post.const([1, 4, gh * gw], np.int64)]))
        prob = post.add("Sigmoid", [nanodet.class_logits(post, head, [[c] for c in classes])])
        scores.append(post.add("Reshape", [prob, post.const([1, len(classes), gh * gw], np.int64)]))
    post.add("Concat", [post.add("Concat", boxes, axis=2), post.add("Concat", scores, axis=2)], out=OUTPUT, axis=1)
    graph = helper.make_graph(
        pre.nodes + list(net.graph.node) + post.nodes, "camera_%s_%s" % (task, VERSION),
        [helper.make_tensor_value_info(INPUT, TensorProto.FLOAT, [1, 3, h, w])],
        [helper.make_tensor_value_info(OUTPUT, TensorProto.FLOAT, [1, 4 + len(classes), ANCHORS])],
        initializer=pre.inits + list(net.graph.initializer) + post.inits)
    model = tfjs_onnx.make_model(graph, "camera detector rows (%s) from the COCO detector 'nanodet' (%s)" %
                                 (task, doc.get("generatedBy", "")))
    onnx.checker.check_model(model)
    return model


def model_base(folder, task):
    """Path of a task's files without their suffix (.mlmodelc or .mnn)."""
    return os.path.join(folder, task, VERSION)


def build_models(package_folder, staging, write):
    """Converts both tasks; `write(folder, version, onnx_bytes, inputs,
    output_names)` lays out the files of one of them."""
    for task in sorted(TASKS):
        folder = os.path.join(staging, task)
        os.makedirs(folder, exist_ok=True)
        data = build(task, os.path.join(package_folder, "models")).SerializeToString()
        write(folder, VERSION, data, inputs(task), [OUTPUT])
