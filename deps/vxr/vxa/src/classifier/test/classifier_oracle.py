#!/usr/bin/env python3
"""Models and reference results for the classifier tests.

  classifier_oracle.py models DIR   writes, for every classification task, an
      ONNX model with the task's tensor names and shapes (DIR/cls_tN.onnx), the
      compiled-model folder of the same graph (DIR/cls_tN.mlmodelc) and its
      weights (DIR/cls_tN.npz). Each model averages every input plane, plain
      and weighted by a horizontal and a vertical ramp, and maps those
      averages linearly to its scores: the scores reveal the channel order,
      normalisation, frame order and geometry of what it was fed.
  classifier_oracle.py oracle DIR   reads DIR/args.json and writes the
      expected results, prepared here from the description of each input with
      OpenCV, Pillow, numpy and scipy alone.
"""
import json
import os
import sys

import cv2
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper
from PIL import Image
from scipy import special

OPSET = [helper.make_opsetid("", 11)]

# value, name, inputs, outputs (shape None: one score per class), profile,
# image input, channel reversal, number of class names.
TASKS = [
    (0, "Places122", [("image", [1, 3, 224, 224])], [("outTensor", [1, 156])], "A", 1, 0, 122),
    (1, "ImageNet156", [("image", [1, 3, 224, 224])], [("outTensor", [1, 156])], "A", 1, 0, 156),
    (2, "PovPartFeature", [("image", [1, 3, 224, 224])], [("feature", None)], "A", 1, 0, 4),
    (3, "YesNo", [("image", [1, 3, 224, 224])], [("outTensor", None)], "A", 0, 0, 2),
    (4, "NoYesImg224", [("img224x224", [1, 3, 224, 224])], [("output2", [1, 2])], "A", 0, 0, 2),
    (5, "AutoView", [("image", [1, 3, 200, 400])], [("output", [1, 2])], "A", 0, 0, 2),
    (6, "NoYes400", [("image", [1, 3, 400, 400])], [("output", [1, 2])], "A", 0, 0, 2),
    (7, "EdgeOcclusion", [("img224x224", [1, 3, 224, 224])], [("output", [1, 4])], "A", 0, 0, 4),
    (8, "HeadTail", [("image", [1, 3, 224, 224])], [("output", [1, 4])], "A", 0, 0, 4),
    (9, "Scene59", [("input.1", [1, 3, 224, 224])], [("466", [1, 59])], "A", 0, 0, 59),
    (10, "Environment6", [("input.1", [1, 3, 224, 224])], [("466", [1, 6])], "A", 0, 0, 6),
    (11, "Gesture6", [("input", [1, 3, 96, 96])], [("probs", [1, 6])], "A", 0, 0, 6),
    (12, "IndoorOutdoor", [("image", [1, 3, 224, 224])], [("outTensor", None)], "A", 0, 0, 2),
    (13, "Emotion", [("input", [1, 3, 128, 128])], [("probs", [1, 2])], "B", 0, 0, 2),
    (14, "CleanHeavyLight", [("input", [1, 3, 224, 224])], [("probs", [1, 3])], "A", 0, 0, 3),
    (15, "VideoAction", [("images", [10, 3, 112, 112])], [("logits", [1, 2])], "A", 0, 0, 2),
    (16, "HighlightFlow", [("image_stream", [1, 3, 224, 224]), ("flow_stream", [1, 4, 224, 224]), ("feat_stream", [1, 7, 512, 1])], [("next_feat", [1, 7, 512, 1]), ("hl_score", [1, 14])], "A", 0, 0, 2),
    (17, "PlacesIndoorOutdoor", [("image", [1, 3, 224, 224])], [("outTensor", [1, 2])], "A", 0, 0, 2),
    (18, "AgeGroup", [("input", [1, 3, 256, 256])], [("probs", [1, 4])], "A", 0, 0, 4),
    (19, "Scene29", [("input", [1, 3, 224, 224])], [("probs", None)], "A", 0, 0, 29),
    (20, "Scene36", [("input", [1, 3, 224, 224])], [("probs", None)], "A", 0, 0, 36),
    (21, "Scene9", [("input", [1, 3, 224, 224])], [("probs", None)], "A", 0, 0, 9),
    (22, "NoneScore", [("input", [1, 3, 64, 64])], [("probs", [1, 2])], "B", 0, 0, 2),
    (23, "Palm", [("input", [1, 3, 96, 96])], [("probs", None)], "A", 0, 0, 2),
    (24, "MissHit", [("input", [1, 3, 224, 224])], [("probs", [1, 2])], "C", 0, 0, 2),
    (25, "Scene10", [("input", [1, 3, 224, 224])], [("probs", [1, 10])], "A", 0, 0, 10),
    (26, "PovPart", [("image", [1, 3, 224, 224])], [("feature", [1, 4])], "A", 0, 0, 4),
    (27, "PalmV", [("input", [1, 3, 96, 96])], [("probs", [1, 3])], "A", 0, 0, 3),
    (28, "NormalOcclusion", [("input", [1, 3, 112, 112])], [("probs", None)], "D", 0, 0, 2),
    (29, "SpeakerAction", [("images", [8, 3, 112, 112])], [("cls", None)], "E", 0, 0, 2),
    (30, "SpeakerActionSmall", [("images", [8, 3, 56, 112])], [("cls", None)], "E", 0, 0, 2),
    (32, "WasteFullTsm", [("images", [8, 3, 224, 224])], [("score", [1, 2])], "A", 0, 0, 2),
    (33, "VideoActionTwoHead", [("images", [10, 3, 112, 112])], [("bin_logits", [1, 2]), ("multi_logits", [1, 200])], "A", 0, 0, 2),
    (34, "BackSideFront", [("idea_inputs", [1, 3, 224, 224])], [("idea_outputs", [1, 3])], "A", 0, 0, 3),
    (35, "PalmVGood", [("input", [1, 3, 96, 96])], [("probs", [1, 4])], "A", 0, 0, 4),
    (36, "PalmVGoodWide", [("input", [1, 3, 112, 80])], [("probs", [1, 4])], "A", 0, 0, 4),
    (37, "Ethnicity", [("input", [1, 3, 112, 96])], [("probs", [1, 3])], "D", 1, 0, 3),
    (38, "Riding", [("input", [1, 3, 224, 224])], [("probs", [1, 2])], "A", 0, 0, 2),
    (39, "CameraMovement", [("input_1x3x224x224", [1, 3, 224, 224])], [("output_1x37", [1, 37])], "A", 0, 0, 37),
    (40, "Environment6Wide", [("input", [1, 3, 224, 448])], [("output", [1, 6])], "A", 0, 0, 6),
    (41, "PalmVWide", [("input", [1, 3, 112, 80])], [("probs", [1, 3])], "A", 0, 0, 3),
    (42, "Gender", [("input", [1, 3, 112, 112])], [("probs", [1, 2])], "D", 1, 0, 2),
    (43, "LensStain", [("input", [1, 3, 324, 576])], [("probs", [1, 4])], "C", 0, 0, 4),
    (44, "PalmVL", [("input", [1, 3, 96, 96])], [("probs", None)], "A", 0, 0, 4),
    (45, "Child", [("input", [1, 3, 128, 128])], [("probs", [1, 2])], "C", 0, 0, 2),
    (46, "Expression3", [("input", [1, 3, 112, 112])], [("probs", [1, 3])], "F", 0, 0, 3),
    (47, "PeopleAndBoards", [("input", [1, 3, 224, 224])], [("output", [1, 6])], "G", 0, 0, 6),
    (48, "FaceQuality5", [("input", [1, 3, 112, 96])], [("probs", None)], "D", 0, 1, 5),
    (49, "FaceQuality6", [("input", [1, 3, 112, 96])], [("probs", None)], "D", 0, 1, 6),
    (50, "Highlight", [("images", [8, 3, 224, 224])], [("logits", [1, 4])], "C", 0, 0, 4),
    (51, "Pov", [("input", [1, 3, 224, 224])], [("probs", None)], "A", 0, 0, 2),
    (52, "Occlusion", [("input", [1, 3, 224, 224])], [("probs", [1, 4])], "A", 0, 0, 3),
    (53, "SceneTags", [("input", [1, 3, 256, 256])], [("output", [1, 21])], "A", 0, 0, 21),
    (54, "WasteClip", [("images", [5, 3, 224, 224])], [("logits", [1, 2])], "A", 0, 0, 2),
    (55, "PanoDewaste", [("input", [1, 3, 224, 224])], [("output", [1, 2])], "A", 0, 0, 2),
]
BY_TASK = {t[0]: t for t in TASKS}

