"""Converter tests on tiny graph models written here (topology JSON plus a
weight shard), each converted model run in OpenCV's DNN module and compared
with the same graph model run by @tensorflow/tfjs."""

import base64
import json
import os
import subprocess
import sys
import tempfile
import unittest

import cv2
import numpy as np
import onnx

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

import install_models  # noqa: E402
import tfjs_onnx  # noqa: E402

TOLERANCE = 1e-4


def b64(text):
    return base64.b64encode(text.encode()).decode()


def ints(values):
    return {"list": {"i": [str(v) for v in values]}}


def placeholder(name, shape):
    return {"name": name, "op": "Placeholder",
            "attr": {"dtype": {"type": "DT_FLOAT"},
                     "shape": {"shape": {"dim": [{"size": str(d)} for d in shape]} if shape is not None
                               else {"unknownRank": True}}}}


def const(name, dtype="DT_FLOAT"):
    return {"name": name, "op": "Const", "attr": {"dtype": {"type": dtype}, "value": {"tensor": {"dtype": dtype}}}}


def op(name, kind, inputs, **attr):
    return {"name": name, "op": kind, "input": list(inputs), "attr": attr}


def conv_attrs(padding="SAME", strides=(1, 1, 1, 1)):
    return dict(padding={"s": b64(padding)}, strides=ints(strides), dilations=ints([1, 1, 1, 1]),
                data_format={"s": b64("NHWC")}, T={"type": "DT_FLOAT"})


class GraphModel:
    """Writes a graph model: nodes plus weights {name: (array, storage)} where
    storage is "float32", "int32", "bool", "float16" or "uint8"."""

    def __init__(self, folder, name, nodes, weights):
        self.json = os.path.join(folder, name + ".json")
        entries, blob = [], b""
        for wname, (arr, storage) in weights.items():
            arr = np.asarray(arr)
            entry = {"name": wname, "shape": list(arr.shape)}
            if storage == "float16":
                entry.update(dtype="float32", quantization={"dtype": "float16", "original_dtype": "float32"})
                blob += arr.astype(np.float16).tobytes()
            elif storage == "uint8":
                lo, hi = float(arr.min()), float(arr.max())
                scale = (hi - lo) / 255.0
                q = np.round((arr - lo) / scale).astype(np.uint8)
                entry.update(dtype="float32", quantization={"dtype": "uint8", "min": lo, "scale": scale,
                                                           "original_dtype": "float32"})
                blob += q.tobytes()
            else:
                entry["dtype"] = storage
                blob += arr.astype({"float32": np.float32, "int32": np.int32, "bool": np.bool_}[storage]).tobytes()
            entries.append(entry)
        with open(os.path.join(folder, name + ".bin"), "wb") as f:
            f.write(blob)
        doc = {"format": "graph-model", "generatedBy": "test", "convertedBy": "test",
               "modelTopology": {"node": nodes, "library": {}, "versions": {"producer": 1}},
               "weightsManifest": [{"paths": [name + ".bin"], "weights": entries}]}
        with open(self.json, "w") as f:
            json.dump(doc, f)


