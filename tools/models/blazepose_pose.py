"""The trackers' 2-D pose model, adapted from the trained landmark network
"blazepose" (lite; its 64 x 64 heatmaps of 39 points over a 256 x 256 RGB
input scaled to 0..1).

Contract: "image" (1 x 3 x 256 x 192, a person crop) to "feature"
(1 x 17 x 64 x 48): one heatmap per COCO keypoint (nose, left and right
eye, ear, shoulder, elbow, wrist, hip, knee, ankle, in that order), four
input pixels per cell.

Adapter inside the graph: the crop is padded left and right to the
network's square input with black, the heatmaps of the network's points
that are the COCO keypoints are gathered, and the padding's columns are
cut off again. The model-engine file takes the crop as the pose estimator's
image conversion gives it (each channel of the frame's own blue, green, red
order less its mean, times its factor) and undoes that; the compiled model
takes the estimator's BGRA pixel buffer, read red first and scaled to
0..1.
"""

import json
import os

import numpy as np
import onnx
from onnx import TensorProto, helper

import nanodet
import tfjs_onnx

FILES = ("package/models/blazepose-lite.json", "package/models/blazepose-lite.bin")
FOLDER = "pose2d"
VERSION = "5e1b7c90"
INPUT, OUTPUT = "image", "feature"
HEIGHT, WIDTH, NET, CELLS = 256, 192, 256, 64
# The network's points of the 17 COCO keypoints.
COCO_POINTS = [0, 2, 5, 7, 8, 11, 12, 13, 14, 15, 16, 23, 24, 25, 26, 27, 28]
# The pose estimator's conversion on the model engine, per channel.
MEAN = (123.68, 116.78, 103.94)
NORM = (0.01712, 0.0175, 0.01742)


def build(models_folder, engine_input):
    """The adapted model; engine_input: True for the model engine's
    normalised blue-first input, False for the compiled model's RGB / 255."""
    net, doc = tfjs_onnx.convert_graph_model(
        os.path.join(models_folder, "blazepose-lite.json"), {"input_1": ((1, NET, NET, 3), "pose_net_in", "nchw")},
        [("Identity", "pose_heat", "nchw")])
    pre, post = nanodet.Nodes("pose_pre"), nanodet.Nodes("pose_post")
    rgb = INPUT
    if engine_input:
        # value = (sample - mean) x norm with blue first: back to RGB / 255.
        weight = np.zeros((3, 3), np.float32)
        bias = np.zeros(3, np.float32)
        for out_c, in_c in ((0, 2), (1, 1), (2, 0)):
            weight[out_c, in_c] = 1.0 / (NORM[in_c] * 255.0)
            bias[out_c] = MEAN[in_c] / 255.0
        rgb = pre.conv1x1(INPUT, weight, bias)
    side = (NET - WIDTH) // 2
    pre.add("Pad", [rgb, pre.const([0, 0, 0, side, 0, 0, 0, side], np.int64), pre.const(0.0)], out="pose_net_in",
            mode="constant")
    picked = post.add("Concat", [post.channels("pose_heat", p, p + 1) for p in COCO_POINTS], axis=1)
    cut = side * CELLS // NET
    post.add("Slice", [picked, post.const([cut], np.int64), post.const([CELLS - cut], np.int64),
                       post.const([3], np.int64)], out=OUTPUT)
    graph = helper.make_graph(
        pre.nodes + list(net.graph.node) + post.nodes, "pose2d_" + VERSION,
        [helper.make_tensor_value_info(INPUT, TensorProto.FLOAT, [1, 3, HEIGHT, WIDTH])],
        [helper.make_tensor_value_info(OUTPUT, TensorProto.FLOAT, [1, len(COCO_POINTS), CELLS, CELLS * WIDTH // NET])],
        initializer=pre.inits + list(net.graph.initializer) + post.inits)
    model = tfjs_onnx.make_model(graph, "COCO keypoint heatmaps from the landmark network 'blazepose' (%s)" %
                                 doc.get("generatedBy", ""))
    onnx.checker.check_model(model)
    return model


def model_base(folder):
    return os.path.join(folder, FOLDER, VERSION)


def build_models(package_folder, staging, write):
    """Converts the model; `write(folder, version, onnx_bytes, inputs,
    output_names)` lays out its files, whose compiled folder then gets the
    pixel-buffer network."""
    folder = os.path.join(staging, FOLDER)
    os.makedirs(folder, exist_ok=True)
    models = os.path.join(package_folder, "models")
    write(folder, VERSION, build(models, True).SerializeToString(), [(INPUT, [1, 3, HEIGHT, WIDTH])], [OUTPUT])
    mlmodelc = os.path.join(folder, VERSION + ".mlmodelc")
    with open(os.path.join(mlmodelc, "model.onnx"), "wb") as f:
        f.write(build(models, False).SerializeToString())
    manifest = {"inputs": [{"name": INPUT, "type": "image", "width": WIDTH, "height": HEIGHT, "colorOrder": "RGB",
                            "scale": 1.0 / 255.0}],
                "outputs": [OUTPUT]}
    with open(os.path.join(mlmodelc, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)
        f.write("\n")
