#!/usr/bin/env python3
"""Single-precision model, written with numpy from the rules of the
forbidden-area preview shift (scale bands by yaw and pitch difference,
shift by rotation, edges one past the stored ones, mirroring last); prints
the rows of AreasModelTest.PreviewShiftEveryBandRotationAndMirror."""
import numpy as np

f = np.float32
WS, HS = 530, 298


def shift(rect, ay, ap, cy, cp, rot, mirror, vflip):
    x1, y1, x2, y2 = rect
    dyaw = int(np.int16(cy - ay))
    dp = int(np.int16(ap - cp)) if rot in (0, 2) else int(np.int16(cp - ap))
    if dyaw < -216:
        kx = f(0.0138)
    elif dyaw <= -171:
        kx = f(0.0128)
    elif dyaw <= 0:
        kx = f(0.0125)
    else:
        kx = f(0.0148)
    if dp < -46:
        ky = f(0.0255)
    elif dp <= 0:
        ky = f(0.0285)
    elif dp <= 70:
        ky = f(0.0255)
    else:
        ky = f(0.0285)
    if rot in (1, 3):
        ky = f(np.float64(ky) * 1.777)
    sx = f(f(kx * f(dyaw)) / f(10))
    sy = f(f(ky * f(dp)) / f(10))
    dx, dy = {0: (-sx, -sy), 1: (sy, sx), 2: (sx, sy), 3: (-sy, -sx)}[rot]
    fx1 = f(x1 / WS)
    fy1 = f(y1 / HS)
    fw = f((x2 - x1 + 1) / WS)
    fh = f((y2 - y1 + 1) / HS)
    fl = f(fx1 + dx)
    ft = f(fy1 + dy)
    fr = f(f(fx1 + fw) + dx)
    fb = f(f(fy1 + fh) + dy)
    l, t = int(np.trunc(f(fl * f(WS)))), int(np.trunc(f(ft * f(HS))))
    r, b = int(np.trunc(f(fr * f(WS)))), int(np.trunc(f(fb * f(HS))))
    if mirror:
        l, r = WS - r - 1, WS - l - 1
    if vflip:
        t, b = HS - b - 1, HS - t - 1
    return l, t, r, b


def main():
    rect = (200, 100, 299, 199)
    ay, ap = 100, -20
    # (yaw difference, pitch difference as the rotation counts it)
    diffs = [(-300, -60), (-216, -47), (-200, -46), (-171, 1), (-170, 70), (-50, 71), (0, 0), (120, -10)]
    rows = []
    for rot in range(4):
        for dyaw, dp in diffs:
            cy = ay + dyaw
            cp = ap - dp if rot in (0, 2) else ap + dp
            rows.append((cy, cp, rot, False, False))
    rows += [(ay - 200, ap - 30, 1, True, False), (ay + 80, ap + 50, 2, False, True),
             (ay - 250, ap + 90, 3, True, True)]
    for cy, cp, rot, mirror, vflip in rows:
        l, t, r, b = shift(rect, ay, ap, cy, cp, rot, mirror, vflip)
        print("{%d, %d, %d, %s, %s, QRect(QPoint(%d, %d), QPoint(%d, %d))}," %
              (cy, cp, rot, str(mirror).lower(), str(vflip).lower(), l, t, r, b))


if __name__ == "__main__":
    main()
