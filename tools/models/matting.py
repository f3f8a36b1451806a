"""Person-matting models adapted to the runtime's matting contract.

Every matting model file takes "src" (1 x 3 x H x W, RGB, each sample / 255)
and four recurrent states "r1i".."r4i" (1 x C_k x H/2^k x W/2^k), and gives
"pha" (1 x 1 x H x W, 0 = background to 1 = person) and the updated states
"r1o".."r4o" of the same shapes as the inputs.

Two networks serve the contract:
- "meet", a segmentation network with a fixed 144 x 256 input and two class
  scores: pha = softmax(scores)[person]. It has no memory, so the states pass
  through unchanged. A portrait frame is scaled into the middle of a
  landscape canvas, segmented, and the middle cut back out and scaled to the
  frame.
- "rvm", the recurrent matting network, at a chosen internal ratio. Its
  states are at most the contract's size and sit in the top-left corner of
  the contract's state tensors (the rest stays zero).
"""

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

import onnx_nodes
import tfjs_onnx

# version text -> (H, W, state channels)
_FULL = (16, 20, 40, 64)
_REDUCED = (8, 16, 20, 64)
CATALOGUE = {}
for _v in ("6befe24e", "2aa1daa1", "1d7aeb29", "5ae53cbc", "db991139"):
    CATALOGUE[_v] = (288, 512, _FULL)
for _v in ("2a66573f", "0ab28862"):
    CATALOGUE[_v] = (512, 288, _FULL)
for _v in ("606ea961", "4eadeda7"):
    CATALOGUE[_v] = (144, 256, _FULL)
for _v in ("e20b265c", "2df8ffa1"):
    CATALOGUE[_v] = (256, 144, _FULL)
CATALOGUE["ed919060"] = (144, 256, _REDUCED)
CATALOGUE["c23c6068"] = (256, 144, _REDUCED)
for _v in ("1f06617c", "048d0db4"):
    CATALOGUE[_v] = (224, 416, _FULL)

MEET_SIZE = (144, 256)


def choice(version):
    """The network that serves a version: ("meet", None) for the geometries
    that run on every frame, ("rvm", ratio) for the larger ones."""
    h, w, _ = CATALOGUE[version]
    if (h, w) in ((144, 256), (256, 144)):
        return "meet", None
    return "rvm", 1.0


