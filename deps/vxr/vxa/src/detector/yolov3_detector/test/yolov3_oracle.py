#!/usr/bin/python3
"""Yolov3 test models and reference decoding.

  yolov3_oracle.py models OUT   writes the test networks (ONNX files and
                                compiled-model folders) and their planted
                                base maps (OUT/base<k>.f32)
  yolov3_oracle.py decode DIR   decodes DIR/map<k>.f32 as args.json says and
                                writes DIR/out.f64 (class, score, x, y, w, h
                                per kept candidate)
  yolov3_oracle.py detect DIR   letterboxes DIR/image.u8, runs the test
                                network's arithmetic on it in numpy and
                                decodes as above, in source pixels

The decoder follows the published YOLOv3 formulas (Redmon and Farhadi
2018): b = sigmoid(t_xy) + cell, size = anchor * exp(t_wh), objectness
sigmoid(t_o), here with softmax class probabilities; suppression is OpenCV's
cv2.dnn.NMSBoxes."""
import json
import os
import sys

import cv2
import numpy as np

GRIDS = [13, 26, 52]
INPUT = 416
# Task 1 anchors (width, height) per scale.
ANCHORS = [[(58, 188), (119, 254), (238, 326)], [(19, 56), (36, 98), (87, 96)], [(6, 12), (13, 24), (39, 37)]]


def sigmoid(v):
    return 1.0 / (1.0 + np.exp(-v.astype(np.float64)))


def base_maps(classes, seed, gate):
    """Maps of three scales: faint everywhere, a few planted candidates."""
    rng = np.random.default_rng(seed)
    maps = []
    ch = 3 * (classes + 5)
    for k, g in enumerate(GRIDS):
        m = rng.uniform(-1.5, 1.5, (ch, g, g)).astype(np.float32)
        for a in range(3):
            m[a * (classes + 5) + 4] = -12.0
        maps.append(m)
    plant = [  # scale, row, col, anchor, objectness logit, class logits (first three)
        (0, 3, 4, 0, 3.0, (2.0, 0.0, 0.0)),
        (0, 3, 4, 1, 2.0, (1.0, 0.0, 0.0)),     # same cell: overlaps the one above
        (1, 10, 12, 2, 1.0, (0.0, 3.0, 0.0)),
        (1, 20, 2, 0, -1.3, (0.0, 0.0, 0.0)),   # objectness 0.214, score 0.071
        (2, 40, 41, 1, 0.5, (0.0, 0.0, 4.0)),
        (2, 0, 0, 2, 2.5, (1.0, 1.0, 0.0)),     # a tie: class 0; box off the top-left
        (2, 51, 51, 0, 4.0, (0.0, 2.0, 2.0)),
    ]
    for k, i, j, a, obj, cls in plant:
        b = a * (classes + 5)
        maps[k][b + 4, i, j] = obj
        maps[k][b + 5:b + 5 + classes, i, j] = 0.0
        maps[k][b + 5:b + 8, i, j] = cls
    maps[2][2 * (classes + 5) + 0:2 * (classes + 5) + 2, 0, 0] = -3.0
    if gate:
        maps[0][4] = 0.0
    return maps


def decode(maps, anchors, classes, thr, w_in, h_in):
    """Candidates (class, score, x, y, w, h) in parsing order."""
    out = []
    for k, m in enumerate(maps):
        g_h, g_w = m.shape[1], m.shape[2]
        m = m.reshape(3, classes + 5, g_h, g_w).astype(np.float64)
        for i in range(g_h):
            for j in range(g_w):
                for a in range(3):
                    v = m[a, :, i, j]
                    p = sigmoid(v[4])
                    if np.isnan(p) or p < thr:
                        continue
                    e = np.exp(v[5:] - v[5:].max())
                    prob = e / e.sum()
                    c = int(np.argmax(prob))
                    score = p * prob[c] if classes >= 2 else p
                    cx = (sigmoid(v[0]) + j) * (w_in / g_w)
                    cy = (sigmoid(v[1]) + i) * (h_in / g_h)
                    bw = anchors[k][a][0] * np.exp(v[2]) * (w_in / INPUT)
                    bh = anchors[k][a][1] * np.exp(v[3]) * (h_in / INPUT)
                    icx, icy, iw, ih = int(cx), int(cy), int(bw), int(bh)
                    out.append((c, score, icx - int(iw / 2), icy - int(ih / 2), iw, ih))
    return out


