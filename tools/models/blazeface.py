"""The face detection model of the camera detector's face task, adapted
from the "blazeface" network.

Contract: "images" (1 x 3 x 320 x 320, RGB, each sample / 255) to "output0"
(1 x 20 x 896): one column per anchor of [cx, cy, w, h, score, then x, y and
visibility of five face points], in pixels of the 320 x 320 input.

Adapter inside the graph: the input is scaled to the network's 256 x 256
and to -1..1; the network's two anchor levels (16 x 16 cells of 2 anchors,
8 x 8 cells of 6) are joined, each anchor's offsets added to its centre,
the score is the sigmoid of the network's logit, and everything is scaled
back to 320 pixels. Of the network's six points the five kept are the right
eye, the left eye, the nose tip, the mouth centre and the right ear (the
left ear is dropped); a point's visibility is the face's score.
"""

import os

import numpy as np
import onnx
from onnx import TensorProto, helper

import onnx_nodes
import tfjs_onnx

# The face task's model version and geometry.
VERSION = "abcd1234"
SIZE = 320
NET = 256
POINTS = (0, 1, 2, 3, 4)
ANCHORS = 896
VALUES = 5 + 3 * len(POINTS)
INPUTS = [("images", [1, 3, SIZE, SIZE])]
OUTPUTS = ["output0"]
FILES = ("package/models/blazeface.json", "package/models/blazeface.bin")


def anchor_centres():
    """Anchor centres in network pixels, level by level, rows top to bottom,
    cells left to right, the anchors of a cell one after another."""
    out = []
    for grid, per in ((16, 2), (8, 6)):
        for y in range(grid):
            for x in range(grid):
                out.extend([((x + 0.5) / grid * NET, (y + 0.5) / grid * NET)] * per)
    return np.asarray(out, np.float32)


class _Nodes(onnx_nodes.Nodes):
    def channels(self, x, lo, hi):
        return self.add("Slice", [x, self.const(np.asarray([lo], np.int64)), self.const(np.asarray([hi], np.int64)),
                                  self.const(np.asarray([1], np.int64))])


def build(models_folder):
    net, doc = tfjs_onnx.convert_graph_model(
        os.path.join(models_folder, "blazeface.json"), {"input": ((1, NET, NET, 3), "face_net_in", "nchw")},
        [("Identity_2", "face_reg16", "plain"), ("Identity", "face_cls16", "plain"),
         ("Identity_3", "face_reg32", "plain"), ("Identity_1", "face_cls32", "plain")])
    g = net.graph
    pre, post = _Nodes("face_pre"), _Nodes("face_post")
    scaled = pre.add("Resize", ["images", pre.const(np.zeros(0, np.float32)), pre.const(np.zeros(0, np.float32)),
                                pre.const(np.asarray([1, 3, NET, NET], np.int64))],
                     mode="linear", coordinate_transformation_mode="half_pixel")
    doubled = pre.add("Mul", [scaled, pre.const(np.asarray([2.0], np.float32))])
    pre.nodes.append(helper.make_node("Add", [doubled, pre.const(np.asarray([-1.0], np.float32))], ["face_net_in"],
                                      name="face_net_in"))
    reg = post.add("Concat", ["face_reg16", "face_reg32"], axis=1)
    cls = post.add("Concat", ["face_cls16", "face_cls32"], axis=1)
    reg_t = post.add("Transpose", [reg], perm=[0, 2, 1])
    cls_t = post.add("Transpose", [cls], perm=[0, 2, 1])
    centres = post.const(anchor_centres().T[None].copy())
    score = post.add("Sigmoid", [cls_t])
    parts = [post.add("Add", [post.channels(reg_t, 0, 2), centres]), post.channels(reg_t, 2, 4),
             post.add("Identity", [score])]
    for k in POINTS:
        parts.append(post.add("Add", [post.channels(reg_t, 4 + 2 * k, 6 + 2 * k), centres]))
        parts.append(post.add("Identity", [score]))
    rows = post.add("Concat", parts, axis=1)
    gain = np.full((1, VALUES, ANCHORS), SIZE / NET, np.float32)
    gain[0, 4::3] = 1.0  # the score and the visibilities
    post.nodes.append(helper.make_node("Mul", [rows, post.const(gain)], ["output0"], name="output0"))
    graph = helper.make_graph(pre.nodes + list(g.node) + post.nodes, "face_" + VERSION,
                              [helper.make_tensor_value_info("images", TensorProto.FLOAT, INPUTS[0][1])],
                              [helper.make_tensor_value_info("output0", TensorProto.FLOAT, [1, VALUES, ANCHORS])],
                              initializer=pre.inits + list(g.initializer) + post.inits)
    model = tfjs_onnx.make_model(graph, "face rows from the detection network 'blazeface' (%s)" %
                                 doc.get("generatedBy", ""))
    onnx.checker.check_model(model)
    return model
