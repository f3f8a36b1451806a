#!/usr/bin/python3
"""Re-identification test networks and reference features.

  roireid_oracle.py models OUT   writes reid_small (input "img" 1x3x128x64,
                                 normalised) and reid_large (1x3x256x128) as
                                 ONNX files and compiled-model folders; the
                                 large folder takes 8-bit RGBA pixel buffers
                                 and normalises in the graph; reid_tall
                                 (256x64) and reid_wide (128x128) as ONNX
                                 files only; reid_renamed (the small model
                                 with its input named "image", ONNX only);
                                 reid_broken (128x64, ONNX and compiled
                                 folder) opens but fails every run;
                                 reid_unnamed (the small model with its
                                 output named "embedding", ONNX and
                                 compiled folder)
  roireid_oracle.py onnx OUT     the ONNX files alone
  roireid_oracle.py features DIR reads DIR/args.json and DIR/image.u8, writes
                                 DIR/features.f64 (one 512-value row per
                                 region) and DIR/distances.f64 (cosine
                                 distances of the two region sets, scipy)

Network: feature = mean over pixels of relu(W x + b) of the normalised RGB
input, W a fixed 512 x 3 matrix, reshaped to (1, 1, 1, 512)."""
import json
import os
import sys

import cv2
import numpy as np
from scipy.spatial.distance import cdist

MEAN = np.array([0.485, 0.456, 0.406])
STD = np.array([0.229, 0.224, 0.225])


def weights():
    rng = np.random.default_rng(5)
    return rng.normal(0, 1, (512, 3)).astype(np.float32), rng.normal(0, 0.5, 512).astype(np.float32)


def model(h, w, raw):
    import onnx
    from onnx import TensorProto, helper, numpy_helper
    W, b = weights()
    inits = [numpy_helper.from_array(W.reshape(512, 3, 1, 1), "w"), numpy_helper.from_array(b, "b"),
             numpy_helper.from_array(np.array([1, 1, 1, 512], np.int64), "shape")]
    nodes = []
    src = "img"
    if raw:
        inits += [numpy_helper.from_array((MEAN * 255).astype(np.float32).reshape(1, 3, 1, 1), "mean"),
                  numpy_helper.from_array((1 / (STD * 255)).astype(np.float32).reshape(1, 3, 1, 1), "norm")]
        nodes += [helper.make_node("Sub", ["img", "mean"], ["c"]), helper.make_node("Mul", ["c", "norm"], ["n"])]
        src = "n"
    nodes += [helper.make_node("Conv", [src, "w", "b"], ["p"], kernel_shape=[1, 1]),
              helper.make_node("Relu", ["p"], ["r"]),
              helper.make_node("GlobalAveragePool", ["r"], ["g"]),
              helper.make_node("Reshape", ["g", "shape"], ["feature0"])]
    g = helper.make_graph(nodes, "reid_test", [helper.make_tensor_value_info("img", TensorProto.FLOAT, [1, 3, h, w])],
                          [helper.make_tensor_value_info("feature0", TensorProto.FLOAT, [1, 1, 1, 512])],
                          initializer=inits)
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])
    onnx.checker.check_model(m)
    return m.SerializeToString()


def retensored(old, new):
    """The small model with its tensor `old` (its input or its output) named `new`."""
    import onnx
    m = onnx.load_from_string(model(128, 64, False))
    for n in m.graph.node:
        n.input[:] = [new if i == old else i for i in n.input]
        n.output[:] = [new if o == old else o for o in n.output]
    for v in list(m.graph.input) + list(m.graph.output):
        if v.name == old:
            v.name = new
    onnx.checker.check_model(m)
    return m.SerializeToString()


def renamed():
    return retensored("img", "image")


def unnamed():
    return retensored("feature0", "embedding")


