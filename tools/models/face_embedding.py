"""The face-embedding model of the feature extractor's Face112 task, adapted
from the "mobileface" network.

Contract: "img" (1 x 3 x 112 x 112, the R, G, B planes of the face) to
"feat" (1 x 256), the network's embedding as it stands (compare two with
their cosine). The planes are normalised as each back end of the feature
extractor prepares them: each sample (p / 255 - 0.5) * 2 for the model
engine's file (VERSION.mnn), the ImageNet means and deviations for the
compiled folder (VERSION.mlmodelc), whose back end uses them for every task.

Adapter inside the graph: the planes are taken back to the 0..255 samples
the network subtracts its own mean from, and laid out as the network's
112 x 112 x 3 input; the embedding is the network's 256 values, so no
padding is needed.
"""

import os
import shutil

import numpy as np
import onnx
from onnx import TensorProto, helper

import containers
import onnx_nodes
import tfjs_onnx

# The installed files: VERSION.mlmodelc and VERSION.mnn.
VERSION = "feature_face112"
SIDE = 112
LENGTH = 256
INPUTS = [("img", [1, 3, SIDE, SIDE])]
OUTPUTS = ["feat"]
NETWORK = "mobileface"
NETWORK_OUTPUT = "batchnorm0/add_1"
FILES = ("package/models/mobileface.json", "package/models/mobileface.bin")

# (scale, means, factors) in R, G, B order: plane = (p * scale - mean) * factor.
PROFILES = {
    "mnn": (1 / 255.0, (0.5, 0.5, 0.5), (2.0, 2.0, 2.0)),
    "coreml": (1 / 255.0, (0.485, 0.456, 0.406), (1 / 0.229, 1 / 0.224, 1 / 0.225)),
}


def build(models_folder, engine="mnn"):
    net, doc = tfjs_onnx.convert_graph_model(
        os.path.join(models_folder, NETWORK + ".json"), {"data": ((1, SIDE, SIDE, 3), "face112_net_in", "nchw")},
        [(NETWORK_OUTPUT, "face112_embedding", "plain")])
    g = net.graph
    pre, post = onnx_nodes.Nodes("face112_pre"), onnx_nodes.Nodes("face112_post")
    # plane = (p * scale - mean) * factor back to p = plane / (factor * scale) + mean / scale.
    scale, mean, factor = PROFILES[engine]
    gain = np.asarray([1.0 / (f * scale) for f in factor], np.float32).reshape(1, 3, 1, 1)
    offset = np.asarray([m / scale for m in mean], np.float32).reshape(1, 3, 1, 1)
    scaled = pre.add("Mul", ["img", pre.const(gain)])
    pre.nodes.append(helper.make_node("Add", [scaled, pre.const(offset)], ["face112_net_in"],
                                      name="face112_net_in"))
    post.nodes.append(helper.make_node("Reshape", ["face112_embedding",
                                                   post.const(np.asarray([1, LENGTH], np.int64))], ["feat"],
                                       name="feat"))
    graph = helper.make_graph(pre.nodes + list(g.node) + post.nodes, "face112_%s_%s" % (VERSION, engine),
                              [helper.make_tensor_value_info("img", TensorProto.FLOAT, INPUTS[0][1])],
                              [helper.make_tensor_value_info("feat", TensorProto.FLOAT, [1, LENGTH])],
                              initializer=pre.inits + list(g.initializer) + post.inits)
    model = tfjs_onnx.make_model(graph, "face embeddings from the network '%s' (%s)" %
                                 (NETWORK, doc.get("generatedBy", "")))
    onnx.checker.check_model(model)
    return model


def build_models(package_folder, staging, write_model):
    """Converts the network and writes the sealed file and the compiled
    folder, each with the normalisation of its back end."""
    models = os.path.join(package_folder, "models")
    write_model(staging, VERSION, build(models, "mnn").SerializeToString(), INPUTS, OUTPUTS)
    folder = os.path.join(staging, VERSION + ".mlmodelc")
    shutil.rmtree(folder)
    containers.write_mlmodelc(folder, build(models, "coreml").SerializeToString(), INPUTS, OUTPUTS)