# The model family text of every task, in the case each row writes it.
FAMILIES = {
    0: "mobilenetv2", 1: "mobilenetv2", 2: "mobilenetv2", 3: "mobilenetv2", 4: "mobilenetv2",
    5: "mobilenetv2", 6: "mobilenetv2", 7: "mobilenetv2", 8: "mobilenetv2", 9: "mobilenetv2",
    10: "mobilenetv2", 11: "customnet", 12: "mobilenetv2", 13: "customnet", 14: "customnet", 15: "customnet",
    16: "customnet", 17: "customnet", 18: "shufflenetv2", 19: "mobilenetv2", 20: "mobilenetv2",
    21: "mobilenetv2", 22: "customnet", 23: "customnet", 24: "customnet", 25: "shufflenetv2",
    26: "mobilenetv2", 27: "shufflenetv2lite", 28: "customnet", 29: "tsm", 30: "tsm", 32: "customnet",
    33: "customnet", 34: "mobilenetv2", 35: "shufflenetv2lite", 36: "shufflenetv2lite", 37: "mobilenetv2",
    38: "customnet", 39: "mobilenetv2", 40: "mobilenetv2", 41: "shufflenetv2lite", 42: "mobilenetv2",
    43: "customnet", 44: "customnet", 45: "ShuffleNetV2Lite", 46: "MobileNetV3", 47: "mobilenetv2",
    48: "customnet", 49: "customnet", 50: "customnet", 51: "mobilenetv2", 52: "mobilenetv2",
    53: "mobilenetv2", 54: "customnet", 55: "mobilenetv2",
}

