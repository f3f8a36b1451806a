"""The face engine's 98-point landmark model, adapted from the trained face
mesh network "facemesh" (468 points over a 192 x 192 RGB face scaled to
0..1).

Contract: "input_1" (1 x 3 x 112 x 112, the R, G, B planes of the padded
face square scaled to 0..1) to "output_1" (1 x 196): 98 (x, y) pairs as
fractions of the input square, in the order of the 98-point face layout
(contour 0-32, brows 33-50, nose 51-59, eyes 60-75, mouth 76-95, eye
centres 96 and 97).

Adapter inside the graph: the face is resized to the network's input
(bilinear), the mesh's x and y are gathered into the 98 points (one matrix
product: most points are one mesh point, the contour is resampled along the
mesh's jaw line and the eye centres are the means of the eye rings) and
scaled from network pixels to fractions.

Exact points: the eye centres (96, 97), the nose tip (54) and the mouth
corners (76, 82), the five that the face aligner uses, and the eye and
mouth corners; the other points are the nearest mesh points to the layout's
and are approximate, the contour most of all.
"""

import base64
import os

import numpy as np
import onnx
from onnx import TensorProto, helper

import onnx_nodes
import tfjs_onnx

VERSION = "face_landmarks98"
SIDE = 112
NET = 192
MESH = 468
POINTS = 98
INPUT, OUTPUT = "input_1", "output_1"
NETWORK = "facemesh"
NETWORK_OUTPUT = "Identity_2"
FILES = ("package/models/facemesh.json", "package/models/facemesh.bin")

# The mesh's jaw line from the temple on the image's left, over the chin
# (the middle point), to the temple on the image's right.
JAW = [127, 234, 93, 132, 58, 172, 136, 150, 149, 176, 148, 152, 377, 400, 378, 379, 365, 397, 288, 361, 323, 454,
       356]
# The rings of the eye on the image's left and on its right.
LEFT_EYE_RING = [33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246]
RIGHT_EYE_RING = [263, 249, 390, 373, 374, 380, 381, 382, 362, 398, 384, 385, 386, 387, 388, 466]
# Points 33 to 95, one mesh point each.
SINGLE = {
    # brows: upper line outwards in, lower line back out (image left), then
    # upper line inwards out and lower line back in (image right)
    33: 70, 34: 63, 35: 105, 36: 66, 37: 107, 38: 65, 39: 52, 40: 53, 41: 46,
    42: 336, 43: 296, 44: 334, 45: 293, 46: 300, 47: 276, 48: 283, 49: 282, 50: 295,
    # nose bridge down to the tip, then the nostrils' lower edge
    51: 6, 52: 197, 53: 5, 54: 1, 55: 98, 56: 97, 57: 2, 58: 326, 59: 327,
    # eyes: outer corner, upper lid, inner corner, lower lid (image left);
    # inner corner, upper lid, outer corner, lower lid (image right)
    60: 33, 61: 160, 62: 159, 63: 158, 64: 133, 65: 153, 66: 145, 67: 144,
    68: 362, 69: 385, 70: 386, 71: 387, 72: 263, 73: 373, 74: 374, 75: 380,
    # outer lips from the left corner over the top and back along the bottom
    76: 61, 77: 40, 78: 37, 79: 0, 80: 267, 81: 270, 82: 291, 83: 321, 84: 314, 85: 17, 86: 84, 87: 91,
    # inner lips likewise
    88: 78, 89: 81, 90: 13, 91: 311, 92: 308, 93: 402, 94: 14, 95: 178,
}
EXACT = (54, 60, 64, 68, 72, 76, 82, 96, 97)


def _prelu(c, x, alpha, base):
    """max(x, 0) + alpha min(x, 0), alpha one value per channel."""
    slope = tfjs_onnx._need_const(alpha, "slope", {"name": base, "op": "Prelu"}).astype(np.float32).reshape(-1)
    if x.rank == 4:
        out = c.emit("PRelu", [c.as_nchw(x), c.f32(slope.reshape(-1, 1, 1), "slope")], base)
        return tfjs_onnx.Value(x.shape, name=out, nchw=True)
    out = c.emit("PRelu", [c.as_plain(x), c.f32(slope, "slope")], base)
    return tfjs_onnx.Value(x.shape, name=out)


_FUSED_CONV = tfjs_onnx._HANDLERS["_FusedConv2D"]


