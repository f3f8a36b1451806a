"""The model set of the editors' end-to-end runs.

Usage: make_edit_models.py OUT_DIR

The analysis modules run generated test models (fixed random heads over
image features, made by the model generators of the classifier, detector and
feature tests; no trained network), each written in the model engine's plain
container form (the ONNX bytes followed by the 0xFF marker). models.json maps
each position of the editor's model set to its file, and "beat" to the beat
tracker's onset model.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

SRC = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "..", "..", "..", ".."))
VXA = os.path.join(SRC, "deps", "vxr", "vxa", "src")
GENERATORS = {
    "cls": [os.path.join(VXA, "classifier", "test", "classifier_oracle.py"), "models"],
    "cam": [os.path.join(VXA, "detector", "yolov8_detector", "camera", "test", "make_camera_models.py")],
    "dense": [os.path.join(SRC, "testdata", "models", "make_dense_models.py")],
    "feat": [os.path.join(VXA, "perception", "feature_extractor", "test", "feature_oracle.py"), "models"],
    "beat": [os.path.join(VXA, "nlp", "wavebeat", "test", "make_wavebeat_model.py")],
}
# Model set position -> (generator, model file).
POSITIONS = {
    0: ("cam", "raw69.onnx"),        # merged detection
    1: ("cam", "raw78.onnx"),        # scenery detection
    2: ("cls", "cls_t50.onnx"),      # highlight
    4: ("cls", "cls_t52.onnx"),      # occlusion
    5: ("dense", "regress_t2.onnx"),  # relic rating
    7: ("cls", "cls_t51.onnx"),      # point of view
    8: ("cls", "cls_t17.onnx"),      # places
    10: ("cls", "cls_t53.onnx"),     # scene tags
    13: ("feat", "feat_sscd224.onnx"),  # copy detection
    15: ("cls", "cls_t55.onnx"),     # panoramic waste
}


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
