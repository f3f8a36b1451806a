#!/usr/bin/env python3
"""Reference results for the detection-core tests, from OpenCV and from
numpy transcriptions of the published algorithms (greedy suppression of the
Fast R-CNN code, Gaussian soft suppression of Bodla et al. 2017, the
anchor and point priors of mmdetection, its legacy anchor-head box deltas,
the RetinaFace landmarks, the FoveaBox boxes, and the YOLOX, YOLOv5,
YOLOv8, YOLOv8-pose and YOLOv11 decoders).

Usage: detector_oracle.py DIR. DIR/args.json names the mode and its
parameters; inputs are raw float32 (or uint8) files in DIR, results are
written there as raw float64 files."""
import json
import os
import sys

import cv2
import numpy as np


def load(d, name, dtype=np.float32):
    return np.fromfile(os.path.join(d, name), dtype=dtype)


def save(d, name, arr):
    np.asarray(arr, dtype=np.float64).ravel().tofile(os.path.join(d, name))


def greedy_nms(boxes, scores, thr, plus_one):
    """The greedy suppression of the Fast R-CNN code (py_cpu_nms)."""
    a = 1.0 if plus_one else 0.0
    x1, y1, x2, y2 = boxes[:, 0], boxes[:, 1], boxes[:, 2], boxes[:, 3]
    areas = (x2 - x1 + a) * (y2 - y1 + a)
    order = scores.argsort(kind="stable")[::-1]
    keep = []
    while order.size > 0:
        i = order[0]
        keep.append(i)
        xx1 = np.maximum(x1[i], x1[order[1:]])
        yy1 = np.maximum(y1[i], y1[order[1:]])
        xx2 = np.minimum(x2[i], x2[order[1:]])
        yy2 = np.minimum(y2[i], y2[order[1:]])
        w = np.maximum(0.0, xx2 - xx1 + a)
        h = np.maximum(0.0, yy2 - yy1 + a)
        inter = w * h
        ovr = inter / (areas[i] + areas[order[1:]] - inter)
        order = order[np.where(ovr <= thr)[0] + 1]
    return keep


def per_class_cv_nms(xywh, scores, labels, score_thr, thr, top_k=0):
    """Class-aware suppression as one cv2.dnn.NMSBoxes call per class."""
    kept = []
    for c in np.unique(labels):
        idx = np.where(labels == c)[0]
        k = cv2.dnn.NMSBoxes([list(map(float, b)) for b in xywh[idx]], [float(s) for s in scores[idx]],
                             score_thr, thr)
        kept.extend(int(idx[j]) for j in np.array(k).ravel())
    kept.sort(key=lambda i: -scores[i])
    return kept


def soft_nms_gaussian(xywh, scores, sigma, thr):
    """Algorithm 1 of 'Soft-NMS: Improving Object Detection With One Line of
    Code', Gaussian rescoring s_i <- s_i exp(-iou(M, b_i)^2 / sigma)."""
    s = scores.astype(np.float64).copy()
    remaining = list(range(len(s)))
    while remaining:
        m = max(remaining, key=lambda i: (s[i], -i))
        if s[m] <= 0:
            break
        remaining.remove(m)
        mx, my, mw, mh = xywh[m]
        for i in remaining:
            x, y, w, h = xywh[i]
            iw = max(0.0, min(mx + mw, x + w) - max(mx, x))
            ih = max(0.0, min(my + mh, y + h) - max(my, y))
            inter = iw * ih
            iou = inter / (mw * mh + w * h - inter)
            s[i] = s[i] * np.exp(-(iou * iou) / sigma)
    return [(i, s[i]) for i in range(len(s)) if s[i] > thr]


def round_half_away(x):
    return np.sign(x) * np.floor(np.abs(x) + 0.5)


