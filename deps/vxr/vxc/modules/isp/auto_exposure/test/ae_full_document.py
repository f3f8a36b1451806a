"""Writes an exposure tuning document that sets every key the reader knows,
with values of every JSON kind a field takes, and what Python's own reading
of it says each field must then hold (flattened row after row; a list of
records flattened record after record in field order).

usage: ae_full_document.py SEED DOCUMENT EXPECTED
"""
import json
import random
import sys

import numpy as np

seed, doc_path, expected_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
rng = random.Random(seed)
BITS = {"u8": (8, False), "s8": (8, True), "u16": (16, False), "s16": (16, True), "s32": (32, True)}

# Knot lists the models interpolate over: they must rise strictly.
RISING = {"faceluma.lv_thr", "faceluma.face_luma_val", "faceluma.area_thr", "faceluma.dis_thr",
          "faceluma.scene_ratio_thr", "ae_curve_lv_thr", "lumaratio_thr.lv",
          "lumarange.weight_adjust_table.lv_index", "lumarange.weight_adjust_table.ae_gain_index",
          "green_evc_info.lv", "xfov_table", "tonecurve.lv_thr_target", "tonecurve.lv_thr_strength",
          "tonecurve.input_midgray_lut", "tonecurve_face.lv_thr_target", "tonecurve_face.lv_thr_strength",
          "tonecurve_face.input_midgray_lut"}


def stored(kind, v):
    if kind == "f32":
        return float(np.float32(float(v)))
    if kind == "f64":
        return float(v)
    bits, signed = BITS[kind]
    x = int(v) & ((1 << bits) - 1)
    if signed and x >= 1 << (bits - 1):
        x -= 1 << bits
    return x


def one(kind):
    if kind in ("f32", "f64"):
        return rng.choice([rng.uniform(-100, 100), rng.randint(-1000, 1000)] + ([True] if kind == "f32" else []))
    bits, signed = BITS[kind]
    lo, hi = (-(1 << (bits - 1)), (1 << (bits - 1)) - 1) if signed else (0, (1 << bits) - 1)
    pick = rng.random()
    if pick < 0.6:
        return rng.randint(lo, hi)
    if pick < 0.8:
        return rng.randint(lo, hi - 1) + 0.5
    if pick < 0.9:
        return rng.randint(hi + 1, hi * 8)  # wraps to its low bits
    return rng.choice([True, False])


def rising(kind, n):
    if kind in ("f32", "f64"):
        return sorted(rng.sample(range(1, 100000), n))
    return sorted(rng.sample(range(1, 200), n))


expected = {}
doc = {}


def put(path, value):
    node = doc
    parts = path.split(".")
    for p in parts[:-1]:
        node = node.setdefault(p, {})
    node[parts[-1]] = value


def value(path, kind):
    v = one(kind)
    put(path, v)
    expected[path] = [stored(kind, v)]


def lst(path, kind, n):
    vals = rising(kind, n) if path in RISING else [one(kind) for _ in range(n)]
    put(path, vals)
    expected[path] = [stored(kind, v) for v in vals]


def nested(path, kind, dims):
    def make(d):
        return [one(kind) for _ in range(d[0])] if len(d) == 1 else [make(d[1:]) for _ in range(d[0])]
    v = make(dims)
    put(path, v)
    flat = np.array(v, dtype=object).reshape(-1).tolist()
    expected[path] = [stored(kind, x) for x in flat]


def records(path, fields, n, rising_key=None):
    recs, flat = [], []
    knots = sorted(rng.sample(range(1, 60000), n)) if rising_key else None
    for i in range(n):
        r = {}
        for name, kind in fields:
            v = knots[i] if name == rising_key else one(kind)
            r[name] = v
            flat.append(stored(kind, v))
        recs.append(r)
    put(path, recs)
    expected[path] = flat