# The labels of every task's scores, kept beside this script apart from the
# library's own lists: results are labelled from here, never from the names
# the test hands in.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "class_names.json"), encoding="utf-8") as _f:
    _NAMES = json.load(_f)
LABELS = {int(t): _NAMES["lists"][name] for t, name in _NAMES["tasks"].items()}

PROFILES = {
    "A": (np.float32(1 / 255), [0.485, 0.456, 0.406], [1 / 0.229, 1 / 0.224, 1 / 0.225]),
    "B": (np.float32(1), [127.5] * 3, [1 / 127.5] * 3),
    "C": (np.float32(1), [123.675, 116.28, 103.53], [1 / 58.395, 1 / 57.12, 1 / 57.375]),
    "D": (np.float32(1), [125.307, 122.961, 113.8575], [1 / 51.5865, 1 / 50.847, 1 / 51.255]),
    "E": (np.float32(1 / 255), [0.45] * 3, [1 / 0.225] * 3),
    "F": (np.float32(1), [0.5] * 3, [2.0] * 3),
    "G": (np.float32(1 / 255), [0.0] * 3, [1.0] * 3),
}
# The offsets the image bytes of an image input are shifted by before
# being scaled by 50.
IMAGE_OFFSET = [2.2, 2.1, 1.9]


def f32(values):
    return np.asarray(values, np.float32)


def save(model, path):
    onnx.checker.check_model(model)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(model.SerializeToString())
    os.replace(tmp, path)


def score_count(task, k):
    shape = BY_TASK[task][3][k][1]
    return int(np.prod(shape)) if shape else BY_TASK[task][7]


def ramps(h, w):
    rx = ((np.arange(w) + 0.5) / w - 0.5).astype(np.float32)
    ry = ((np.arange(h) + 0.5) / h - 0.5).astype(np.float32)
    return np.tile(rx, (h, 1)).reshape(1, 1, h, w), np.tile(ry[:, None], (1, w)).reshape(1, 1, h, w)


