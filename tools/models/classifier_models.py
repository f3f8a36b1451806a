"""Face classification models adapted to the classifier's task contracts.

Each file takes the task's one input "input" (1 x 3 x H x W, the R, G, B
planes normalised as the task's table row says) and gives "probs" (1 x K),
the logarithms of the task's class probabilities, so that the classifier's
softmax hands back the probabilities themselves:

- emotion (task 13, 128 x 128, each sample (p - 127.5) / 127.5): the
  "emotion" network on the grey 64 x 64 face (luma weights 0.2989, 0.5870,
  0.1140; 2 x 2 averages); "expressive" is the sum of its six emotions,
  "neutral" its neutral score;
- gender (task 42, 112 x 112, normalised by the face statistics of the
  table): the "faceres" network's gender output on the face scaled to
  224 x 224; its sigmoid is the probability of "man";
- age group (task 18, 256 x 256, ImageNet normalisation) and child (task 45,
  128 x 128, ImageNet means and deviations on the 0..255 scale): the
  "faceres" network's distribution over the ages 0 to 99 years, summed into
  the task's groups (AGE_GROUPS).

The networks are converted by tfjs_onnx; the adaptation around them is
written here.
"""

import json
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

import containers
import tfjs_onnx

# Bumped whenever a model below changes.
VERSION = "1"
PACKAGE_FILES = ("package/models/emotion.json", "package/models/emotion.bin", "package/models/faceres.json",
                 "package/models/faceres.bin")

# Age groups, in whole years of the network's age bins (lower bound
# inclusive, upper exclusive). Babies are under three (infants and
# toddlers), children are under eighteen (the age of majority); "unknow" is
# given no share of the age distribution.
AGE_GROUPS = {"baby": (0, 3), "kids": (3, 18), "adult": (18, 100), "unknow": None}
AGE_GROUP_ORDER = ("baby", "adult", "kids", "unknow")
CHILD_ORDER = (("adult", (18, 100)), ("baby_kids", (0, 18)))
EMOTIONS = ("angry", "disgust", "fear", "happy", "sad", "surprise", "neutral")

# Smallest probability before the logarithm.
EPSILON = 1e-7

# Input normalisation of the tasks: (scale, means, factors) in R, G, B order;
# plane = (p * scale - mean) * factor.
PROFILE_A = (1 / 255.0, (0.485, 0.456, 0.406), (1 / 0.229, 1 / 0.224, 1 / 0.225))
PROFILE_B = (1.0, (127.5, 127.5, 127.5), (1 / 127.5,) * 3)
PROFILE_C = (1.0, (123.675, 116.28, 103.53), (1 / 58.395, 1 / 57.12, 1 / 57.375))
PROFILE_D = (1.0, (125.307, 122.961, 113.8575), (1 / 51.5865, 1 / 50.847, 1 / 51.255))

# file stem -> (task, input side, profile, network, image input)
MODELS = {
    "classifier_emotion": (13, 128, PROFILE_B, "emotion", False),
    "classifier_gender": (42, 112, PROFILE_D, "faceres", True),
    "classifier_age_group": (18, 256, PROFILE_A, "faceres", False),
    "classifier_child": (45, 128, PROFILE_C, "faceres", False),
}
FACERES_SIDE = 224
# The offsets the image bytes of an image input carry (see the classifier's
# image-input preparation): byte = 50 * (plane + offset).
IMAGE_OFFSET = (2.2, 2.1, 1.9)


# ---------------------------------------------------------------------------
# Operations these networks use beyond the converter's own set.

def _h_softmax(c, node, ins):
    (x,) = ins
    if x.rank != 2:
        raise tfjs_onnx.ConversionError("Softmax of rank %d (node %s)" % (x.rank, node["name"]))
    return [tfjs_onnx.Value(x.shape, name=c.emit("Softmax", [c.as_plain(x)], node["name"], axis=1))]


