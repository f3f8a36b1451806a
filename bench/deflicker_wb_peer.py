#!/usr/bin/python3
"""The peers' side of bench_deflicker_wb, on the same frames as its rows.

usage: deflicker_wb_peer.py prepare DIR
       deflicker_wb_peer.py deflicker DIR FRAMES
       deflicker_wb_peer.py wb DIR IMAGES

  prepare    makes the frames once (nothing is rewritten when DIR/ready
             exists):
             - clean.yuv: the first 150 frames of opencv-doc's street video
               (vtest.avi, 768x576, I420), flicker.yuv the same frames with
               their luma multiplied by a random gain of 0.85 to 1.15 a
               frame (seed 117), gains.txt those gains;
             - ffmpeg.yuv: ffmpeg's deflicker (window 5, arithmetic mean)
               of all of flicker.yuv, the deflicker rows' reference;
             - wb/NN.png: 11 photographs under 3 known casts each, 16-bit
               BGR; wb/truth.txt the casts (R/G, 1, B/G), one a line;
               wb/xphoto.txt the illuminant that cv2.xphoto.GrayworldWB
               takes out of each (its output divided by its input).
  deflicker  ffmpeg's deflicker of the first FRAMES frames, output thrown
             away (two threads).
  wb         cv2.xphoto.GrayworldWB over IMAGES images (the 33 in turn),
             the images read once.

Run the timed modes with N and with N + k: the difference of the medians,
over k, is one frame's or one image's cost without the start-up.
"""

import os
import subprocess
import sys

import cv2
import numpy as np

VIDEO = "/usr/share/doc/opencv-doc/examples/data/vtest.avi"
W, H, FRAMES = 768, 576, 150
FRAME_BYTES = W * H * 3 // 2
SKIMAGE = "/usr/lib/python3/dist-packages/skimage/data/"
OCVDATA = "/usr/share/doc/opencv-doc/examples/data/"
PHOTOS = [SKIMAGE + n for n in ("astronaut.png", "coffee.png", "chelsea.png", "rocket.jpg", "motorcycle_left.png")] + \
    [OCVDATA + n for n in ("baboon.jpg", "fruits.jpg", "building.jpg", "home.jpg", "messi5.jpg", "leuvenA.jpg")]
# (R/G, B/G) of the casts: warm, cool, green-magenta.
CASTS = [(1.45, 0.70), (0.72, 1.40), (1.20, 1.25)]
DEFLICKER_FILTER = "deflicker=size=5:mode=am"


def ffmpeg_deflicker(src, frames, dst):
    cmd = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-threads", "2", "-filter_threads", "2",
           "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", f"{W}x{H}", "-i", src,
           "-frames:v", str(frames), "-vf", DEFLICKER_FILTER, "-f", "rawvideo", dst]
    subprocess.run(cmd, check=True)


def xphoto_illuminant(img16):
    """The illuminant GrayworldWB takes out: its per-channel gain inverted,
    read from the pixels it neither clips nor leaves at the bottom."""
    wb = cv2.xphoto.createGrayworldWB()
    out = wb.balanceWhite(img16).astype(np.float64)
    src = img16.astype(np.float64)
    ok = np.all((src > 512) & (src < 60000) & (out < 65000), axis=2)
    gains = [np.median(out[..., c][ok] / src[..., c][ok]) for c in range(3)]
    b, g, r = (1.0 / x for x in gains)
    return r / g, 1.0, b / g


def prepare(d):
    if os.path.exists(os.path.join(d, "ready")):
        return 0
    os.makedirs(os.path.join(d, "wb"), exist_ok=True)
    clean = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", VIDEO, "-frames:v", str(FRAMES),
                            "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"], check=True, capture_output=True).stdout
    if len(clean) != FRAMES * FRAME_BYTES:
        print("the street video gave", len(clean), "bytes", file=sys.stderr)
        return 1
    rng = np.random.default_rng(117)
    gains = rng.uniform(0.85, 1.15, FRAMES)
    frames = np.frombuffer(clean, np.uint8).reshape(FRAMES, FRAME_BYTES).copy()
    for k in range(FRAMES):
        y = frames[k, :W * H].astype(np.float64) * gains[k]
        frames[k, :W * H] = np.clip(np.rint(y), 0, 255).astype(np.uint8)
    with open(os.path.join(d, "clean.yuv"), "wb") as f:
        f.write(clean)
    with open(os.path.join(d, "flicker.yuv"), "wb") as f:
        f.write(frames.tobytes())
    np.savetxt(os.path.join(d, "gains.txt"), gains, fmt="%.6f")
    ffmpeg_deflicker(os.path.join(d, "flicker.yuv"), FRAMES, os.path.join(d, "ffmpeg.yuv"))

    truth, peer = [], []
    n = 0
    for p in PHOTOS:
        img = cv2.imread(p, cv2.IMREAD_COLOR)
        if img is None:
            print("cannot read", p, file=sys.stderr)
            return 1
        for rg, bg in CASTS:
            cast = img.astype(np.float64) * np.array([bg, 1.0, rg]) * 257.0 * 0.8
            img16 = np.clip(np.rint(cast), 0, 65535).astype(np.uint16)
            cv2.imwrite(os.path.join(d, "wb", f"{n:02d}.png"), img16)
            truth.append((rg, 1.0, bg))
            peer.append(xphoto_illuminant(img16))
            n += 1
    np.savetxt(os.path.join(d, "wb", "truth.txt"), truth, fmt="%.6f")
    np.savetxt(os.path.join(d, "wb", "xphoto.txt"), peer, fmt="%.6f")
    open(os.path.join(d, "ready"), "w").close()
    return 0


def wb(d, images):
    files = sorted(f for f in os.listdir(os.path.join(d, "wb")) if f.endswith(".png"))
    imgs = [cv2.imread(os.path.join(d, "wb", f), cv2.IMREAD_UNCHANGED) for f in files]
    algo = cv2.xphoto.createGrayworldWB()
    out = None
    for i in range(images):
        out = algo.balanceWhite(imgs[i % len(imgs)])
    return 0 if out is not None or images == 0 else 1


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    cv2.setNumThreads(2)
    mode, d = argv[1], argv[2]
    if mode == "prepare":
        return prepare(d)
    if mode == "deflicker":
        ffmpeg_deflicker(os.path.join(d, "flicker.yuv"), int(argv[3]), "/dev/null")
        return 0
    if mode == "wb":
        return wb(d, int(argv[3]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