F = "faceluma."
value("algo_log_enable", "u8")
value("dump_param_enable", "u8")
put("json_bypass", 0)
expected["json_bypass"] = [0]
for k, t in (("gain_conver_step", "f32"), ("conver_step", "f32"), ("curve_blend_ratio", "f32"), ("curve_smooth", "s32")):
    value("conver_rate_info." + k, t)
for k, t in (("enable", "u8"), ("curve_blend_enable", "u8"), ("gain_conver_step", "f32"), ("mask_weight_ratio", "u8"),
             ("mask_height", "u8")):
    value(F + k, t)
for k, t in (("lv_thr", "u16"), ("luma_target", "u16"), ("lv_weight", "f32"), ("face_luma_ratio_max", "f32"),
             ("face_luma_ratio_min", "f32"), ("face_luma_val", "f32")):
    lst(F + k, t, 9)
nested(F + "face_curve_blend_ratio", "f32", [9, 9])
value(F + "face_curve_blend_conver_rate", "f32")
value(F + "face_curve_blend_curve_enable", "u8")
nested(F + "face_curve_blend_curve_ratio", "f32", [9, 9])
value(F + "face_ignore_size", "f32")
for k in ("area_thr", "area_weight", "dis_thr", "dis_weight"):
    lst(F + k, "f32", 4)
for k in ("scene_ratio_thr", "scene_weight", "blend_weight_scale"):
    lst(F + k, "f32", 8)
value(F + "curve_blend_weight_min", "f32")
value(F + "curve_blend_weight_max", "f32")
lst(F + "grid_weight", "u8", 256)
lst(F + "y_weight", "u8", 256)
for k, t in (("in_state_rate", "f32"), ("in_state_thr", "u16"), ("out_state_rate", "f32"), ("out_state_thr", "u16")):
    value(F + k, t)
value("gamma_adjust_enable", "u8")
lst("gamma_curve", "u8", 256)
value("green_evc_info.green_evc_en", "u8")
lst("green_evc_info.lv", "u16", 5)
nested("green_evc_info.green_wb_thr", "u16", [5, 5])
nested("green_evc_info.green_evc_lut", "u16", [5, 5])
records("luma.luma_curve_lut", [("lv", "u16"), ("min", "f64"), ("max", "f64")], 10, "lv")
records("luma.lumatg_lut", [("lv", "u16"), ("luma", "u16"), ("throshold", "u16")], 17, "lv")
lst("luma.weight", "u8", 4096)
lst("luma.y_idx_weight", "u8", 256)
lst("lumaratio_thr.lv", "u16", 8)
lst("lumaratio_thr.luma_ratio_max", "f32", 8)
lst("lumaratio_thr.luma_ratio_min", "f32", 8)
value("lumaratio_thr.ev_stable_thr", "f32")
for k in ("bias_enable", "enable", "ext_range_enable"):
    value("lumarange." + k, "u8")
EXT = [(k, "u16") for k in ("pos_2", "pos_3", "pos_2_max", "pos_3_min")] + [(k, "f32") for k in (
    "pos2_target", "pos2_weight_down", "pos2_weight_up", "pos3_target", "pos3_weight_down", "pos3_weight_up",
    "ratio_max_pos2", "ratio_min_pos2", "ratio_max_pos3", "ratio_min_pos3", "pos2_ratio_thr_down",
    "pos2_ratio_thr_up", "pos3_ratio_thr_down", "pos3_ratio_thr_up")]
records("lumarange.ext_table", EXT, 8)
value("lumarange.luma_range_conver_rate", "f64")
TABLE = [("lv_idx", "s16")] + [(k, "u16") for k in ("start", "end", "start_max", "end_min")] + [(k, "f32") for k in (
    "low_target", "low_weight_down", "low_weight_up", "hig_target", "hig_weight_down", "hig_weight_up",
    "ratio_max_low", "ratio_min_low", "ratio_max_hig", "ratio_min_hig", "low_ratio_thr_down", "low_ratio_thr_up",
    "hig_ratio_thr_down", "hig_ratio_thr_up")]
