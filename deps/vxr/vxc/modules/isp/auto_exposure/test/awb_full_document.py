"""Writes a white-balance tuning document that sets every key the reader
knows, with values of every JSON kind a field takes (integers past the
field's width, negative numbers, doubles, booleans), and what Python's own
reading of that document says each field must then hold.

usage: awb_full_document.py SEED DOCUMENT EXPECTED
"""
import json
import random
import sys

import numpy as np

seed, doc_path, expected_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
rng = random.Random(seed)
expected = {}

WIDTH = {"u8": (8, False), "u16": (16, False), "s16": (16, True), "u32": (32, False), "s32": (32, True)}


def stored(kind, value):
    """What a field of `kind` holds after reading JSON `value`."""
    if kind == "f32":
        return float(np.float32(float(value)))
    bits, signed = WIDTH[kind]
    v = int(value)  # booleans give 0/1, doubles truncate toward zero
    v &= (1 << bits) - 1
    if signed and v >= 1 << (bits - 1):
        v -= 1 << bits
    return v


def value(kind, path, lo=None, hi=None):
    """A JSON value for a field of `kind`, recorded under `path`."""
    if kind == "f32":
        v = rng.choice([rng.uniform(-500, 500), rng.randint(-100000, 100000), True])
    else:
        bits, signed = WIDTH[kind]
        lo = lo if lo is not None else (-(1 << (bits - 1)) if signed else 0)
        hi = hi if hi is not None else (1 << bits) - 1
        pick = rng.random()
        if pick < 0.6:
            v = rng.randint(lo, hi)
        elif pick < 0.8:
            v = rng.randint(lo, hi) + rng.choice([0.25, 0.5, 0.9])
        elif pick < 0.9 and lo == 0 and hi == (1 << bits) - 1:
            v = rng.randint(1 << bits, 1 << (bits + 4))  # wraps to its low bits
        else:
            v = rng.choice([True, False]) if lo <= 0 else rng.randint(lo, hi)
    expected[path] = stored(kind, v)
    return v


def pair(path, lo=None):
    return {"rg": value("u32", path + ".rg", lo), "bg": value("u32", path + ".bg", lo)}


def ls_entry(path):
    return {
        "type": value("s16", path + ".type"),
        "ct_val": value("s16", path + ".ct_val"),
        "distance_base": value("u32", path + ".distance_base", 1, 1 << 20),
        "wb": pair(path + ".wb", 1),
        "weight": [value("u8", "%s.weight[%d]" % (path, j)) for j in range(4)],
        "weight_fv": [value("u8", "%s.weight_fv[%d]" % (path, j)) for j in range(4)],
        "wb_offset": [pair("%s.wb_offset[%d]" % (path, j)) for j in range(4)],
        "weight_luma": [[value("u8", "%s.weight_luma[%d][%d]" % (path, r, b)) for b in range(16)]
                        for r in range(4)],
    }


def region(path):
    r = {"enable": value("u16", path + ".enable"), "in_range_cnt_thr": value("u16", path + ".in_range_cnt_thr")}
    for k in ("slope_a_min", "slope_a_max", "slope_b_min", "slope_b_max"):
        r[k] = value("f32", path + "." + k)
    for k in ("offset_a_min", "offset_a_max", "offset_b_min", "offset_b_max"):
        r[k] = value("s32", path + "." + k)
    for k in ("luma_min", "luma_max", "rgain_min", "rgain_max", "bgain_min", "bgain_max"):
        r[k] = value("u32", path + "." + k)
    return r