def legacy_level_anchors(a, lv):
    """One level of the legacy anchor generator: the base anchors of its
    first cell (x1, y1, x2, y2, ratio-major, rounded half away from zero)
    and the shift of every cell, row by row."""
    ratios = np.asarray(a["ratios"], np.float32)
    scales = np.asarray(a["scales"], np.float32)
    h_r = np.sqrt(ratios)
    w_r = 1.0 / h_r
    base, st, fw, fh = lv["base"], lv["stride"], lv["feat_w"], lv["feat_h"]
    ws = (base * w_r[:, None] * scales[None, :]).ravel()
    hs = (base * h_r[:, None] * scales[None, :]).ravel()
    c = lv["center"] if lv["center"] else (base - 1) * a["offset"]
    ba = round_half_away(np.stack([c - 0.5 * (ws - 1), c - 0.5 * (hs - 1), c + 0.5 * (ws - 1),
                                   c + 0.5 * (hs - 1)], 1)).astype(np.float32)
    sy, sx = np.meshgrid(np.arange(fh) * st, np.arange(fw) * st, indexing="ij")
    shifts = np.stack([sx.ravel(), sy.ravel(), sx.ravel(), sy.ravel()], 1).astype(np.float32)
    return ba, shifts


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x.astype(np.float64)))


def level_maps(d, prefix, shapes):
    return [load(d, "%s_%d.f32" % (prefix, l)).reshape(s) for l, s in enumerate(shapes)]


def decode_heads(d, a):
    mode = a["head"]
    strides = a["strides"]
    W = a["width"]
    C = a["classes"]
    rows = []
    kpts = []
    cls = level_maps(d, "cls", a["cls_shapes"])
    box = level_maps(d, "box", a["box_shapes"])
    obj = level_maps(d, "obj", a["obj_shapes"]) if "obj_shapes" in a else None
    kpt = level_maps(d, "kpt", a["kpt_shapes"]) if "kpt_shapes" in a else None
    for l, s in enumerate(strides):
        _, H, Wl = cls[l].shape
        gy, gx = np.meshgrid(np.arange(H), np.arange(Wl), indexing="ij")
        if mode == "yolox":
            # YOLOX: xy = (t + grid) * s, wh = exp(t) * s; score = obj * cls.
            c = cls[l].reshape(C, -1)
            lab = c.argmax(0)
            sc = sigmoid(obj[l].reshape(-1)) * sigmoid(c.max(0))
            t = box[l].reshape(4, -1).astype(np.float64)
            cx = (t[0] + gx.ravel()) * s
            cy = (t[1] + gy.ravel()) * s
            w = np.exp(t[2]) * s
            h = np.exp(t[3]) * s
            rows.append(np.stack([lab, sc, cx - w / 2, cy - h / 2, w, h], 1))
        elif mode == "yolov5":
            # YOLOv5: xy = (2 p - 0.5 + grid) * s, wh = (2 p)^2 * anchor.
            A = len(a["anchors"][l]) // 2
            anc = np.array(a["anchors"][l], dtype=np.float64).reshape(A, 2)
            c = cls[l].reshape(A, C, H * Wl).astype(np.float64)
            o = obj[l].reshape(A, H * Wl).astype(np.float64)
            t = box[l].reshape(A, 4, H * Wl).astype(np.float64)
            out = []
            for cell in range(H * Wl):
                for k in range(A):
                    lab = int(c[k, :, cell].argmax())
                    sc = c[k, lab, cell] * o[k, cell]
                    cx = (2 * t[k, 0, cell] - 0.5 + gx.ravel()[cell]) * s
                    cy = (2 * t[k, 1, cell] - 0.5 + gy.ravel()[cell]) * s
                    w = (2 * t[k, 2, cell]) ** 2 * anc[k, 0]
                    h = (2 * t[k, 3, cell]) ** 2 * anc[k, 1]
                    out.append([lab, sc, cx - w / 2, cy - h / 2, w, h])
            rows.append(np.array(out))
        else:
            # YOLOv8 / YOLOv11 dist2bbox: corners = anchor -/+ distances,
            # times the stride, anchors at cell centres.
            c = cls[l].reshape(C, -1)
            lab = c.argmax(0)
            sc = sigmoid(c.max(0))
            t = box[l].reshape(4, -1).astype(np.float64)
            ax = gx.ravel() + 0.5
            ay = gy.ravel() + 0.5
            x1 = (ax - t[0]) * s
            y1 = (ay - t[1]) * s
            x2 = (ax + t[2]) * s
            y2 = (ay + t[3]) * s
            rows.append(np.stack([lab, sc, x1, y1, x2 - x1, y2 - y1], 1))
            if mode == "yolov8pose":
                K = kpt[l].shape[0] // 3
                k = kpt[l].reshape(K, 3, -1).astype(np.float64)
                # Keypoints: (2 t + anchor - 0.5) * s, score sigmoid.
                kx = (k[:, 0] * 2.0 + (ax - 0.5)) * s
                ky = (k[:, 1] * 2.0 + (ay - 0.5)) * s
                ks = sigmoid(k[:, 2])
                kpts.append(np.stack([kx, ky, ks], 2).transpose(1, 0, 2).reshape(-1, 3 * K))
    rows = np.concatenate(rows, 0)
    save(d, "decoded.f64", rows)
    if a.get("nms"):
        xywh = rows[:, 2:6]
        kept = per_class_cv_nms(xywh, rows[:, 1], rows[:, 0].astype(int), a["score_thr"], a["iou_thr"])
        save(d, "kept.f64", kept)
        if kpts:
            save(d, "kept_kpts.f64", np.concatenate(kpts, 0)[kept])