def features(x):
    """The averages the models compute: per frame, plain, x-ramp and y-ramp."""
    x = np.asarray(x, np.float64)
    n, c, h, w = x.shape
    rx, ry = ramps(h, w)
    parts = [x.mean(axis=(2, 3)), (x * rx).mean(axis=(2, 3)), (x * ry).mean(axis=(2, 3))]
    return np.concatenate(parts, axis=1).reshape(-1)


def feature_nodes(nodes, inits, name, shape, tag):
    n, c, h, w = shape
    rx, ry = ramps(h, w)
    # A ramp-weighted mean is a depthwise correlation with a kernel as large
    # as the plane.
    kx = np.tile(rx / (h * w), (c, 1, 1, 1)).astype(np.float32)
    ky = np.tile(ry / (h * w), (c, 1, 1, 1)).astype(np.float32)
    inits += [numpy_helper.from_array(kx, tag + "_kx"), numpy_helper.from_array(ky, tag + "_ky")]
    nodes += [helper.make_node("GlobalAveragePool", [name], [tag + "_m0"]),
              helper.make_node("Conv", [name, tag + "_kx"], [tag + "_m1"], kernel_shape=[h, w], group=c),
              helper.make_node("Conv", [name, tag + "_ky"], [tag + "_m2"], kernel_shape=[h, w], group=c),
              helper.make_node("Concat", [tag + "_m0", tag + "_m1", tag + "_m2"], [tag + "_cat"], axis=1)]
    inits.append(numpy_helper.from_array(np.array([1, -1], np.int64), tag + "_flat_shape"))
    nodes.append(helper.make_node("Reshape", [tag + "_cat", tag + "_flat_shape"], [tag + "_flat"]))
    return tag + "_flat", 3 * n * c


def head(nodes, inits, source, count, k, out_name, out_shape, rng, tag):
    wts = (rng.standard_normal((count, k)) * (2.5 / np.sqrt(count))).astype(np.float32)
    bias = (rng.standard_normal((1, k)) * 0.3).astype(np.float32)
    inits += [numpy_helper.from_array(wts, tag + "_w"), numpy_helper.from_array(bias, tag + "_b")]
    nodes += [helper.make_node("MatMul", [source, tag + "_w"], [tag + "_mm"]),
              helper.make_node("Add", [tag + "_mm", tag + "_b"], [tag + "_lin"])]
    inits.append(numpy_helper.from_array(np.array(out_shape, np.int64), tag + "_out_shape"))
    nodes.append(helper.make_node("Reshape", [tag + "_lin", tag + "_out_shape"], [out_name]))
    return wts, bias


def task_model(task, score_override=None):
    value, name, inputs, outputs, profile, image, rgb, classes = BY_TASK[task]
    rng = np.random.default_rng(1000 + task)
    nodes, inits, weights = [], [], {}
    graph_inputs = [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in inputs]
    graph_outputs = []
    if task == 16:
        flats, count = [], 0
        for n, s in inputs:
            flat, c = feature_nodes(nodes, inits, n, s, n)
            flats.append(flat)
            count += c
        nodes.append(helper.make_node("Concat", flats, ["all_flat"], axis=1))
        inits.append(numpy_helper.from_array(f32([1.0]), "one"))
        nodes.append(helper.make_node("Add", ["feat_stream", "one"], ["next_feat"]))
        graph_outputs.append(helper.make_tensor_value_info("next_feat", TensorProto.FLOAT, [1, 7, 512, 1]))
        weights["w0"], weights["b0"] = head(nodes, inits, "all_flat", count, 14, "hl_score", [1, 14], rng, "h0")
        graph_outputs.append(helper.make_tensor_value_info("hl_score", TensorProto.FLOAT, [1, 14]))
    else:
        flat, count = feature_nodes(nodes, inits, inputs[0][0], inputs[0][1], "in")
        for k, (out_name, shape) in enumerate(outputs):
            kk = score_override if (score_override and k == 0) else score_count(task, k)
            out_shape = [1, kk] if (score_override or not shape) else shape
            weights["w%d" % k], weights["b%d" % k] = head(nodes, inits, flat, count, kk, out_name, out_shape, rng,
                                                          "h%d" % k)
            graph_outputs.append(helper.make_tensor_value_info(out_name, TensorProto.FLOAT, out_shape))
    g = helper.make_graph(nodes, "classifier_t%d" % task, graph_inputs, graph_outputs, initializer=inits)
    return helper.make_model(g, opset_imports=OPSET), weights