def _h_fused_matmul(c, node, ins):
    a, b, bias = ins[:3]
    ops = tfjs_onnx._attr(node, "fused_ops", [])
    if not ops or ops[0] != "BiasAdd" or len(ops) > 2 or bias.const is None:
        raise tfjs_onnx.ConversionError("fused operations %s (node %s)" % (ops, node["name"]))
    (mm,) = tfjs_onnx._HANDLERS["MatMul"](c, node, [a, b])
    out = c.emit("Add", [mm.name, c.f32(np.asarray(bias.const, np.float32).reshape(1, -1), "bias")], node["name"])
    if len(ops) == 2:
        out = tfjs_onnx.emit_activation(c, ops[1], out, node["name"], tfjs_onnx._attr(node, "leakyrelu_alpha", None))
    return [tfjs_onnx.Value(mm.shape, name=out)]


for _op, _fn in (("Softmax", _h_softmax), ("_FusedMatMul", _h_fused_matmul)):
    if _op not in tfjs_onnx._HANDLERS:
        tfjs_onnx.handles(_op)(_fn)


# ---------------------------------------------------------------------------
# The adapted graphs.

class _Graph:
    def __init__(self):
        self.nodes, self.inits, self.n = [], [], 0

    def name(self, base):
        self.n += 1
        return "cls_%s_%d" % (base, self.n)

    def const(self, array, base="c"):
        n = self.name(base)
        self.inits.append(numpy_helper.from_array(np.asarray(array), n))
        return n

    def op(self, op, inputs, base, **attrs):
        out = self.name(base)
        self.nodes.append(helper.make_node(op, inputs, [out], **attrs))
        return out


def _denormalise(g, x, profile, to_scale):
    """Planes back to samples: p = plane / factor + mean, times `to_scale`,
    as one 1 x 1 convolution."""
    scale, mean, factor = profile
    w = np.zeros((3, 3, 1, 1), np.float32)
    b = np.zeros(3, np.float32)
    for k in range(3):
        w[k, k] = to_scale / (factor[k] * scale)
        b[k] = to_scale * mean[k] / scale
    return g.op("Conv", [x, g.const(w, "w"), g.const(b, "b")], "denorm", kernel_shape=[1, 1])


def _resize(g, x, side_in, side_out):
    if side_in == side_out:
        return x
    s = side_out / side_in
    return g.op("Resize", [x, g.const(np.zeros(0, np.float32), "roi"), g.const(np.array([1, 1, s, s], np.float32))],
                "resize", mode="linear", coordinate_transformation_mode="half_pixel")


def _log_probs(g, probs, matrix):
    """log(max(probs @ matrix, EPSILON)) as the task's "probs" output."""
    grouped = g.op("MatMul", [probs, g.const(np.asarray(matrix, np.float32), "groups")], "grouped")
    eps = g.const(np.array(EPSILON, np.float32), "eps")
    floored = g.op("Add", [g.op("Relu", [g.op("Sub", [grouped, eps], "sub")], "relu"), eps], "floor")
    return floored


def age_matrix(groups):
    """100 x len(groups) indicator of the age bins each group sums."""
    m = np.zeros((100, len(groups)), np.float32)
    for j, bounds in enumerate(groups):
        if bounds is not None:
            m[bounds[0]:bounds[1], j] = 1.0
    return m


def _network(folder, net):
    """(converted graph, its input name, its output names)."""
    path = os.path.join(folder, net + ".json")
    if net == "emotion":
        model, _ = tfjs_onnx.convert_graph_model(path, {"input_1": ((1, 64, 64, 1), "emo_in", "nchw")},
                                                 [("Identity", "emo_probs", "plain")])
        return model.graph, "emo_in", ["emo_probs"]
    model, _ = tfjs_onnx.convert_graph_model(
        path, {"input_1": ((1, FACERES_SIDE, FACERES_SIDE, 3), "face_in", "nchw")},
        [("gender_pred/Sigmoid", "face_gender", "plain"), ("age_pred/Softmax", "face_age", "plain")])
    return model.graph, "face_in", ["face_gender", "face_age"]