def contract_io(version):
    h, w, ch = CATALOGUE[version]
    inputs = [("src", [1, 3, h, w])]
    for k in range(4):
        inputs.append(("r%di" % (k + 1), [1, ch[k], h // 2 ** (k + 1), w // 2 ** (k + 1)]))
    outputs = [("pha", [1, 1, h, w])] + [("r%do" % (k + 1), s) for k, (_, s) in enumerate(inputs[1:])]
    return inputs, outputs


def _vi(name, shape):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, list(shape))


def check_model(model):
    """onnx's checker on a copy whose Clip nodes take their bounds as inputs,
    the form the opset defines. The model itself keeps the bounds as
    attributes: OpenCV's importer reads only that form, and fuses it into the
    convolution before it."""
    copy = onnx.ModelProto()
    copy.CopyFrom(model)
    for node in copy.graph.node:
        if node.op_type != "Clip" or not node.attribute:
            continue
        bounds = {a.name: a.f for a in node.attribute}
        del node.attribute[:]
        for key in ("min", "max"):
            name = "%s_%s" % (node.name, key)
            copy.graph.initializer.append(numpy_helper.from_array(np.float32(bounds[key]), name))
            node.input.append(name)
    onnx.checker.check_model(copy)


def _finish(version, nodes, initializers, doc):
    inputs, outputs = contract_io(version)
    graph = helper.make_graph(nodes, "matting_" + version, [_vi(n, s) for n, s in inputs],
                              [_vi(n, s) for n, s in outputs], initializer=initializers)
    model = tfjs_onnx.make_model(graph, doc)
    check_model(model)
    return model


class _Nodes(onnx_nodes.Nodes):
    def resize(self, x, sizes):
        return self.add("Resize", [x, self.const(np.zeros(0, np.float32)), self.const(np.zeros(0, np.float32)),
                                   self.const(np.asarray(sizes, np.int64))],
                        mode="linear", coordinate_transformation_mode="half_pixel")


def letterbox(h, w):
    """Where a portrait frame of h x w lands on the network's canvas:
    (scaled height, scaled width, left offset)."""
    mh, mw = MEET_SIZE
    sw = int(round(w * mh / h))
    return mh, sw, (mw - sw) // 2


def build_meet(version, meet_json, relu6):
    h, w, _ = CATALOGUE[version]
    mh, mw = MEET_SIZE
    landscape = (h, w) == MEET_SIZE
    net_in = "src" if landscape else "meet_in"
    net, doc = tfjs_onnx.convert_graph_model(
        meet_json, {"input_1": ((1, mh, mw, 3), net_in, "nchw")}, [("segment", "meet_scores", "nchw")],
        relu6=relu6)
    g = net.graph
    pre, post = _Nodes("pre"), _Nodes("post")
    if not landscape:
        sh, sw, left = letterbox(h, w)
        scaled = pre.resize("src", [1, 3, sh, sw])
        pads = pre.const(np.asarray([0, 0, 0, left, 0, 0, 0, mw - sw - left], np.int64))
        pre.nodes.append(helper.make_node("Pad", [scaled, pads], [net_in], name=net_in, mode="constant"))
    scores = "meet_scores"
    if not landscape:
        sh, sw, left = letterbox(h, w)
        cut = post.add("Slice", [scores, post.const(np.asarray([left], np.int64)),
                                 post.const(np.asarray([left + sw], np.int64)), post.const(np.asarray([3], np.int64))])
        scores = post.resize(cut, [1, 2, h, w])
    bg = post.add("Slice", [scores, post.const(np.asarray([0], np.int64)), post.const(np.asarray([1], np.int64)),
                            post.const(np.asarray([1], np.int64))])
    fg = post.add("Slice", [scores, post.const(np.asarray([1], np.int64)), post.const(np.asarray([2], np.int64)),
                            post.const(np.asarray([1], np.int64))])
    # softmax over two classes, person share: sigmoid(person - background)
    diff = post.add("Sub", [fg, bg])
    post.nodes.append(helper.make_node("Sigmoid", [diff], ["pha"], name="pha"))
    for k in range(4):
        post.nodes.append(helper.make_node("Identity", ["r%di" % (k + 1)], ["r%do" % (k + 1)], name="r%do" % (k + 1)))
    nodes = pre.nodes + list(g.node) + post.nodes
    inits = pre.inits + list(g.initializer) + post.inits
    text = "person matte from the segmentation network 'meet' (%s); recurrent states pass through" % doc.get("generatedBy", "")
    return _finish(version, nodes, inits, text)


def _rvm_refs(doc):
    sig = doc["signature"]["outputs"]
    return {k: sig[k]["name"] for k in ("pha", "r1o", "r2o", "r3o", "r4o")}


def rvm_state_shapes(rvm_json, h, w, ratio, doc_weights=None):
    """NHWC shapes of the network's own states at input h x w and the ratio,
    found by converting once with zero states folded in."""
    doc, weights = doc_weights or tfjs_onnx.load_graph_model(rvm_json)
    refs = _rvm_refs(doc)
    consts = {"downsample_ratio": np.float32(ratio)}
    for k in range(4):
        consts["r%di" % (k + 1)] = np.zeros((1, 1, 1, 1), np.float32)
    conv = tfjs_onnx.Converter(doc, weights, {"src": ((1, h, w, 3), "src", "nchw")}, consts)
    return [conv.value(refs["r%do" % (k + 1)]).shape for k in range(4)]


def build_rvm(version, rvm_json, ratio, relu6):
    h, w, ch = CATALOGUE[version]
    doc, weights = tfjs_onnx.load_graph_model(rvm_json)
    refs = _rvm_refs(doc)
    states = rvm_state_shapes(rvm_json, h, w, ratio, (doc, weights))
    cin, _ = contract_io(version)
    pre, post = _Nodes("pre"), _Nodes("post")
    inputs = {"src": ((1, h, w, 3), "src", "nchw")}
    for k, s in enumerate(states):
        name = "r%di" % (k + 1)
        cshape = cin[k + 1][1]
        nshape = [s[0], s[3], s[1], s[2]]
        if nshape[1] != cshape[1] or nshape[2] > cshape[2] or nshape[3] > cshape[3]:
            raise tfjs_onnx.ConversionError("state %s of the network %s does not fit the contract's %s"
                                            % (name, nshape, cshape))
        if nshape == cshape:
            inputs[name] = (s, name, "nchw")
            continue
        inner = "rvm_" + name
        inputs[name] = (s, inner, "nchw")
        pre.nodes.append(helper.make_node(
            "Slice", [name, pre.const(np.asarray([0, 0], np.int64)), pre.const(np.asarray(nshape[2:], np.int64)),
                      pre.const(np.asarray([2, 3], np.int64))], [inner], name=inner))
    outputs = [(refs["pha"], "pha", "nchw")]
    for k in range(4):
        out = "r%do" % (k + 1)
        s = states[k]
        same = [s[0], s[3], s[1], s[2]] == cin[k + 1][1]
        outputs.append((refs[out], out if same else "rvm_" + out, "nchw"))
        if not same:
            cshape = cin[k + 1][1]
            pads = [0, 0, 0, 0, 0, 0, cshape[2] - s[1], cshape[3] - s[2]]
            post.nodes.append(helper.make_node("Pad", ["rvm_" + out, post.const(np.asarray(pads, np.int64))], [out],
                                               name=out, mode="constant"))
    conv = tfjs_onnx.Converter(doc, weights, inputs, {"downsample_ratio": np.float32(ratio)}, relu6=relu6)
    g = conv.convert(outputs)
    nodes = pre.nodes + list(g.node) + post.nodes
    inits = pre.inits + list(g.initializer) + post.inits
    text = "recurrent matting network 'rvm' (%s) at internal ratio %g" % (doc.get("generatedBy", ""), ratio)
    return _finish(version, nodes, inits, text)


# Relu6 as one Clip: the DNN module runs it inside the convolution before
# it, where the arithmetic form (6 - relu(6 - relu(x))) costs three more
# passes over the tensor; the meet network runs about a sixth faster so.
RELU6 = "clip"


def build(version, models_folder, relu6=RELU6):
    net, ratio = choice(version)
    if net == "meet":
        return build_meet(version, models_folder + "/meet.json", relu6)
    return build_rvm(version, models_folder + "/rvm.json", ratio, relu6)
