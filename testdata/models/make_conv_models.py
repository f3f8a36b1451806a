#!/usr/bin/python3
"""Writes conv_cases.onnx: one graph holding every form of 2-D convolution
the model engine runs (kernel 1, 3, 5 and 1 x 5; plain, grouped and depthwise;
stride 1 and 2, also different along the two axes; dilation 1 and 2;
symmetric padding, and uneven padding, which the reader runs as a padding
layer before the convolution; with and without bias; followed by a
rectifier, a clamp, a leaky rectifier, a sigmoid, a batch normalisation, a
scalar multiply and add, or read by two layers). Each case is its own graph
output, named after it. Two inputs: "small" [1,8,23,31], whose convolutions
run on one thread, and "large" [1,32,119,161], whose convolutions are split
into stripes of rows.

Beside it conv_fallbacks.onnx: convolutions the engine leaves to the
reader (weights that arrive as a graph input) and one padded by auto_pad;
and conv_dynamic.onnx, whose input's height and width are left open.

usage: make_conv_models.py OUTPUT_DIR
"""
import os
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper

from make_models import save

OPSET = [helper.make_opsetid("", 10)]
SMALL = (1, 8, 23, 31)
LARGE = (1, 32, 119, 161)


def out_extent(size, pad_begin, pad_end, kernel, dilation, stride):
    return (size + pad_begin + pad_end - dilation * (kernel - 1) - 1) // stride + 1