def model_folder(folder, onnx_path, task):
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, "model.onnx")
    if os.path.exists(target):
        os.remove(target)
    os.link(onnx_path, target)
    value, name, inputs, outputs, profile, image, rgb, classes = BY_TASK[task]
    ins = []
    for n, s in inputs:
        if image:
            # The bytes come as R, G, B, A; the image input undoes the shift
            # and scale they were given.
            ins.append({"name": n, "type": "image", "width": s[3], "height": s[2], "colorOrder": "BGR",
                        "scale": 0.02, "bias": [-o for o in IMAGE_OFFSET]})
        else:
            ins.append({"name": n, "type": "multiArray", "shape": s, "dataType": "float32"})
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump({"inputs": ins, "outputs": [n for n, _ in outputs]}, f, indent=1)


def array_folder(folder, onnx_path, inputs, outputs):
    """The compiled-model folder of the graph in onnx_path: float32 array
    inputs [(name, shape)] and the named outputs."""
    os.makedirs(folder, exist_ok=True)
    os.link(onnx_path, os.path.join(folder, "model.onnx"))
    ins = [{"name": n, "type": "multiArray", "shape": s, "dataType": "float32"} for n, s in inputs]
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump({"inputs": ins, "outputs": outputs}, f)


def write_models(out):
    os.makedirs(out, exist_ok=True)
    for task in BY_TASK:
        model, weights = task_model(task)
        save(model, os.path.join(out, "cls_t%d.onnx" % task))
        model_folder(os.path.join(out, "cls_t%d.mlmodelc" % task), os.path.join(out, "cls_t%d.onnx" % task), task)
        np.savez(os.path.join(out, "cls_t%d.npz" % task), **weights)
    # A scene model whose score output is shorter than the scene list.
    model, _ = task_model(9, score_override=10)
    save(model, os.path.join(out, "cls_short.onnx"))
    model_folder(os.path.join(out, "cls_short.mlmodelc"), os.path.join(out, "cls_short.onnx"), 9)


# ---- preparation, written from the description of each input ----

def normalise(img, size, profile, swap, resize=True):
    """planes k = (channel (2-k if swap else k) * scale - mean_k) * norm_k."""
    scale, mean, norm = PROFILES[profile]
    img = img[..., :3]
    if resize and (img.shape[1], img.shape[0]) != size:
        img = cv2.resize(img, size, interpolation=cv2.INTER_LINEAR)
    planes = []
    for k in range(3):
        src = img[..., 2 - k if swap else k].astype(np.float32)
        planes.append((src * scale - np.float32(mean[k])) * np.float32(norm[k]))
    return np.stack(planes)


def py_round(x):
    return int(round(x))  # halves to the even neighbour


def keep_edge(img, ratio=0.3):
    h, w_img = img.shape[:2]
    s = max(py_round(np.float32(h) * np.float32(ratio)), 1)
    if w_img - 2 * s > s:
        t, w = w_img - 2 * s, s
    else:
        t = w = min(w_img, s)
    x0 = max(py_round((w_img - t) * 0.5), 0)
    a = max(py_round(np.float32(w) * (np.float32(2 * s) / np.float32(h))), 1)
    left = cv2.resize(np.ascontiguousarray(img[:, :w]), (a, 2 * s), interpolation=cv2.INTER_LINEAR)
    right = cv2.resize(np.ascontiguousarray(img[:, w_img - w:]), (a, 2 * s), interpolation=cv2.INTER_LINEAR)
    middle = np.concatenate([img[:s, x0:x0 + t], img[h - s:, x0:x0 + t]], axis=0)
    return np.concatenate([left, middle, right], axis=1)


