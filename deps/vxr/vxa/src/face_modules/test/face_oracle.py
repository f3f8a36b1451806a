#!/usr/bin/python3
"""Test networks and reference results of the face alignment and landmark
tests, from scikit-image, OpenCV and numpy.

  face_oracle.py models OUT   writes landmarks_net (input "input_1"
                              1x3x112x112, output "output_1" 1x196) as an
                              ONNX file and a compiled-model folder
  face_oracle.py DIR          DIR/args.json names the mode:
    similarity: DIR/src.f32 and DIR/dst.f32 (N x 2 points each) ->
                DIR/skimage.f64 (the 3 x 3 transform of
                skimage.transform.SimilarityTransform) and, when the points
                are an exact similarity, DIR/opencv.f64 (the 2 x 3 of
                cv2.estimateAffinePartial2D); DIR/steps.f64, the 3 x 3 of
                the transform's own steps worked in numpy in single
                precision (means, cross-covariance, its SVD, the rotation
                by rank, the negated transpose, the scale)
    warp:       DIR/image.u8 (rows x cols x channels) and DIR/matrix.f64
                (2 x 3) -> DIR/warped.u8, cv2.warpAffine to 112 x 112
    landmarks:  DIR/image.u8 (BGR or BGRA) and the face box -> DIR/points.f64,
                the network of landmarks_net run in numpy on the face prepared
                with OpenCV: the rounded box's crop padded with 127.5 to the
                1.1-times square, RGB, resized bilinearly to 112, / 255
    whole:      DIR/image.u8 -> DIR/points.f64, the network's 196 values on
                the whole image resized to 112, planes in its channel order

Network: the input averaged over 14 x 14 cells (8 x 8 x 3 values), a fixed
196 x 192 matrix and bias, a sigmoid: 98 (x, y) pairs in 0..1."""
import json
import os
import sys

import numpy as np

SIDE = 112
CELL = 14


def weights():
    rng = np.random.default_rng(11)
    return (rng.normal(0, 0.4, (196, 3 * 8 * 8)).astype(np.float32),
            rng.normal(0, 0.5, 196).astype(np.float32))


def network(planes):
    """planes: 3 x 112 x 112 float32 -> 196 float64."""
    w, b = weights()
    pooled = planes.reshape(3, 8, CELL, 8, CELL).mean(axis=(2, 4)).astype(np.float64)
    z = w.astype(np.float64) @ pooled.ravel() + b
    return 1.0 / (1.0 + np.exp(-z))


def model_bytes():
    import onnx
    from onnx import TensorProto, helper, numpy_helper
    w, b = weights()
    inits = [numpy_helper.from_array(w, "w"), numpy_helper.from_array(b, "b")]
    nodes = [helper.make_node("AveragePool", ["input_1"], ["pool"], kernel_shape=[CELL, CELL], strides=[CELL, CELL]),
             helper.make_node("Flatten", ["pool"], ["flat"], axis=1),
             helper.make_node("Gemm", ["flat", "w", "b"], ["z"], transB=1),
             helper.make_node("Sigmoid", ["z"], ["output_1"])]
    g = helper.make_graph(nodes, "landmarks_test",
                          [helper.make_tensor_value_info("input_1", TensorProto.FLOAT, [1, 3, SIDE, SIDE])],
                          [helper.make_tensor_value_info("output_1", TensorProto.FLOAT, [1, 196])],
                          initializer=inits)
    m = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])
    onnx.checker.check_model(m)
    return m.SerializeToString()


def models(out):
    os.makedirs(out, exist_ok=True)
    data = model_bytes()
    with open(os.path.join(out, "landmarks_net.onnx"), "wb") as fh:
        fh.write(data)
    folder = os.path.join(out, "landmarks_net.mlmodelc")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "model.onnx"), "wb") as fh:
        fh.write(data)
    inp = {"name": "input_1", "type": "multiArray", "shape": [1, 3, SIDE, SIDE], "dataType": "float32"}
    with open(os.path.join(folder, "manifest.json"), "w") as fh:
        json.dump({"inputs": [inp], "outputs": ["output_1"]}, fh)


def save(d, name, arr):
    np.asarray(arr, dtype=np.float64).ravel().tofile(os.path.join(d, name))


