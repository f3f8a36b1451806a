"""The trained COCO detector "nanodet" (416 x 416, strides 8, 16 and 32)
adapted inside the graph to the detection catalogue's box heads.

The network's own head gives, per level, one map of 124 channels: 80 COCO
class logits, then four sides (left, top, right, bottom) of 11 distance
bins each. A box of the cell (x, y) at stride s has the centre point
((x + 0.5) s, (y + 0.5) s) and side distances sum_k k softmax(bins)_k, in
strides. Its input is RGB / 255, N x 3 x 416 x 416.

An adapted model takes the catalogue version's input (its tensor name, the
values normalised by the version's mean and scale lists) and gives the maps
its head reads, under the version's tensor names:

- "yolox": class logits (the version's classes, each the highest of the
  COCO classes it stands for), an objectness logit that is always 16 (so a
  score is the class probability), and (dx, dy, log w, log h) against the
  cell's corner point with the stride as unit;
- "yolov8": the same class logits and the four side distances against the
  cell centre, in strides.

Run with /usr/bin/python3 (Debian's python3-numpy and python3-onnx).
"""

import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

import tfjs_onnx

NETWORK_FILES = ("package/models/nanodet.json", "package/models/nanodet.bin")
SIZE = 416
STRIDES = (8, 16, 32)
CLASSES = 80
BINS = 11
# The three head outputs of the graph, stride 8 first.
HEAD_REFS = ("PartitionedCall/Add_29", "PartitionedCall/Add_33", "PartitionedCall/Add_37")
OBJECTNESS = 16.0

COCO_PERSON, COCO_CAR, COCO_CAT, COCO_DOG = 0, 2, 15, 16
_IMAGENET = ((123.675, 116.28, 103.53), (0.017124753, 0.017507004, 0.017429193))
_UNIT = ((0.0, 0.0, 0.0), (0.003921569, 0.003921569, 0.003921569))


def _names(prefix, first, step):
    return ["%s%d" % (prefix, first + k * step) for k in range(3)]


# version -> head kind, input name, class map (COCO ids per version class),
# normalisation (mean, scale; RGB), output names per role (stride 8 first).
CATALOGUE = {
    # person, car, dog
    "775d5bb4": dict(head="yolox", input="img", classes=[[COCO_PERSON], [COCO_CAR], [COCO_DOG]], norm=_IMAGENET,
                     cls=_names("", 845, 19), box=_names("", 846, 19), obj=_names("", 847, 19)),
    "e95028c5": dict(head="yolox", input="img", classes=[[COCO_PERSON], [COCO_CAR], [COCO_DOG]], norm=_UNIT,
                     cls=_names("cls_", 0, 1), box=_names("reg_", 0, 1), obj=_names("obj_", 0, 1)),
    # person
    "e0547af4": dict(head="yolox", input="img", classes=[[COCO_PERSON]], norm=_UNIT,
                     cls=_names("cls_", 0, 1), box=_names("det_", 0, 1), obj=_names("obj_", 0, 1)),
    "bc1f83c5": dict(head="yolox", input="img", classes=[[COCO_PERSON]], norm=_UNIT,
                     cls=_names("cls_", 0, 1), box=_names("det_", 0, 1), obj=_names("obj_", 0, 1)),
    # The automatic editor's person model: a 640 x 640 input.
    "ae28e8fa": dict(head="yolox", input="img", classes=[[COCO_PERSON]], norm=_UNIT, size=640,
                     cls=_names("cls_", 0, 1), box=_names("det_", 0, 1), obj=_names("obj_", 0, 1)),
    # dog, cat
    "520b8331": dict(head="yolox", input="img", classes=[[COCO_DOG], [COCO_CAT]], norm=_UNIT,
                     cls=_names("cls_", 0, 1), box=_names("reg_", 0, 1), obj=_names("pt_", 0, 1)),
    "6069f6b1": dict(head="yolov8", input="images", classes=[[COCO_DOG], [COCO_CAT]], norm=_UNIT,
                     cls=_names("cls_", 0, 1), box=_names("reg_", 0, 1), obj=[]),
    # person, pet (a cat or a dog)
    "a94fbe94": dict(head="yolox", input="img", classes=[[COCO_PERSON], [COCO_CAT, COCO_DOG]], norm=_UNIT,
                     cls=_names("cls_", 0, 1), box=_names("det_", 0, 1), obj=_names("obj_", 0, 1)),
}