def legacy_delta2bbox(anchors, deltas, means, stds, max_ratio, width, height):
    """mmdetection's legacy delta2bbox (inclusive corners), clipped to the
    input; boxes as (x, y, w, h) with w = x2 - x1 + 1."""
    d = deltas * np.asarray(stds, np.float32) + np.asarray(means, np.float32)
    dw = np.clip(d[:, 2], -max_ratio, max_ratio)
    dh = np.clip(d[:, 3], -max_ratio, max_ratio)
    px = (anchors[:, 0] + anchors[:, 2]) * 0.5
    py = (anchors[:, 1] + anchors[:, 3]) * 0.5
    pw = anchors[:, 2] - anchors[:, 0] + 1.0
    ph = anchors[:, 3] - anchors[:, 1] + 1.0
    gw, gh = pw * np.exp(dw), ph * np.exp(dh)
    gx, gy = px + pw * d[:, 0], py + ph * d[:, 1]
    x1 = np.clip(gx - 0.5 * gw + 0.5, 0, width - 1)
    x2 = np.clip(gx + 0.5 * gw - 0.5, 0, width - 1)
    y1 = np.clip(gy - 0.5 * gh + 0.5, 0, height - 1)
    y2 = np.clip(gy + 0.5 * gh - 0.5, 0, height - 1)
    return np.stack([x1, y1, x2 - x1 + 1, y2 - y1 + 1], 1)


def anchor_head(d, a):
    """An anchor head: mmdetection's legacy anchors and box deltas, the best
    foreground class of each anchor (sigmoid, or softmax with a background
    channel first or last), then per class OpenCV's suppression with top-k
    and at most max_per_class survivors. Writes kept.f64 as rows (class,
    score, x, y, w, h), class by class."""
    C = a["class_channels"]
    thr = np.float32(a["score_thr"])
    per_class = {}
    for l, lv in enumerate(a["levels"]):
        fw, fh = lv["feat_w"], lv["feat_h"]
        ba, shifts = legacy_level_anchors(a, lv)
        A = len(ba)
        cls = load(d, "cls_%d.f32" % l).reshape(A, C, fh * fw)
        box = load(d, "box_%d.f32" % l).reshape(A, 4, fh * fw)
        for k in range(A):
            logits = cls[k].astype(np.float64)
            if a["sigmoid"]:
                label = logits.argmax(0)
                score = 1.0 / (1.0 + np.exp(-logits.max(0)))
            else:
                e = np.exp(logits - logits.max(0))
                p = e / e.sum(0)
                fg = p[1:] if a["bg_first"] else p[:-1]
                label = fg.argmax(0)
                score = fg.max(0)
            keep = np.where(score > thr)[0]
            boxes = legacy_delta2bbox(ba[k] + shifts[keep], box[k][:, keep].T, a["means"], a["stds"],
                                      np.float32(4.1351666), a["width"], a["height"])
            for j, i in enumerate(keep):
                per_class.setdefault(int(label[i]), []).append((i, k, l, float(score[i]), boxes[j]))
    rows = []
    for c in sorted(per_class):
        # The head lists the candidates of one class level by level, cell by
        # cell, anchor by anchor.
        cand = sorted(per_class[c], key=lambda t: (t[2], t[0], t[1]))
        kept = cv2.dnn.NMSBoxes([list(map(float, t[4])) for t in cand], [t[3] for t in cand], float(thr),
                                a["iou_thr"], 1.0, a["top_k"])
        kept = list(np.array(kept).ravel())[:a["max_per_class"]]
        rows.extend([c, cand[i][3]] + list(map(float, cand[i][4])) for i in kept)
    save(d, "kept.f64", rows)


