"""The face and mask detector of the face-detection context (version
043882d3, a 192 x 352 input and the three-level class, objectness and box
maps of its head), adapted from the "blazeface" network.

Contract: "img" (1 x 3 x 192 x 352, RGB normalised by the ImageNet means and
deviations, letterboxed by the caller) to, per stride 8, 16 and 32 (grids of
24 x 44, 12 x 22 and 6 x 11 cells): "cls_L" (1 x 2 x h x w: face and mask
logits), "obj_L" (1 x 1 x h x w: objectness logit) and "reg_L" (1 x 4 x h x
w: dx, dy, log w, log h against the cell's corner point, the stride as
unit).

Adapter inside the graph: the input is taken back to the network's -1..1
samples, padded above and below with the letterbox grey to a 352 x 352
square and scaled to the network's 256 x 256. The network's 896 anchors
(blazeface.anchor_centres order) fill the first 896 cells of the finest
grid, row by row, each box written against the corner of its cell in the
input's pixels; the other cells of that grid and the coarser grids are
empty (face logit -100). The face logit is the network's, the mask logit
always -100 (the network knows no masks), the objectness 16 (so a cell's
score is the face probability).
"""

import os

import numpy as np
import onnx
from onnx import TensorProto, helper

import blazeface
import onnx_nodes
import tfjs_onnx

VERSION = "043882d3"
HEIGHT, WIDTH = 192, 352
STRIDES = (8, 16, 32)
NET = blazeface.NET
ANCHORS = blazeface.ANCHORS
# The square the input is padded to before it is scaled to the network's.
SQUARE = max(HEIGHT, WIDTH)
TOP, LEFT = (SQUARE - HEIGHT) // 2, (SQUARE - WIDTH) // 2
GAIN = SQUARE / float(NET)
EMPTY = -100.0
OBJECTNESS = 16.0
_MEAN = np.asarray((123.675, 116.28, 103.53), np.float32)
_SCALE = np.asarray((0.017124753, 0.017507004, 0.017429193), np.float32)
FILES = blazeface.FILES