def similarity_steps(src, dst):
    """The similarity as the product's steps list it, in single precision."""
    import cv2
    n, dim = src.shape
    sd = src - src.mean(0, dtype=np.float32)
    dd = dst - dst.mean(0, dtype=np.float32)
    a = (dd.T @ sd / np.float32(n)).astype(np.float32)
    d = np.ones(dim, np.float32)
    if np.linalg.det(a) < 0:
        d[-1] = -1
    s, u, vt = cv2.SVDecomp(a)
    s = s.ravel()
    rank = int((s > 1e-4).sum())
    if rank == 0:
        r = np.eye(dim, dtype=np.float32)
    elif rank == dim - 1:
        if np.linalg.det(u) * np.linalg.det(vt) > 0:
            r = u @ vt
        else:
            d[-1] = -1
            r = u @ np.diag(d) @ vt
    else:
        r = -u.T @ (np.diag(d) @ vt.T)
    r = -r.T
    scale = np.float32((1.0 / np.float32(sd.var(0).sum())) * np.sum(d * s))
    t = np.eye(dim + 1, dtype=np.float64)
    t[:dim, :dim] = scale * r
    t[:dim, dim] = dst.mean(0, dtype=np.float32) - scale * (r @ src.mean(0, dtype=np.float32))
    return t


def similarity(d, args):
    import cv2
    from skimage.transform import SimilarityTransform
    n = args["n"]
    src32 = np.fromfile(os.path.join(d, "src.f32"), np.float32).reshape(n, 2)
    dst32 = np.fromfile(os.path.join(d, "dst.f32"), np.float32).reshape(n, 2)
    src = src32.astype(np.float64)
    dst = dst32.astype(np.float64)
    t = SimilarityTransform()
    t.estimate(src, dst)
    save(d, "skimage.f64", t.params)
    save(d, "steps.f64", similarity_steps(src32, dst32))
    if args.get("exact"):
        m, _ = cv2.estimateAffinePartial2D(src, dst)
        save(d, "opencv.f64", m)


def warp(d, args):
    import cv2
    rows, cols, ch = args["rows"], args["cols"], args["channels"]
    img = np.fromfile(os.path.join(d, "image.u8"), np.uint8).reshape(rows, cols, ch)
    m = np.fromfile(os.path.join(d, "matrix.f64"), np.float64).reshape(2, 3)
    out = cv2.warpAffine(img, m, (SIDE, SIDE), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT,
                         borderValue=(0, 0, 0, 0))
    np.ascontiguousarray(out).tofile(os.path.join(d, "warped.u8"))


def landmarks(d, args):
    import cv2
    rows, cols, ch = args["rows"], args["cols"], args["channels"]
    img = np.fromfile(os.path.join(d, "image.u8"), np.uint8).reshape(rows, cols, ch)
    x, y, w, h = args["box"]
    rx, ry, rw, rh = (int(np.rint(v)) for v in (x, y, w, h))
    crop = img[ry:ry + rh, rx:rx + rw]
    side = max(w, h) * float(np.float32(1.1))
    top, left = int((side - h) * 0.5), int((side - w) * 0.5)
    bottom, right = int((side - h) * 0.5 + 0.5), int((side - w) * 0.5 + 0.5)
    padded = cv2.copyMakeBorder(crop, top, bottom, left, right, cv2.BORDER_CONSTANT, value=(127.5,) * 3 + (0,))
    rgb = cv2.cvtColor(padded, cv2.COLOR_BGR2RGB if ch == 3 else cv2.COLOR_BGRA2RGB)
    rgb = cv2.resize(rgb, (SIDE, SIDE), interpolation=cv2.INTER_LINEAR)
    planes = np.transpose(rgb.astype(np.float32) / np.float32(255.0), (2, 0, 1))
    out = network(planes).reshape(98, 2)
    pts = np.empty_like(out)
    pts[:, 0] = out[:, 0] * int(side) + x - left
    pts[:, 1] = out[:, 1] * int(side) + y - top
    save(d, "points.f64", pts)


def whole(d, args):
    """The whole image as the input, planes in its own channel order."""
    import cv2
    rows, cols, ch = args["rows"], args["cols"], args["channels"]
    img = np.fromfile(os.path.join(d, "image.u8"), np.uint8).reshape(rows, cols, ch)[..., :3]
    small = cv2.resize(img, (SIDE, SIDE), interpolation=cv2.INTER_LINEAR)
    save(d, "points.f64", network(np.transpose(small.astype(np.float32) / np.float32(255.0), (2, 0, 1))))


def main():
    if sys.argv[1] == "models":
        models(sys.argv[2])
        return
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as fh:
        args = json.load(fh)
    {"similarity": similarity, "warp": warp, "landmarks": landmarks, "whole": whole}[args["mode"]](d, args)


if __name__ == "__main__":
    main()