def retina_face(d, a):
    """A RetinaFace-style head: the legacy anchors and deltas of the anchor
    head, the face share of a two-way softmax (channel 0) and landmarks at
    the anchor centre plus offset x variance x anchor size, then OpenCV's
    suppression with top-k. Writes kept.f64 as rows (0, score, x, y, w, h)
    and kept_points.f64 as x, y per landmark of each row."""
    K = a["points"]
    cand = []
    for l, lv in enumerate(a["levels"]):
        fw, fh = lv["feat_w"], lv["feat_h"]
        ba, shifts = legacy_level_anchors(a, lv)
        A = len(ba)
        cls = load(d, "cls_%d.f32" % l).reshape(A, 2, fh * fw).astype(np.float64)
        box = load(d, "box_%d.f32" % l).reshape(A, 4, fh * fw)
        lmk = load(d, "kpt_%d.f32" % l).reshape(A, K, 2, fh * fw).astype(np.float64)
        for k in range(A):
            p = 1.0 / (1.0 + np.exp(cls[k, 1] - cls[k, 0]))
            keep = np.where(p >= np.float32(a["score_thr"]))[0]
            an = ba[k] + shifts[keep]
            boxes = legacy_delta2bbox(an, box[k][:, keep].T, a["means"], a["stds"], np.float32(4.1351666),
                                      a["width"], a["height"])
            cx, cy = (an[:, 0] + an[:, 2]) * 0.5, (an[:, 1] + an[:, 3]) * 0.5
            w, h = an[:, 2] - an[:, 0], an[:, 3] - an[:, 1]
            px = cx[:, None] + lmk[k, :, 0][:, keep].T * a["variance"] * w[:, None]
            py = cy[:, None] + lmk[k, :, 1][:, keep].T * a["variance"] * h[:, None]
            for j, i in enumerate(keep):
                cand.append((l, i, k, float(p[i]), boxes[j], np.stack([px[j], py[j]], 1).ravel()))
    cand.sort(key=lambda t: (t[0], t[1], t[2]))
    kept = cv2.dnn.NMSBoxes([list(map(float, t[4])) for t in cand], [t[3] for t in cand], a["score_thr"],
                            a["iou_thr"], 1.0, a["top_k"]) if cand else []
    kept = list(np.array(kept).ravel())
    save(d, "kept.f64", [[0, cand[i][3]] + list(map(float, cand[i][4])) for i in kept])
    save(d, "kept_points.f64", [cand[i][5] for i in kept])


def fovea(d, a):
    """A FoveaBox-style head with attributes: each cell's best class
    (sigmoid), its box (cx -/+ edge exp(delta)) at the cell centre, the
    class's best attribute (softmax), then OpenCV's suppression with top-k.
    Writes kept.f64 as rows (class, score, x, y, w, h, attribute,
    attribute score)."""
    counts = a["attr_counts"]
    C = len(counts)
    cand = []
    for l, (st, edge) in enumerate(zip(a["strides"], a["edges"])):
        fh, fw = a["feat"][l]
        cls = load(d, "cls_%d.f32" % l).reshape(C, fh * fw).astype(np.float64)
        attr = load(d, "attr_%d.f32" % l).reshape(sum(counts), fh * fw).astype(np.float64)
        box = load(d, "box_%d.f32" % l).reshape(4, fh * fw).astype(np.float64)
        ys, xs = np.divmod(np.arange(fh * fw), fw)
        cx, cy = st * (xs + 0.5), st * (ys + 0.5)
        x1, y1 = cx - edge * np.exp(box[0]), cy - edge * np.exp(box[1])
        x2, y2 = cx + edge * np.exp(box[2]), cy + edge * np.exp(box[3])
        label = cls.argmax(0)
        score = 1.0 / (1.0 + np.exp(-cls.max(0)))
        first = np.concatenate([[0], np.cumsum(counts)[:-1]])
        for i in range(fh * fw):
            c = int(label[i])
            v = attr[first[c]:first[c] + counts[c], i]
            e = np.exp(v - v.max())
            e /= e.sum()
            cand.append((c, float(score[i]), [x1[i] + c * a["width"], y1[i], x2[i] - x1[i] + 1, y2[i] - y1[i] + 1],
                         int(e.argmax()), float(e.max())))
    kept = cv2.dnn.NMSBoxes([t[2] for t in cand], [t[1] for t in cand], a["score_thr"], a["iou_thr"], 1.0,
                            a["top_k"])
    rows = []
    for i in np.array(kept).ravel():
        c, sc, b, at, ap = cand[i]
        rows.append([c, sc, b[0] - c * a["width"], b[1], b[2], b[3], at, ap])
    save(d, "kept.f64", rows)


