"""The trackers' 320 x 320 detectors, derived from the installed 416 x 416
ones: the same trained COCO detector "nanodet" (see nanodet.py) behind a
smaller input.

    /usr/bin/python3 tools/models/tracker_detectors.py MODELS_DIR OUT

MODELS_DIR is the installed model folder (install_models.py); OUT gets
VERSION.onnx for each version below:

  5bf8f20a  person, YOLOX head, from the installed bc1f83c5 graph;
  08f463f6  dog and cat, YOLOv8 head, from the installed 6069f6b1 graph.

Each takes its version's input (names and normalisation of the catalogue
row, here the same as its source's), scales it to the network's 416 x 416
inside the graph and runs the network's own layers, copied from the
installed graph. The network gives 52, 26 and 13 cells a side where the
version reads 40, 20 and 10: each version cell takes the network cell whose
centre lies nearest its own, and its box is written against the version
cell, in the version's pixels.

Run with /usr/bin/python3 (Debian's python3-numpy and python3-onnx).
"""

import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import nanodet  # noqa: E402
import tfjs_onnx  # noqa: E402

SIDE = 320
# version -> source version, head kind, input name, class map, output names
# per role (stride 8 first).
DERIVED = {
    "5bf8f20a": dict(source="bc1f83c5", head="yolox", input="img", classes=[[nanodet.COCO_PERSON]],
                     cls=["cls_0", "cls_1", "cls_2"], box=["det_0", "det_1", "det_2"],
                     obj=["obj_0", "obj_1", "obj_2"]),
    "08f463f6": dict(source="6069f6b1", head="yolov8", input="images",
                     classes=[[nanodet.COCO_DOG], [nanodet.COCO_CAT]],
                     cls=["cls_0", "cls_1", "cls_2"], box=["reg_0", "reg_1", "reg_2"], obj=[]),
}
HEADS = ("head_0", "head_1", "head_2")


def network_part(graph):
    """The nodes (in graph order) and initializers that lead from
    "nanodet_in" to the three raw head maps."""
    producer = {out: k for k, node in enumerate(graph.node) for out in node.output}
    keep, todo = set(), list(HEADS)
    while todo:
        name = todo.pop()
        k = producer.get(name)
        if k is None or k in keep or name == "nanodet_in":
            continue
        keep.add(k)
        todo.extend(graph.node[k].input)
    nodes = [graph.node[k] for k in sorted(keep)]
    used = {name for node in nodes for name in node.input}
    inits = [t for t in graph.initializer if t.name in used]
    return nodes, inits


def build(version, models_folder):
    v = DERIVED[version]
    source = onnx.load(os.path.join(models_folder, v["source"] + ".mlmodelc", "model.onnx"))
    net_nodes, net_inits = network_part(source.graph)
    gain = SIDE / float(nanodet.SIZE)
    n = nanodet.Nodes("adapt")
    # The version's input is RGB / 255 as the network's (unit normalisation).
    n.add("Resize", [v["input"], n.const(np.zeros(0, np.float32)), n.const(np.zeros(0, np.float32)),
                     n.const([1, 3, nanodet.SIZE, nanodet.SIZE], np.int64)],
          out="nanodet_in", mode="linear", coordinate_transformation_mode="half_pixel")
    post = nanodet.Nodes("decode")
    outputs = []
    for level, ((h, w), (gh, gw)) in enumerate(zip(nanodet.grids(), nanodet.grids(SIDE))):
        def cells(x, channels):
            # Nearest-neighbour resampling of the cell grid: each version
            # cell takes the network cell whose centre lies nearest its own.
            return post.add("Resize", [x, post.const(np.zeros(0, np.float32)), post.const(np.zeros(0, np.float32)),
                                       post.const([1, channels, gh, gw], np.int64)],
                            mode="nearest", coordinate_transformation_mode="half_pixel",
                            nearest_mode="round_prefer_floor")

        head = "head_%d" % level
        logits = nanodet.class_logits(post, head, v["classes"])
        post.add("Identity", [cells(logits, len(v["classes"]))], out=v["cls"][level])
        outputs.append((v["cls"][level], [1, len(v["classes"]), gh, gw]))
        net_dist = nanodet.side_distances(post, head, h, w)
        dist = cells(net_dist, 4)
        # The centres of the network cells each version cell took, in
        # network strides: the same resampling of a map of the centres (read
        # from the maps so that it stays a run-time tensor), so that the
        # boxes follow the runtime's own choice of cells.
        ny, nx = np.meshgrid(np.arange(h) + 0.5, np.arange(w) + 0.5, indexing="ij")
        centres = post.add("Add", [post.conv1x1(net_dist, np.zeros((2, 4))), post.const(np.stack([nx, ny])[None])])
        taken = cells(centres, 2)
        vy, vx = np.meshgrid(np.arange(gh) + 0.5, np.arange(gw) + 0.5, indexing="ij")
        if v["head"] == "yolov8":
            # Sides against the version cell's centre X + 0.5: the network's
            # left edge ((x + 0.5) - l) gain lies gain l + (X + 0.5) - (x + 0.5)
            # gain left of it, its right edge gain r - that from it.
            centre = post.const(np.stack([vx, vy, -vx, -vy])[None])
            shift = post.add("Add", [centre, post.conv1x1(taken, [[-gain, 0], [0, -gain], [gain, 0], [0, gain]])])
            box = post.add("Add", [post.add("Mul", [dist, post.const(np.float32(gain))]), shift])
            post.add("Identity", [box], out=v["box"][level])
            outputs.append((v["box"][level], [1, 4, gh, gw]))
            continue
        # YOLOX: the centre ((x + 0.5) + (r - l) / 2) gain from the version
        # cell's corner X, and the size, in strides.
        offset = post.conv1x1(dist, [[-0.5 * gain, 0, 0.5 * gain, 0], [0, -0.5 * gain, 0, 0.5 * gain]])
        corner = post.add("Sub", [post.conv1x1(taken, [[gain, 0], [0, gain]]),
                                  post.const(np.stack([vx - 0.5, vy - 0.5])[None])])
        offset = post.add("Add", [offset, corner])
        size_map = post.conv1x1(dist, [[gain, 0, gain, 0], [0, gain, 0, gain]], [1e-6, 1e-6])
        post.add("Concat", [offset, post.add("Log", [size_map])], axis=1, out=v["box"][level])
        outputs.append((v["box"][level], [1, 4, gh, gw]))
        zero = post.conv1x1(dist, [[0, 0, 0, 0]], [nanodet.OBJECTNESS])
        post.add("Identity", [zero], out=v["obj"][level])
        outputs.append((v["obj"][level], [1, 1, gh, gw]))
    graph = helper.make_graph(
        n.nodes + net_nodes + post.nodes, "nanodet_" + version,
        [helper.make_tensor_value_info(v["input"], TensorProto.FLOAT, [1, 3, SIDE, SIDE])],
        [helper.make_tensor_value_info(name, TensorProto.FLOAT, shape) for name, shape in outputs],
        initializer=n.inits + net_inits + post.inits)
    model = tfjs_onnx.make_model(graph, "COCO detector 'nanodet' of the installed %s model at %d x %d, %s head of %s"
                                 % (v["source"], SIDE, SIDE, v["head"], version))
    onnx.checker.check_model(model)
    return model


def main():
    models_folder, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for version in sorted(DERIVED):
        with open(os.path.join(out, version + ".onnx"), "wb") as fh:
            fh.write(build(version, models_folder).SerializeToString())


if __name__ == "__main__":
    main()