@tfjs_onnx.handles("Prelu")
def _h_prelu(c, node, ins):
    return [_prelu(c, ins[0], ins[1], node["name"])]


@tfjs_onnx.handles("_FusedConv2D")
def _h_fused_conv_prelu(c, node, ins):
    """A convolution with its bias and a per-channel leaky unit (the slopes
    are the node's fourth input); every other fusion as before."""
    if tfjs_onnx._attr(node, "fused_ops", []) != ["BiasAdd", "Prelu"]:
        return _FUSED_CONV(c, node, ins)
    plain = dict(node, attr=dict(node["attr"], fused_ops={"list": {"s": [base64.b64encode(b"BiasAdd").decode()]}}))
    (v,) = _FUSED_CONV(c, plain, ins[:3])
    return [_prelu(c, v, ins[3], node["name"] + "_prelu")]


def gather_matrix():
    """98 x 468: each layout point as a weighted sum of mesh points."""
    w = np.zeros((POINTS, MESH), np.float64)
    last = len(JAW) - 1
    for k in range(33):
        t = k * last / 32.0
        i = int(np.floor(t))
        f = t - i
        w[k, JAW[i]] += 1.0 - f
        if f > 0:
            w[k, JAW[i + 1]] += f
    for point, mesh in SINGLE.items():
        w[point, mesh] = 1.0
    w[96, LEFT_EYE_RING] = 1.0 / len(LEFT_EYE_RING)
    w[97, RIGHT_EYE_RING] = 1.0 / len(RIGHT_EYE_RING)
    return w


def points_from_mesh(mesh):
    """The 98 points (fractions) of a network output (1 x 1404), in numpy."""
    xy = np.asarray(mesh, np.float64).reshape(MESH, 3)[:, :2]
    return (gather_matrix() @ xy / NET).reshape(1, 2 * POINTS)


def build(models_folder):
    net, doc = tfjs_onnx.convert_graph_model(
        os.path.join(models_folder, NETWORK + ".json"), {"input_1": ((1, NET, NET, 3), "mesh_net_in", "nchw")},
        [(NETWORK_OUTPUT, "mesh_points", "plain")])
    pre, post = onnx_nodes.Nodes("mesh_pre"), onnx_nodes.Nodes("mesh_post")
    pre.nodes.append(helper.make_node(
        "Resize", [INPUT, pre.const(np.zeros(0, np.float32)), pre.const(np.zeros(0, np.float32)),
                   pre.const(np.asarray([1, 3, NET, NET], np.int64))], ["mesh_net_in"], name="mesh_net_in",
        mode="linear", coordinate_transformation_mode="half_pixel"))
    xyz = post.add("Reshape", ["mesh_points", post.const(np.asarray([MESH, 3], np.int64))])
    xy = post.add("Slice", [xyz, post.const(np.asarray([0], np.int64)), post.const(np.asarray([2], np.int64)),
                            post.const(np.asarray([1], np.int64))])
    rows = post.add("Transpose", [xy], perm=[1, 0])
    gathered = post.add("MatMul", [rows, post.const((gather_matrix().T / NET).astype(np.float32))])
    pairs = post.add("Transpose", [gathered], perm=[1, 0])
    post.nodes.append(helper.make_node("Reshape", [pairs, post.const(np.asarray([1, 2 * POINTS], np.int64))],
                                       [OUTPUT], name=OUTPUT))
    graph = helper.make_graph(pre.nodes + list(net.graph.node) + post.nodes, "landmarks_" + VERSION,
                              [helper.make_tensor_value_info(INPUT, TensorProto.FLOAT, [1, 3, SIDE, SIDE])],
                              [helper.make_tensor_value_info(OUTPUT, TensorProto.FLOAT, [1, 2 * POINTS])],
                              initializer=pre.inits + list(net.graph.initializer) + post.inits)
    model = tfjs_onnx.make_model(graph, "98 face landmarks from the face mesh network '%s' (%s)" %
                                 (NETWORK, doc.get("generatedBy", "")))
    onnx.checker.check_model(model)
    return model


def build_models(package_folder, staging, write_model):
    """Converts the network and writes the sealed file and the compiled
    folder (both take the same planar input)."""
    data = build(os.path.join(package_folder, "models")).SerializeToString()
    write_model(staging, VERSION, data, [(INPUT, [1, 3, SIDE, SIDE])], [OUTPUT])