def camera_detect(d, a):
    """The camera detector end to end in OpenCV and numpy: letterbox, RGB
    scaled to 0..1, the model run by cv2.dnn, then the YOLOv8 box,
    keypoint or distribution-head decoding mapped back to the picture."""
    img = cv2.imread(os.path.join(d, "image.png"), cv2.IMREAD_COLOR)
    ox = oy = 0
    if a.get("center_crop"):
        cw, ch = int(np.float32(img.shape[1]) * np.float32(0.6666667)), int(np.float32(img.shape[0]) * np.float32(0.6666667))
        ox, oy = (img.shape[1] - cw) // 2, (img.shape[0] - ch) // 2
        img = img[oy:oy + ch, ox:ox + cw]
    nh, nw = a["h"], a["w"]
    r = min(np.float32(nw) / np.float32(img.shape[1]), np.float32(nh) / np.float32(img.shape[0]))
    uw, uh = int(round_half_away(np.float32(img.shape[1]) * r)), int(round_half_away(np.float32(img.shape[0]) * r))
    if (uw, uh) != (img.shape[1], img.shape[0]):
        img = cv2.resize(img, (uw, uh), interpolation=cv2.INTER_LINEAR)
    dw, dh = (nw - uw) / 2.0, (nh - uh) / 2.0
    c = a.get("pad_value", 114)
    img = cv2.copyMakeBorder(img, int(round_half_away(dh - 0.1)), int(round_half_away(dh + 0.1)),
                             int(round_half_away(dw - 0.1)), int(round_half_away(dw + 0.1)), cv2.BORDER_CONSTANT,
                             value=(c, c, c))
    net = cv2.dnn.readNetFromONNX(a["model"])
    net.setInput(cv2.dnn.blobFromImage(img, 1 / 255.0, swapRB=True), "images")
    names = a["outputs"]
    outs = dict(zip(names, net.forward(names)))
    thr, iou = a["score_thr"], a["iou_thr"]
    res = []
    if a["kind"] == "raw":
        levels = [outs[n][0] for n in names[:3]]
        for lvl, (t, s) in enumerate(zip(levels, (8, 16, 32))):
            for y in range(t.shape[1]):
                for x in range(t.shape[2]):
                    v = t[:, y, x].astype(np.float64)
                    logit = v[64:]
                    best = int(np.argmax(logit))
                    # The raw heads keep an anchor whose best logit is at
                    # least that of a probability just below 0.1, whatever
                    # the configured score threshold.
                    if np.isnan(logit[best]) or np.float32(logit[best]) < np.float32(-2.1973357):
                        continue
                    score = 1 / (1 + np.exp(-logit[best]))
                    bins = v[:64].reshape(4, 16)
                    e = np.exp(bins)
                    dist = (e / e.sum(1, keepdims=True) * np.arange(16)).sum(1)
                    x1, y1 = (x + 0.5 - dist[0]) * s, (y + 0.5 - dist[1]) * s
                    x2, y2 = (x + 0.5 + dist[2]) * s, (y + 0.5 + dist[3]) * s
                    res.append([(x1 - dw) / r + ox, (y1 - dh) / r + oy, (x2 - x1) / r, (y2 - y1) / r, score, best])
    else:
        rows = outs[names[0]][0].T
        kp = a.get("kpts", 0)
        if kp:
            # Float corners and the greedy suppression of the pose decoder.
            cand = rows[rows[:, 4] > thr]
            corners = np.stack([cand[:, 0] - cand[:, 2] / 2, cand[:, 1] - cand[:, 3] / 2,
                                cand[:, 0] + cand[:, 2] / 2, cand[:, 1] + cand[:, 3] / 2], 1)
            for k in (greedy_nms(corners, cand[:, 4], np.float32(iou), True) if len(cand) else []):
                b, row = corners[k], cand[k]
                out = [(b[0] - dw) / r, (b[1] - dh) / r, (b[2] - b[0]) / r, (b[3] - b[1]) / r, row[4], 0]
                for j in range(kp):
                    out += [np.trunc((row[5 + 3 * j] - dw) / r), np.trunc((row[6 + 3 * j] - dh) / r), row[7 + 3 * j]]
                res.append(out)
        else:
            boxes, scores, classes = [], [], []
            for row in rows:
                best = float(row[4:].max())
                if not best > thr:
                    continue
                w, h = int(row[2]), int(row[3])
                boxes.append([int(row[0]) - int(w / 2), int(row[1]) - int(h / 2), w, h])
                scores.append(best)
                classes.append(int(row[4:].argmax()))
            kept = np.array(cv2.dnn.NMSBoxes(boxes, scores, thr, iou)).ravel() if boxes else []
            for k in kept:
                b = boxes[k]
                res.append([(b[0] - dw) / r, (b[1] - dh) / r, b[2] / r, b[3] / r, scores[k], classes[k]])
    save(d, "detections.f64", res)
    save(d, "count.f64", [len(res)])


