"""The trackers' Yolov3 person, car and dog model, adapted from the trained
COCO detector "nanodet" (see nanodet.py for the network and its head).

Contract: "img" (1 x 3 x 416 x 416, RGB, each sample / 255) to "feature0",
"feature1" and "feature2" (1 x 24 x 13 x 13, 26 x 26 and 52 x 52: strides
32, 16 and 8). Each cell holds three anchors of eight channels: tx, ty
(logits of the box centre's offset in the cell), tw, th (log of the box size
over the anchor's), the objectness logit and the logits of person, car and
dog.

Adapter inside the graph: anchor 0 of each cell carries the network's box
of that cell; its size is taken against the first anchor of the scale in
the detector's anchor table. The objectness logit is the best of the
person, car and dog logits, so that its sigmoid is the network's score of
the box, and the class logits are steepened so that their softmax picks
that class outright. Anchors 1 and 2 are empty (objectness -100). A centre
outside its cell cannot be written as an in-cell offset and is held at
the cell's edge.
"""

import os

import numpy as np
import onnx
from onnx import TensorProto, helper

import nanodet
import tfjs_onnx

FOLDER = "yolov3"
VERSION = "a3f0c7d2"
INPUT = "img"
OUTPUTS = ["feature0", "feature1", "feature2"]
CLASSES = [nanodet.COCO_PERSON, nanodet.COCO_CAR, nanodet.COCO_DOG]
# The first anchor (width, height) of scales 0, 1 and 2 of the person, car
# and dog table.
FIRST_ANCHORS = [(58.0, 188.0), (19.0, 56.0), (6.0, 12.0)]
EDGE = 1e-4
STEEP = 1000.0
EMPTY_OBJECTNESS = -100.0


def inputs():
    return [(INPUT, [1, 3, nanodet.SIZE, nanodet.SIZE])]


def build(models_folder):
    """The adapted model (an onnx ModelProto)."""
    net, doc = nanodet.convert_network(models_folder, input_name=INPUT)
    post = nanodet.Nodes("yolov3_post")
    outputs = []
    grids = nanodet.grids()
    for scale in range(3):
        level = 2 - scale  # the coarsest grid is the first scale
        (gh, gw), stride = grids[level], nanodet.STRIDES[level]
        head = "head_%d" % level
        dist = nanodet.side_distances(post, head, gh, gw)  # left, top, right, bottom in strides
        offset = post.conv1x1(dist, [[-0.5, 0, 0.5, 0], [0, -0.5, 0, 0.5]], [0.5, 0.5])
        # Clipped to [EDGE, 1 - EDGE] as EDGE + relu(o - EDGE) - relu(o - 1 + EDGE).
        low = post.add("Relu", [post.conv1x1(offset, np.eye(2), [-EDGE, -EDGE])])
        high = post.add("Relu", [post.conv1x1(offset, np.eye(2), [EDGE - 1.0, EDGE - 1.0])])
        offset = post.conv1x1(post.add("Concat", [low, high], axis=1), [[1, 0, -1, 0], [0, 1, 0, -1]], [EDGE, EDGE])
        rest = post.conv1x1(offset, [[-1, 0], [0, -1]], [1.0, 1.0])
        txy = post.add("Sub", [post.add("Log", [offset]), post.add("Log", [rest])])
        wa, ha = FIRST_ANCHORS[scale]
        size = post.conv1x1(dist, [[stride / wa, 0, stride / wa, 0], [0, stride / ha, 0, stride / ha]], [1e-6, 1e-6])
        twh = post.add("Log", [size])
        objectness = nanodet.class_logits(post, head, [CLASSES])
        logits = nanodet.class_logits(post, head, [[c] for c in CLASSES])
        steep = post.conv1x1(logits, np.eye(3) * STEEP)
        empty = post.conv1x1(dist, np.zeros((8, 4)), [0, 0, 0, 0, EMPTY_OBJECTNESS, 0, 0, 0])
        post.add("Concat", [txy, twh, objectness, steep, empty, empty], out=OUTPUTS[scale], axis=1)
        outputs.append((OUTPUTS[scale], [1, 24, gh, gw]))
    graph = helper.make_graph(
        list(net.graph.node) + post.nodes, "yolov3_pcd_" + VERSION,
        [helper.make_tensor_value_info(INPUT, TensorProto.FLOAT, [1, 3, nanodet.SIZE, nanodet.SIZE])],
        [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in outputs],
        initializer=list(net.graph.initializer) + post.inits)
    model = tfjs_onnx.make_model(graph, "Yolov3 person, car and dog maps from the COCO detector 'nanodet' (%s)" %
                                 doc.get("generatedBy", ""))
    onnx.checker.check_model(model)
    return model


def model_base(folder):
    """Path of the model's files without their suffix (.mlmodelc or .mnn)."""
    return os.path.join(folder, FOLDER, VERSION)


def write_image_manifest(mlmodelc):
    """The compiled model takes the detector's RGBA pixel buffers: read in
    "BGR" order those bytes give red first, scaled to 0..1 as the network
    wants."""
    import json
    manifest = {"inputs": [{"name": INPUT, "type": "image", "width": nanodet.SIZE, "height": nanodet.SIZE,
                            "colorOrder": "BGR", "scale": 1.0 / 255.0}],
                "outputs": OUTPUTS}
    with open(os.path.join(mlmodelc, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)
        f.write("\n")


def build_models(package_folder, staging, write):
    """Converts the model; `write(folder, version, onnx_bytes, inputs,
    output_names)` lays out its files."""
    folder = os.path.join(staging, FOLDER)
    os.makedirs(folder, exist_ok=True)
    data = build(os.path.join(package_folder, "models")).SerializeToString()
    write(folder, VERSION, data, inputs(), OUTPUTS)
    write_image_manifest(os.path.join(folder, VERSION + ".mlmodelc"))