def grids():
    return [((HEIGHT - 1) // s + 1, (WIDTH - 1) // s + 1) for s in STRIDES]


def contract_io():
    """[(input name, shape)], [(output name, shape)]."""
    outputs = []
    for level, (h, w) in enumerate(grids()):
        outputs += [("cls_%d" % level, [1, 2, h, w]), ("obj_%d" % level, [1, 1, h, w]),
                    ("reg_%d" % level, [1, 4, h, w])]
    return [("img", [1, 3, HEIGHT, WIDTH])], outputs


def anchor_cells():
    """The (x, y) cell of the finest grid each anchor is written into."""
    w = grids()[0][1]
    i = np.arange(ANCHORS)
    return i % w, i // w


class _Nodes(onnx_nodes.Nodes):
    def channels(self, x, lo, hi, axis=1):
        return self.add("Slice", [x, self.const(np.asarray([lo], np.int64)), self.const(np.asarray([hi], np.int64)),
                                  self.const(np.asarray([axis], np.int64))])

    def conv1x1(self, x, channels, bias, stride):
        """A map of the grid at `stride` read from `x` with zero weights, so
        that it stays a run-time tensor: the bias everywhere."""
        weight = np.zeros((channels, 3, 1, 1), np.float32)
        return self.add("Conv", [x, self.const(weight), self.const(np.asarray(bias, np.float32))],
                        kernel_shape=[1, 1], strides=[stride, stride])


def build(models_folder):
    net, doc = tfjs_onnx.convert_graph_model(
        os.path.join(models_folder, "blazeface.json"), {"input": ((1, NET, NET, 3), "face_net_in", "nchw")},
        [("Identity_2", "face_reg16", "plain"), ("Identity", "face_cls16", "plain"),
         ("Identity_3", "face_reg32", "plain"), ("Identity_1", "face_cls32", "plain")])
    pre, post = _Nodes("ctx_pre"), _Nodes("ctx_post")
    # ImageNet-normalised RGB back to p / 127.5 - 1.
    mul = pre.const((2.0 / (255.0 * _SCALE)).reshape(1, 3, 1, 1))
    add = pre.const((2.0 * _MEAN / 255.0 - 1.0).reshape(1, 3, 1, 1))
    unit = pre.add("Add", [pre.add("Mul", ["img", mul]), add])
    pads = np.asarray([0, 0, TOP, LEFT, 0, 0, SQUARE - HEIGHT - TOP, SQUARE - WIDTH - LEFT], np.int64)
    square = pre.add("Pad", [unit, pre.const(pads), pre.const(np.asarray(0.0, np.float32))], mode="constant")
    pre.nodes.append(helper.make_node(
        "Resize", [square, pre.const(np.zeros(0, np.float32)), pre.const(np.zeros(0, np.float32)),
                   pre.const(np.asarray([1, 3, NET, NET], np.int64))], ["face_net_in"], name="face_net_in",
        mode="linear", coordinate_transformation_mode="half_pixel"))

    # Anchor values, 1 x C x 896.
    reg = post.add("Transpose", [post.add("Concat", ["face_reg16", "face_reg32"], axis=1)], perm=[0, 2, 1])
    logit = post.add("Transpose", [post.add("Concat", ["face_cls16", "face_cls32"], axis=1)], perm=[0, 2, 1])
    centres = blazeface.anchor_centres().T[None]
    xs, ys = anchor_cells()
    s0 = float(STRIDES[0])
    # Centre in input pixels, then against the cell's corner in strides.
    centre = post.add("Add", [post.channels(reg, 0, 2), post.const(centres.copy())])
    corner = np.stack([xs * s0, ys * s0], 0)[None].astype(np.float32)
    offset = post.add("Sub", [post.add("Mul", [centre, post.const(np.asarray([GAIN / s0], np.float32))]),
                              post.const(((corner + np.asarray([LEFT, TOP], np.float32)[None, :, None]) / s0)
                                         .astype(np.float32))])
    # A degenerate anchor's size is kept above zero for the logarithm.
    size = post.add("Add", [post.add("Relu", [post.add("Mul", [post.channels(reg, 2, 4),
                                                                 post.const(np.asarray([GAIN / s0], np.float32))])]),
                            post.const(np.asarray([1e-4], np.float32))])
    box = post.add("Concat", [offset, post.add("Log", [size])], axis=1)
    mask = post.add("Add", [post.add("Mul", [logit, post.const(np.asarray([0.0], np.float32))]),
                            post.const(np.asarray([EMPTY], np.float32))])
    cls = post.add("Concat", [logit, mask], axis=1)
    obj = post.add("Add", [post.add("Mul", [logit, post.const(np.asarray([0.0], np.float32))]),
                           post.const(np.asarray([OBJECTNESS], np.float32))])
    (h0, w0) = grids()[0]
    cells = h0 * w0

    def grid(values, channels, fill, name):
        grown = post.add("Pad", [values, post.const(np.asarray([0, 0, 0, 0, 0, cells - ANCHORS], np.int64)),
                                 post.const(np.asarray(fill, np.float32))], mode="constant")
        post.nodes.append(helper.make_node("Reshape", [grown, post.const(np.asarray([1, channels, h0, w0], np.int64))],
                                           [name], name=name))

    grid(cls, 2, EMPTY, "cls_0")
    grid(obj, 1, OBJECTNESS, "obj_0")
    grid(box, 4, 0.0, "reg_0")
    for level in (1, 2):
        for name, channels, bias in (("cls", 2, [EMPTY, EMPTY]), ("obj", 1, [OBJECTNESS]),
                                     ("reg", 4, [0.0, 0.0, 0.0, 0.0])):
            out = post.conv1x1("img", channels, bias, STRIDES[level])
            post.nodes.append(helper.make_node("Identity", [out], ["%s_%d" % (name, level)],
                                               name="%s_%d" % (name, level)))
    inputs, outputs = contract_io()
    graph = helper.make_graph(
        pre.nodes + list(net.graph.node) + post.nodes, "face_context_" + VERSION,
        [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in inputs],
        [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in outputs],
        initializer=pre.inits + list(net.graph.initializer) + post.inits)
    model = tfjs_onnx.make_model(graph, "face and mask maps from the detection network 'blazeface' (%s)" %
                                 doc.get("generatedBy", ""))
    onnx.checker.check_model(model)
    return model


def build_models(package_folder, staging, write_model):
    """Converts the network and writes the context's face model, as a
    compiled folder and a sealed file."""
    inputs, outputs = contract_io()
    model = build(os.path.join(package_folder, "models"))
    write_model(staging, VERSION, model.SerializeToString(), inputs, [n for n, _ in outputs])