class Builder:
    def __init__(self):
        self.rng = np.random.default_rng(20261229)
        self.nodes = []
        self.inits = []
        self.outputs = []

    def const(self, name, array):
        self.inits.append(numpy_helper.from_array(array.astype(np.float32), name))
        return name

    def conv(self, name, src, shape, out_ch, kernel, group=1, stride=1, dilation=1, pads=None, bias=True):
        """Adds a convolution of src (of the given shape); returns its output
        name and shape. stride, dilation: one value or (h, w); pads: begin h,
        begin w, end h, end w."""
        kh, kw = (kernel, kernel) if isinstance(kernel, int) else kernel
        sh, sw = (stride, stride) if isinstance(stride, int) else stride
        dh, dw = (dilation, dilation) if isinstance(dilation, int) else dilation
        if pads is None:
            ph, pw = dh * (kh - 1) // 2, dw * (kw - 1) // 2
            pads = [ph, pw, ph, pw]
        in_ch = shape[1]
        weights = self.rng.uniform(-1, 1, (out_ch, in_ch // group, kh, kw))
        inputs = [src, self.const(name + "_w", weights)]
        if bias:
            inputs.append(self.const(name + "_b", self.rng.uniform(-1, 1, out_ch)))
        self.nodes.append(helper.make_node("Conv", inputs, [name], name=name, kernel_shape=[kh, kw],
                                           group=group, strides=[sh, sw], dilations=[dh, dw], pads=pads))
        oh = out_extent(shape[2], pads[0], pads[2], kh, dh, sh)
        ow = out_extent(shape[3], pads[1], pads[3], kw, dw, sw)
        return name, (shape[0], out_ch, oh, ow)

    def node(self, op, inputs, name, **attrs):
        self.nodes.append(helper.make_node(op, inputs, [name], name=name, **attrs))
        return name

    def output(self, name, shape):
        self.outputs.append(helper.make_tensor_value_info(name, TensorProto.FLOAT, list(shape)))

    def case(self, name, src, shape, out_ch, kernel, post=None, **conv_args):
        conv, out_shape = self.conv(name + "_conv", src, shape, out_ch, kernel, **conv_args)
        last = conv
        if post == "relu":
            last = self.node("Relu", [conv], name)
        elif post == "clip":
            last = self.node("Clip", [conv], name, min=0.0, max=6.0)
        elif post == "leaky":
            last = self.node("LeakyRelu", [conv], name, alpha=0.1)
        elif post == "sigmoid":
            last = self.node("Sigmoid", [conv], name)
        elif post == "batchnorm":
            c = out_ch
            bn = self.node("BatchNormalization",
                           [conv, self.const(name + "_g", self.rng.uniform(0.5, 2, c)),
                            self.const(name + "_beta", self.rng.uniform(-1, 1, c)),
                            self.const(name + "_mean", self.rng.uniform(-1, 1, c)),
                            self.const(name + "_var", self.rng.uniform(0.5, 2, c))], name + "_bn", epsilon=1e-5)
            last = self.node("Relu", [bn], name)
        elif post == "scaled":
            # A scalar multiply and add after it: folded into the weights.
            mul = self.node("Mul", [conv, self.const(name + "_scale", np.array(2.5))], name + "_mul")
            last = self.node("Add", [mul, self.const(name + "_shift", np.array(-0.75))], name)
        elif post == "two_readers":
            # The convolution's own output leaves the graph beside its
            # rectified form, so the rectifier cannot be folded into it.
            self.output(conv, out_shape)
            last = self.node("Relu", [conv], name)
        if last == conv:
            last = self.node("Identity", [conv], name)
        self.output(last, out_shape)
        return last, out_shape


def build():
    b = Builder()
    s, l = "small", "large"
    b.case("k1", s, SMALL, 16, 1, pads=[0, 0, 0, 0])
    b.case("k1_s2_nobias", s, SMALL, 8, 1, stride=2, pads=[0, 0, 0, 0], bias=False)
    b.case("k3_relu", s, SMALL, 16, 3, post="relu")
    b.case("k3_s2_clip_nobias", s, SMALL, 12, 3, stride=2, post="clip", bias=False)
    b.case("k3_d2_leaky", s, SMALL, 8, 3, dilation=2, post="leaky")
    b.case("k3_uneven_pads", s, SMALL, 8, 3, pads=[0, 1, 2, 0])
    b.case("k3_stride_1x2_dilation_2x1", s, SMALL, 8, 3, stride=(1, 2), dilation=(2, 1))
    b.case("k3_scaled", s, SMALL, 8, 3, post="scaled")
    b.case("k3_groups2", s, SMALL, 8, 3, group=2)
    b.case("k3_batchnorm_relu", s, SMALL, 8, 3, post="batchnorm")
    b.case("k3_two_readers", s, SMALL, 8, 3, post="two_readers")
    b.case("k5", s, SMALL, 8, 5)
    b.case("k1x5_s2", s, SMALL, 8, (1, 5), stride=2)
    b.case("dw3_clip", s, SMALL, 8, 3, group=8, post="clip")
    b.case("dw5_sigmoid", s, SMALL, 8, 5, group=8, post="sigmoid")
    b.case("dw5_s2", s, SMALL, 8, 5, group=8, stride=2)
    b.case("dw5_d2", s, SMALL, 8, 5, group=8, dilation=2)
    b.case("dw5_multiplier2", s, SMALL, 16, 5, group=8)
    # A chain: expand, depthwise, project, as a mobile block runs them.
    e, e_shape = b.conv("chain_expand", s, SMALL, 24, 1, pads=[0, 0, 0, 0])
    e = b.node("Relu", [e], "chain_expand_relu")
    d, d_shape = b.conv("chain_dw", e, e_shape, 24, 3, group=24, stride=2)
    d = b.node("Relu", [d], "chain_dw_relu")
    p, p_shape = b.conv("chain_project", d, d_shape, 8, 1, pads=[0, 0, 0, 0])
    b.output(b.node("Identity", [p], "chain"), p_shape)
    # Large enough to be split into stripes of rows: the stripes' edges must
    # meet the padding, strides and dilations exactly.
    b.case("large_k3_relu", l, LARGE, 32, 3, post="relu")
    b.case("large_k3_s2_uneven_pads", l, LARGE, 24, 3, stride=2, pads=[1, 0, 2, 1])
    b.case("large_k3_d2", l, LARGE, 16, 3, dilation=2)
    b.case("large_k5_s2_d2_clip", l, LARGE, 16, 5, stride=2, dilation=2, post="clip")
    b.case("large_dw5_d2", l, LARGE, 32, 5, group=32, dilation=2)
    b.case("large_dw5_uneven_pads", l, LARGE, 32, 5, group=32, pads=[3, 2, 1, 2])
    b.case("large_k1", l, LARGE, 48, 1, pads=[0, 0, 0, 0])
    b.case("large_k3_stride_2x1_dilation_1x2", l, LARGE, 16, 3, stride=(2, 1), dilation=(1, 2), post="leaky")
    graph = helper.make_graph(
        b.nodes, "conv_cases",
        [helper.make_tensor_value_info(s, TensorProto.FLOAT, list(SMALL)),
         helper.make_tensor_value_info(l, TensorProto.FLOAT, list(LARGE))],
        b.outputs, b.inits)
    return helper.make_model(graph, opset_imports=OPSET)


def build_fallbacks():
    b = Builder()
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 4, 17, 19])
    w = helper.make_tensor_value_info("w", TensorProto.FLOAT, [6, 4, 3, 3])
    b.node("Conv", ["x", "w"], "weights_input", kernel_shape=[3, 3], pads=[1, 1, 1, 1])
    b.output("weights_input", (1, 6, 17, 19))
    weights = b.const("same_w", b.rng.uniform(-1, 1, (6, 4, 3, 3)))
    b.node("Conv", ["x", weights], "auto_pad_same", kernel_shape=[3, 3], strides=[2, 2], auto_pad="SAME_UPPER")
    b.output("auto_pad_same", (1, 6, 9, 10))
    graph = helper.make_graph(b.nodes, "conv_fallbacks", [x, w], b.outputs, b.inits)
    return helper.make_model(graph, opset_imports=OPSET)


def build_dynamic():
    """x [1,16,H,W] with H and W left open -> y, a 3 x 3 convolution with a
    rectifier and a 5 x 5 depthwise one after it."""
    b = Builder()
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 16, "H", "W"])
    c, _ = b.conv("dyn_conv", "x", (1, 16, 0, 0), 24, 3)
    r = b.node("Relu", [c], "dyn_relu")
    d, _ = b.conv("dyn_dw", r, (1, 24, 0, 0), 24, 5, group=24, stride=2)
    b.node("Identity", [d], "y")
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 24, "OH", "OW"])
    graph = helper.make_graph(b.nodes, "conv_dynamic", [x], [y], b.inits)
    return helper.make_model(graph, opset_imports=OPSET)


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    save(build(), os.path.join(out_dir, "conv_cases.onnx"))
    save(build_fallbacks(), os.path.join(out_dir, "conv_fallbacks.onnx"))
    save(build_dynamic(), os.path.join(out_dir, "conv_dynamic.onnx"))


if __name__ == "__main__":
    main()