records("lumarange.table", TABLE, 8)
W = "lumarange.weight_adjust_table."
value(W + "enable", "u8")
lst(W + "lv_index", "u16", 8)
lst(W + "ae_gain_index", "f32", 8)
nested(W + "adjust_ratio", "f32", [8, 8])
for k in ("ev_value", "luma_stat", "lv_lux"):
    value("lv_calib." + k, "f32")
value("ae_curve_blend_enalbe", "u8")
value("blend_conver_rt", "f32")
lst("ae_curve_lv_thr", "u16", 9)
lst("ae_curve_blend_rt", "f32", 9)
lst("mix_strength", "f64", 6)
T = "tonecurve."
value(T + "enable", "u8")
lst(T + "histsum_lut", "u16", 6)
for k, t in (("hist_sum_range", "u16"), ("peak_anchor_enable", "u8"), ("peak_num", "u8"), ("peak_hist_thr", "u16")):
    value(T + k, t)
lst(T + "hist_range_diff", "u16", 4)
lst(T + "peak_limit", "f64", 4)
lst(T + "input_midgray_lut", "u16", 6)
lst(T + "lv_thr_target", "u16", 4)
lst(T + "hist_cdf_lut", "u16", 12)
nested(T + "wide_hist_target_lut", "u16", [4, 6, 12])
lst(T + "hist_midgray_thr", "u16", 6)
lst(T + "midgray_shift", "s8", 6)
lst(T + "lv_thr_strength", "u16", 8)
lst(T + "point_diff_lut", "u16", 6)
nested(T + "point_strength_lut", "u16", [8, 6, 6])
for k, t in (("skip_range", "u16"), ("midgray_fix", "u8"), ("conver_step", "f32"), ("use_crv_histo", "u8")):
    value(T + k, t)
nested(T + "crv_hist_weight", "u8", [64, 64])
lst(T + "y_idx_weight", "u8", 64)
value(T + "BP_enable", "u8")
lst(T + "BP_thr", "u16", 2)
lst(T + "BP_black_list", "u16", 6)
lst(T + "BP_black_step", "f32", 6)
lst(T + "BP_white_list", "u16", 6)
lst(T + "BP_white_step", "f32", 6)
value(T + "face_enable", "u8")
lst(T + "ae_index_lut", "u16", 3)
nested(T + "face_adjust_value", "s8", [3, 7, 7])
TF = "tonecurve_face."
value(TF + "enable", "u8")
lst(TF + "histsum_lut", "u16", 2)
lst(TF + "histsum_limit", "u16", 2)
value(TF + "hist_sum_range", "u16")
lst(TF + "input_midgray_lut", "u16", 6)
lst(TF + "lv_thr_target", "u16", 4)
lst(TF + "hist_cdf_lut", "u16", 12)
nested(TF + "wide_hist_target_lut", "u16", [4, 6, 12])
value(TF + "point_shift_range", "u16")
lst(TF + "lv_thr_strength", "u16", 8)
lst(TF + "point_diff_lut", "u16", 4)
nested(TF + "point_strength_lut", "u16", [8, 4, 4])
for k, t in (("midgray_fix", "u8"), ("conver_step", "f32"), ("use_crv_histo", "u8")):
    value(TF + k, t)
nested(TF + "crv_histo_weight", "u8", [16, 16])
lst(TF + "y_idx_weight", "u8", 64)
lst("xfov_table", "u16", 6)
for k, t in (("sky_enable", "u8"), ("in_state_thr", "u16"), ("out_state_thr", "u16"), ("luma_ratio_max", "f32"),
             ("luma_ratio_min", "f32")):
    value("sky." + k, t)

with open(doc_path, "w") as f:
    json.dump({"ae_params": doc, "awb_params": {"ae_params": {"json_bypass": 1}}}, f)
with open(expected_path, "w") as f:
    json.dump(expected, f)
