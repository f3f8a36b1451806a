"""Converts TensorFlow.js graph models (JSON topology plus weight shards) to ONNX.

The input size is fixed at conversion time, so every shape computation of the
graph becomes a constant and is folded here, together with conditional
branches whose predicate is constant (Switch/Merge). What is left is emitted
as ONNX (opset 11) in NCHW layout for OpenCV's DNN module:

- every four-dimensional tensor computed at run time is held as NCHW; the
  graph's NHWC semantics are kept by remapping axes and constants, and a
  Transpose is only inserted where an operation needs the NHWC order;
- operations the converter does not know are refused by name, never guessed.

Run with /usr/bin/python3 (Debian's python3-numpy and python3-onnx).
"""

import base64
import json
import os

import numpy as np
from onnx import TensorProto, helper, numpy_helper

CONVERTER_VERSION = "2"
OPSET = 11


class ConversionError(Exception):
    pass


# ---------------------------------------------------------------------------
# Loading

_DTYPES = {
    "float32": (np.float32, 4),
    "int32": (np.int32, 4),
    "bool": (np.bool_, 1),
}


def load_weights(manifest, folder):
    """Decodes every weight of a weights manifest into float32/int32/bool arrays."""
    weights = {}
    for group in manifest:
        blob = b"".join(_read_shard(folder, p) for p in group["paths"])
        offset = 0
        for entry in group["weights"]:
            shape = [int(d) for d in entry["shape"]]
            count = int(np.prod(shape)) if shape else 1
            quant = entry.get("quantization")
            dtype = entry["dtype"]
            if dtype not in _DTYPES:
                raise ConversionError("weight %s has unsupported dtype %s" % (entry["name"], dtype))
            if quant:
                qtype = quant["dtype"]
                if qtype == "float16":
                    raw = np.frombuffer(blob, np.float16, count, offset)
                    value = raw.astype(np.float32)
                    offset += 2 * count
                elif qtype in ("uint8", "uint16"):
                    qt, size = (np.uint8, 1) if qtype == "uint8" else (np.uint16, 2)
                    raw = np.frombuffer(blob, qt, count, offset).astype(np.float32)
                    value = raw * np.float32(quant["scale"]) + np.float32(quant["min"])
                    offset += size * count
                else:
                    raise ConversionError("weight %s has unsupported quantization %s" % (entry["name"], qtype))
                value = value.astype(_DTYPES[dtype][0])
            else:
                npt, size = _DTYPES[dtype]
                value = np.frombuffer(blob, npt, count, offset).copy()
                offset += size * count
            if offset > len(blob):
                raise ConversionError("weight shards end before weight %s" % entry["name"])
            weights[entry["name"]] = value.reshape(shape)
    return weights


def _read_shard(folder, path):
    if os.path.isabs(path) or ".." in path.replace("\\", "/").split("/"):
        raise ConversionError("weight shard path %r leaves the model folder" % path)
    with open(os.path.join(folder, path), "rb") as f:
        return f.read()


def load_graph_model(json_path):
    with open(json_path, "r") as f:
        doc = json.load(f)
    if "modelTopology" not in doc or "node" not in doc["modelTopology"]:
        raise ConversionError("%s is not a graph model" % json_path)
    weights = load_weights(doc.get("weightsManifest", []), os.path.dirname(os.path.abspath(json_path)))
    return doc, weights


# ---------------------------------------------------------------------------
# Attribute helpers


def _attr(node, name, default=None):
    a = node.get("attr", {}).get(name)
    if a is None:
        return default
    if "s" in a:
        return base64.b64decode(a["s"]).decode()
    if "i" in a:
        return int(a["i"])
    if "f" in a:
        return float(a["f"])
    if "b" in a:
        return bool(a["b"])
    if "list" in a:
        lst = a["list"]
        if "i" in lst:
            return [int(x) for x in lst["i"]]
        if "s" in lst:
            return [base64.b64decode(x).decode() for x in lst["s"]]
        if "f" in lst:
            return [float(x) for x in lst["f"]]
        return []
    if "type" in a:
        return a["type"]
    return default


def _split_ref(ref):
    if ":" in ref:
        name, idx = ref.rsplit(":", 1)
        return name, int(idx)
    return ref, 0


# ---------------------------------------------------------------------------
# Values


class Value:
    """A tensor of the source graph: its NHWC-semantics shape, and either a
    constant or an ONNX tensor name with the layout it is stored in."""

    __slots__ = ("shape", "const", "name", "nchw", "dead", "_alt")

    def __init__(self, shape, const=None, name=None, nchw=False, dead=False):
        self.shape = tuple(int(d) for d in shape) if shape is not None else None
        self.const = const
        self.name = name
        self.nchw = nchw
        self.dead = dead
        self._alt = {}

    @property
    def rank(self):
        return len(self.shape)


DEAD = Value((), dead=True)

_TO_NCHW = (0, 3, 1, 2)
_TO_NHWC = (0, 2, 3, 1)


def _nchw_axis(axis):
    return (0, 2, 3, 1)[axis]