def suppress(cands, thr, nms_thr, nms):
    if not nms:
        return list(range(len(cands)))
    if not cands:
        return []
    keep = cv2.dnn.NMSBoxes([list(map(int, c[2:])) for c in cands], [float(c[1]) for c in cands], thr, nms_thr,
                            eta=1.0, top_k=0)
    return [int(i) for i in np.array(keep).ravel()]


def write(d, rows):
    np.asarray(rows, np.float64).ravel().tofile(os.path.join(d, "out.f64"))


def model(classes, seed, gate):
    import onnx
    from onnx import TensorProto, helper, numpy_helper
    maps = base_maps(classes, seed, gate)
    nodes, inits, outs = [], [], []
    f = lambda n, a: inits.append(numpy_helper.from_array(np.asarray(a, np.float32), n))
    # At scale 0 the objectness of anchor 0 in every cell is 40 x the mean
    # red of the input pixels under the cell - 20 (on under red, off under
    # blue) on top of the base map; the other scales give their base maps.
    for k, m in enumerate(maps):
        stride = INPUT // GRIDS[k]
        f("pick%d" % k, np.full((1, 3, stride, stride), 0.0, np.float32) +
          np.array([1.0, 0, 0], np.float32).reshape(1, 3, 1, 1) / (stride * stride))
        spread = np.zeros((m.shape[0], 1, 1, 1), np.float32)
        bias = np.zeros(m.shape[0], np.float32)
        if gate and k == 0:
            spread[4] = 40.0
            bias[4] = -20.0
        f("spread%d" % k, spread)
        f("sbias%d" % k, bias)
        f("base%d" % k, m[None])
        nodes += [helper.make_node("Conv", ["img", "pick%d" % k], ["red%d" % k], kernel_shape=[stride, stride],
                                   strides=[stride, stride]),
                  helper.make_node("Conv", ["red%d" % k, "spread%d" % k, "sbias%d" % k], ["gate%d" % k],
                                   kernel_shape=[1, 1]),
                  helper.make_node("Add", ["base%d" % k, "gate%d" % k], ["feature%d" % k])]
        outs.append(helper.make_tensor_value_info("feature%d" % k, TensorProto.FLOAT, list(m[None].shape)))
    g = helper.make_graph(nodes, "yolov3_test",
                          [helper.make_tensor_value_info("img", TensorProto.FLOAT, [1, 3, INPUT, INPUT])], outs,
                          initializer=inits)
    mo = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])
    onnx.checker.check_model(mo)
    return mo, maps


def save_both(out, name, mo):
    data = mo.SerializeToString()
    with open(os.path.join(out, name + ".onnx"), "wb") as fh:
        fh.write(data)
    folder = os.path.join(out, name + ".mlmodelc")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "model.onnx"), "wb") as fh:
        fh.write(data)
    # The runtime hands the network RGBA buffers; "BGR" order with these
    # bytes puts red first, as the model engine's RGB input does.
    manifest = {"inputs": [{"name": "img", "type": "image", "width": INPUT, "height": INPUT, "colorOrder": "BGR",
                            "scale": 1.0 / 255.0}],
                "outputs": [v.name for v in mo.graph.output]}
    with open(os.path.join(folder, "manifest.json"), "w") as fh:
        json.dump(manifest, fh)


def models(out):
    os.makedirs(out, exist_ok=True)
    mo, maps = model(3, 11, True)
    save_both(out, "yolov3", mo)
    for k, m in enumerate(maps):
        m.astype(np.float32).tofile(os.path.join(out, "base%d.f32" % k))
    # A network of the 80-class layout: the person-car-dog decoder must refuse it.
    mo, _ = model(80, 12, False)
    save_both(out, "yolov3_coco", mo)
    # A network taking 320 x 320 pictures that answers the base maps of the
    # 416 layout whatever it is given: only its input differs.
    save_both(out, "yolov3_input320", constant_model(maps, 320))


