"""Fixtures and the reference of the editor's feeding tests.

  models DIR   writes a model set of generated graphs (the compiled-model
               folders of the analysis modules' test models) into DIR
  flow DIR     reads DIR/args.json {"frames": [[file, rows, cols], ...]}
               of raw 8-bit BGR frames and writes DIR/out.json with OpenCV's
               DIS optical flow between each frame and the one before it:
               the share of pixels that move by at least 0.25 pixel, after
               the frames were brought to 640 and then 224 pixels on their
               long side and reduced to their L*a*b* lightness
"""

import json
import os
import sys

import cv2
import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "../../../../../../.."))
sys.path.insert(0, os.path.join(ROOT, "deps/vxr/vxa/src/classifier/test"))
sys.path.insert(0, os.path.join(ROOT, "deps/vxr/vxa/src/detector/yolov8_detector/camera/test"))
sys.path.insert(0, os.path.join(ROOT, "deps/vxr/vxa/src/perception/feature_extractor/test"))
sys.path.insert(0, os.path.join(ROOT, "testdata/models"))

# The classification tasks of the modules: emotion, places, highlight, pov,
# occlusion, scene tags, panoramic waste.
TASKS = (13, 17, 50, 51, 52, 53, 55)


def write_models(out):
    import classifier_oracle as co
    import feature_oracle as fo
    import make_camera_models as cam
    import make_dense_models as dense

    os.makedirs(out, exist_ok=True)
    for task in TASKS:
        model, _ = co.task_model(task)
        onnx_path = os.path.join(out, "cls_t%d.onnx" % task)
        co.save(model, onnx_path)
        co.model_folder(os.path.join(out, "cls_t%d.mlmodelc" % task), onnx_path, task)
    cam.both(out, "autoedit", cam.box_model(320, 320, 4, 2100, seed=8))
    dense.both(out, "regress_t2", dense.regressor("image", "outTensor", 10, [1, 1, 1, 10]),
               [("image", [1, 3, 224, 224])], ["outTensor"])
    in_name, in_shape, outputs = fo.MODELS["sscd224"]
    model, _ = fo.build("sscd224")
    onnx_path = os.path.join(out, "feat_sscd224.onnx")
    co.save(model, onnx_path)
    co.array_folder(os.path.join(out, "feat_sscd224.mlmodelc"), onnx_path, [(in_name, in_shape)],
                    [n for n, _ in outputs])


def lightness(bgr):
    h, w = bgr.shape[:2]
    s = 640.0 / max(h, w)
    img = cv2.resize(bgr, (int(w * s), int(h * s)), interpolation=cv2.INTER_LINEAR)
    h, w = img.shape[:2]
    s = 224.0 / max(h, w)
    img = cv2.resize(img, (int(w * s), int(h * s)), interpolation=cv2.INTER_LINEAR)
    return cv2.cvtColor(img, cv2.COLOR_BGR2LAB)[:, :, 0].copy()


def flow(d):
    args = json.load(open(os.path.join(d, "args.json")))
    dis = cv2.DISOpticalFlow_create(cv2.DISOPTICAL_FLOW_PRESET_ULTRAFAST)
    ratios = []
    prev = None
    for name, rows, cols in args["frames"]:
        bgr = np.fromfile(os.path.join(d, name), np.uint8).reshape(rows, cols, 3)
        cur = lightness(bgr)
        if prev is not None:
            f = dis.calc(prev, cur, None)
            mag = np.sqrt(f[..., 0] ** 2 + f[..., 1] ** 2)
            ratios.append(float(np.count_nonzero(mag >= 0.25)) / mag.size)
        prev = cur
    with open(os.path.join(d, "out.json"), "w") as f:
        json.dump({"ratios": ratios}, f)


if __name__ == "__main__":
    if sys.argv[1] == "models":
        write_models(sys.argv[2])
    elif sys.argv[1] == "flow":
        flow(sys.argv[2])
    else:
        sys.exit(2)
