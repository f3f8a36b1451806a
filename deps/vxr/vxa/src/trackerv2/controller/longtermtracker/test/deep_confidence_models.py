#!/usr/bin/python3
"""Engineered SiamRPN networks (fixed weights, not trained) whose score says
how well the search region matches the template: the target logit is
alpha (cos - threshold), with cos the cosine similarity of the mean-free
colour features of the template and of each search window. A target in
plain view scores near 1, the same target behind a wall near 0; the box
comes from the correlation's peak as in the siamrpn module's engineered
networks, whose graphs these extend.

Usage: deep_confidence_models.py OUT_DIR
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "library", "siamrpn",
                                "test"))
import siamrpn_models as sm  # noqa: E402

ALPHA, THRESHOLD = 40.0, 0.9


def _retarget(model, outputs):
    """Replaces the Identity nodes that produce `outputs` (name -> list of
    nodes computing it from the Identity's input, named by `{x}`)."""
    onnx, TensorProto, helper, numpy_helper = sm._onnx()
    graph = model.graph
    kept = []
    for node in graph.node:
        if node.op_type == "Identity" and node.output[0] in outputs:
            src = node.input[0]
            for op, ins, out in outputs[node.output[0]]:
                kept.append(helper.make_node(op, [i.format(x=src) for i in ins], [out]))
        else:
            kept.append(node)
    del graph.node[:]
    graph.node.extend(kept)
    return model


def _scalar(name, value):
    onnx, TensorProto, helper, numpy_helper = sm._onnx()
    return numpy_helper.from_array(np.array(value, np.float32).reshape(1, 1, 1, 1), name)


def search():
    """Features f, f * f, ones and f: correlated with the kernels k, ones,
    k * k and k they give the window's dot product, its energy, the
    template's energy and the dot product again."""
    onnx, TensorProto, helper, numpy_helper = sm._onnx()
    m = onnx.load_from_string(sm.engineered_backbone(255, 29, 4))
    m.graph.initializer.extend([_scalar("c_zero", 0.0), _scalar("c_one", 1.0)])
    _retarget(m, {
        "output_0": [("Identity", ["{x}"], "output_0")],
        "output_1": [("Mul", ["{x}", "{x}"], "output_1")],
        "output_2": [("Mul", ["{x}", "c_zero"], "s_zero"), ("Add", ["s_zero", "c_one"], "output_2")],
        "output_3": [("Identity", ["{x}"], "output_3")],
    })
    return m.SerializeToString()


def neck():
    onnx, TensorProto, helper, numpy_helper = sm._onnx()
    m = onnx.load_from_string(sm.engineered_neck())
    m.graph.initializer.extend([_scalar("c_zero", 0.0), _scalar("c_one", 1.0)])
    _retarget(m, {
        "output_0": [("Identity", ["{x}"], "output_0")],
        "output_1": [("Mul", ["{x}", "c_zero"], "k_zero"), ("Add", ["k_zero", "c_one"], "output_1")],
        "output_2": [("Mul", ["{x}", "{x}"], "output_2")],
        "output_3": [("Identity", ["{x}"], "output_3")],
    })
    return m.SerializeToString()


def head(shape):
    """The engineered head with its logit taken from the cosine similarity
    r / sqrt(e1 e2) of the channel sums r, e1, e2 of correlations 0, 1, 2
    (the product of the energies does not depend on which of the two
    correlations comes first)."""
    onnx, TensorProto, helper, numpy_helper = sm._onnx()
    m = onnx.load_from_string(sm.engineered_head(alpha=ALPHA, shape=shape))
    g = m.graph
    g.initializer.extend([_scalar("c_eps", 1e-6), _scalar("c_thr", THRESHOLD)])
    kept = []
    for node in g.node:
        # The relative logit alpha (r - max r) gives way to the absolute one.
        if node.output[0] in ("mx", "d"):
            continue
        if node.output[0] == "output_1":
            kept += [helper.make_node("Conv", ["input_1", "wsum"], ["e1"], kernel_shape=[1, 1]),
                     helper.make_node("Conv", ["input_2", "wsum"], ["e2"], kernel_shape=[1, 1]),
                     helper.make_node("Mul", ["e1", "e2"], ["ee"]),
                     helper.make_node("Add", ["ee", "c_eps"], ["eee"]),
                     helper.make_node("Sqrt", ["eee"], ["norm"]),
                     helper.make_node("Div", ["r", "norm"], ["cos"]),
                     helper.make_node("Sub", ["cos", "c_thr"], ["d"]),
                     helper.make_node("Conv", ["d", "wl"], ["output_1"], kernel_shape=[1, 1])]
            continue
        kept.append(node)
    del g.node[:]
    g.node.extend(kept)
    onnx.checker.check_model(m)
    return m.SerializeToString()


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    models = {
        "confidence_template": lambda: sm.engineered_backbone(127, 15, 2),
        "confidence_search": search,
        "confidence_neck": neck,
        # The astronaut crop of the made sequences is 90 x 110.
        "confidence_head": lambda: head((90.0, 110.0)),
    }
    for name, make in models.items():
        with open(os.path.join(out, name + ".onnx"), "wb") as fh:
            fh.write(make())


if __name__ == "__main__":
    main()
