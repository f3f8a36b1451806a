"""The model set of the editors' end-to-end runs.

Usage: make_edit_models.py OUT_DIR

No trained network: the detectors, the rating and the copy-detection
features are the generated models of their own tests, and the classifiers
are engineered here on the classifier tests' image features (per-channel
means and ramp-weighted means of the normalised input): the occlusion model
calls a frame clean by its brightness (so a frame in near darkness is not
clean), the scene tags are a fixed random map of the features (different
footage, different tags; the same footage, the same tags), and every other
classifier gives the same answer to every frame, so that only the editor's
own rules (waste, shake, duplicates) tell the clips apart. Each model is written in the model engine's plain container form (the
ONNX bytes followed by the 0xFF marker). models.json maps
each position of the editor's model set to its file, and "beat" to the beat
tracker's onset model.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from onnx import TensorProto, helper, numpy_helper

SRC = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", "..", "..", ".."))
VXA = os.path.join(SRC, "deps", "vxr", "vxa", "src")
CLASSIFIER_TESTS = os.path.join(VXA, "classifier", "test")
GENERATORS = {
    "cam": [os.path.join(VXA, "detector", "yolov8_detector", "camera", "test", "make_camera_models.py")],
    "dense": [os.path.join(SRC, "testdata", "models", "make_dense_models.py")],
    "feat": [os.path.join(VXA, "perception", "feature_extractor", "test", "feature_oracle.py"), "models"],
    "beat": [os.path.join(VXA, "nlp", "wavebeat", "test", "make_wavebeat_model.py")],
}
# Model set position -> (generator, model file).
POSITIONS = {
    0: ("cam", "raw69.onnx"),        # merged detection
    1: ("cam", "raw78.onnx"),        # scenery detection
    5: ("dense", "regress_t2.onnx"),  # relic rating
    13: ("feat", "feat_sscd224.onnx"),  # copy detection
}
# Model set position -> (classifier task, bias per score, weight per score on
# the mean of the three normalised channel means).
CLASSIFIERS = {
    2: (50, [2.0, 0.5, -1.0, -2.0], "random"),       # highlight: highlight, meaningful, meaningless, waste
    4: (52, [10.0, -10.0, -6.0, -6.0], [8.0, -8.0, 0.0, 0.0]),  # occlusion: clean by brightness
    6: (13, [0.0, 0.0], None),                         # emotion of the detected faces: even
    7: (51, [-2.0, 2.0], None),                        # point of view: not
    8: (17, [-1.0, 1.0], None),                        # places: outdoor
    10: (53, [-1.0] * 21, "random"),                   # scene tags: a fixed random map of the image features
    15: (55, [3.0, -3.0], None),                       # panoramic waste: clean
}


def classifier(co, task, bias, brightness):
    """The task's model (its tensor names and shapes) with a linear head of
    the given bias and brightness weights over the image features."""
    _, _, inputs, outputs, _, _, _, _ = co.BY_TASK[task]
    nodes, inits = [], []
    flat, count = co.feature_nodes(nodes, inits, inputs[0][0], inputs[0][1], "in")
    out_name, shape = outputs[0]
    k = co.score_count(task, 0)
    out_shape = shape if shape else [1, k]
    w = np.zeros((count, k), np.float32)
    if isinstance(brightness, str):
        # A fixed random head: frames of different footage get different
        # answers, frames of the same footage the same.
        rng = np.random.default_rng(1000 + task)
        w = (rng.standard_normal((count, k)) * (2.5 / np.sqrt(count))).astype(np.float32)
    elif brightness is not None:
        # The first three features of the first frame are its channel means.
        for c in range(3):
            w[c, :] = np.asarray(brightness, np.float32)[:k] / 3.0
    b = np.asarray(bias, np.float32)[:k].reshape(1, k)
    inits += [numpy_helper.from_array(w, "head_w"), numpy_helper.from_array(b, "head_b"),
              numpy_helper.from_array(np.array(out_shape, np.int64), "head_shape")]
    nodes += [helper.make_node("MatMul", [flat, "head_w"], ["head_mm"]),
              helper.make_node("Add", ["head_mm", "head_b"], ["head_lin"]),
              helper.make_node("Reshape", ["head_lin", "head_shape"], [out_name])]
    graph = helper.make_graph(nodes, "engineered_t%d" % task,
                              [helper.make_tensor_value_info(n, TensorProto.FLOAT, s) for n, s in inputs],
                              [helper.make_tensor_value_info(out_name, TensorProto.FLOAT, out_shape)],
                              initializer=inits)
    return helper.make_model(graph, opset_imports=co.OPSET)


def main(out_dir):
    work = tempfile.mkdtemp(prefix="edit_models_", dir=out_dir)
    try:
        for name, cmd in GENERATORS.items():
            d = os.path.join(work, name)
            os.mkdir(d)
            subprocess.run([sys.executable, *cmd, d], check=True, stdout=subprocess.DEVNULL)
        table = {}
        for position, (gen, file) in POSITIONS.items():
            with open(os.path.join(work, gen, file), "rb") as f:
                data = f.read()
            out = os.path.join(out_dir, "item%d.crv" % position)
            with open(out, "wb") as f:
                f.write(data + b"\xff")
            table[str(position)] = out
        sys.path.insert(0, CLASSIFIER_TESTS)
        import classifier_oracle as co
        for position, (task, bias, brightness) in CLASSIFIERS.items():
            onnx_path = os.path.join(work, "cls_t%d.onnx" % task)
            co.save(classifier(co, task, bias, brightness), onnx_path)
            with open(onnx_path, "rb") as f:
                data = f.read()
            out = os.path.join(out_dir, "item%d.crv" % position)
            with open(out, "wb") as f:
                f.write(data + b"\xff")
            table[str(position)] = out
        # The beat tracker's engineered onset model, for music given by path.
        with open(os.path.join(work, "beat", "onset.onnx"), "rb") as f:
            data = f.read()
        with open(os.path.join(out_dir, "beat.crv"), "wb") as f:
            f.write(data + b"\xff")
        table["beat"] = os.path.join(out_dir, "beat.crv")
    finally:
        shutil.rmtree(work)
    tmp = os.path.join(out_dir, "models.json.tmp")
    with open(tmp, "w") as f:
        json.dump(table, f)
    os.replace(tmp, os.path.join(out_dir, "models.json"))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_edit_models.py OUT_DIR")
    main(sys.argv[1])