def faceres_scale():
    """The sample scale the face network takes (its inputs are 0..255)."""
    return 1.0


def build(stem, package_models):
    """The adapted ONNX model of one file stem."""
    task, side, profile, net, _ = MODELS[stem]
    net_graph, net_in, net_outs = _network(package_models, net)
    g = _Graph()
    if net == "emotion":
        # Planes are (p - 127.5) / 127.5; the grey of them keeps that scale.
        luma = np.array([0.2989, 0.5870, 0.1140], np.float32).reshape(1, 3, 1, 1)
        grey = g.op("Conv", ["input", g.const(luma, "luma")], "grey", kernel_shape=[1, 1])
        small = g.op("AveragePool", [grey], "half", kernel_shape=[2, 2], strides=[2, 2])
        g.nodes.append(helper.make_node("Identity", [small], [net_in]))
        matrix = np.zeros((7, 2), np.float32)
        matrix[:6, 0] = 1.0
        matrix[6, 1] = 1.0
        probs = _log_probs(g, net_outs[0], matrix)
    else:
        samples = _denormalise(g, "input", profile, faceres_scale())
        g.nodes.append(helper.make_node("Identity", [_resize(g, samples, side, FACERES_SIDE)], [net_in]))
        if stem == "classifier_gender":
            two = g.op("MatMul", [net_outs[0], g.const(np.array([[1.0, -1.0]], np.float32), "pm")], "two")
            pair = g.op("Add", [two, g.const(np.array([[0.0, 1.0]], np.float32), "off")], "pair")
            probs = _log_probs(g, pair, np.eye(2, dtype=np.float32))
        elif stem == "classifier_age_group":
            probs = _log_probs(g, net_outs[1], age_matrix([AGE_GROUPS[k] for k in AGE_GROUP_ORDER]))
        else:
            probs = _log_probs(g, net_outs[1], age_matrix([b for _, b in CHILD_ORDER]))
    g.nodes.append(helper.make_node("Log", [probs], ["probs"]))
    k = {13: 2, 42: 2, 18: 4, 45: 2}[task]
    # The preparation feeds the network, whose outputs feed the rest.
    split = next(i for i, n in enumerate(g.nodes) if n.output[0] == net_in) + 1
    graph = helper.make_graph(g.nodes[:split] + list(net_graph.node) + g.nodes[split:], stem,
                              [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, side, side])],
                              [helper.make_tensor_value_info("probs", TensorProto.FLOAT, [1, k])],
                              initializer=g.inits + list(net_graph.initializer))
    model = tfjs_onnx.make_model(graph, "%s for classification task %d" % (net, task))
    onnx.checker.check_model(model)
    return model


def manifest_inputs(stem):
    task, side, profile, net, image = MODELS[stem]
    if image:
        # The bytes come as R, G, B, A; the image input undoes their shift
        # and scale.
        return [{"name": "input", "type": "image", "width": side, "height": side, "colorOrder": "BGR",
                 "scale": 0.02, "bias": [-o for o in IMAGE_OFFSET]}]
    return [("input", [1, 3, side, side])]


def write_all(package_folder, staging, key, key_index):
    """Writes STEM.mlmodelc/ and STEM.mnn for every model into `staging`."""
    for stem in sorted(MODELS):
        data = build(stem, os.path.join(package_folder, "models")).SerializeToString()
        folder = os.path.join(staging, stem + ".mlmodelc")
        inputs = manifest_inputs(stem)
        if isinstance(inputs[0], dict):
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "model.onnx"), "wb") as f:
                f.write(data)
            with open(os.path.join(folder, "manifest.json"), "w") as f:
                json.dump({"inputs": inputs, "outputs": ["probs"]}, f, indent=1)
        else:
            containers.write_mlmodelc(folder, data, inputs, ["probs"])
        with open(os.path.join(staging, stem + ".mnn"), "wb") as f:
            f.write(containers.encrypt_container(data, key, key_index))