class Converter:
    def __init__(self, doc, weights, inputs, constants=None, relu6="relu"):
        """inputs: {placeholder: (shape NHWC, onnx name, "nchw" or "plain")};
        constants: {placeholder: value} folded into the graph."""
        self.nodes = {n["name"]: n for n in doc["modelTopology"]["node"]}
        self.weights = weights
        self.inputs = inputs
        self.constants = {k: np.asarray(v) for k, v in (constants or {}).items()}
        self.relu6 = relu6
        self.values = {}
        self.onnx_nodes = []
        self.initializers = []
        self.graph_inputs = []
        self.counter = 0

    # -- naming and emission --------------------------------------------
    def fresh(self, base):
        self.counter += 1
        return "%s__%d" % (base.replace(":", "_"), self.counter)

    def emit(self, op, inputs, base, n_out=1, **attrs):
        outs = [self.fresh(base) for _ in range(n_out)]
        self.onnx_nodes.append(helper.make_node(op, inputs, outs, name=outs[0], **attrs))
        return outs if n_out > 1 else outs[0]

    def i64(self, values, base="c"):
        name = self.fresh(base)
        self.initializers.append(numpy_helper.from_array(np.asarray(values, np.int64), name))
        return name

    def f32(self, values, base="c"):
        name = self.fresh(base)
        self.initializers.append(numpy_helper.from_array(np.asarray(values, np.float32), name))
        return name

    # -- layout conversions ------------------------------------------------
    def as_nchw(self, v):
        """ONNX name of a rank-4 value in NCHW order."""
        if v.rank != 4:
            raise ConversionError("internal: NCHW asked of a rank-%d tensor" % v.rank)
        if v.const is not None:
            if "nchw_c" not in v._alt:
                v._alt["nchw_c"] = self.f32_or_int(np.transpose(v.const, _TO_NCHW), "const")
            return v._alt["nchw_c"]
        if v.nchw:
            return v.name
        if "nchw" not in v._alt:
            v._alt["nchw"] = self.permute(v.name, v.shape, _TO_NCHW, "to_nchw")
        return v._alt["nchw"]

    def as_plain(self, v):
        """ONNX name of a value in the source graph's own order."""
        if v.const is not None:
            if "plain_c" not in v._alt:
                v._alt["plain_c"] = self.f32_or_int(v.const, "const")
            return v._alt["plain_c"]
        if not v.nchw:
            return v.name
        if "plain" not in v._alt:
            stored = [v.shape[i] for i in _TO_NCHW]
            v._alt["plain"] = self.permute(v.name, stored, _TO_NHWC, "to_nhwc")
        return v._alt["plain"]

    def permute(self, name, shape, perm, base):
        """Transpose; a Reshape when at most one axis is longer than 1 (the
        element order does not change then)."""
        out_shape = [shape[i] for i in perm]
        if sum(1 for d in shape if d != 1) <= 1:
            return self.emit("Reshape", [name, self.i64(out_shape)], base)
        return self.emit("Transpose", [name], base, perm=list(perm))

    def f32_or_int(self, array, base):
        array = np.asarray(array)
        if array.dtype in (np.float64, np.float16):
            array = array.astype(np.float32)
        if array.dtype == np.bool_:
            raise ConversionError("a boolean tensor reaches the run-time graph (%s)" % base)
        name = self.fresh(base)
        self.initializers.append(numpy_helper.from_array(array, name))
        return name

    def broadcast_operand(self, v, nchw):
        """ONNX name of an elementwise operand, in NCHW when the operation runs
        in NCHW (lower-rank operands are aligned to the trailing NHWC axes)."""
        if not nchw:
            return self.as_plain(v)
        if v.rank == 4:
            return self.as_nchw(v)
        shape4 = (1,) * (4 - v.rank) + v.shape
        if v.const is not None:
            c = np.asarray(v.const).reshape(shape4)
            if v.const.size == 1:
                c = np.asarray(v.const).reshape(())
                return self.f32_or_int(c, "scalar")
            return self.f32_or_int(np.transpose(c, _TO_NCHW), "bcast")
        r = self.emit("Reshape", [self.as_plain(v), self.i64(shape4)], "rank4")
        return self.emit("Transpose", [r], "to_nchw", perm=list(_TO_NCHW))

    # -- graph walk -------------------------------------------------------
    def value(self, ref):
        name, idx = _split_ref(ref)
        if name not in self.values:
            self.values[name] = self.convert_node(name)
        outs = self.values[name]
        if idx >= len(outs):
            raise ConversionError("node %s has no output %d" % (name, idx))
        return outs[idx]

    def node_inputs(self, node):
        return [self.value(r) for r in node.get("input", []) if not r.startswith("^")]

    def convert_node(self, name):
        if name not in self.nodes:
            raise ConversionError("the graph has no node %s" % name)
        node = self.nodes[name]
        op = node["op"]
        handler = _HANDLERS.get(op)
        if handler is None:
            raise ConversionError("unsupported operation %s (node %s)" % (op, name))
        if op in _RAW_HANDLERS:
            # Handlers that look at their inputs' producers themselves.
            return handler(self, node, None)
        ins = self.node_inputs(node)
        if any(v.dead for v in ins):
            return [DEAD] * 8
        try:
            return handler(self, node, ins)
        except ConversionError:
            raise
        except Exception as e:  # a malformed graph, reported with its node
            raise ConversionError("node %s (%s): %s" % (name, op, e))

    def convert(self, outputs):
        """outputs: list of (tensor ref, onnx name, "nchw" or "plain").
        Returns an onnx GraphProto."""
        graph_outputs = []
        for ref, out_name, layout in outputs:
            v = self.value(ref)
            if v.dead:
                raise ConversionError("output %s lies on a branch that is never taken" % ref)
            if layout == "nchw":
                src = self.as_nchw(v)
                shape = [v.shape[i] for i in _TO_NCHW]
            else:
                src = self.as_plain(v)
                shape = list(v.shape)
            self.onnx_nodes.append(helper.make_node("Identity", [src], [out_name], name=out_name))
            graph_outputs.append(helper.make_tensor_value_info(out_name, TensorProto.FLOAT, shape))
        nodes, inits = self.prune([o.name for o in graph_outputs])
        graph = helper.make_graph(nodes, "converted", self.graph_inputs, graph_outputs, initializer=inits)
        return graph

    def prune(self, outputs):
        """Drops the nodes and constants no output depends on (for example a
        Pad that a convolution took over)."""
        producer = {}
        for i, n in enumerate(self.onnx_nodes):
            for o in n.output:
                producer[o] = i
        needed, stack = set(), list(outputs)
        used = set()
        while stack:
            name = stack.pop()
            used.add(name)
            i = producer.get(name)
            if i is None or i in needed:
                continue
            needed.add(i)
            stack.extend(x for x in self.onnx_nodes[i].input if x)
        nodes = [n for i, n in enumerate(self.onnx_nodes) if i in needed]
        inits = [t for t in self.initializers if t.name in used]
        return nodes, inits


