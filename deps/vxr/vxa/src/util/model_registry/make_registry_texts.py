#!/usr/bin/python3
"""Writes the three built-in registry texts (ios.json, android.json,
atelier.json). Run by hand when the registry changes; the outputs are kept
in the tree and compiled into the library."""
import hashlib
import json
import random

TASKS = ["det_person", "det_head", "det_face", "seg_portrait", "cls_scene", "det_hand", "det_pet",
         "reid", "depth", "flow", "cls_emotion", "det_ball", "det_car", "seg_matting", "det_board"]


def hash8(text):
    return hashlib.sha1(text.encode()).hexdigest()[:8]


def readable(i, ext):
    task = TASKS[i % len(TASKS)]
    return f"{task}_{100 + 37 * i}M_{hash8('id%d' % i)}.FP16.{ext}"


# Models the trackers' configurations name, with the files the mobile maps
# give them: id -> (MNN file, CoreML folder or None). Android takes the MNN
# file; iOS takes both where its entry carries them.
TRACKER_MODELS = {
    18: ("det_pcd_650M_363dc61f.FP16.crv", "det_pcd_650M_363dc61f.FP16.mlmodelc"),
    19: ("det_head_260M_1b33755b.FP16.crv", "det_head_260M_1b33755b.FP16.mlmodelc"),
    80: ("det_horse_1098M_57a0f470.op11.FP16.crv", "det_horse_1098M_57a0f470.op9.FP16.mlmodelc"),
    83: ("det_pet_1027M_6069f6b1.FP16.crv", "det_pet_1027M_6069f6b1.FP16.mlmodelc"),
    85: ("det_person-body-kpt_617M_cf5ebe7c.FP16.crv", "det_person-body-kpt_617M_cf5ebe7c.FP16.mlmodelc"),
    86: ("det_person_443M_5bf8f20a.op11.FP16.crv", "det_person_443M_5bf8f20a.op9.FP16.mlmodelc"),
    87: ("det_person_750M_bc1f83c5.FP16.crv", "det_person_750M_bc1f83c5.FP16.mlmodelc"),
    90: ("reid-0.02GFLOPs-7b8df350.FP16.crv", "reid-0.02GFLOPs-7b8df350.FP16.mlmodelc"),
    94: ("reid-0.02GFLOPs-f9cb3cbe.FP16.crv", "reid-0.02GFLOPs-f9cb3cbe.FP16.mlmodelc"),
    96: ("det_pet_608M_08f463f6.FP16.crv", "det_pet_608M_08f463f6.FP16.mlmodelc"),
    103: ("lighttrack_shufflenetv2_1.0x_bda1549a_head.FP16.crv", None),
    104: ("lighttrack_shufflenetv2_1.0x_bda1549a_search.FP16.crv", None),
    105: ("lighttrack_shufflenetv2_1.0x_bda1549a_tmpl.FP16.crv", None),
    112: ("light_template_5998fe45.FP16.crv", None),
    113: ("light_search_cf0eee22.FP16.crv", None),
    114: ("light_head_7ba3bf03.FP16.crv", None),
    115: ("reid-0.02GFLOPs-f6938fef.crv", None),
}


def name_tracker_models(entries, platform):
    for e in entries:
        names = TRACKER_MODELS.get(e["id"])
        if names is None:
            continue
        mnn, coreml = names
        if platform == "android" or e.get("mnn_model", {}).get("model"):
            if platform == "android" or e["id"] not in (103, 104, 105):
                e["mnn_model"] = {"model": mnn}
        if platform == "ios" and coreml and e.get("coreml_model", {}).get("model"):
            e["coreml_model"] = {"model": coreml}
    return entries


rng = random.Random(20240501)
opaque_cache = {}


def opaque(key):
    if key not in opaque_cache:
        opaque_cache[key] = "".join(rng.choice("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_")
                                    for _ in range(24))
    return opaque_cache[key]


