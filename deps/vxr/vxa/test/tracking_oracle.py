#!/usr/bin/env python3
"""Reference results for the tracking building blocks, from scipy.

Usage: tracking_oracle.py DIR. DIR/args.json names the mode and its
parameters; inputs are raw float64 (or uint8) files in DIR, results are
written there as raw float64 files.

Modes:
  lsa          cost.f64 (one or more rows x cols matrices, row-major;
               inf = forbidden pair): total.f64 = [optimal total, pairs]
               per matrix, of
               scipy.optimize.linear_sum_assignment. With "limit" L, a
               row or a column may also stay unpaired at L / 2 each: the
               total then counts those too, and pairs only the real ones.
  bilinear     src.u8 (rows x cols x channels), coordinates xs.f64, ys.f64
               of every output sample: out.f64 = bilinear samples with the
               image's edge pixels replicated (scipy.ndimage.map_coordinates,
               order 1, mode 'nearest'), per channel.
  correlate2d  a.f64, b.f64 (rows x cols each): out.f64 =
               scipy.signal.correlate2d(a, b, mode='full').
  cosine       a.f64, b.f64 (rows of "cols" values each): dist.f64 =
               1 - a' . b'^T with every row scaled to unit length.
  otb          gt.f64 (frames x [x, y, w, h]) and pred.f64 (trackers x
               frames x 4; a box without area is a miss): score.f64 =
               [success AUC, precision at 20 px] per tracker, the one-pass
               measures of the OTB benchmark (overlap thresholds 0 to 1 in
               steps of 0.05).
  cf           resp.f64 (rows x cols), "sigma", crop "crop_rows" x
               "crop_cols" (odd): hann.f64 = outer(numpy.hanning(rows),
               numpy.hanning(cols)); label.f64 = the Gaussian label
               exp(-d^2 / (2 sigma^2)) centred at ((rows-1)//2,
               (cols-1)//2), rolled so that its peak lies at the last
               row and column; fft.f64 = numpy.fft.fft2(resp) as (real,
               imaginary) pairs; apce.f64 = [max, APCE = (max - min)^2 /
               mean((resp - min)^2)]; crop.f64 = the crop_rows x crop_cols
               window of resp centred on the last row and column, wrapping.
  colour       patches p0.u8, p1.u8 (rows x cols x 3, BGR, the training
               patches of "norm_bg" [w, h]) and search.u8 ("norm_search"),
               "target" and "bg" sizes [w, h], "inner_padding", "bits",
               "rate": the colour-histogram model of the fixed-memory
               Staple tracker, counted and blended in single precision:
               fg.f64 = [w, h] of the foreground size; hist0.f64 and
               hist1.f64 = (foreground, background) histograms after the
               first patch and after blending in the second at "rate";
               like.f64 = fg / (bg + fg) per search pixel (0 where both
               are 0).
  penalty      corners.f64 (4 rows of n: left, top, right, bottom of each
               cell's box), scores.f64, window.f64 (n each), the previous
               box's "bw", "bh", "k", "influence": the size and ratio
               change penalty of a deep tracker's cells and its windowed
               score, in single precision: penalty.f64, final.f64.
  templmatch   first.u8 and next.u8 ("rows" x "cols" x 3, BGR), the
               target "box" [x, y, w, h] in whole pixels on the first
               frame, the template size "templ" [w, h], "search_scale",
               "match", "iou" and "best_iou": box.f64 = where template
               matching with OpenCV moves the target on the next frame.
               Grey patches, bilinear, normalised by the template's mean
               and deviation; TM_CCORR_NORMED over a square search region,
               scaled to 0..1; of the cells above "match", the best one
               when it overlaps the target by more than "best_iou", else
               the one overlapping it most (above "iou"); the box stays
               when the choice overlaps it by "iou" or less. cands.f64 =
               the best cell's box and the most overlapping one's (-1s
               where there is none).
"""
import json
import os
import sys

import numpy as np


def load(d, name, dtype=np.float64):
    return np.fromfile(os.path.join(d, name), dtype=dtype)


def save(d, name, arr):
    np.asarray(arr, dtype=np.float64).ravel().tofile(os.path.join(d, name))