class Reference:
    def __init__(self, tmp):
        self.tmp = tmp
        self.tfjs = install_models.ensure_oracle()
        self.n = 0

    def run(self, model_json, feeds, outputs):
        self.n += 1
        frame = {}
        for name, arr in feeds.items():
            arr = np.ascontiguousarray(arr, np.float32)
            path = os.path.join(self.tmp, "ref_in_%d_%s.bin" % (self.n, name))
            arr.tofile(path)
            frame[name] = {"shape": list(arr.shape), "file": path}
        prefix = os.path.join(self.tmp, "ref_out_%d" % self.n)
        request_path = os.path.join(self.tmp, "ref_run_%d.json" % self.n)
        with open(request_path, "w") as f:
            json.dump({"tfjs": self.tfjs, "model": model_json, "outputs": outputs, "frames": [frame],
                       "out_prefix": prefix}, f)
        r = subprocess.run(["node", os.path.join(os.path.dirname(HERE), "tfjs_run.js"), request_path],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            raise AssertionError("the reference runtime failed: " + r.stderr[-2000:])
        outs = []
        for k in range(len(outputs)):
            with open("%s_0_%d.json" % (prefix, k)) as f:
                shape = json.load(f)
            outs.append(np.fromfile("%s_0_%d.bin" % (prefix, k), np.float32).reshape(shape))
        return outs


def run_onnx(model, feeds, outputs):
    data = model.SerializeToString()
    net = cv2.dnn.readNetFromONNX(np.frombuffer(data, np.uint8))
    for name, arr in feeds.items():
        net.setInput(np.ascontiguousarray(arr, np.float32), name)
    outs = net.forward(outputs)
    return outs


def to_nchw(a):
    return np.ascontiguousarray(a.transpose(0, 3, 1, 2))


class ConverterTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmpdir = tempfile.TemporaryDirectory(prefix="veyra-converter-test.")
        cls.tmp = cls.tmpdir.name
        cls.ref = Reference(cls.tmp)

    @classmethod
    def tearDownClass(cls):
        cls.tmpdir.cleanup()

    def assertClose(self, got, want, what):
        self.assertEqual(tuple(got.shape), tuple(want.shape), what)
        diff = float(np.abs(got - want).max())
        self.assertLess(diff, TOLERANCE, "%s: largest difference %g" % (what, diff))

    def switch_model(self):
        # y = (ratio == 1 ? x * 2 : conv(x)) + bias, with the branch chosen by
        # a Switch on the fed ratio and joined by Merge.
        rng = np.random.default_rng(1)
        nodes = [
            placeholder("x", [1, 4, 5, 2]), placeholder("ratio", None), const("one"), const("two"),
            const("w"), const("bias"),
            op("is_one", "Equal", ["ratio", "one"], T={"type": "DT_FLOAT"}),
            op("sw", "Switch", ["x", "is_one"], T={"type": "DT_FLOAT"}),
            op("doubled", "Mul", ["sw:1", "two"], T={"type": "DT_FLOAT"}),
            op("convolved", "Conv2D", ["sw", "w"], **conv_attrs()),
            op("joined", "Merge", ["convolved", "doubled"], N={"i": "2"}, T={"type": "DT_FLOAT"}),
            op("y", "BiasAdd", ["joined", "bias"], T={"type": "DT_FLOAT"}, data_format={"s": b64("NHWC")}),
        ]
        weights = {"one": (np.float32(1.0), "float32"), "two": (np.float32(2.0), "float32"),
                   "w": (rng.standard_normal((3, 3, 2, 2)).astype(np.float32), "float32"),
                   "bias": (np.asarray([0.5, -0.25], np.float32), "float32")}
        return GraphModel(self.tmp, "switch", nodes, weights)

    def test_constant_switch_keeps_only_the_taken_branch(self):
        m = self.switch_model()
        x = np.random.default_rng(2).standard_normal((1, 4, 5, 2)).astype(np.float32)
        for ratio, kept, dropped in ((1.0, "Mul", "Conv"), (0.5, "Conv", "Mul")):
            with self.subTest(ratio=ratio):
                model, _ = tfjs_onnx.convert_graph_model(m.json, {"x": ((1, 4, 5, 2), "x", "nchw")},
                                                         [("y", "y", "nchw")],
                                                         constants={"ratio": np.float32(ratio)})
                onnx.checker.check_model(model)
                kinds = {n.op_type for n in model.graph.node}
                self.assertIn(kept, kinds)
                self.assertNotIn(dropped, kinds)
                self.assertNotIn("If", kinds)
                want = self.ref.run(m.json, {"x": x, "ratio": np.float32(ratio).reshape(())}, ["y"])[0]
                got = run_onnx(model, {"x": to_nchw(x)}, ["y"])[0]
                self.assertClose(got, to_nchw(want), "ratio %g" % ratio)

    def test_switch_on_a_runtime_predicate_is_refused(self):
        nodes = [placeholder("x", [1, 4, 5, 2]), placeholder("flag", None),
                 op("sw", "Switch", ["x", "flag"], T={"type": "DT_FLOAT"}),
                 op("a", "Relu", ["sw"], T={"type": "DT_FLOAT"}), op("b", "Neg", ["sw:1"], T={"type": "DT_FLOAT"}),
                 op("y", "Merge", ["a", "b"], N={"i": "2"}, T={"type": "DT_FLOAT"})]
        m = GraphModel(self.tmp, "runtime_switch", nodes, {})
        with self.assertRaisesRegex(tfjs_onnx.ConversionError, "Switch sw has a predicate that is not constant"):
            tfjs_onnx.convert_graph_model(m.json, {"x": ((1, 4, 5, 2), "x", "nchw"), "flag": ((), "flag", "plain")},
                                          [("y", "y", "nchw")])

    def test_half_precision_and_quantized_weights(self):
        rng = np.random.default_rng(3)
        nodes = [
            placeholder("x", [1, 6, 7, 3]), const("w"), const("dw"), const("b"), const("b2"),
            op("c", "_FusedConv2D", ["x", "w", "b"], num_args={"i": "1"},
               fused_ops={"list": {"s": [b64("BiasAdd"), b64("Relu6")]}}, **conv_attrs("SAME", (1, 2, 2, 1))),
            op("d", "FusedDepthwiseConv2dNative", ["c", "dw", "b2"], num_args={"i": "1"},
               fused_ops={"list": {"s": [b64("BiasAdd")]}}, **conv_attrs("VALID")),
        ]
        weights = {"w": (rng.standard_normal((3, 3, 3, 4)).astype(np.float32), "float16"),
                   "dw": (rng.standard_normal((3, 3, 4, 2)).astype(np.float32), "uint8"),
                   "b": (rng.standard_normal(4).astype(np.float32) * 3, "float16"),
                   "b2": (rng.standard_normal(8).astype(np.float32), "float32")}
        m = GraphModel(self.tmp, "halves", nodes, weights)
        x = rng.standard_normal((1, 6, 7, 3)).astype(np.float32) * 2
        want = self.ref.run(m.json, {"x": x}, ["d", "c"])
        for relu6 in ("relu", "clip"):
            with self.subTest(relu6=relu6):
                model, _ = tfjs_onnx.convert_graph_model(m.json, {"x": ((1, 6, 7, 3), "x", "nchw")},
                                                         [("d", "d", "nchw"), ("c", "c", "nchw")], relu6=relu6)
                got = run_onnx(model, {"x": to_nchw(x)}, ["d", "c"])
                self.assertClose(got[1], to_nchw(want[1]), "convolution with Relu6")
                self.assertClose(got[0], to_nchw(want[0]), "depthwise convolution")
                # The six-bound must have been reached for the check to mean anything.
                self.assertGreater(float((want[1] == 6.0).mean()), 0.0)

    def test_space_to_batch_around_a_convolution_is_a_dilated_convolution(self):
        rng = np.random.default_rng(5)
        nodes = [placeholder("x", [1, 9, 10, 3]), const("pad", "DT_INT32"), const("block", "DT_INT32"),
                 const("paddings", "DT_INT32"), const("crops", "DT_INT32"), const("dw"),
                 op("padded", "Pad", ["x", "pad"], T={"type": "DT_FLOAT"}),
                 op("s2b", "SpaceToBatchND", ["padded", "block", "paddings"], T={"type": "DT_FLOAT"}),
                 op("conv", "DepthwiseConv2dNative", ["s2b", "dw"], **conv_attrs("VALID")),
                 op("y", "BatchToSpaceND", ["conv", "block", "crops"], T={"type": "DT_FLOAT"})]
        weights = {"pad": (np.asarray([[0, 0], [2, 2], [2, 2], [0, 0]], np.int32), "int32"),
                   "block": (np.asarray([2, 2], np.int32), "int32"),
                   "paddings": (np.asarray([[0, 1], [0, 0]], np.int32), "int32"),
                   "crops": (np.asarray([[0, 1], [0, 0]], np.int32), "int32"),
                   "dw": (rng.standard_normal((3, 3, 3, 1)).astype(np.float32), "float32")}
        m = GraphModel(self.tmp, "dilated", nodes, weights)
        x = rng.standard_normal((1, 9, 10, 3)).astype(np.float32)
        want = self.ref.run(m.json, {"x": x}, ["y"])[0]
        model, _ = tfjs_onnx.convert_graph_model(m.json, {"x": ((1, 9, 10, 3), "x", "nchw")}, [("y", "y", "nchw")])
        kinds = [n.op_type for n in model.graph.node]
        self.assertEqual(kinds.count("Conv"), 1)
        self.assertNotIn("Pad", kinds)
        conv = next(n for n in model.graph.node if n.op_type == "Conv")
        self.assertEqual(list(next(a for a in conv.attribute if a.name == "dilations").ints), [2, 2])
        got = run_onnx(model, {"x": to_nchw(x)}, ["y"])[0]
        self.assertClose(got, to_nchw(want), "dilated depthwise convolution")

    def test_unknown_operation_is_refused_by_name(self):
        nodes = [placeholder("x", [1, 2, 2, 1]), op("e", "Erf", ["x"], T={"type": "DT_FLOAT"}),
                 op("y", "Relu", ["e"], T={"type": "DT_FLOAT"})]
        m = GraphModel(self.tmp, "unknown", nodes, {})
        with self.assertRaisesRegex(tfjs_onnx.ConversionError, r"unsupported operation Erf \(node e\)"):
            tfjs_onnx.convert_graph_model(m.json, {"x": ((1, 2, 2, 1), "x", "nchw")}, [("y", "y", "nchw")])

    def test_resize_bilinear_mappings(self):
        cases = [  # (output size, align_corners, half_pixel_centers)
            ((8, 3), False, True),
            ((3, 12), False, True),
            ((9, 11), False, False),
            ((9, 11), True, False),
        ]
        nodes = [placeholder("x", [1, 5, 7, 3])]
        weights = {}
        outputs = []
        for i, (size, align, half) in enumerate(cases):
            nodes += [const("size%d" % i, "DT_INT32"),
                      op("r%d" % i, "ResizeBilinear", ["x", "size%d" % i], T={"type": "DT_FLOAT"},
                         align_corners={"b": align}, half_pixel_centers={"b": half})]
            weights["size%d" % i] = (np.asarray(size, np.int32), "int32")
            outputs.append("r%d" % i)
        m = GraphModel(self.tmp, "resize", nodes, weights)
        x = np.random.default_rng(4).random((1, 5, 7, 3), dtype=np.float32)
        want = self.ref.run(m.json, {"x": x}, outputs)
        model, _ = tfjs_onnx.convert_graph_model(m.json, {"x": ((1, 5, 7, 3), "x", "nchw")},
                                                 [(o, o, "nchw") for o in outputs])
        got = run_onnx(model, {"x": to_nchw(x)}, outputs)
        for case, g, w in zip(cases, got, want):
            self.assertClose(g, to_nchw(w), "resize %s" % (case,))


if __name__ == "__main__":
    cv2.setNumThreads(2)
    unittest.main(verbosity=2)
