#!/usr/bin/env python3
"""Style base files for the style-vector base tests, packed with struct.

  style_base_files.py DIR     writes DIR/NAME.bin for every case below and
      DIR/cases.json: for the well-formed files what each entry holds, for
      the others only that the file must be refused.
  style_base_files.py seeds DIR   writes the fuzzing seeds (every file).
"""
import json
import os
import struct
import sys

import numpy as np


def u32(v):
    return struct.pack("<I", v)


def text(s):
    b = s.encode() if isinstance(s, str) else s
    return u32(len(b)) + b


def floats(values):
    return u32(len(values)) + struct.pack("<%df" % len(values), *values)


def field(kind, *parts):
    return u32(kind) + b"".join(parts)


def entry(entry_id, name, fields):
    return u32(entry_id) + text(name) + u32(len(fields)) + b"".join(fields)


def base(entries):
    return u32(len(entries)) + b"".join(entries)


def vec(rng, n):
    return [float(x) for x in rng.standard_normal(n).astype(np.float32)]


def well_formed():
    """Files and what a reader must find in them, from the same values."""
    rng = np.random.default_rng(7)
    cases = {}
    # The walk-through entry: a search row, a style name, a style vector and
    # a keyed vector, then a second entry with two styles and a replaced key.
    s0, st0, k0 = vec(rng, 4), vec(rng, 3), vec(rng, 3)
    s1, st1a, st1b, k1a, k1b = vec(rng, 4), vec(rng, 256), vec(rng, 5), vec(rng, 2), vec(rng, 2)
    e0 = entry(11, "warm_room.jpg", [field(1, floats(s0)), field(3, text("warm.png")), field(2, floats(st0)),
                                     field(4, text("warm"), text("ignored.png"), floats(k0))])
    e1 = entry(12, "beach \xe9.jpg", [field(4, text("a.b"), text(""), floats(k1a)), field(2, floats(st1a)),
                                      field(3, text("a.b.c")), field(1, floats(s1)), field(3, text("x")),
                                      field(2, floats(st1b)), field(4, text("a.b"), text("t"), floats(k1b)),
                                      field(7)])
    e2 = entry(13, "", [field(1, floats([0.0, 0.0, 0.0, 0.0]))])
    cases["two_entries"] = (base([e0, e1, e2]) + b"trailing bytes are not read", [
        {"name": "warm_room.jpg", "search": s0, "styles": [st0], "style_names": ["warm.png"], "keyed": {"warm": k0}},
        {"name": "beach \xe9.jpg", "search": s1, "styles": [st1a, st1b], "style_names": ["a.b.c", "x"],
         "keyed": {"a.b": k1b}},
        {"name": "", "search": [0.0, 0.0, 0.0, 0.0], "styles": [], "style_names": [], "keyed": {}},
    ])
    cases["empty"] = (base([]), [])
    return cases


def refused(good):
    """Damaged, truncated, oversized and lying files."""
    rng = np.random.default_rng(8)
    s = vec(rng, 4)
    ok = entry(1, "a.jpg", [field(1, floats(s))])
    huge = 0xFFFFFFFF
    cases = {
        "count_without_entries": u32(3),
        "huge_entry_count": u32(huge) + ok,
        "huge_name": u32(1) + u32(1) + u32(huge) + b"abc",
        "huge_field_count": u32(1) + u32(1) + text("a") + u32(huge) + field(1, floats(s)),
        # 2^30 floats would be 4 GiB.
        "huge_search_vector": u32(1) + u32(1) + text("a") + u32(1) + u32(1) + u32(1 << 30) + b"\0" * 64,
        "huge_style_vector": u32(1) + u32(1) + text("a") + u32(2) + field(1, floats(s)) + u32(2) + u32(huge),
        "huge_key": u32(1) + u32(1) + text("a") + u32(2) + field(1, floats(s)) + u32(4) + u32(huge),
        "short_vector": u32(1) + u32(1) + text("a") + u32(1) + u32(1) + u32(4) + struct.pack("<3f", 1, 2, 3),
        # Unknown kinds consume nothing, so a huge field count of them is
        # still bounded by the file.
        "unknown_kinds_forever": u32(1) + u32(1) + text("a") + u32(huge) + u32(9) * 16,
        "no_search_vector": base([entry(1, "a", [field(2, floats(s)), field(3, text("s"))]), ok]),
        "two_search_vectors": base([entry(1, "a", [field(1, floats(s)), field(1, floats(s))]), ok]),
        "search_lengths_differ": base([ok, entry(2, "b", [field(1, floats(s[:3]))])]),
        "style_vector_257": base([entry(1, "a", [field(1, floats(s)), field(2, floats([0.5] * 257)),
                                                field(3, text("s"))])]),
        "keyed_vector_257": base([entry(1, "a", [field(1, floats(s)),
                                                field(4, text("k"), text(""), floats([0.5] * 257))])]),
        "names_and_styles_unpaired": base([entry(1, "a", [field(1, floats(s)), field(2, floats(s))])]),
    }
    # Every cut of a well-formed file short of its end.
    whole = good["two_entries"][0][:-len(b"trailing bytes are not read")]
    for n in range(len(whole)):
        cases["cut_%04d" % n] = whole[:n]
    return cases


def main():
    out = sys.argv[-1]
    os.makedirs(out, exist_ok=True)
    good = well_formed()
    bad = refused(good)
    if sys.argv[1] == "seeds":
        files = {k: v[0] for k, v in good.items()}
        files.update({k: v for k, v in bad.items() if not k.startswith("cut_") or int(k[4:]) % 37 == 0})
        for name, data in files.items():
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)
        return
    listing = {"good": {}, "refused": []}
    for name, (data, entries) in good.items():
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(data)
        listing["good"][name] = entries
    for name, data in bad.items():
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(data)
        listing["refused"].append(name)
    with open(os.path.join(out, "cases.json"), "w") as f:
        json.dump(listing, f)


if __name__ == "__main__":
    main()