def dump(path, entries):
    with open(path, "w") as f:
        f.write(json.dumps({"model_config": entries}, indent=4, sort_keys=True) + "\n")


def ios():
    ids = list(range(1, 118)) + list(range(120, 125)) + list(range(197, 203)) + [208, 209, 210, 216, 217, 500, 501] + list(range(600, 612))
    mnn_only = set(range(2, 9)) | {47, 50, 51, 52, 54, 97, 101, 102, 107, 111, 112, 113, 114, 115, 198}
    empty_coreml = {47, 50, 51, 52, 54, 97, 101, 102, 107, 111, 112, 113, 114, 115, 198}
    coreml_only = {103, 104, 105, 116, 124} | set(range(600, 612))
    opaque_coreml = {124} | set(range(600, 612))
    special = mnn_only | coreml_only | {1, 17, 500, 501, 208, 209, 210}
    # The detectors the trackers name carry both files.
    rest = [i for i in ids if i not in special and i not in TRACKER_MODELS]
    mnn_only |= set(rest[:11])
    coreml_only |= set(rest[11:21])
    coreml_only |= {208, 209, 210}
    seg = {2: "key_encoder_3ca7d0a2.FP16.crv", 3: "value_encoder_3ca7d0a2.FP16.crv", 4: "segment_3ca7d0a2.FP16.crv",
           5: "key_encoder_69e266c8.FP16.crv", 6: "value_encoder_69e266c8.FP16.crv", 7: "segment_69e266c8.FP16.crv",
           8: "seg_sky_1101M_3b3d7cee.FP16.crv"}
    light = {103: "lighttrack_shufflenetv2_1_0x_da5c5094_head.FP16.mlmodelc",
             104: "lighttrack_shufflenetv2_1_0x_da5c5094_search.FP16.mlmodelc",
             105: "lighttrack_shufflenetv2_1_0x_da5c5094_tmpl.FP16.mlmodelc"}
    entries = []
    no_encrypt_flag = {500, 501, 116}
    for i in ids:
        e = {"id": i}
        if i not in no_encrypt_flag:
            e["is_encrypt"] = i not in (1, 17)
        if i == 500:
            e["json_info"] = {"json_file_coreml": "cfg.json", "json_file_mnn": "cfg_android.json",
                              "model_dir_coreml": "tvk_track_bundle_coreml", "model_dir_mnn": "tvk_track_bundle_mnn"}
        elif i == 501:
            e["json_info"] = {"json_file_mnn": "model_config.json", "model_dir_mnn": "model_config_bundle"}
        elif i == 1:
            e["mnn_model"] = {"model": "mbv2_car_orientation_9fdfec19.crv"}
            e["coreml_model"] = {"model": "mbv2_car_orientation_9fdfec19.mlmodelc"}
        elif i == 17:
            e["mnn_model"] = {"model": "det_face_158M_3e2931fd.FP16.crv"}
            e["coreml_model"] = {"model": "det_face_158M_3e2931fd.FP16.mlmodelc"}
        elif i in mnn_only:
            e["mnn_model"] = {"model": seg.get(i, readable(i, "crv"))}
            if i in empty_coreml:
                e["coreml_model"] = {"model": ""}
        elif i in coreml_only:
            if i in opaque_coreml:
                name = opaque(("ios", i)) + ".mlmodelc"
            else:
                name = light.get(i, readable(i, "mlmodelc"))
            e["coreml_model"] = {"model": name}
            if i == 116:
                e["mnn_model"] = {"model": ""}
        else:
            e["mnn_model"] = {"model": readable(i, "crv")}
            e["coreml_model"] = {"model": readable(i, "mlmodelc")}
        entries.append(e)
    for i in (208, 209, 210):
        entries.append({"coreml_model": {"model": opaque(("ios-late", i)) + ".mlmodelc"}, "id": i})
    mnn = {e["id"] for e in entries if e.get("mnn_model", {}).get("model")}
    coreml = {e["id"] for e in entries if e.get("coreml_model", {}).get("model")}
    assert len(entries) == 150 and len({e["id"] for e in entries}) == 147
    assert len(mnn) == 115 and len(coreml) == 112 and len(mnn & coreml) == 82, (len(mnn), len(coreml), len(mnn & coreml))
    assert sum(1 for e in entries if "is_encrypt" not in e) == 3 + 3  # three early rows, three late duplicates
    return entries