def main():
    d = sys.argv[1]
    with open(os.path.join(d, "args.json")) as f:
        a = json.load(f)
    mode = a["mode"]
    if mode == "camera":
        camera_detect(d, a)
    elif mode == "nms":
        n = a["n"]
        boxes = load(d, "boxes.f32").reshape(n, 4)
        scores = load(d, "scores.f32")
        save(d, "greedy_plus1.f64", greedy_nms(boxes, scores, np.float32(a["thr"]), True))
        keep = scores > a["score_thr"]
        idx = np.where(keep)[0]
        save(d, "agnostic.f64", idx[greedy_nms(boxes[idx], scores[idx], np.float32(a["thr"]), True)])
    elif mode == "multiclass":
        n = a["n"]
        xywh = load(d, "boxes.f32").reshape(n, 4).astype(np.float64)
        scores = load(d, "scores.f32")
        labels = load(d, "labels.f32").astype(int)
        save(d, "kept.f64", per_class_cv_nms(xywh, scores, labels, a["score_thr"], a["thr"]))
        # The same suppression transcribed in numpy (no +1), per class.
        kept = []
        for c in np.unique(labels):
            idx = np.where((labels == c) & (scores > a["score_thr"]))[0]
            b = xywh[idx].copy()
            b[:, 2] += b[:, 0]
            b[:, 3] += b[:, 1]
            kept.extend(int(idx[j]) for j in greedy_nms(b, scores[idx].astype(np.float64), a["thr"], False))
        kept.sort(key=lambda i: -scores[i])
        save(d, "kept_numpy.f64", kept)
    elif mode == "yolov8rows":
        n, c = a["n"], a["classes"]
        rows = load(d, "rows.f32").reshape(n, 4 + c)
        boxes, scores, classes = [], [], []
        for r in rows:
            best = r[4:].max()
            if not best > a["score_thr"]:
                continue
            w, h = int(r[2]), int(r[3])
            boxes.append([int(r[0]) - int(w / 2), int(r[1]) - int(h / 2), w, h])
            scores.append(float(best))
            classes.append(int(r[4:].argmax()))
        kept = np.array(cv2.dnn.NMSBoxes(boxes, scores, a["score_thr"], a["thr"])).ravel() if boxes else []
        out = [[boxes[k][0], boxes[k][1], boxes[k][0] + boxes[k][2], boxes[k][1] + boxes[k][3], scores[k],
                classes[k]] for k in kept]
        save(d, "rows.f64", out)
    elif mode == "softnms":
        n = a["n"]
        xywh = load(d, "boxes.f32").reshape(n, 4).astype(np.float64)
        scores = load(d, "scores.f32")
        save(d, "soft.f64", soft_nms_gaussian(xywh, scores, a["sigma"], a["thr"]))
    elif mode == "letterbox":
        w, h = a["w"], a["h"]
        img = load(d, "image.u8", np.uint8).reshape(h, w, 3)
        nw, nh = a["new_w"], a["new_h"]
        r = min(np.float32(nw) / np.float32(w), np.float32(nh) / np.float32(h))
        if not a["scale_up"]:
            r = min(r, 1.0)
        uw, uh = int(round_half_away(np.float32(w) * np.float32(r))), int(round_half_away(np.float32(h) * np.float32(r)))
        dw, dh = (nw - uw) / 2.0, (nh - uh) / 2.0
        if (uw, uh) != (w, h):
            img = cv2.resize(img, (uw, uh), interpolation=cv2.INTER_LINEAR)
        top, bottom = int(round_half_away(dh - 0.1)), int(round_half_away(dh + 0.1))
        left, right = int(round_half_away(dw - 0.1)), int(round_half_away(dw + 0.1))
        c = a["color"]
        out = cv2.copyMakeBorder(img, top, bottom, left, right, cv2.BORDER_CONSTANT, value=(c, c, c))
        out.tofile(os.path.join(d, "out.u8"))
        save(d, "meta.f64", [out.shape[1], out.shape[0], r, dw, dh, top, left])
    elif mode == "detectpre":
        w, h = a["w"], a["h"]
        img = load(d, "image.u8", np.uint8).reshape(h, w, 3)
        nw, nh = a["new_w"], a["new_h"]
        s = float(min(np.float32(nw) / np.float32(w), np.float32(nh) / np.float32(h)))
        img = cv2.resize(img, None, fx=s, fy=s, interpolation=cv2.INTER_NEAREST)
        px, py = (nw - img.shape[1]) * 0.5, (nh - img.shape[0]) * 0.5
        out = cv2.copyMakeBorder(img, int(py), int(py + 0.5), int(px), int(px + 0.5), cv2.BORDER_CONSTANT,
                                 value=(127, 127, 127))
        out.tofile(os.path.join(d, "out.u8"))
        save(d, "meta.f64", [out.shape[1], out.shape[0], px, py])
    elif mode == "anchors":
        out = []
        # mmdetection's legacy anchor generator (inclusive corners).
        for g in a["legacy"]:
            base, scales, ratios = g["base"], np.array(g["scales"]), np.array(g["ratios"])
            h_r = np.sqrt(ratios)
            w_r = 1 / h_r
            ws = (base * w_r[:, None] * scales[None, :]).ravel()
            hs = (base * h_r[:, None] * scales[None, :]).ravel()
            c = g["center"] if g["center"] else (base - 1) * g["offset"]
            ba = round_half_away(np.stack([c - 0.5 * (ws - 1), c - 0.5 * (hs - 1), c + 0.5 * (ws - 1),
                                           c + 0.5 * (hs - 1)], 1))
            fw, fh, st = g["feat_w"], g["feat_h"], g["stride"]
            sy, sx = np.meshgrid(np.arange(fh) * st, np.arange(fw) * st, indexing="ij")
            shifts = np.stack([sx.ravel(), sy.ravel(), sx.ravel(), sy.ravel()], 1)
            out.append((shifts[:, None, :] + ba[None, :, :]).reshape(-1, 4))
        # mmdetection's multi-level point generator.
        for p in a["points"]:
            for s, (fw, fh) in zip(p["strides"], p["sizes"]):
                s = float(int(s))
                yy, xx = np.meshgrid(np.arange(fh), np.arange(fw), indexing="ij")
                px = (xx.ravel() + p["offset"]) * s
                py = (yy.ravel() + p["offset"]) * s
                out.append(np.stack([px, py, np.full_like(px, s), np.full_like(px, s)], 1))
        # The YOLO anchor generator: fixed sizes centred on every cell.
        for y in a["yolo"]:
            A = len(y["sizes"]) // (2 * len(y["strides"]))
            for l, (s, (fw, fh)) in enumerate(zip(y["strides"], y["feat"])):
                wh = np.array(y["sizes"][2 * l * A: 2 * (l + 1) * A]).reshape(A, 2)
                base = np.concatenate([s / 2 - wh / 2, s / 2 + wh / 2], 1)
                sy, sx = np.meshgrid(np.arange(fh) * int(s), np.arange(fw) * int(s), indexing="ij")
                shifts = np.stack([sx.ravel(), sy.ravel(), sx.ravel(), sy.ravel()], 1)
                out.append((shifts[:, None, :] + base[None, :, :]).reshape(-1, 4))
        save(d, "anchors.f64", np.concatenate(out, 0))
    elif mode == "dfl":
        logits = load(d, "logits.f32").astype(np.float64).reshape(-1, 4, 16)
        z = logits - logits.max(2, keepdims=True)
        p = np.exp(z) / np.exp(z).sum(2, keepdims=True)
        save(d, "dfl.f64", (p * np.arange(16)).sum(2))
    elif mode == "heads":
        decode_heads(d, a)
    elif mode == "anchorhead":
        anchor_head(d, a)
    elif mode == "retinaface":
        retina_face(d, a)
    elif mode == "fovea":
        fovea(d, a)
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