def image_bytes(rgba, size, profile):
    """The 8-bit image an image input gets: the task's normalisation shifted
    and scaled by 50, rounded and saturated."""
    scale, mean, norm = PROFILES[profile]
    resized = cv2.resize(rgba, size, interpolation=cv2.INTER_LINEAR)
    f = resized.astype(np.float32) * (np.float32(1 / 255) if profile in "AEG" else scale)
    for c in range(3):
        f[..., c] = ((f[..., c] - np.float32(mean[c])) * np.float32(norm[c]) + np.float32(IMAGE_OFFSET[c]))
    return np.clip(np.rint(f * np.float32(50)), 0, 255).astype(np.uint8)


def centre_square(frame):
    r, c = frame.shape[:2]
    if r == c:
        return frame
    m = min(r, c)
    return frame[(r - m) // 2:(r - m) // 2 + m, (c - m) // 2:(c - m) // 2 + m]


VIDEO = ([123.675, 116.28, 103.53], [1 / 58.395, 1 / 57.12, 1 / 57.375])


def video_planes(bgr):
    f = bgr[..., :3].astype(np.float32)
    return np.stack([(f[..., 2 - k] - np.float32(VIDEO[0][k])) * np.float32(VIDEO[1][k]) for k in range(3)])


def common(img, side=224):
    r, c = img.shape[:2]
    f = side / min(r, c)
    rows, cols = max(int(r * f), side), max(int(c * f), side)
    resized = cv2.resize(img, (cols, rows), interpolation=cv2.INTER_LINEAR)
    y0, x0 = (rows - side) // 2, (cols - side) // 2
    return np.ascontiguousarray(resized[y0:y0 + side, x0:x0 + side])


def sobel(a, dx):
    """3x3 Sobel with the edge reflected without repeating its pixel."""
    p = np.pad(a.astype(np.float64), 1, mode="reflect")
    smooth, diff = np.array([1.0, 2.0, 1.0]), np.array([-1.0, 0.0, 1.0])
    kx, ky = (diff, smooth) if dx else (smooth, diff)
    out = np.zeros_like(a, np.float64)
    h, w = a.shape
    for i in range(3):
        for j in range(3):
            out += ky[i] * kx[j] * p[i:i + h, j:j + w]
    return out


def flow_planes(prev_grey, grey):
    flow = cv2.DISOpticalFlow_create(cv2.DISOPTICAL_FLOW_PRESET_FAST).calc(prev_grey, grey, None)
    u, v = flow[..., 0], flow[..., 1]
    out = []
    for g in (sobel(u, True), sobel(u, False), sobel(v, True), sobel(v, False)):
        t = (g.astype(np.float32) * np.float32(0.25)) * np.float32(0.025)
        t = np.minimum(t.astype(np.float64), 0.5)
        out.append(np.where(t < -0.5, -1.1061947345733643, t * 2.2123894691467285).astype(np.float32))
    return np.stack(out), flow


def task_inputs(task, engine, img):
    """The model inputs of one call, without the carried highlight state."""
    value, name, inputs, outputs, profile, image, rgb, classes = BY_TASK[task]
    n, c, h, w = inputs[0][1]
    if task in (15, 33):
        fr = img.reshape(10, img.shape[0] // 10, *img.shape[1:])
        return [np.stack([video_planes(cv2.resize(centre_square(f), (112, 112), interpolation=cv2.INTER_LINEAR))
                          for f in fr])]
    if task in (32, 50, 54):
        fr = img.reshape(n, img.shape[0] // n, *img.shape[1:])
        return [np.stack([normalise(f if task == 54 else centre_square(f), (w, h), profile, True) for f in fr])]
    if task in (53, 55):
        return [img.astype(np.float32).reshape(1, 3, h, w)]
    if task == 47:
        converted = img[..., :3]
    else:
        converted = img[..., [2, 1, 0]]
    if task == 7:
        converted = keep_edge(converted)
    if engine == "coreml" and image:
        rgba = np.concatenate([converted, np.full(converted.shape[:2] + (1,), 255, np.uint8)], axis=2)
        # Image inputs take the ImageNet statistics whatever the task's own.
        b = image_bytes(rgba, (w, h), "A").astype(np.float32)
        return [np.stack([b[..., k] * np.float32(0.02) - np.float32(IMAGE_OFFSET[k]) for k in range(3)])[None]]
    if engine == "mnn" and task == 45:
        pil = np.asarray(Image.fromarray(np.ascontiguousarray(converted)).resize((w, h), Image.BILINEAR))
        return [normalise(pil, (w, h), profile, bool(rgb), resize=False)[None]]
    if engine == "coreml":
        # The compiled models: ImageNet statistics over 0..1 in RGB order,
        # but for Emotion and PeopleAndBoards (their own) and Expression3.
        own = profile if task in (13, 47) else "F" if task == 46 else "A"
        return [normalise(converted, (w, h), own, False)[None]]
    return [normalise(converted, (w, h), profile, bool(rgb))[None]]


def logits(task, weights, inputs, k=0):
    feats = np.concatenate([features(x) for x in inputs])
    return (feats @ weights["w%d" % k].astype(np.float64) + weights["b%d" % k][0]).astype(np.float32)


def rule_results(task, scores, classes, top_k, threshold):
    """(label, score) pairs as the task's rule gives them."""
    n = len(classes)
    x = np.asarray(scores[:max(n, 2 if task in (29, 30) else 0)], np.float64)
    if task == 5:
        pairs = list(zip(classes, x))
    elif task in (29, 30):
        p = special.softmax(x)
        pairs = [("speak", p[1]), ("silent", p[0])] if p[1] > threshold else [("silent", p[0]), ("speak", p[1])]
    elif task in (39, 52, 53):
        pairs = list(zip(classes, special.expit(x)))
    elif task == 55:
        pairs = list(zip(classes, special.softmax(x)))
    elif task == 47:
        p = special.softmax(x)
        q = np.where(p >= 0.5, x / 2.0, x / 3.0)
        pairs = list(zip(classes, np.round(special.softmax(q) * 1e5) / 1e5))
    else:
        p = x if task in (16, 24) else special.softmax(x)
        order = np.argsort(-p, kind="stable")
        pairs = [(classes[i], p[i]) for i in order]
    if top_k >= 0:
        pairs = pairs[:top_k]
    return pairs


def task_calls(task, engine, weights, args, d):
    calls = []
    prev_image = prev_grey = None
    state = np.zeros((1, 7, 512, 1), np.float32)
    for call in args["calls"]:
        img = np.fromfile(os.path.join(d, call["file"]), np.float32 if call.get("float") else np.uint8)
        img = img.reshape(call["rows"], call["cols"], call["channels"])
        if task == 16:
            bgr = img[..., :3]
            cur = common(np.ascontiguousarray(bgr))
            prev_image = cur if prev_image is None else prev_image
            grey = cv2.cvtColor(cur, cv2.COLOR_BGR2GRAY)
            prev_grey = grey if prev_grey is None else prev_grey
            motion, _ = flow_planes(prev_grey, grey)
            inputs = [video_planes(prev_image)[None], motion[None], state]
            prev_image, prev_grey = cur, grey
            state = state + 1
            z = logits(task, weights, inputs)
            b = max(-9999.0, float(np.max(z[1:])))
            p = special.softmax(np.array([z[0], b], np.float64))
            z = z.copy()
            z[0], z[1] = p[0], p[1]
        elif task in (29, 30):
            n, c, h, w = BY_TASK[task][2][0][1]
            fr = img.reshape(n, img.shape[0] // n, *img.shape[1:])
            x = np.stack([normalise(f[f.shape[0] // 2:][..., [2, 1, 0]], (w, h), "E", False) for f in fr])
            z = logits(task, weights, [x])
        else:
            if task in (15, 33, 32, 50, 54):
                n = BY_TASK[task][2][0][1][0]
                img = img.reshape(call["rows"] * n, call["cols"], call["channels"] // n)
            z = logits(task, weights, task_inputs(task, engine, img))
        pairs = rule_results(task, z, LABELS[task], call.get("top_k", -1), args.get("threshold", 0.0))
        calls.append({"labels": [p[0] for p in pairs], "scores": [float(p[1]) for p in pairs]})
    return calls


def oracle(d):
    args = json.load(open(os.path.join(d, "args.json")))
    mode = args["mode"]
    res = {}
    if mode == "task":
        task = args["task"]
        weights = np.load(os.path.join(args["models"], "cls_t%d.npz" % task))
        for engine in args["engines"]:
            res[engine] = task_calls(task, engine, weights, args, d)
    elif mode == "tasks":
        for entry in args["tasks"]:
            task = entry["task"]
            weights = np.load(os.path.join(args["models"], "cls_t%d.npz" % task))
            res[str(task)] = {engine: task_calls(task, engine, weights, entry, d) for engine in args["engines"]}
    elif mode == "table":
        for t in TASKS:
            scale, mean, norm = PROFILES[t[4]]
            res[str(t[0])] = {"inputs": [[n, s] for n, s in t[2]],
                              "outputs": [[n, s if s is not None else []] for n, s in t[3]],
                              "scale": float(scale), "mean": [float(v) for v in mean],
                              "norm": [float(v) for v in norm], "image": bool(t[5]), "rgb": bool(t[6]),
                              "classes": len(LABELS[t[0]]), "family": FAMILIES[t[0]]}
    elif mode == "post":
        res["cases"] = []
        for k, case in enumerate(args["cases"]):
            scores = np.fromfile(os.path.join(d, "scores%d.f32" % k), np.float32)
            pairs = rule_results(case["task"], scores, LABELS[case["task"]], case["top_k"], case["threshold"])
            res["cases"].append({"labels": [p[0] for p in pairs], "scores": [float(p[1]) for p in pairs]})
    elif mode == "flow":
        a = np.fromfile(os.path.join(d, "a.u8"), np.uint8).reshape(224, 224, 3)
        b = np.fromfile(os.path.join(d, "b.u8"), np.uint8).reshape(224, 224, 3)
        ga, gb = cv2.cvtColor(a, cv2.COLOR_BGR2GRAY), cv2.cvtColor(b, cv2.COLOR_BGR2GRAY)
        planes, flow = flow_planes(ga, gb)
        planes.astype(np.float32).tofile(os.path.join(d, "planes.f32"))
        res["max_flow"] = float(np.abs(flow).max())
    elif mode == "image":
        img = np.fromfile(os.path.join(d, "in.u8"), np.uint8).reshape(args["rows"], args["cols"], args["channels"])
        op = args["op"]
        if op == "keep_edge":
            out = keep_edge(img, args["ratio"]).astype(np.float32)
        elif op == "common":
            out = common(img).astype(np.float32)
        elif op == "pil":
            out = np.asarray(Image.fromarray(img).resize((args["width"], args["height"]), Image.BILINEAR))
            out = out.astype(np.float32)
        elif op == "tsm":
            n = args["n"]
            fr = img.reshape(n, img.shape[0], img.shape[1], img.shape[2] // n)
            out = np.stack([normalise(f if args["whole"] else centre_square(f), (args["width"], args["height"]),
                                      args["profile"], True) for f in fr])
        elif op == "video":
            fr = img.reshape(10, img.shape[0], img.shape[1], img.shape[2] // 10)
            out = np.stack([video_planes(cv2.resize(centre_square(f), (112, 112), interpolation=cv2.INTER_LINEAR))
                            for f in fr])
        elif op == "coreml_bytes":
            out = image_bytes(img, (args["width"], args["height"]), args["profile"]).astype(np.float32)
        res["shape"] = list(out.shape)
        out.astype(np.float32).tofile(os.path.join(d, "out.f32"))
    with open(os.path.join(d, "out.json"), "w") as f:
        json.dump(res, f)


if __name__ == "__main__":
    if sys.argv[1] == "models":
        write_models(sys.argv[2])
    else:
        oracle(sys.argv[2])