def android():
    ids = list(range(1, 16)) + list(range(17, 127)) + list(range(197, 203)) + [204, 205, 208, 209, 210] + list(range(216, 220)) + [500] + list(range(600, 612))
    snpe = {35, 36, 37, 38, 41, 81, 124} | set(range(600, 612))
    opaque_ids = {124, 125, 126} | set(range(600, 612))
    entries = []
    for i in ids:
        e = {"id": i, "is_encrypt": True}
        if i == 500:
            e["json_info"] = {"json_file_mnn": "cfg_android.json", "model_dir_mnn": "tvk_track_bundle_mnn"}
            entries.append(e)
            continue
        if i == 35:
            e["mnn_model"] = {"model": "det_animal_3080M_e4196c6a.op11.FP16.crv"}
            e["snpe_model"] = {"model": "det_animal_3080M_e4196c6a.op11.crvdsp"}
        else:
            name = opaque(("android", i)) if i in opaque_ids else readable(i, "crv")[:-4]
            e["mnn_model"] = {"model": "" if i in (100, 102) else name + ".crv"}
            if i in snpe:
                e["snpe_model"] = {"model": name + ".op11.crvdsp"}
            if i == 42:
                e["snpe_model"] = {"model": ""}
        entries.append(e)
    mnn = {e["id"] for e in entries if e.get("mnn_model", {}).get("model")}
    sn = {e["id"] for e in entries if e.get("snpe_model", {}).get("model")}
    assert len(entries) == 153 and len(mnn) == 150 and len(sn) == 19
    return entries


def atelier():
    rows = [(13, None, False), (48, None, False), (53, "det_pcd_363dc61fFP16.crv", False), (54, None, False),
            (57, "yolov3_mnasnet05_pcd_32bit.crv", False), (58, None, False), (65, "det_ball_7ba67e75FP16.crv", False),
            (64, "det_head_1f76db8aFP16.crv", False), (83, None, True), (84, None, True), (97, None, False),
            (101, "reid_b35491f9.crv", False), (102, "reid_a9aebc2a.crv", False),
            (106, "siamrpn_detect_6d41a5d9.crv", False), (107, "siamrpn_head_6d41a5d9.crv", False),
            (108, "siamrpn_template_neck_6d41a5d9.crv", False), (109, "siamrpn_template_6d41a5d9.crv", False),
            (116, None, False), (120, None, False), (121, None, False), (122, None, False), (199, None, True),
            (203, None, False), (204, None, False), (205, None, False), (206, None, False), (207, None, False),
            (208, None, True), (209, None, True), (210, None, True)]
    entries = []
    for i, name, has_coreml in rows:
        stem = opaque(("atelier", i))
        e = {"id": i, "is_encrypt": name is None}
        e["mnn_model"] = {"model": name or stem + ".crv", "platform": ["win", "mac"] if not has_coreml else ["win"]}
        if has_coreml:
            coreml_stem = opaque(("atelier-coreml", i)) if i == 210 else stem
            e["coreml_model"] = {"model": coreml_stem + ".mlmodelc", "platform": ["mac"]}
        entries.append(e)
    assert len(entries) == 30
    return entries


if __name__ == "__main__":
    dump("ios.json", name_tracker_models(ios(), "ios"))
    dump("android.json", name_tracker_models(android(), "android"))
    dump("atelier.json", atelier())
