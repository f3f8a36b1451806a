#!/usr/bin/python3
"""Fixtures of the colour-style wrapper test, written into OUT:

  feature.crv  a style-feature model whose feature is the first unit vector
               whatever the picture (outputs "output" and "avgpool");
  nofeature.crv the same model with its pooled output under another name,
               so that it gives no feature;
  preset.crv   a colour-preset model that maps every pixel p of its full
               content input to a * p + b per channel, a and b being the
               first six values of the style vector;
  base.bin     a style base of six entries; entry k has search vector
               (1 - 0.1 k, k / 10, 0, ...), one style "k.png" whose vector
               starts with the a and b of STYLES[k], and under "0" the
               vector of STYLES[5] as its transferred style;
  expected_1.png, expected_05.png
               the astronaut (320 x 240) with style 0 applied as a 17-point
               lookup table, by scipy's trilinear interpolation of the table,
               at total strength 1 and 0.5.
Models are the container's plain form (ONNX bytes and the marker byte).

usage: make_style_fixtures.py OUT
"""
import os
import struct
import sys

import cv2
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper
from scipy import ndimage

STYLES = [([0.8, 1.0, 0.6], [0.1, 0.0, 0.15]), ([1.0, 0.5, 1.0], [0.0, 0.3, 0.0]), ([0.9, 0.9, 0.9], [0.05] * 3),
          ([0.7, 0.8, 0.9], [0.2, 0.1, 0.0]), ([1.0, 1.0, 0.5], [0.0, 0.0, 0.4]), ([0.5, 0.5, 0.5], [0.25] * 3)]
F = TensorProto.FLOAT


def save(model, path):
    onnx.checker.check_model(model)
    with open(path + ".tmp", "wb") as f:
        f.write(model.SerializeToString())
        f.write(b"\xff")
    os.replace(path + ".tmp", path)


def feature_model(pooled="avgpool"):
    e0 = np.zeros(256, np.float32)
    e0[0] = 1.0
    inits = [numpy_helper.from_array(np.zeros((256, 3, 1, 1), np.float32), "w"),
             numpy_helper.from_array(e0, "b"), numpy_helper.from_array(np.array([1, 256], np.int64), "flat")]
    nodes = [helper.make_node("GlobalAveragePool", ["input"], ["mean"]),
             helper.make_node("Conv", ["mean", "w", "b"], [pooled], kernel_shape=[1, 1]),
             helper.make_node("Reshape", [pooled, "flat"], ["output"])]
    g = helper.make_graph(nodes, "feature", [helper.make_tensor_value_info("input", F, [1, 3, 224, 224])],
                          [helper.make_tensor_value_info("output", F, [1, 256]),
                           helper.make_tensor_value_info(pooled, F, [1, 256, 1, 1])], initializer=inits)
    return helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])


def preset_model():
    # Kernels as wide as the style row pick its values: a = sty[0:3], b = sty[3:6].
    # The full content input is the 17-point identity table (289 x 17).
    wa = np.zeros((3, 1, 1, 256), np.float32)
    wb = np.zeros((3, 1, 1, 256), np.float32)
    for c in range(3):
        wa[c, 0, 0, c] = 1.0
        wb[c, 0, 0, 3 + c] = 1.0
    inits = [numpy_helper.from_array(wa, "wa"), numpy_helper.from_array(wb, "wb"),
             numpy_helper.from_array(np.zeros(1, np.float32), "zero")]
    nodes = [helper.make_node("Conv", ["sty_l_img", "wa"], ["a"], kernel_shape=[1, 256]),
             helper.make_node("Conv", ["sty_l_img", "wb"], ["b"], kernel_shape=[1, 256]),
             # The small picture is read, and weighs nothing.
             helper.make_node("GlobalAveragePool", ["ctt_l_img"], ["m"]),
             helper.make_node("Mul", ["m", "zero"], ["m0"]),
             helper.make_node("Add", ["a", "m0"], ["gain"]),
             helper.make_node("Mul", ["ctt_h_img", "gain"], ["scaled"]),
             helper.make_node("Add", ["scaled", "b"], ["output"])]
    ins = [helper.make_tensor_value_info("ctt_l_img", F, [1, 3, 256, 256]),
           helper.make_tensor_value_info("ctt_h_img", F, [1, 3, 289, 17]),
           helper.make_tensor_value_info("sty_l_img", F, [1, 1, 1, 256])]
    g = helper.make_graph(nodes, "preset", ins, [helper.make_tensor_value_info("output", F, [1, 3, 289, 17])],
                          initializer=inits)
    return helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])


def u32(v):
    return struct.pack("<I", v)


def text(s):
    b = s.encode()
    return u32(len(b)) + b


def floats(v):
    return u32(len(v)) + struct.pack("<%df" % len(v), *v)


def style_vector(k):
    a, b = STYLES[k]
    return list(a) + list(b) + [0.0] * 250


def base():
    out = u32(len(STYLES))
    for k in range(len(STYLES)):
        search = [1.0 - 0.1 * k, k / 10.0] + [0.0] * 254
        fields = [u32(1) + floats(search), u32(3) + text("%d.png" % k), u32(2) + floats(style_vector(k)),
                  u32(4) + text("0") + text("0.png") + floats(style_vector(5))]
        out += u32(k) + text("ref%d.jpg" % k) + u32(len(fields)) + b"".join(fields)
    return out


def expected(total):
    bgr = cv2.imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv2.IMREAD_COLOR)
    bgr = cv2.resize(bgr, (320, 240), interpolation=cv2.INTER_AREA)
    rgb = bgr[..., ::-1].astype(np.float64)
    a, b = STYLES[0]
    grid = np.arange(17) * 255.0 / 16.0
    out = np.empty_like(rgb)
    for c in range(3):
        # The channel's table over the (r, g, b) grid; it depends on channel c only.
        table = np.clip(np.round((a[c] * grid / 255.0 + b[c]) * 255.0), 0, 255)
        t3 = np.broadcast_to(table.reshape([17 if i == c else 1 for i in range(3)]), (17, 17, 17))
        coords = [rgb[..., i] * 16.0 / 255.0 for i in range(3)]
        out[..., c] = ndimage.map_coordinates(t3, coords, order=1, mode="nearest")
    mixed = (1 - total) * rgb + total * out
    return np.clip(np.round(mixed), 0, 255).astype(np.uint8)[..., ::-1]


def main():
    out = sys.argv[1]
    save(feature_model(), os.path.join(out, "feature.crv"))
    save(feature_model("pooled"), os.path.join(out, "nofeature.crv"))
    save(preset_model(), os.path.join(out, "preset.crv"))
    with open(os.path.join(out, "base.bin"), "wb") as f:
        f.write(base())
    cv2.imwrite(os.path.join(out, "expected_1.png"), expected(1.0))
    cv2.imwrite(os.path.join(out, "expected_05.png"), expected(0.5))


if __name__ == "__main__":
    main()