def colour_model(d, a):
    f32 = np.float32
    tw, th = a["target"]
    bw, bh = a["bg"]
    nw, nh = a["norm_bg"]
    sw, sh = a["norm_search"]
    bits, rate, inner = a["bits"], a["rate"], a["inner_padding"]

    def nearest(v):  # halves away from zero
        return int(np.sign(v) * np.floor(abs(v) + 0.5))

    avg = float(f32((tw + th) * 0.5))
    fg = []
    for t, b in ((tw, bw), (th, bh)):
        n = max(nearest(t - avg * inner), 4)
        if (b - n) % 2:
            n += 1 if b > n else -1
        fg.append(n)
    save(d, "fg.f64", fg)
    q = (float(f32(nw / bw)), float(f32(nh / bh)))

    def region(size):  # [x, y, w, h] of a region of this size centred in the background
        out = [0, 0, 0, 0]
        for k, (s, b) in enumerate(((size[0], bw), (size[1], bh))):
            pad = max(int((b - s) / 2), 1)
            lo = int((pad + 0.5) * q[k] - 0.5)
            hi = int((b - pad + 0.5) * q[k] - 0.5)
            out[k], out[k + 2] = min(lo, hi), abs(hi - lo)
        return out

    fr, tr = region(fg), region((tw, th))
    fg_area = fr[2] * fr[3]
    bg_area = nw * nh - tr[2] * tr[3]
    wf = f32(1) / f32(fg_area) if fg_area else f32(1)
    wb = f32(1) / f32(bg_area) if bg_area else f32(1)
    s = 8 - bits

    def bins(img):
        img = img.astype(np.int64)
        return ((img[:, :, 0] >> s) << (2 * bits)) | ((img[:, :, 1] >> s) << bits) | (img[:, :, 2] >> s)

    def counts(img):
        b = bins(img)
        i, j = np.mgrid[0:img.shape[0], 0:img.shape[1]]
        inner_t = (tr[1] < i) & (i < tr[1] + tr[3]) & (tr[0] < j) & (j < tr[0] + tr[2])
        inner_f = (fr[1] <= i) & (i <= fr[1] + fr[3]) & (fr[0] <= j) & (j <= fr[0] + fr[2])
        n = 1 << (3 * bits)
        cf = np.bincount(b[inner_t & inner_f], minlength=n).astype(f32)
        cb = np.bincount(b[~inner_t], minlength=n).astype(f32)
        return cf, cb

    p0 = load(d, "p0.u8", np.uint8).reshape(nh, nw, 3)
    p1 = load(d, "p1.u8", np.uint8).reshape(nh, nw, 3)
    cf, cb = counts(p0)
    hf, hb = cf * wf, cb * wb
    save(d, "hist0.f64", np.concatenate([hf, hb]))
    cf, cb = counts(p1)
    keep, r = f32(1.0 - rate), f32(rate)
    hf = hf * keep + cf * f32(wf * r)
    hb = hb * keep + cb * f32(wb * r)
    save(d, "hist1.f64", np.concatenate([hf, hb]))
    sb = bins(load(d, "search.u8", np.uint8).reshape(sh, sw, 3))
    with np.errstate(invalid="ignore"):
        like = hf[sb] / (hb[sb] + hf[sb])
    save(d, "like.f64", np.where(np.isnan(like), 0.0, like))