def constant_model(maps, size):
    import onnx
    from onnx import TensorProto, helper, numpy_helper
    inits, nodes, outs = [], [], []
    for k, m in enumerate(maps):
        # A zero convolution whose windows tile the picture into the map's
        # grid: (size - kernel) / stride + 1 cells a side.
        g = m.shape[-1]
        stride = size // g
        kernel = size - (g - 1) * stride
        inits.append(numpy_helper.from_array(np.zeros((m.shape[0], 3, kernel, kernel), np.float32), "zero%d" % k))
        inits.append(numpy_helper.from_array(np.zeros(m.shape[0], np.float32), "nobias%d" % k))
        inits.append(numpy_helper.from_array(m[None].astype(np.float32), "base%d" % k))
        nodes += [helper.make_node("Conv", ["img", "zero%d" % k, "nobias%d" % k], ["nothing%d" % k],
                                   kernel_shape=[kernel, kernel], strides=[stride, stride]),
                  helper.make_node("Add", ["base%d" % k, "nothing%d" % k], ["feature%d" % k])]
        outs.append(helper.make_tensor_value_info("feature%d" % k, TensorProto.FLOAT, list(m[None].shape)))
    g = helper.make_graph(nodes, "yolov3_input_size_test",
                          [helper.make_tensor_value_info("img", TensorProto.FLOAT, [1, 3, size, size])], outs,
                          initializer=inits)
    mo = helper.make_model(g, opset_imports=[helper.make_opsetid("", 11)])
    onnx.checker.check_model(mo)
    return mo


def main():
    mode, d = sys.argv[1], sys.argv[2]
    if mode == "models":
        models(d)
        return
    args = json.load(open(os.path.join(d, "args.json")))
    classes, thr, nms_thr, nms = args["classes"], args["thr"], args["nms_thr"], args["nms"]
    anchors = args.get("anchors", ANCHORS)
    if mode == "decode":
        w_in, h_in = args["w"], args["h"]
        maps = []
        for k, (gh, gw) in enumerate(args["grids"]):
            maps.append(np.fromfile(os.path.join(d, "map%d.f32" % k), np.float32).reshape(3 * (classes + 5), gh, gw))
        cands = decode(maps, anchors, classes, thr, w_in, h_in)
        keep = suppress(cands, thr, nms_thr, nms)
        write(d, [cands[i] for i in keep])
        return
    # detect: the test network on a picture.
    rows, cols = args["rows"], args["cols"]
    img = np.fromfile(os.path.join(d, "image.u8"), np.uint8).reshape(rows, cols, args["channels"])
    rgb = cv2.cvtColor(img, cv2.COLOR_BGR2RGB if img.shape[2] == 3 else cv2.COLOR_BGRA2RGB)
    s = min(INPUT / cols, INPUT / rows)
    small = rgb if s == 1.0 else cv2.resize(rgb, None, fx=s, fy=s, interpolation=cv2.INTER_NEAREST)
    px, py = (INPUT - small.shape[1]) * 0.5, (INPUT - small.shape[0]) * 0.5
    boxed = cv2.copyMakeBorder(small, int(py), int(py + 0.5), int(px), int(px + 0.5), cv2.BORDER_CONSTANT,
                               value=(127, 127, 127))
    st = INPUT // GRIDS[0]
    red = boxed[:, :, 0].astype(np.float64).reshape(GRIDS[0], st, GRIDS[0], st).mean(axis=(1, 3)) / 255.0
    maps = [np.fromfile(os.path.join(args["models"], "base%d.f32" % k), np.float32).reshape(3 * (classes + 5), g, g)
            for k, g in enumerate(GRIDS)]
    maps[0][4] += (40.0 * red - 20.0).astype(np.float32)
    cands = decode(maps, anchors, classes, thr, INPUT, INPUT)
    keep = suppress(cands, thr, nms_thr, nms)
    res = []
    for n in keep:
        c, score, x, y, w, h = cands[n]
        left = max((x - int(px)) / s, 0.0)
        top = max((y - int(py)) / s, 0.0)
        right = min((x + w - 1 - int(px)) / s, cols - 1.0)
        bottom = min((y + h - 1 - int(py)) / s, rows - 1.0)
        res.append((c, score, left, top, right - left + 1, bottom - top + 1))
    write(d, res)


if __name__ == "__main__":
    main()