def make_model(graph, doc_string=""):
    model = helper.make_model(graph, producer_name="veyra-tfjs-onnx", producer_version=CONVERTER_VERSION,
                              opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = 7
    model.doc_string = doc_string
    return model


# ---------------------------------------------------------------------------
# Operation handlers: each returns the list of output Values.

_HANDLERS = {}
_RAW_HANDLERS = ("Merge", "BatchToSpaceND")


def handles(*ops):
    def deco(fn):
        for op in ops:
            _HANDLERS[op] = fn
        return fn
    return deco


def _const(shape_or_array):
    a = np.asarray(shape_or_array)
    return Value(a.shape, const=a)


def _all_const(ins):
    return all(v.const is not None for v in ins)


def _need_const(v, what, node):
    if v.const is None:
        raise ConversionError("%s of node %s (%s) must be constant" % (what, node["name"], node["op"]))
    return v.const


@handles("Const")
def _h_const(c, node, ins):
    name = node["name"]
    if name in c.weights:
        return [_const(c.weights[name])]
    tensor = node.get("attr", {}).get("value", {}).get("tensor")
    if tensor is not None:
        return [_const(_decode_tensor_attr(tensor))]
    raise ConversionError("constant %s has no value" % name)


def _decode_tensor_attr(t):
    shape = [int(d.get("size", 0)) for d in t.get("tensorShape", {}).get("dim", [])]
    dtype = t.get("dtype")
    if dtype == "DT_INT32":
        vals = [int(x) for x in t.get("intVal", [])]
        npt = np.int32
    elif dtype == "DT_FLOAT":
        vals = [float(x) for x in t.get("floatVal", [])]
        npt = np.float32
    elif dtype == "DT_BOOL":
        vals = [bool(x) for x in t.get("boolVal", [])]
        npt = np.bool_
    else:
        raise ConversionError("constant of type %s" % dtype)
    count = int(np.prod(shape)) if shape else 1
    if len(vals) == 1 and count != 1:
        vals = vals * count
    return np.asarray(vals, npt).reshape(shape)


@handles("Placeholder")
def _h_placeholder(c, node, ins):
    name = node["name"]
    if name in c.constants:
        return [_const(c.constants[name])]
    if name not in c.inputs:
        raise ConversionError("input %s is neither fed nor given a value" % name)
    shape, onnx_name, layout = c.inputs[name]
    shape = tuple(int(d) for d in shape)
    stored = [shape[i] for i in _TO_NCHW] if layout == "nchw" else list(shape)
    c.graph_inputs.append(helper.make_tensor_value_info(onnx_name, TensorProto.FLOAT, stored))
    return [Value(shape, name=onnx_name, nchw=(layout == "nchw"))]


@handles("Identity", "StopGradient", "Snapshot")
def _h_identity(c, node, ins):
    return [ins[0]]


@handles("NoOp")
def _h_noop(c, node, ins):
    return [DEAD]


@handles("Switch")
def _h_switch(c, node, ins):
    data, pred = ins
    if pred.const is None:
        raise ConversionError("Switch %s has a predicate that is not constant" % node["name"])
    taken = bool(np.asarray(pred.const).reshape(()))
    return [DEAD, data] if taken else [data, DEAD]


@handles("Merge")
def _h_merge(c, node, ins):
    alive = []
    for i, r in enumerate(x for x in node.get("input", []) if not x.startswith("^")):
        v = c.value(r)
        if not v.dead:
            alive.append((i, v))
    if not alive:
        return [DEAD, DEAD]
    if len(alive) > 1:
        raise ConversionError("Merge %s has more than one branch taken" % node["name"])
    i, v = alive[0]
    return [v, _const(np.int32(i))]


# -- elementwise -------------------------------------------------------------

_NP_BINARY = {
    "Add": np.add, "AddV2": np.add, "BiasAdd": np.add, "Sub": np.subtract, "Mul": np.multiply,
    "RealDiv": np.divide, "Maximum": np.maximum, "Minimum": np.minimum,
    "FloorMod": np.mod, "FloorDiv": np.floor_divide, "Equal": np.equal, "NotEqual": np.not_equal,
    "Greater": np.greater, "Less": np.less, "GreaterEqual": np.greater_equal, "LessEqual": np.less_equal,
    "LogicalAnd": np.logical_and, "LogicalOr": np.logical_or, "Pow": np.power,
    "SquaredDifference": lambda a, b: (a - b) * (a - b),
}


def _bshape(a, b):
    return tuple(np.broadcast_shapes(tuple(a), tuple(b)))


def _binary_layout(ins):
    """Elementwise operations run in NCHW when a run-time operand is 4-D."""
    return any(v.const is None and v.rank == 4 for v in ins)


@handles(*_NP_BINARY.keys())
def _h_binary(c, node, ins):
    op = node["op"]
    a, b = ins
    if _all_const(ins):
        r = _NP_BINARY[op](a.const, b.const)
        if a.const.dtype == np.int32 and b.const.dtype == np.int32 and r.dtype != np.bool_:
            r = r.astype(np.int32)
        elif r.dtype == np.float64:
            r = r.astype(np.float32)
        return [_const(r)]
    shape = _bshape(a.shape, b.shape)
    nchw = len(shape) == 4 and _binary_layout(ins)
    base = node["name"]
    if op in ("Maximum", "Minimum") and (a.const is not None or b.const is not None):
        # max(x, k) = relu(x - k) + k and min(x, k) = k - relu(k - x): the
        # DNN module refuses Max/Min against a constant.
        x, k = (b, a) if a.const is not None else (a, b)
        xs = c.broadcast_operand(x, nchw)
        ks = c.broadcast_operand(k, nchw)
        if op == "Maximum":
            r = c.emit("Relu", [c.emit("Sub", [xs, ks], base)], base)
            out = c.emit("Add", [r, ks], base)
        else:
            r = c.emit("Relu", [c.emit("Sub", [ks, xs], base)], base)
            out = c.emit("Sub", [ks, r], base)
        return [Value(shape, name=out, nchw=nchw)]
    onnx_op = {"Add": "Add", "AddV2": "Add", "BiasAdd": "Add", "Sub": "Sub", "Mul": "Mul",
               "RealDiv": "Div", "Maximum": "Max", "Minimum": "Min", "Pow": "Pow"}.get(op)
    if onnx_op is None and op == "SquaredDifference":
        d = c.emit("Sub", [c.broadcast_operand(a, nchw), c.broadcast_operand(b, nchw)], base)
        return [Value(shape, name=c.emit("Mul", [d, d], base), nchw=nchw)]
    if onnx_op is None:
        raise ConversionError("operation %s on run-time values is not supported (node %s)" % (op, base))
    if onnx_op == "Div" and b.const is not None:
        recip = Value(b.shape, const=(1.0 / b.const.astype(np.float32)).astype(np.float32))
        out = c.emit("Mul", [c.broadcast_operand(a, nchw), c.broadcast_operand(recip, nchw)], base)
        return [Value(shape, name=out, nchw=nchw)]
    out = c.emit(onnx_op, [c.broadcast_operand(a, nchw), c.broadcast_operand(b, nchw)], base)
    return [Value(shape, name=out, nchw=nchw)]


@handles("AddN")
def _h_addn(c, node, ins):
    if _all_const(ins):
        return [_const(sum(v.const for v in ins))]
    shape = ins[0].shape
    for v in ins[1:]:
        shape = _bshape(shape, v.shape)
    nchw = len(shape) == 4 and _binary_layout(ins)
    acc = c.broadcast_operand(ins[0], nchw)
    for v in ins[1:]:
        acc = c.emit("Add", [acc, c.broadcast_operand(v, nchw)], node["name"])
    return [Value(shape, name=acc, nchw=nchw)]


def _np_sigmoid(x):
    return (1.0 / (1.0 + np.exp(-x))).astype(np.float32)


_NP_UNARY = {
    "Relu": lambda x: np.maximum(x, 0), "Relu6": lambda x: np.clip(x, 0, 6), "Sigmoid": _np_sigmoid,
    "Tanh": np.tanh, "Square": np.square, "Neg": np.negative, "Sqrt": np.sqrt,
    "Rsqrt": lambda x: 1.0 / np.sqrt(x), "Exp": np.exp, "Abs": np.abs, "Floor": np.floor,
    "Elu": lambda x: np.where(x > 0, x, np.exp(x) - 1), "LogicalNot": np.logical_not,
}


def emit_activation(c, kind, x, base, alpha=None):
    if kind == "Relu":
        return c.emit("Relu", [x], base)
    if kind == "Relu6":
        return emit_relu6(c, x, base)
    if kind == "Sigmoid":
        return c.emit("Sigmoid", [x], base)
    if kind == "Tanh":
        return c.emit("Tanh", [x], base)
    if kind == "Elu":
        return c.emit("Elu", [x], base, alpha=1.0)
    if kind == "LeakyRelu":
        return c.emit("LeakyRelu", [x], base, alpha=float(alpha if alpha is not None else 0.2))
    raise ConversionError("unsupported fused activation %s (node %s)" % (kind, base))


def emit_relu6(c, x, base):
    if c.relu6 == "clip":
        # Clip with bounds as attributes: the form the DNN module fuses into
        # the preceding convolution (it refuses bounds given as inputs).
        return c.emit("Clip", [x], base, min=0.0, max=6.0)
    # 6 - relu(6 - relu(x)): standard operations only.
    six = c.f32(np.float32(6.0), "six")
    r = c.emit("Relu", [x], base)
    r = c.emit("Relu", [c.emit("Sub", [six, r], base)], base)
    return c.emit("Sub", [six, r], base)


@handles(*_NP_UNARY.keys())
def _h_unary(c, node, ins):
    op = node["op"]
    x = ins[0]
    if x.const is not None:
        r = _NP_UNARY[op](x.const)
        return [_const(np.asarray(r).astype(x.const.dtype if op != "LogicalNot" else np.bool_))]
    base = node["name"]
    name = c.as_nchw(x) if (x.rank == 4) else c.as_plain(x)
    nchw = x.rank == 4
    if op == "Square":
        out = c.emit("Mul", [name, name], base)
    elif op == "Neg":
        out = c.emit("Neg", [name], base)
    elif op in ("Sqrt", "Exp", "Abs", "Floor"):
        out = c.emit(op, [name], base)
    elif op == "Rsqrt":
        out = c.emit("Reciprocal", [c.emit("Sqrt", [name], base)], base)
    elif op == "LogicalNot":
        raise ConversionError("LogicalNot on run-time values (node %s)" % base)
    else:
        out = emit_activation(c, op, name, base)
    return [Value(x.shape, name=out, nchw=nchw)]


def emit_prelu(c, x, alpha, base):
    """max(x, 0) + alpha min(x, 0), alpha one value per channel."""
    slope = _need_const(alpha, "slope", {"name": base, "op": "Prelu"}).astype(np.float32).reshape(-1)
    if x.rank == 4:
        out = c.emit("PRelu", [c.as_nchw(x), c.f32(slope.reshape(-1, 1, 1), "slope")], base)
        return Value(x.shape, name=out, nchw=True)
    out = c.emit("PRelu", [c.as_plain(x), c.f32(slope, "slope")], base)
    return Value(x.shape, name=out)


@handles("Prelu")
def _h_prelu(c, node, ins):
    return [emit_prelu(c, ins[0], ins[1], node["name"])]


@handles("LeakyRelu")
def _h_leaky(c, node, ins):
    x = ins[0]
    alpha = _attr(node, "alpha", 0.2)
    if x.const is not None:
        return [_const(np.where(x.const > 0, x.const, alpha * x.const).astype(np.float32))]
    name = c.as_nchw(x) if x.rank == 4 else c.as_plain(x)
    return [Value(x.shape, name=c.emit("LeakyRelu", [name], node["name"], alpha=float(alpha)), nchw=x.rank == 4)]


# -- shape operations (folded) -------------------------------------------------


@handles("Shape")
def _h_shape(c, node, ins):
    return [_const(np.asarray(ins[0].shape, np.int32))]


@handles("Size")
def _h_size(c, node, ins):
    return [_const(np.int32(np.prod(ins[0].shape)))]


@handles("Rank")
def _h_rank(c, node, ins):
    return [_const(np.int32(len(ins[0].shape)))]


@handles("Cast")
def _h_cast(c, node, ins):
    x = ins[0]
    dst = _attr(node, "DstT")
    npt = {"DT_FLOAT": np.float32, "DT_INT32": np.int32, "DT_BOOL": np.bool_, "DT_INT64": np.int64}.get(dst)
    if npt is None:
        raise ConversionError("Cast to %s (node %s)" % (dst, node["name"]))
    if x.const is not None:
        return [_const(np.asarray(x.const).astype(npt))]
    if npt == np.float32:
        return [x]
    raise ConversionError("Cast of a run-time value to %s (node %s)" % (dst, node["name"]))


@handles("Pack")
def _h_pack(c, node, ins):
    axis = _attr(node, "axis", 0)
    if _all_const(ins):
        return [_const(np.stack([v.const for v in ins], axis=axis))]
    rank = ins[0].rank + 1
    axis = axis % rank
    names = [c.emit("Unsqueeze", [c.as_plain(v)], node["name"], axes=[axis]) for v in ins]
    shape = list(ins[0].shape)
    shape.insert(axis, len(ins))
    return [Value(shape, name=c.emit("Concat", names, node["name"], axis=axis))]


@handles("Unpack")
def _h_unpack(c, node, ins):
    x = ins[0]
    axis = _attr(node, "axis", 0)
    if x.const is not None:
        return [_const(a) for a in np.moveaxis(x.const, axis, 0)]
    raise ConversionError("Unpack of a run-time value (node %s)" % node["name"])


@handles("Fill")
def _h_fill(c, node, ins):
    dims = _need_const(ins[0], "dims", node)
    val = _need_const(ins[1], "value", node)
    return [_const(np.full(tuple(int(d) for d in dims), val, dtype=np.asarray(val).dtype))]


@handles("Range")
def _h_range(c, node, ins):
    s, l, d = (_need_const(v, "bound", node) for v in ins)
    return [_const(np.arange(s, l, d).astype(np.asarray(s).dtype))]


@handles("ZerosLike", "OnesLike")
def _h_zeros_like(c, node, ins):
    fill = 0 if node["op"] == "ZerosLike" else 1
    x = ins[0]
    dtype = x.const.dtype if x.const is not None else np.float32
    return [_const(np.full(x.shape, fill, dtype))]


@handles("Squeeze")
def _h_squeeze(c, node, ins):
    x = ins[0]
    dims = _attr(node, "squeeze_dims", []) or _attr(node, "axis", [])
    if dims:
        dims = [d % x.rank for d in dims]
    else:
        dims = [i for i, d in enumerate(x.shape) if d == 1]
    shape = [d for i, d in enumerate(x.shape) if i not in dims]
    if x.const is not None:
        return [_const(np.asarray(x.const).reshape(shape))]
    return [_reshape_runtime(c, x, shape, node["name"])]


@handles("ExpandDims")
def _h_expand_dims(c, node, ins):
    x = ins[0]
    axis = int(np.asarray(_need_const(ins[1], "axis", node)).reshape(()))
    rank = x.rank + 1
    axis = axis % rank
    shape = list(x.shape)
    shape.insert(axis, 1)
    if x.const is not None:
        return [_const(np.asarray(x.const).reshape(shape))]
    return [_reshape_runtime(c, x, shape, node["name"])]


def _reshape_runtime(c, x, shape, base):
    shape = [int(d) for d in shape]
    if x.rank == 4 and x.nchw and len(shape) == 4 and list(x.shape) == shape:
        return x
    out = c.emit("Reshape", [c.as_plain(x), c.i64(shape)], base)
    return Value(shape, name=out)


@handles("Reshape")
def _h_reshape(c, node, ins):
    x, s = ins
    target = [int(d) for d in np.asarray(_need_const(s, "shape", node)).reshape(-1)]
    total = int(np.prod(x.shape))
    if -1 in target:
        known = int(np.prod([d for d in target if d != -1]))
        target[target.index(-1)] = total // known if known else 0
    if int(np.prod(target)) != total:
        raise ConversionError("Reshape %s: %s cannot become %s" % (node["name"], x.shape, target))
    if x.const is not None:
        return [_const(np.asarray(x.const).reshape(target))]
    return [_reshape_runtime(c, x, target, node["name"])]


@handles("Transpose")
def _h_transpose(c, node, ins):
    x, p = ins
    perm = [int(d) for d in np.asarray(_need_const(p, "perm", node)).reshape(-1)]
    if x.const is not None:
        return [_const(np.transpose(x.const, perm))]
    shape = [x.shape[i] for i in perm]
    return [Value(shape, name=c.emit("Transpose", [c.as_plain(x)], node["name"], perm=perm))]


def _strided_slice_spec(node, shape, begin, end, strides):
    """Python slices of a StridedSlice, plus the axes to drop and to add."""
    bm, em = _attr(node, "begin_mask", 0), _attr(node, "end_mask", 0)
    elm, nam, sam = _attr(node, "ellipsis_mask", 0), _attr(node, "new_axis_mask", 0), _attr(node, "shrink_axis_mask", 0)
    if elm or nam:
        raise ConversionError("StridedSlice %s with ellipsis or new-axis masks" % node["name"])
    slices, shrink = [], []
    for i in range(len(shape)):
        if i >= len(begin):
            slices.append(slice(None))
            continue
        b, e, s = int(begin[i]), int(end[i]), int(strides[i])
        if sam & (1 << i):
            b = b % shape[i]
            slices.append(slice(b, b + 1, 1))
            shrink.append(i)
            continue
        slices.append(slice(None if bm & (1 << i) else b, None if em & (1 << i) else e, s))
    return slices, shrink


@handles("StridedSlice")
def _h_strided_slice(c, node, ins):
    x, b, e, s = ins
    begin, end, strides = (np.asarray(_need_const(v, "bound", node)).reshape(-1) for v in (b, e, s))
    slices, shrink = _strided_slice_spec(node, x.shape, begin, end, strides)
    if x.const is not None:
        r = np.asarray(x.const)[tuple(slices)]
        return [_const(r.reshape([d for i, d in enumerate(r.shape) if i not in shrink]))]
    probe = np.empty(x.shape, np.uint8)[tuple(slices)]
    if any(sl.step not in (None, 1) for sl in slices):
        raise ConversionError("StridedSlice %s with steps on a run-time value" % node["name"])
    starts, ends = [], []
    for i, sl in enumerate(slices):
        st, en, _ = sl.indices(x.shape[i])
        starts.append(st)
        ends.append(max(en, st))
    v = _emit_slice(c, x, starts, ends, probe.shape, node["name"])
    if shrink:
        shape = [d for i, d in enumerate(probe.shape) if i not in shrink]
        v = _reshape_runtime(c, v, shape, node["name"])
    return [v]


def _emit_slice(c, x, starts, ends, out_shape, base):
    """Slice of a run-time value in its stored layout; only the axes that are
    cut, as one ascending, contiguous run (what the DNN module accepts)."""
    rank = x.rank
    if x.nchw:
        perm = _TO_NCHW
        starts = [starts[i] for i in perm]
        ends = [ends[i] for i in perm]
        full = [x.shape[i] for i in perm]
        name = x.name
    else:
        full = list(x.shape)
        name = c.as_plain(x)
    cut = [i for i in range(rank) if starts[i] != 0 or ends[i] != full[i]]
    if not cut:
        return x
    axes = list(range(cut[0], cut[-1] + 1))
    out = c.emit("Slice", [name, c.i64([starts[i] for i in axes]), c.i64([ends[i] for i in axes]), c.i64(axes)], base)
    return Value(out_shape, name=out, nchw=x.nchw)


@handles("Slice")
def _h_slice(c, node, ins):
    x, b, s = ins
    begin = [int(v) for v in np.asarray(_need_const(b, "begin", node)).reshape(-1)]
    size = [int(v) for v in np.asarray(_need_const(s, "size", node)).reshape(-1)]
    ends = [x.shape[i] if size[i] == -1 else begin[i] + size[i] for i in range(x.rank)]
    if x.const is not None:
        return [_const(np.asarray(x.const)[tuple(slice(begin[i], ends[i]) for i in range(x.rank))])]
    out_shape = [ends[i] - begin[i] for i in range(x.rank)]
    return [_emit_slice(c, x, begin, ends, out_shape, node["name"])]


@handles("ConcatV2", "Concat")
def _h_concat(c, node, ins):
    if node["op"] == "ConcatV2":
        parts, ax = ins[:-1], ins[-1]
    else:
        ax, parts = ins[0], ins[1:]
    axis = int(np.asarray(_need_const(ax, "axis", node)).reshape(()))
    rank = parts[0].rank
    axis = axis % rank
    if _all_const(parts):
        return [_const(np.concatenate([v.const for v in parts], axis=axis))]
    shape = list(parts[0].shape)
    shape[axis] = sum(v.shape[axis] for v in parts)
    nchw = rank == 4
    if nchw:
        names = [c.as_nchw(v) for v in parts]
        out = c.emit("Concat", names, node["name"], axis=_nchw_axis(axis))
    else:
        out = c.emit("Concat", [c.as_plain(v) for v in parts], node["name"], axis=axis)
    return [Value(shape, name=out, nchw=nchw)]


def _emit_split(c, node, x, axis, sizes):
    axis = axis % x.rank
    if x.const is not None:
        cuts = np.cumsum(sizes)[:-1]
        return [_const(a) for a in np.split(x.const, cuts, axis=axis)]
    nchw = x.rank == 4
    name = c.as_nchw(x) if nchw else c.as_plain(x)
    onnx_axis = _nchw_axis(axis) if nchw else axis
    outs = c.emit("Split", [name], node["name"], n_out=len(sizes), axis=onnx_axis, split=[int(s) for s in sizes])
    if len(sizes) == 1:
        outs = [outs]
    result = []
    for o, sz in zip(outs, sizes):
        shape = list(x.shape)
        shape[axis] = int(sz)
        result.append(Value(shape, name=o, nchw=nchw))
    return result


@handles("Split")
def _h_split(c, node, ins):
    ax, x = ins
    axis = int(np.asarray(_need_const(ax, "axis", node)).reshape(()))
    n = _attr(node, "num_split")
    dim = x.shape[axis % x.rank]
    if dim % n:
        raise ConversionError("Split %s: %d is not divisible by %d" % (node["name"], dim, n))
    return _emit_split(c, node, x, axis, [dim // n] * n)


@handles("SplitV")
def _h_splitv(c, node, ins):
    x, sz, ax = ins
    axis = int(np.asarray(_need_const(ax, "axis", node)).reshape(()))
    sizes = [int(s) for s in np.asarray(_need_const(sz, "size_splits", node)).reshape(-1)]
    dim = x.shape[axis % x.rank]
    if -1 in sizes:
        sizes[sizes.index(-1)] = dim - (sum(sizes) + 1)
    return _emit_split(c, node, x, axis, sizes)


@handles("BroadcastTo")
def _h_broadcast_to(c, node, ins):
    x, s = ins
    shape = tuple(int(d) for d in np.asarray(_need_const(s, "shape", node)).reshape(-1))
    if x.const is not None:
        return [_const(np.broadcast_to(x.const, shape).copy())]
    if tuple(x.shape) == shape:
        return [x]
    raise ConversionError("BroadcastTo of a run-time value (node %s)" % node["name"])


@handles("Pad", "PadV2", "MirrorPad")
def _h_pad(c, node, ins):
    x, p = ins[0], ins[1]
    pads = np.asarray(_need_const(p, "paddings", node)).reshape(-1, 2).astype(np.int64)
    value = 0.0
    if node["op"] == "PadV2":
        value = float(np.asarray(_need_const(ins[2], "constant", node)).reshape(()))
    mode = "constant"
    if node["op"] == "MirrorPad":
        mode = {"REFLECT": "reflect", "SYMMETRIC": None}[_attr(node, "mode")]
        if mode is None:
            raise ConversionError("MirrorPad SYMMETRIC (node %s)" % node["name"])
    shape = [x.shape[i] + int(pads[i].sum()) for i in range(x.rank)]
    if x.const is not None:
        if mode != "constant":
            return [_const(np.pad(x.const, pads, mode=mode))]
        return [_const(np.pad(x.const, pads, constant_values=value))]
    if x.rank == 4:
        order = _TO_NCHW
        name = c.as_nchw(x)
    else:
        order = range(x.rank)
        name = c.as_plain(x)
    begins = [int(pads[i][0]) for i in order]
    ends = [int(pads[i][1]) for i in order]
    inputs = [name, c.i64(begins + ends)]
    if value != 0.0:
        inputs.append(c.f32(np.float32(value)))
    out = c.emit("Pad", inputs, node["name"], mode=mode)
    return [Value(shape, name=out, nchw=x.rank == 4)]


# -- convolutions and pooling ---------------------------------------------------


def _same_pads(size, k, s, d):
    eff = (k - 1) * d + 1
    out = (size + s - 1) // s
    total = max((out - 1) * s + eff - size, 0)
    return total // 2, total - total // 2


def _conv_out(size, k, s, d, before, after):
    eff = (k - 1) * d + 1
    return (size + before + after - eff) // s + 1


def _conv_pads(node, x_shape, kh, kw, strides, dil):
    padding = _attr(node, "padding", "VALID")
    if padding == "SAME":
        t, b = _same_pads(x_shape[1], kh, strides[0], dil[0])
        l, r = _same_pads(x_shape[2], kw, strides[1], dil[1])
    elif padding == "VALID":
        t = b = l = r = 0
    elif padding == "EXPLICIT":
        e = _attr(node, "explicit_paddings", [])
        t, b, l, r = e[2], e[3], e[4], e[5]
    else:
        raise ConversionError("padding %s (node %s)" % (padding, node["name"]))
    return [t, l, b, r]


def _check_nhwc(node):
    fmt = _attr(node, "data_format", "NHWC")
    if fmt != "NHWC":
        raise ConversionError("data format %s (node %s)" % (fmt, node["name"]))


def _absorb_pad(c, node, x_ref_value):
    """When the convolution's input is a zero Pad of the spatial axes, returns
    the Pad's input and its pads, so the padding joins the convolution."""
    refs = [r for r in node.get("input", []) if not r.startswith("^")]
    pname, _ = _split_ref(refs[0])
    pnode = c.nodes.get(pname)
    if pnode is None or pnode["op"] != "Pad":
        return x_ref_value, [0, 0, 0, 0]
    px = c.value(pnode["input"][0])
    pp = c.value(pnode["input"][1])
    if px.const is not None or pp.const is None or px.rank != 4:
        return x_ref_value, [0, 0, 0, 0]
    pads = np.asarray(pp.const).reshape(4, 2)
    if pads[0].any() or pads[3].any():
        return x_ref_value, [0, 0, 0, 0]
    return px, [int(pads[1][0]), int(pads[2][0]), int(pads[1][1]), int(pads[2][1])]


def _emit_conv(c, node, x, w_onnx, bias, kh, kw, out_c, strides, dil, group, extra_pads=(0, 0, 0, 0)):
    if any(extra_pads):
        # A zero Pad in front: the stated padding applies to the padded size.
        padded = (x.shape[0], x.shape[1] + extra_pads[0] + extra_pads[2],
                  x.shape[2] + extra_pads[1] + extra_pads[3], x.shape[3])
        pads = _conv_pads(node, padded, kh, kw, strides, dil)
        pads = [p + e for p, e in zip(pads, extra_pads)]
    else:
        pads = _conv_pads(node, x.shape, kh, kw, strides, dil)
    oh = _conv_out(x.shape[1], kh, strides[0], dil[0], pads[0], pads[2])
    ow = _conv_out(x.shape[2], kw, strides[1], dil[1], pads[1], pads[3])
    inputs = [c.as_nchw(x), w_onnx]
    if bias is not None:
        inputs.append(bias)
    out = c.emit("Conv", inputs, node["name"], kernel_shape=[kh, kw], strides=list(strides),
                 dilations=list(dil), pads=pads, group=group)
    return Value((x.shape[0], oh, ow, out_c), name=out, nchw=True)


def _fused_tail(c, node, ins, v):
    """Applies the fused operations after BiasAdd (activations)."""
    ops = _attr(node, "fused_ops", [])
    if not ops or ops[0] != "BiasAdd":
        raise ConversionError("fused operations %s (node %s)" % (ops, node["name"]))
    if len(ops) > 2:
        raise ConversionError("fused operations %s (node %s)" % (ops, node["name"]))
    if len(ops) == 2 and ops[1] == "Prelu":
        # The per-channel slopes are the node's fourth input.
        return emit_prelu(c, v, ins[3], node["name"] + "_prelu")
    if len(ops) == 2:
        alpha = _attr(node, "leakyrelu_alpha", None)
        v = Value(v.shape, name=emit_activation(c, ops[1], v.name, node["name"], alpha), nchw=True)
    return v


def _conv2d(c, node, ins, depthwise, fused):
    _check_nhwc(node)
    x, w = ins[0], ins[1]
    if x.const is not None:
        raise ConversionError("convolution of a constant (node %s)" % node["name"])
    filt = _need_const(w, "filter", node).astype(np.float32)
    strides = _attr(node, "strides", [1, 1, 1, 1])
    dil = _attr(node, "dilations", [1, 1, 1, 1]) or [1, 1, 1, 1]
    kh, kw, cin, mult = filt.shape
    if depthwise:
        weight = filt.reshape(kh, kw, cin * mult).transpose(2, 0, 1)[:, None, :, :]
        out_c, group = cin * mult, cin
    else:
        weight = filt.transpose(3, 2, 0, 1)
        out_c = mult
        group = x.shape[3] // cin
        if group != 1:
            raise ConversionError("grouped convolution (node %s)" % node["name"])
    bias = None
    if fused:
        bias = c.f32(_need_const(ins[2], "bias", node).astype(np.float32).reshape(-1), "bias")
    src, extra = _absorb_pad(c, node, x)
    v = _emit_conv(c, node, src, c.f32(weight, "w"), bias, kh, kw, out_c, strides[1:3], dil[1:3], group, extra)
    if fused:
        v = _fused_tail(c, node, ins, v)
    return [v]


@handles("Conv2D")
def _h_conv2d(c, node, ins):
    return _conv2d(c, node, ins, depthwise=False, fused=False)


@handles("_FusedConv2D")
def _h_fused_conv2d(c, node, ins):
    return _conv2d(c, node, ins, depthwise=False, fused=True)


@handles("DepthwiseConv2dNative")
def _h_depthwise(c, node, ins):
    return _conv2d(c, node, ins, depthwise=True, fused=False)


@handles("FusedDepthwiseConv2dNative")
def _h_fused_depthwise(c, node, ins):
    return _conv2d(c, node, ins, depthwise=True, fused=True)


@handles("SpaceToBatchND")
def _h_space_to_batch(c, node, ins):
    # Only known as the opening of a dilated convolution, which the
    # BatchToSpaceND that closes it converts as a whole.
    raise ConversionError("SpaceToBatchND %s outside a dilated convolution" % node["name"])


@handles("BatchToSpaceND")
def _h_batch_to_space(c, node, _):
    refs = [r for r in node.get("input", []) if not r.startswith("^")]
    conv_name, _ = _split_ref(refs[0])
    conv = c.nodes.get(conv_name)
    if conv is None or conv["op"] not in ("DepthwiseConv2dNative", "Conv2D"):
        raise ConversionError("BatchToSpaceND %s is not the end of a dilated convolution" % node["name"])
    s2b_name, _ = _split_ref(conv["input"][0])
    s2b = c.nodes.get(s2b_name)
    if s2b is None or s2b["op"] != "SpaceToBatchND":
        raise ConversionError("BatchToSpaceND %s is not the end of a dilated convolution" % node["name"])
    x = c.value(s2b["input"][0])
    if x.dead:
        return [DEAD]
    x, extra = _absorb_pad(c, s2b, x)
    block = [int(b) for b in np.asarray(_need_const(c.value(s2b["input"][1]), "block", s2b)).reshape(-1)]
    spads = np.asarray(_need_const(c.value(s2b["input"][2]), "paddings", s2b)).reshape(-1, 2)
    crops = np.asarray(_need_const(c.value(refs[2]), "crops", node)).reshape(-1, 2)
    if _attr(conv, "strides", [1, 1, 1, 1]) != [1, 1, 1, 1]:
        raise ConversionError("strided dilated convolution (node %s)" % conv_name)
    filt = _need_const(c.value(conv["input"][1]), "filter", conv).astype(np.float32)
    kh, kw, cin, mult = filt.shape
    # Padding of the inner convolution, on the space-to-batch grid, becomes
    # block times as much on the dilated grid.
    sh = (x.shape[1] + extra[0] + extra[2] + int(spads[0].sum())) // block[0]
    sw = (x.shape[2] + extra[1] + extra[3] + int(spads[1].sum())) // block[1]
    it, ib = _same_pads(sh, kh, 1, 1) if _attr(conv, "padding") == "SAME" else (0, 0)
    il, ir = _same_pads(sw, kw, 1, 1) if _attr(conv, "padding") == "SAME" else (0, 0)
    pads = [int(spads[0][0]) + it * block[0] - int(crops[0][0]), int(spads[1][0]) + il * block[1] - int(crops[1][0]),
            int(spads[0][1]) + ib * block[0] - int(crops[0][1]), int(spads[1][1]) + ir * block[1] - int(crops[1][1])]
    pads = [p + e for p, e in zip(pads, extra)]
    if min(pads) < 0:
        raise ConversionError("dilated convolution with cropping beyond its padding (node %s)" % node["name"])
    if conv["op"] == "DepthwiseConv2dNative":
        weight = filt.reshape(kh, kw, cin * mult).transpose(2, 0, 1)[:, None, :, :]
        out_c, group = cin * mult, cin
    else:
        weight = filt.transpose(3, 2, 0, 1)
        out_c, group = mult, 1
    oh = _conv_out(x.shape[1], kh, 1, block[0], pads[0], pads[2])
    ow = _conv_out(x.shape[2], kw, 1, block[1], pads[1], pads[3])
    out = c.emit("Conv", [c.as_nchw(x), c.f32(weight, "w")], node["name"], kernel_shape=[kh, kw], strides=[1, 1],
                 dilations=block, pads=pads, group=group)
    return [Value((x.shape[0], oh, ow, out_c), name=out, nchw=True)]


@handles("Conv2DBackpropInput")
def _h_conv_transpose(c, node, ins):
    _check_nhwc(node)
    out_shape, w, x = ins
    oshape = [int(d) for d in np.asarray(_need_const(out_shape, "output shape", node)).reshape(-1)]
    filt = _need_const(w, "filter", node).astype(np.float32)
    kh, kw, out_c, in_c = filt.shape
    strides = _attr(node, "strides", [1, 1, 1, 1])[1:3]
    dil = _attr(node, "dilations", [1, 1, 1, 1])[1:3]
    if dil != [1, 1]:
        raise ConversionError("dilated transposed convolution (node %s)" % node["name"])
    padding = _attr(node, "padding", "VALID")
    pads, adj = [], []
    for i, k in ((0, kh), (1, kw)):
        o, s, n = oshape[1 + i], strides[i], x.shape[1 + i]
        if padding == "SAME":
            before, after = _same_pads(o, k, s, 1)
        elif padding == "VALID":
            before, after = 0, 0
        else:
            raise ConversionError("padding %s (node %s)" % (padding, node["name"]))
        full = (n - 1) * s + k - before - after
        extra = o - full
        if extra < 0 or extra >= s:
            raise ConversionError("transposed convolution output %s does not fit (node %s)" % (oshape, node["name"]))
        pads.append((before, after))
        adj.append(extra)
    weight = filt.transpose(3, 2, 0, 1)
    attrs = dict(kernel_shape=[kh, kw], strides=list(strides), pads=[pads[0][0], pads[1][0], pads[0][1], pads[1][1]])
    if any(adj):
        attrs["output_padding"] = adj
    out = c.emit("ConvTranspose", [c.as_nchw(x), c.f32(weight, "w")], node["name"], **attrs)
    return [Value(oshape, name=out, nchw=True)]


@handles("AvgPool", "MaxPool")
def _h_pool(c, node, ins):
    _check_nhwc(node)
    x = ins[0]
    ksize = _attr(node, "ksize")[1:3]
    strides = _attr(node, "strides")[1:3]
    padding = _attr(node, "padding", "VALID")
    if padding == "SAME":
        t, b = _same_pads(x.shape[1], ksize[0], strides[0], 1)
        l, r = _same_pads(x.shape[2], ksize[1], strides[1], 1)
    else:
        t = b = l = r = 0
    oh = _conv_out(x.shape[1], ksize[0], strides[0], 1, t, b)
    ow = _conv_out(x.shape[2], ksize[1], strides[1], 1, l, r)
    shape = (x.shape[0], oh, ow, x.shape[3])
    name = c.as_nchw(x)
    if node["op"] == "AvgPool" and oh == 1 and ow == 1 and list(ksize) == [x.shape[1], x.shape[2]] and not (t or b or l or r):
        return [Value(shape, name=c.emit("GlobalAveragePool", [name], node["name"]), nchw=True)]
    onnx_op = "AveragePool" if node["op"] == "AvgPool" else "MaxPool"
    attrs = dict(kernel_shape=list(ksize), strides=list(strides), pads=[t, l, b, r])
    if onnx_op == "AveragePool":
        attrs["count_include_pad"] = 0
    return [Value(shape, name=c.emit(onnx_op, [name], node["name"], **attrs), nchw=True)]


@handles("Mean", "Sum", "Max", "Min")
def _h_reduce(c, node, ins):
    x, ax = ins
    axes = sorted(int(a) % x.rank for a in np.asarray(_need_const(ax, "axes", node)).reshape(-1))
    keep = _attr(node, "keep_dims", False)
    fn = {"Mean": np.mean, "Sum": np.sum, "Max": np.max, "Min": np.min}[node["op"]]
    if x.const is not None:
        return [_const(np.asarray(fn(x.const, axis=tuple(axes), keepdims=keep)).astype(x.const.dtype))]
    shape = [1 if i in axes else d for i, d in enumerate(x.shape)]
    if x.rank == 4:
        name = c.as_nchw(x)
        if node["op"] == "Mean" and axes == [1, 2]:
            out = c.emit("GlobalAveragePool", [name], node["name"])
        else:
            onnx_op = {"Mean": "ReduceMean", "Sum": "ReduceSum", "Max": "ReduceMax", "Min": "ReduceMin"}[node["op"]]
            out = c.emit(onnx_op, [name], node["name"], axes=[_nchw_axis(a) for a in axes], keepdims=1)
        v = Value(shape, name=out, nchw=True)
    else:
        onnx_op = {"Mean": "ReduceMean", "Sum": "ReduceSum", "Max": "ReduceMax", "Min": "ReduceMin"}[node["op"]]
        v = Value(shape, name=c.emit(onnx_op, [c.as_plain(x)], node["name"], axes=axes, keepdims=1))
    if not keep:
        v = _reshape_runtime(c, v, [d for i, d in enumerate(x.shape) if i not in axes], node["name"])
    return [v]


@handles("ResizeBilinear", "ResizeNearestNeighbor")
def _h_resize(c, node, ins):
    x, s = ins
    size = [int(d) for d in np.asarray(_need_const(s, "size", node)).reshape(-1)]
    align = _attr(node, "align_corners", False)
    half = _attr(node, "half_pixel_centers", False)
    shape = (x.shape[0], size[0], size[1], x.shape[3])
    if tuple(x.shape) == shape and not align:
        return [x]
    if align:
        ctm = "align_corners"
    elif half:
        ctm = "half_pixel" if node["op"] == "ResizeBilinear" else "tf_half_pixel_for_nn"
    else:
        ctm = "asymmetric"
    mode = "linear" if node["op"] == "ResizeBilinear" else "nearest"
    attrs = dict(mode=mode, coordinate_transformation_mode=ctm)
    if mode == "nearest":
        attrs["nearest_mode"] = "round_prefer_ceil" if half else "floor"
    roi = c.f32(np.zeros(0, np.float32), "roi")
    scales = c.f32(np.zeros(0, np.float32), "scales")
    sizes = c.i64([shape[0], shape[3], shape[1], shape[2]], "sizes")
    out = c.emit("Resize", [c.as_nchw(x), roi, scales, sizes], node["name"], **attrs)
    return [Value(shape, name=out, nchw=True)]


@handles("MatMul")
def _h_matmul(c, node, ins):
    a, b = ins
    ta, tb = _attr(node, "transpose_a", False), _attr(node, "transpose_b", False)
    if _all_const(ins):
        am = a.const.T if ta else a.const
        bm = b.const.T if tb else b.const
        return [_const(am @ bm)]
    if a.rank != 2 or b.rank != 2:
        raise ConversionError("MatMul of rank %d by %d (node %s)" % (a.rank, b.rank, node["name"]))
    an = c.as_plain(a)
    if ta:
        an = c.emit("Transpose", [an], node["name"], perm=[1, 0])
    if b.const is not None:
        bn = c.f32((b.const.T if tb else b.const).astype(np.float32), "w")
    else:
        bn = c.as_plain(b)
        if tb:
            bn = c.emit("Transpose", [bn], node["name"], perm=[1, 0])
    m = a.shape[1] if ta else a.shape[0]
    n = b.shape[0] if tb else b.shape[1]
    return [Value((m, n), name=c.emit("MatMul", [an, bn], node["name"]))]


def convert_graph_model(json_path, inputs, outputs, constants=None, relu6="relu"):
    """Loads and converts a graph model; returns (onnx ModelProto, source doc)."""
    doc, weights = load_graph_model(json_path)
    conv = Converter(doc, weights, inputs, constants, relu6=relu6)
    graph = conv.convert(outputs)
    return make_model(graph), doc