ss = "special_scene"
special = {
    "enable": value("u8", ss + ".enable"),
    "det_intvl_ms": value("u16", ss + ".det_intvl_ms"),
    "det_global_wb_intvl_ms": value("u16", ss + ".det_global_wb_intvl_ms"),
    "global_region": region(ss + ".global_region"),
    "det_special_intvl_ms": value("u16", ss + ".det_special_intvl_ms"),
    "det_special_flag_cnt_thr": value("u16", ss + ".det_special_flag_cnt_thr"),
    "offset": {
        "enable": value("u8", ss + ".offset.enable"),
        "specialflag_thr_min": value("u16", ss + ".offset.specialflag_thr_min"),
        "specialflag_thr_max": value("u16", ss + ".offset.specialflag_thr_max"),
        "colortemp_thr_min": value("u16", ss + ".offset.colortemp_thr_min"),
        "colortemp_thr_max": value("u16", ss + ".offset.colortemp_thr_max"),
        "offset_min": pair(ss + ".offset.offset_min"),
        "offset_max": pair(ss + ".offset.offset_max"),
    },
    "wb_region": region(ss + ".wb_region"),
    "uniform": {
        "rgain_enable": value("u16", ss + ".uniform.rgain_enable"),
        "rgain_distance_thr": value("s32", ss + ".uniform.rgain_distance_thr"),
        "rgain_cnt_thr": value("u16", ss + ".uniform.rgain_cnt_thr"),
        "bgain_enable": value("u16", ss + ".uniform.bgain_enable"),
        "bgain_distance_thr": value("s32", ss + ".uniform.bgain_distance_thr"),
        "bgain_cnt_thr": value("u16", ss + ".uniform.bgain_cnt_thr"),
        "luma_enable": value("u16", ss + ".uniform.luma_enable"),
        "y_ratio_min": value("u32", ss + ".uniform.y_ratio_min"),
        "y_ratio_max": value("u32", ss + ".uniform.y_ratio_max"),
        "luma_cnt_thr": value("u16", ss + ".uniform.luma_cnt_thr"),
    },
    "big_grids": {k: value("u16", ss + ".big_grids." + k, 1, 64)
                  for k in ("enable", "region_width", "region_height", "region_cnt_thr")},
}

# Rising temperatures, so the manual table is used whole and its gains must
# not divide by zero.
cts = sorted(rng.sample(range(1500, 20000), 16))
manual = []
for i in range(16):
    expected["manul_wb_lut[%d].ct_val" % i] = cts[i]
    manual.append({"ct_val": cts[i], "wb_gain": pair("manul_wb_lut[%d].wb_gain" % i, 1)})

awb = {
    "ae_params": {"algo_log_enable": value("u8", "ae_params.algo_log_enable"), "json_bypass": 0},
    "adj_calc_by_wp": value("u16", "adj_calc_by_wp"),
    "adj_use_mwb": value("u16", "adj_use_mwb"),
    "grayworld_region": [
        {"enable": value("u16", "grayworld_region[%d].enable" % i),
         "region_weight": value("u16", "grayworld_region[%d].region_weight" % i),
         "wb_bottom": pair("grayworld_region[%d].wb_bottom" % i),
         "wb_top": pair("grayworld_region[%d].wb_top" % i),
         "wb_calib": pair("grayworld_region[%d].wb_calib" % i),
         "ev_min": value("f32", "grayworld_region[%d].ev_min" % i),
         "ev_max": value("f32", "grayworld_region[%d].ev_max" % i)} for i in range(4)],
    "ls_remove_dis_max": value("u16", "ls_remove_dis_max"),
    "ls_remove_num": value("u16", "ls_remove_num", 0, 4),
    "manul_wb_lut": manual,
    "manul_wb_offset": pair("manul_wb_offset"),
    "manul_wblut_en": 1,
    "scene_thr": [[value("f32", "scene_thr[%d][%d]" % (i, j)) for j in range(2)] for i in range(4)],
    "special_scene": special,
    "underwater_info": pair("underwater_info"),
    "wb_adj_lut": [{"ct_val": value("s32", "wb_adj_lut[%d].ct_val" % i),
                    "adj": [pair("wb_adj_lut[%d].adj[%d]" % (i, j)) for j in range(4)]} for i in range(5)],
    "wb_init": pair("wb_init"),
    "wb_ls_calib": pair("wb_ls_calib", 1),
    "wb_ls_lut": [ls_entry("wb_ls_lut[%d]" % i) for i in range(31)],
    "wb_ls_remove": [ls_entry("wb_ls_remove[%d]" % i) for i in range(4)],
}
expected["manul_wblut_en"] = 1
expected["ae_params.json_bypass"] = 0

# Keys in shuffled order: the reader must not depend on it.
items = list(awb.items())
rng.shuffle(items)
with open(doc_path, "w") as f:
    json.dump({"ae_params": {"json_bypass": 1}, "awb_params": dict(items)}, f, indent=1)
# The document as Python's json reads it back must give the same values.
back = json.load(open(doc_path))["awb_params"]
assert back["wb_init"]["rg"] == awb["wb_init"]["rg"]
with open(expected_path, "w") as f:
    json.dump(expected, f)