def broken():
    # The input is added to a second input one column narrower that nobody
    # feeds: the graph loads and every run fails.
    import onnx
    from onnx import TensorProto, helper, numpy_helper
    nodes = [helper.make_node("Add", ["img", "bias"], ["s"]),
             helper.make_node("GlobalAveragePool", ["s"], ["g"]),
             helper.make_node("Reshape", ["g", "shape"], ["feature0"])]
    g = helper.make_graph(nodes, "reid_broken",
                          [helper.make_tensor_value_info("img", TensorProto.FLOAT, [1, 3, 128, 64]),
                           helper.make_tensor_value_info("bias", TensorProto.FLOAT, [1, 3, 128, 63])],
                          [helper.make_tensor_value_info("feature0", TensorProto.FLOAT, [1, 1, 1, 3])],
                          initializer=[numpy_helper.from_array(np.array([1, 1, 1, 3], np.int64), "shape")])
    return helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)]).SerializeToString()


def models(out, compiled=True):
    os.makedirs(out, exist_ok=True)
    # Inputs that share one side with the large model's 256 x 128 and differ
    # in the other, for the model engine alone.
    for name, h, w in (("reid_tall", 256, 64), ("reid_wide", 128, 128)):
        with open(os.path.join(out, name + ".onnx"), "wb") as fh:
            fh.write(model(h, w, False))
    with open(os.path.join(out, "reid_renamed.onnx"), "wb") as fh:
        fh.write(renamed())
    with open(os.path.join(out, "reid_broken.onnx"), "wb") as fh:
        fh.write(broken())
    with open(os.path.join(out, "reid_unnamed.onnx"), "wb") as fh:
        fh.write(unnamed())
    if compiled:
        # Compiled forms of the faulty variants: a 128 x 64 array input, and
        # the output the manifest names.
        for name, graph, output in (("reid_unnamed", unnamed(), "embedding"), ("reid_broken", broken(), "feature0")):
            folder = os.path.join(out, name + ".mlmodelc")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "model.onnx"), "wb") as fh:
                fh.write(graph)
            inp = {"name": "img", "type": "multiArray", "shape": [1, 3, 128, 64], "dataType": "float32"}
            with open(os.path.join(folder, "manifest.json"), "w") as fh:
                json.dump({"inputs": [inp], "outputs": [output]}, fh)
    for name, h, w, image in (("reid_small", 128, 64, False), ("reid_large", 256, 128, True)):
        with open(os.path.join(out, name + ".onnx"), "wb") as fh:
            fh.write(model(h, w, False))
        if not compiled:
            continue
        folder = os.path.join(out, name + ".mlmodelc")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "model.onnx"), "wb") as fh:
            fh.write(model(h, w, image))
        if image:
            # RGBA buffers read in "BGR" order give red first.
            inp = {"name": "img", "type": "image", "width": w, "height": h, "colorOrder": "BGR"}
        else:
            inp = {"name": "img", "type": "multiArray", "shape": [1, 3, h, w], "dataType": "float32"}
        with open(os.path.join(folder, "manifest.json"), "w") as fh:
            json.dump({"inputs": [inp], "outputs": ["feature0"]}, fh)


def feature(bgr, region, h, w):
    W, b = weights()
    x, y, rw, rh = region
    crop = cv2.resize(bgr[y:y + rh, x:x + rw], (w, h), interpolation=cv2.INTER_LINEAR)
    rgb = crop[:, :, ::-1].astype(np.float64) / 255.0
    n = (rgb - MEAN) / STD
    p = np.maximum(n.reshape(-1, 3) @ W.T.astype(np.float64) + b, 0.0)
    return p.mean(axis=0)


def main():
    if sys.argv[1] in ("models", "onnx"):
        models(sys.argv[2], sys.argv[1] == "models")
        return
    d = sys.argv[2]
    args = json.load(open(os.path.join(d, "args.json")))
    img = np.fromfile(os.path.join(d, "image.u8"), np.uint8).reshape(args["rows"], args["cols"], 3)
    h, w = args["h"], args["w"]
    f1 = np.array([feature(img, r, h, w) for r in args["regions1"]])
    f2 = np.array([feature(img, r, h, w) for r in args["regions2"]])
    f1.ravel().tofile(os.path.join(d, "features.f64"))
    cdist(f1, f2, metric="cosine").ravel().tofile(os.path.join(d, "distances.f64"))


if __name__ == "__main__":
    main()