def grids(size=SIZE):
    return [((size + s - 1) // s, (size + s - 1) // s) for s in STRIDES]


def input_size(version):
    """Side of a version's square input; the network itself takes SIZE."""
    return CATALOGUE[version].get("size", SIZE)


def contract_io(version):
    """[(input name, shape)], [(output name, shape)] of a version's model."""
    v = CATALOGUE[version]
    size = input_size(version)
    outputs = []
    for level, (h, w) in enumerate(grids(size)):
        outputs.append((v["cls"][level], [1, len(v["classes"]), h, w]))
        outputs.append((v["box"][level], [1, 4, h, w]))
        if v["obj"]:
            outputs.append((v["obj"][level], [1, 1, h, w]))
    return [(v["input"], [1, 3, size, size])], outputs


def convert_network(models_folder, input_name="nanodet_in", head_names=("head_0", "head_1", "head_2")):
    """The network itself as ONNX: input RGB / 255 under `input_name`, the
    three raw head maps (1 x 124 x h x w) under `head_names`."""
    model, doc = tfjs_onnx.convert_graph_model(
        os.path.join(models_folder, "nanodet.json"), {"input_1": ((1, 3, SIZE, SIZE), input_name, "plain")},
        [(ref, name, "nchw") for ref, name in zip(HEAD_REFS, head_names)])
    return model, doc


class Nodes:
    def __init__(self, prefix):
        self.prefix, self.nodes, self.inits, self.n = prefix, [], [], 0

    def name(self):
        self.n += 1
        return "%s_%d" % (self.prefix, self.n)

    def const(self, array, dtype=np.float32):
        name = self.name()
        self.inits.append(numpy_helper.from_array(np.asarray(array, dtype), name))
        return name

    def add(self, op, inputs, out=None, **attrs):
        out = out or self.name()
        self.nodes.append(helper.make_node(op, inputs, [out], name=out, **attrs))
        return out

    def channels(self, x, first, last):
        return self.add("Slice", [x, self.const([first], np.int64), self.const([last], np.int64),
                                  self.const([1], np.int64)])

    def conv1x1(self, x, weight, bias=None):
        ins = [x, self.const(np.asarray(weight, np.float32)[:, :, None, None])]
        if bias is not None:
            ins.append(self.const(bias))
        return self.add("Conv", ins, kernel_shape=[1, 1])


def class_logits(n, head, class_map):
    per_class = []
    for coco_ids in class_map:
        best = n.channels(head, coco_ids[0], coco_ids[0] + 1)
        for c in coco_ids[1:]:
            best = n.add("Max", [best, n.channels(head, c, c + 1)])
        per_class.append(best)
    return per_class[0] if len(per_class) == 1 else n.add("Concat", per_class, axis=1)


def side_distances(n, head, h, w):
    """(left, top, right, bottom) in strides, 1 x 4 x h x w."""
    bins = n.channels(head, CLASSES, CLASSES + 4 * BINS)
    grouped = n.add("Reshape", [bins, n.const([1, 4, BINS, h * w], np.int64)])
    soft = n.add("Softmax", [grouped], axis=2)
    flat = n.add("Reshape", [soft, n.const([1, 4 * BINS, h, w], np.int64)])
    expect = np.zeros((4, 4 * BINS), np.float32)
    for side in range(4):
        expect[side, side * BINS:(side + 1) * BINS] = np.arange(BINS)
    return n.conv1x1(flat, expect)


def build(version, models_folder):
    """The adapted model of one catalogue version (an onnx ModelProto).

    A version whose input is larger than the network's is scaled to it
    inside the graph; its maps keep the version's grids, the network's
    cells in their top-left corner (cell (x, y) of a level stays (x, y)) and
    empty cells (class logit -100) in the rest, each box written against its
    cell in the version's pixels."""
    v = CATALOGUE[version]
    size = input_size(version)
    gain = size / float(SIZE)
    inputs, outputs = contract_io(version)
    n = Nodes("adapt")
    mean, scale = (np.asarray(a, np.float32) for a in v["norm"])
    # The version's normalised input back to RGB / 255.
    mul = n.const((1.0 / (255.0 * scale)).reshape(1, 3, 1, 1))
    add = n.const((mean / 255.0).reshape(1, 3, 1, 1))
    rgb = n.add("Add", [n.add("Mul", [v["input"], mul]), add], out="nanodet_in" if size == SIZE else None)
    if size != SIZE:
        n.add("Resize", [rgb, n.const(np.zeros(0, np.float32)), n.const(np.zeros(0, np.float32)),
                         n.const([1, 3, SIZE, SIZE], np.int64)],
              out="nanodet_in", mode="linear", coordinate_transformation_mode="half_pixel")
    net, doc = convert_network(models_folder)
    post = Nodes("decode")

    def grown(x, h, w, gh, gw, value):
        if (gh, gw) == (h, w):
            return x
        pads = post.const([0, 0, 0, 0, 0, 0, gh - h, gw - w], np.int64)
        return post.add("Pad", [x, pads, post.const(value)], mode="constant")

    for level, ((h, w), (gh, gw)) in enumerate(zip(grids(), grids(size))):
        head = "head_%d" % level
        logits = class_logits(post, head, v["classes"])
        post.add("Identity", [grown(logits, h, w, gh, gw, -100.0)], out=v["cls"][level])
        dist = side_distances(post, head, h, w)
        if v["head"] == "yolov8":
            post.add("Identity", [dist], out=v["box"][level])
            continue
        # Centre offset from the corner point, and the size, in strides of
        # the version's input: the network's centre (x + o) scaled by the
        # gain lies (gain - 1) x + gain o from the corner of cell x.
        offset = post.conv1x1(dist, [[-0.5 * gain, 0, 0.5 * gain, 0], [0, -0.5 * gain, 0, 0.5 * gain]],
                              [0.5 * gain, 0.5 * gain])
        if gain != 1.0:
            ys, xs = np.mgrid[0:h, 0:w].astype(np.float64)
            ramp = np.stack([xs, ys])[None] * (gain - 1.0)
            offset = post.add("Add", [offset, post.const(ramp)])
        size_map = post.conv1x1(dist, [[gain, 0, gain, 0], [0, gain, 0, gain]], [1e-6, 1e-6])
        box = post.add("Concat", [offset, post.add("Log", [size_map])], axis=1)
        post.add("Identity", [grown(box, h, w, gh, gw, 0.0)], out=v["box"][level])
        # Objectness 16 everywhere, read from the map so it stays a run-time tensor.
        zero = post.conv1x1(dist, [[0, 0, 0, 0]], [OBJECTNESS])
        post.add("Identity", [grown(zero, h, w, gh, gw, OBJECTNESS)], out=v["obj"][level])
    graph = helper.make_graph(
        n.nodes + list(net.graph.node) + post.nodes, "nanodet_" + version,
        [helper.make_tensor_value_info(name, TensorProto.FLOAT, shape) for name, shape in inputs],
        [helper.make_tensor_value_info(name, TensorProto.FLOAT, shape) for name, shape in outputs],
        initializer=n.inits + list(net.graph.initializer) + post.inits)
    text = "COCO detector 'nanodet' (%s) adapted to the %s head of %s" % (doc.get("generatedBy", ""), v["head"],
                                                                        version)
    model = tfjs_onnx.make_model(graph, text)
    onnx.checker.check_model(model)
    return model


def build_models(package_folder, staging, write):
    """Converts every version into `staging`; `write(version, onnx_bytes,
    inputs, output_names)` lays out the files of one version."""
    for version in sorted(CATALOGUE):
        model = build(version, os.path.join(package_folder, "models"))
        inputs, outputs = contract_io(version)
        write(version, model.SerializeToString(), inputs, [name for name, _ in outputs])


def reference_decode(heads, class_map, score_threshold, iou_threshold, across_classes=False):
    """The network's published decoding of its raw head maps (stride 8
    first, each 124 x h x w) for the classes of `class_map` (a list of COCO
    id lists; a class scores the highest of its ids): [(class, score, x1,
    y1, x2, y2)] in network-input pixels, each cell giving its best class,
    suppressed per class with OpenCV (or across classes when asked),
    highest score first."""
    import cv2
    rows = []
    for head, s in zip(heads, STRIDES):
        c, h, w = head.shape
        flat = head.reshape(c, h * w).astype(np.float64)
        prob = 1.0 / (1.0 + np.exp(-flat[:CLASSES]))
        prob = np.stack([prob[ids].max(0) for ids in class_map])
        bins = flat[CLASSES:].reshape(4, BINS, h * w)
        e = np.exp(bins - bins.max(1, keepdims=True))
        dist = (e / e.sum(1, keepdims=True) * np.arange(BINS)[None, :, None]).sum(1) * s
        ys, xs = np.divmod(np.arange(h * w), w)
        cx, cy = (xs + 0.5) * s, (ys + 0.5) * s
        label = prob.argmax(0)
        score = prob.max(0)
        for i in np.where(score > score_threshold)[0]:
            rows.append((int(label[i]), float(score[i]), cx[i] - dist[0, i], cy[i] - dist[1, i], cx[i] + dist[2, i],
                         cy[i] + dist[3, i]))
    kept = []
    groups = [rows] if across_classes else [[r for r in rows if r[0] == c] for c in sorted({r[0] for r in rows})]
    for mine in (g for g in groups if g):
        idx = cv2.dnn.NMSBoxes([[r[2], r[3], r[4] - r[2], r[5] - r[3]] for r in mine], [r[1] for r in mine],
                               score_threshold, iou_threshold)
        kept.extend(mine[i] for i in np.array(idx).ravel())
    kept.sort(key=lambda r: -r[1])
    return kept