def templ_match(d, a):
    import cv2
    f32 = np.float32
    rows, cols = a["rows"], a["cols"]
    first = load(d, "first.u8", np.uint8).reshape(rows, cols, 3)
    nxt = load(d, "next.u8", np.uint8).reshape(rows, cols, 3)
    x, y, w, h = a["box"]
    tw, th = a["templ"]

    def away(v):  # halves away from zero
        return int(np.sign(v) * np.floor(abs(v) + 0.5))

    def grey(img, r, size):
        rx, ry, rw, rh = r
        p = cv2.resize(img[ry:ry + rh, rx:rx + rw], size, interpolation=cv2.INTER_LINEAR)
        return cv2.cvtColor(p, cv2.COLOR_BGR2GRAY).astype(np.float64)

    def iou(p, q):
        iw = min(p[0] + p[2], q[0] + q[2]) - max(p[0], q[0])
        ih = min(p[1] + p[3], q[1] + q[3]) - max(p[1], q[1])
        inter = iw * ih if iw > 0 and ih > 0 else 0.0
        return inter / (p[2] * p[3] + q[2] * q[3] - inter)

    t = grey(first, (x, y, w, h), (tw, th))
    mean, sd = t.mean(), t.std()
    templ = ((t - mean) / sd).astype(f32)
    sx, sy = w / tw, h / th
    wf, hf = f32(w), f32(h)
    p = (wf + hf) / f32(4)
    side = np.sqrt((wf + f32(2) * p) * (hf + f32(2) * p) * f32(a["search_scale"]))
    cx, cy = f32(x + w / 2), f32(y + h / 2)
    x0, y0 = max(away(cx - side / f32(2)), 0), max(away(cy - side / f32(2)), 0)
    x1, y1 = min(away(cx + side / f32(2)), cols), min(away(cy + side / f32(2)), rows)
    size = (int((x1 - x0) / sx), int((y1 - y0) / sy))
    patch = ((grey(nxt, (x0, y0, x1 - x0, y1 - y0), size) - mean) / sd).astype(f32)
    resp = cv2.normalize(cv2.matchTemplate(patch, templ, cv2.TM_CCORR_NORMED), None, 0.0, 1.0, cv2.NORM_MINMAX)
    target = (x, y, w, h)
    lo = float(f32(a["iou"]))
    best_iou, best_iou_box, best_v, best_v_box = -1.0, None, -1.0, None
    for i in range(resp.shape[0]):
        for j in range(resp.shape[1]):
            v = resp[i, j]
            if not v > f32(a["match"]):
                continue
            cand = (away(j * sx + x0), away(i * sy + y0), away(tw * sx), away(th * sy))
            o = iou(cand, target)
            if o > lo and o > best_iou:
                best_iou, best_iou_box = o, cand
            if v > best_v:
                best_v, best_v_box = v, cand
    chosen, chosen_iou = None, 0.0
    if best_v_box is not None and f32(iou(best_v_box, target)) > f32(a["best_iou"]):
        chosen, chosen_iou = best_v_box, iou(best_v_box, target)
    elif best_iou_box is not None:
        chosen, chosen_iou = best_iou_box, best_iou
    save(d, "box.f64", chosen if chosen_iou > lo else target)
    save(d, "cands.f64", list(best_v_box or (-1, -1, -1, -1)) + list(best_iou_box or (-1, -1, -1, -1)))


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        args = json.load(f)
    mode = args["mode"]
    if mode == "lsa":
        from scipy.optimize import linear_sum_assignment
        rows, cols = args["rows"], args["cols"]
        costs = load(d, "cost.f64").reshape(-1, rows, cols)
        out = []
        for cost in costs:
            if "limit" in args:
                half = args["limit"] / 2.0
                big = np.zeros((rows + cols, rows + cols))
                big[:rows, :] = half
                big[:, :cols] = half
                big[:rows, :cols] = cost
                big[rows:, cols:] = 0.0
                r, c = linear_sum_assignment(big)
                out += [big[r, c].sum(), np.sum((r < rows) & (c < cols))]
            else:
                r, c = linear_sum_assignment(cost)
                out += [cost[r, c].sum(), len(r)]
        save(d, "total.f64", out)
    elif mode == "bilinear":
        from scipy.ndimage import map_coordinates
        rows, cols, ch = args["rows"], args["cols"], args["channels"]
        src = load(d, "src.u8", np.uint8).reshape(rows, cols, ch).astype(np.float64)
        xs, ys = load(d, "xs.f64"), load(d, "ys.f64")
        gy, gx = np.meshgrid(ys, xs, indexing="ij")
        out = np.stack([map_coordinates(src[:, :, k], [gy, gx], order=1, mode="nearest") for k in range(ch)],
                       axis=-1)
        save(d, "out.f64", out)
    elif mode == "correlate2d":
        from scipy.signal import correlate2d
        h, w = args["rows"], args["cols"]
        a = load(d, "a.f64").reshape(h, w)
        b = load(d, "b.f64").reshape(h, w)
        save(d, "out.f64", correlate2d(a, b, mode="full"))
    elif mode == "otb":
        gt = load(d, "gt.f64").reshape(-1, 4)
        preds = load(d, "pred.f64").reshape(-1, gt.shape[0], 4)
        out = []
        for p in preds:
            x0 = np.maximum(gt[:, 0], p[:, 0])
            y0 = np.maximum(gt[:, 1], p[:, 1])
            x1 = np.minimum(gt[:, 0] + gt[:, 2], p[:, 0] + p[:, 2])
            y1 = np.minimum(gt[:, 1] + gt[:, 3], p[:, 1] + p[:, 3])
            inter = np.clip(x1 - x0, 0, None) * np.clip(y1 - y0, 0, None)
            union = gt[:, 2] * gt[:, 3] + p[:, 2] * p[:, 3] - inter
            valid = (p[:, 2] > 0) & (p[:, 3] > 0)
            overlap = np.where(valid, inter / np.where(union > 0, union, 1), 0.0)
            err = np.hypot(gt[:, 0] + gt[:, 2] / 2 - p[:, 0] - p[:, 2] / 2,
                           gt[:, 1] + gt[:, 3] / 2 - p[:, 1] - p[:, 3] / 2)
            err = np.where(valid, err, np.inf)
            thresholds = np.linspace(0, 1, 21)
            out += [np.mean([np.mean(overlap > t) for t in thresholds]), np.mean(err <= 20)]
        save(d, "score.f64", out)
    elif mode == "cf":
        rows, cols, sigma = args["rows"], args["cols"], args["sigma"]
        resp = load(d, "resp.f64").reshape(rows, cols)
        save(d, "hann.f64", np.outer(np.hanning(rows), np.hanning(cols)))
        yy, xx = np.mgrid[0:rows, 0:cols]
        g = np.exp(-((yy - (rows - 1) // 2) ** 2 + (xx - (cols - 1) // 2) ** 2) / (2.0 * sigma * sigma))
        save(d, "label.f64", np.roll(g, (rows - 1 - (rows - 1) // 2, cols - 1 - (cols - 1) // 2), axis=(0, 1)))
        f = np.fft.fft2(resp)
        save(d, "fft.f64", np.stack([f.real, f.imag], axis=-1))
        lo, hi = resp.min(), resp.max()
        save(d, "apce.f64", [hi, (hi - lo) ** 2 / np.mean((resp - lo) ** 2)])
        kr, kc = (args["crop_rows"] - 1) // 2, (args["crop_cols"] - 1) // 2
        centred = np.roll(resp, (1, 1), axis=(0, 1))
        crop = np.take(np.take(centred, range(-kr, kr + 1), axis=0, mode="wrap"), range(-kc, kc + 1), axis=1,
                       mode="wrap")
        save(d, "crop.f64", crop)
    elif mode == "cosine":
        # Unit rows of a and b, then 1 - a . b^T.
        k = args["cols"]
        a = load(d, "a.f64").reshape(-1, k)
        b = load(d, "b.f64").reshape(-1, k)
        a = a / np.linalg.norm(a, axis=1, keepdims=True)
        b = b / np.linalg.norm(b, axis=1, keepdims=True)
        save(d, "dist.f64", 1.0 - a @ b.T)
    elif mode == "colour":
        colour_model(d, args)
    elif mode == "templmatch":
        templ_match(d, args)
    elif mode == "penalty":
        f32 = np.float32
        c = load(d, "corners.f64").reshape(4, -1).astype(f32)
        sc_in = load(d, "scores.f64").astype(f32)
        win = load(d, "window.f64").astype(f32)
        bw, bh = f32(args["bw"]), f32(args["bh"])
        k, wi = f32(args["k"]), f32(args["influence"])

        def size(w, h):
            p = (w + h) / f32(2)
            return np.sqrt((w + p) * (h + p))

        pw, ph = c[2] - c[0], c[3] - c[1]
        s_ = size(pw, ph) / size(bw, bh)
        sc = np.maximum(s_, f32(1) / s_)
        r = (args["bw"] / args["bh"] / (pw / ph).astype(np.float64)).astype(f32)
        rc = np.maximum(r, f32(1) / r)
        pen = np.exp(-(rc * sc - f32(1)) * k)
        save(d, "penalty.f64", pen)
        save(d, "final.f64", pen * (f32(1) - wi) * sc_in + win * wi)
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
