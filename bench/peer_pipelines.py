"""Peers of the camera extension for its benchmark: the same effects at
1920x1080 done by a straightforward Python and OpenCV pipeline of the same
matting network, and by ffmpeg's filter graph (boxblur, chromakey, overlay).

Both take NV12 camera frames and give BGRA frames, as the extension does,
and run flat out on the cores the caller is pinned to (two OpenCV threads;
ffmpeg with two filter and two codec threads). Each result is frames per
second and the time one frame spends from camera frame to BGRA frame.
"""
import os
import re
import subprocess
import time

import cv2
import numpy as np

W, H = 1920, 1080
PHOTO = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"


def camera_frames(count=8, green_wall=False, noise=0.0):
    """NV12 frames of a person (the photograph, moved a little from frame to
    frame), at 1920x1080, before a plain or a green wall; with noise, every
    frame gets its own Gaussian noise of that standard deviation, as a
    camera's sensor gives it."""
    rng = np.random.default_rng(7)
    img = cv2.imread(PHOTO, cv2.IMREAD_COLOR)
    if img is None:
        img = np.full((512, 512, 3), 128, np.uint8)
    img = cv2.resize(img, (H, H), interpolation=cv2.INTER_LINEAR)
    frames = []
    for i in range(count):
        canvas = np.full((H, W, 3), 200, np.uint8)
        left = (W - H) // 2 + 8 * (i % 8)
        canvas[:, left:left + H] = img
        if green_wall:
            canvas[:, :W // 4] = (0, 255, 0)
            canvas[:, 3 * W // 4:] = (0, 255, 0)
        if noise > 0:
            canvas = np.clip(canvas + rng.normal(0.0, noise, canvas.shape), 0, 255).astype(np.uint8)
        i420 = cv2.cvtColor(canvas, cv2.COLOR_BGR2YUV_I420)
        y = i420[:H]
        u = i420[H:H + H // 4].reshape(H // 2, W // 2)
        v = i420[H + H // 4:].reshape(H // 2, W // 2)
        uv = np.empty((H // 2, W), np.uint8)
        uv[:, 0::2] = u
        uv[:, 1::2] = v
        frames.append(np.vstack([y, uv]))
    return frames


class PythonPeer:
    """What a developer writes first with cv2: full-size float blends, the
    network's matte scaled up, OpenCV's filters for blur and beauty."""

    def __init__(self, model_path, background, sticker):
        self.net = cv2.dnn.readNetFromONNX(model_path)
        self.net.setPreferableBackend(cv2.dnn.DNN_BACKEND_OPENCV)
        # The contract's recurrent states (the segmentation network passes
        # them through).
        self.states = [np.zeros((1, c, 144 // 2 ** (k + 1), 256 // 2 ** (k + 1)), np.float32)
                       for k, c in enumerate((16, 20, 40, 64))]
        self.background = cv2.resize(cv2.imread(background, cv2.IMREAD_COLOR), (W, H)).astype(np.float32)
        rgba = cv2.imread(sticker, cv2.IMREAD_UNCHANGED)
        self.sticker = cv2.resize(rgba, (W // 4, H // 4))
        self.sticker_alpha = (self.sticker[:, :, 3:4].astype(np.float32) / 255.0)
        self.sticker_bgr = self.sticker[:, :, :3].astype(np.float32)

    def matte(self, bgr):
        small = cv2.resize(bgr, (256, 144), interpolation=cv2.INTER_AREA)
        blob = cv2.dnn.blobFromImage(small, 1.0 / 255.0, swapRB=True)
        self.net.setInput(blob, "src")
        for k, s in enumerate(self.states):
            self.net.setInput(s, "r%di" % (k + 1))
        pha = self.net.forward("pha")[0, 0]
        return cv2.resize(pha, (W, H), interpolation=cv2.INTER_LINEAR)[:, :, None]

    def composite(self, bgr, back):
        a = self.matte(bgr)
        return (bgr.astype(np.float32) * a + back * (1.0 - a)).astype(np.uint8)

    def beauty(self, bgr):
        smooth = cv2.bilateralFilter(bgr, 7, 30, 7)
        out = cv2.addWeighted(bgr, 0.4, smooth, 0.6, 8)  # smoothing and a little whitening
        soft = cv2.GaussianBlur(out, (0, 0), 2.0)
        return cv2.addWeighted(out, 1.3, soft, -0.3, 0)  # sharpening

    def overlays(self, bgr):
        for x, y in ((int(0.05 * W), int(0.05 * H)), (int(0.7 * W), int(0.7 * H))):
            h, w = self.sticker.shape[:2]
            roi = bgr[y:y + h, x:x + w].astype(np.float32)
            a = self.sticker_alpha[:roi.shape[0], :roi.shape[1]]
            bgr[y:y + h, x:x + w] = (self.sticker_bgr[:roi.shape[0], :roi.shape[1]] * a + roi * (1 - a)).astype(
                np.uint8)
        return bgr

    def chroma_key(self, bgr):
        hsv = cv2.cvtColor(bgr, cv2.COLOR_BGR2HSV)
        key = cv2.inRange(hsv, (45, 80, 60), (75, 255, 255))
        a = (1.0 - cv2.GaussianBlur(key, (5, 5), 0).astype(np.float32) / 255.0)[:, :, None]
        return (bgr.astype(np.float32) * a + self.background * (1.0 - a)).astype(np.uint8)

    def process(self, case, nv12):
        bgr = cv2.cvtColor(nv12, cv2.COLOR_YUV2BGR_NV12)
        if case in ("blur", "blur+beauty+overlays"):
            bgr = self.composite(bgr, cv2.GaussianBlur(bgr, (0, 0), 12).astype(np.float32))
        elif case == "replacement":
            bgr = self.composite(bgr, self.background)
        elif case == "chroma key":
            bgr = self.chroma_key(bgr)
        if case in ("beauty", "blur+beauty+overlays"):
            bgr = self.beauty(bgr)
        if case in ("overlays", "blur+beauty+overlays"):
            bgr = self.overlays(bgr)
        return cv2.cvtColor(bgr, cv2.COLOR_BGR2BGRA)


def run_python(peer, case, frames, seconds):
    """(frames per second, ms per frame) of the Python peer."""
    cv2.setNumThreads(2)
    peer.process(case, frames[0])
    done, spent = 0, 0.0
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        t = time.perf_counter()
        peer.process(case, frames[done % len(frames)])
        spent += time.perf_counter() - t
        done += 1
    return done / spent, spent * 1000.0 / done


# ffmpeg's graph for a case and the inputs it reads, in the order of its
# input labels; none where the graph has no filter for the effect (a matte,
# beauty). Only the inputs a graph reads are given: an unread looped picture
# holds the run.
FFMPEG_GRAPHS = {
    "plain": ("[0]format=bgra", ("camera",)),
    "blur": ("[0]boxblur=12:2,format=bgra", ("camera",)),
    "chroma key": ("[0]format=yuv420p,chromakey=0x00ff00:0.15:0.05[k];[1][k]overlay,format=bgra",
                   ("green", "background")),
    "overlays": ("[0][1]overlay=96:54[a];[a][1]overlay=1344:756,format=bgra", ("camera", "sticker")),
}


def _raw(folder, name, image, pix_fmt):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(image.tobytes())
    return ["-f", "rawvideo", "-pix_fmt", pix_fmt, "-s", "%dx%d" % (image.shape[1], image.shape[0]),
            "-stream_loop", "-1", "-i", path]


def ffmpeg_inputs(folder, frames, background, sticker):
    """The arguments of each input a graph may read, all raw frames (a
    looped picture file would be decoded again for every frame)."""
    camera = ["-f", "rawvideo", "-pix_fmt", "nv12", "-s", "%dx%d" % (W, H), "-stream_loop", "-1", "-i",
              os.path.join(folder, "camera.nv12")]
    with open(camera[-1], "wb") as f:
        for frame in frames:
            f.write(frame.tobytes())
    # The person in front of a green screen, as the camera gives it.
    img = cv2.cvtColor(frames[0], cv2.COLOR_YUV2BGR_NV12)
    img[:, :W // 4] = (0, 255, 0)
    img[:, 3 * W // 4:] = (0, 255, 0)
    back = cv2.resize(cv2.imread(background, cv2.IMREAD_COLOR), (W, H))
    small = cv2.resize(cv2.imread(sticker, cv2.IMREAD_UNCHANGED), (W // 4, H // 4))
    return {"camera": camera, "green": _raw(folder, "green.bgr", img, "bgr24"),
            "background": _raw(folder, "background.bgr", back, "bgr24"),
            "sticker": _raw(folder, "sticker.bgra", small, "bgra")}


def run_ffmpeg(case, inputs, seconds):
    """(frames per second, ms per frame) of ffmpeg's graph, None where it has
    none for the case, ("failed", why) when ffmpeg fails."""
    if case not in FFMPEG_GRAPHS:
        return None
    graph, names = FFMPEG_GRAPHS[case]
    count = max(30, int(seconds * 30))
    cmd = ["ffmpeg", "-hide_banner", "-nostdin", "-benchmark", "-threads", "2", "-filter_threads", "2"]
    for name in names:
        cmd += inputs[name]
    cmd += ["-filter_complex", graph + "[out]", "-map", "[out]", "-frames:v", str(count), "-f", "null", "-"]
    try:
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                           timeout=seconds * 10 + 60)
    except subprocess.TimeoutExpired:
        return ("failed", "did not finish")
    frames = re.findall(r"frame=\s*(\d+)", r.stderr)
    rtime = re.findall(r"bench: utime=\S+ stime=\S+ rtime=([\d.]+)s", r.stderr)
    if r.returncode != 0 or not frames or not rtime:
        return ("failed", r.stderr.strip().splitlines()[-1] if r.stderr.strip() else "")
    n = int(frames[-1])
    return n / float(rtime[-1]), float(rtime[-1]) * 1000.0 / n
