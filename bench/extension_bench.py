#!/usr/bin/python3
"""Capture to virtual-camera output at 1920x1080, 30 fps, through the camera
extension process and the simulated camera, for the plain picture, blur,
image replacement, chroma key, beauty (a template and a makeup style),
overlays, and blur with beauty and overlays together: frames delivered per
second, frames processed and dropped by the effect worker (a newer camera
frame replaced one not yet processed) and the capture-to-output latency of
the last frame. Every row checks the frames it measured for its effect
(the background blurred or replaced, the green wall keyed, the face
retouched, each overlay drawn where it belongs and the video playing) and
fails when it is not there.

In the same run, the same cases go through two peers on the same cores: a
straightforward Python and OpenCV pipeline of the same matting network, and
ffmpeg's filter graph (boxblur, chromakey, overlay) where it has the effect
(bench/peer_pipelines.py). The simulated camera shows the frames the peers
take, a photograph of a person moving a little in a 16:9 frame; peers run
flat out on them, so their figures are frames per second and the time of
one frame.

The engine runs the trained networks installed in BUILD_DIR/src/Resources/models,
the folder the application's models are installed to; where they are not
installed, a generated stand-in network is used and every row says so.

Overlays are three real ones: a picture turned by 10 degrees, a text and a
video. The chroma key's camera shows the same person before a green wall.
VEYRA_BENCH_KEEP_FRAMES=FOLDER keeps one measured frame of each row there.

Usage: bench/extension_bench.py BUILD_DIR [SECONDS] [EXTENSION_BINARY] [CASE ...]
(pin it as a user's machine would run it, e.g. `taskset -c 0,1`). The
simulated camera runs on the machine's other cores where it has any, as a
camera's own hardware would, and so does the reader of the virtual camera's
stream (the peers hand their frames to no other program): the pinned cores
measure the extension."""
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_pipelines  # noqa: E402

build = os.path.abspath(sys.argv[1])
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
root_src = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
extension = (os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3] else
             os.path.join(build, "camera-extension", "com.corvana.veyracontroller.camera-extension"))
only = set(sys.argv[4:])
# Every row is measured this many times (VEYRA_BENCH_RUNS, at least 1).
runs = max(1, int(os.environ.get("VEYRA_BENCH_RUNS", "3")))
measured_cores = os.sched_getaffinity(0)
camera_cores = set()
for cpu in range(os.cpu_count() or 1):
    if cpu not in measured_cores and os.path.exists("/sys/devices/system/cpu/cpu%d" % cpu):
        camera_cores.add(cpu)
# A machine shared with other work can name the camera's cores
# (VEYRA_BENCH_CAMERA_CORES=6,7), so that the simulator stays off them.
if os.environ.get("VEYRA_BENCH_CAMERA_CORES"):
    camera_cores = {int(c) for c in os.environ["VEYRA_BENCH_CAMERA_CORES"].split(",")} - measured_cores
installed_models = os.path.join(build, "src", "Resources", "models")
simulator = os.path.join(build, "simulator", "veyra-simulator")
proto = os.path.join(root_src, "camera_message")


def control(fields, open_vb=False):
    text = ('type: CONTROL pid: "0" control_type { open_vb: %s res_width: 1920 res_height: 1080 '
            'frame_rate: 30 ' % ("true" if open_vb else "false") + fields + ' }')
    return subprocess.run(["protoc", "--proto_path=" + proto, "--encode=CameraMessageRequest",
                           os.path.join(proto, "VirtualCameraMessage.proto")], input=text.encode(),
                          stdout=subprocess.PIPE, check=True).stdout


def process_cpu_seconds(pid):
    """User and system time of a process and its finished threads."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


# Parts of the camera's picture: background of the photograph (the model
# rocket, the flag), the face, the wall (x, y, w, h).
ROCKET, FLAG, FACE, WALL = (1180, 100, 200, 400), (430, 350, 130, 350), (800, 190, 180, 140), (0, 400, 380, 600)
# The overlays: id, type, x, y, width, height, rotation.
OVERLAYS = [(1, "IMAGE", 0.18, 0.2, 0.25, 0.25, 10.0), (2, "TEXT", 0.5, 0.93, 0.4, 0.1, 0.0),
            (3, "VIDEO", 0.82, 0.75, 0.3, 0.3, 0.0)]
TEXT_COLOUR = "#FFFF00"
# The simulated camera's clip: frames, and the standard deviation of the
# sensor-like noise in each (8-bit levels, per channel).
CAMERA_FRAMES = 30
SENSOR_NOISE = 3.0


def part(img, r):
    return img[r[1]:r[1] + r[3], r[0]:r[0] + r[2]]


def grey(img):
    return cv2.cvtColor(img, cv2.COLOR_BGR2GRAY).astype(np.float64)


def correlation(a, b, mask=None):
    a, b = grey(a), grey(b)
    if mask is not None:
        a, b = a[mask], b[mask]
    a, b = a - a.mean(), b - b.mean()
    return float((a * b).sum() / (np.sqrt((a * a).sum() * (b * b).sum()) + 1e-9))


def detail(img):
    return float(np.abs(cv2.Laplacian(grey(img), cv2.CV_64F)).mean())


def mean_abs(a, b):
    return float(np.abs(a.astype(np.int16) - b.astype(np.int16)).mean())


def placed_picture(sticker_bgra, x, y, w, h, rotation):
    """The turned picture as OpenCV places it in the frame (BGR), and the
    pixels well inside it."""
    sw, sh = w * 1920, h * 1080
    t = np.radians(rotation)
    c, s = np.cos(t), np.sin(t)
    cx = x * 1920 - c * 0.5 * sw + s * 0.5 * sh
    cy = y * 1080 - s * 0.5 * sw - c * 0.5 * sh
    th, tw = sticker_bgra.shape[:2]
    m = np.array([[sw * c / tw, -sh * s / th, 0], [sw * s / tw, sh * c / th, 0]])
    m[0, 2] = cx + 0.5 * m[0, 0] + 0.5 * m[0, 1] - 0.5
    m[1, 2] = cy + 0.5 * m[1, 0] + 0.5 * m[1, 1] - 0.5
    warped = cv2.warpAffine(sticker_bgra, m, (1920, 1080), flags=cv2.INTER_LINEAR)
    inside = cv2.erode((warped[:, :, 3] > 200).astype(np.uint8), np.ones((3, 3), np.uint8), iterations=3) > 0
    return warped[:, :, :3], inside


def box(x, y, w, h, inset=0):
    return (int((x - w / 2) * 1920) + inset, int((y - h / 2) * 1080) + inset, int(w * 1920) - 2 * inset,
            int(h * 1080) - 2 * inset)


def effect_missing(case, frames, cameras, background, sticker):
    """What of the case's effect the measured frames (BGR) lack; empty when
    every one shows it."""
    missing = []
    blur, beauty, overlays = "blur" in case, "beauty" in case, "overlays" in case
    for number, out in enumerate(frames):
        why = []
        face = min(mean_abs(part(out, FACE), part(cam, FACE)) for cam in cameras)
        if case == "plain" and max(correlation(out, cam) for cam in cameras) < 0.98:
            why.append("not the camera's picture")
        if blur:
            kept = min(detail(part(out, r)) / detail(part(cam, r)) for cam in cameras for r in (ROCKET, FLAG))
            # Beauty's sharpening brings back some of the detail.
            if kept > (0.9 if beauty else 0.6):
                why.append("background not blurred (detail kept %.2f)" % kept)
        if case in ("replacement", "chroma key"):
            parts = (ROCKET, FLAG) if case == "replacement" else (WALL,)
            r = max(correlation(part(out, p), part(background, p)) for p in parts)
            if r < (0.6 if case == "replacement" else 0.8):
                why.append("background picture not shown (correlation %.2f)" % r)
        # The person stays (a replaced face would differ by far more); the
        # matte's edge and its lag behind the camera's person, who jumps back
        # where the camera's clip starts again, account for some.
        if not beauty and case != "plain" and face > 40:
            why.append("face changed (%.1f)" % face)
        if beauty and face < 2:
            why.append("face not retouched (%.1f)" % face)
        if overlays:
            _, _, x, y, w, h, rotation = OVERLAYS[0]
            placed, inside = placed_picture(sticker, x, y, w, h, rotation)
            r = correlation(out, placed, inside)
            if r < 0.8:
                why.append("turned picture not drawn (correlation %.2f)" % r)
            _, _, x, y, w, h, _ = OVERLAYS[1]
            text = part(out, box(x, y, w, h))
            share = float(cv2.inRange(text, (0, 200, 200), (90, 255, 255)).mean() / 255.0)
            if share < 0.05:
                why.append("text not drawn (yellow share %.3f)" % share)
            _, _, x, y, w, h, _ = OVERLAYS[2]
            v = box(x, y, w, h, 10)
            covered = min(mean_abs(part(out, v), part(cam, v)) for cam in cameras)
            if covered < 20:
                why.append("video not drawn (%.1f)" % covered)
            if number > 0 and mean_abs(part(out, v), part(frames[number - 1], v)) < 1:
                why.append("video not playing")
        if why:
            missing.append("frame %d: %s" % (number, ", ".join(why)))
    return missing


root = tempfile.mkdtemp(prefix="ext_bench_")
try:
    docs = os.path.join(root, "Documents")
    os.makedirs(docs, 0o700)
    os.makedirs(os.path.join(root, "run"), 0o700)
    os.makedirs(os.path.join(root, "app", "MacOS"))
    os.makedirs(os.path.join(root, "app", "Resources"))
    stand_in = not os.path.isdir(os.path.join(installed_models, "4eadeda7.mlmodelc"))
    if stand_in:
        models = os.path.join(root, "models")
        os.mkdir(models)
        subprocess.run(["/usr/bin/python3", os.path.join(root_src, "testdata", "models", "make_engine_models.py"),
                        models], stdout=subprocess.DEVNULL, check=True)
        os.makedirs(os.path.join(root, "app", "Resources", "models"))
        os.symlink(os.path.join(models, "red_matte_landscape.mlmodelc"),
                   os.path.join(root, "app", "Resources", "models", "4eadeda7.mlmodelc"))
    else:
        os.symlink(installed_models, os.path.join(root, "app", "Resources", "models"))
    binary = os.path.join(root, "app", "MacOS", os.path.basename(extension))
    shutil.copy(extension, binary)
    # The engine takes backgrounds from its documents folder only.
    picture = os.path.join(docs, "background.png")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080", "-frames:v", "1",
                    picture], check=True)
    # No user-dirs file: the documents folder is ~/Documents.
    env = dict(os.environ, HOME=root, XDG_RUNTIME_DIR=os.path.join(root, "run"),
               XDG_CONFIG_HOME=os.path.join(root, "config"), VEYRA_SIMULATOR=os.path.join(root, "sim.sock"))
    # A webcam renders and encodes its frames in its own hardware: the
    # simulator standing in for it runs outside the measured cores where the
    # machine has others, so the extension is not charged for the camera.
    # The camera shows the frames the peers take: a person in front of a
    # plain wall, moving a little from frame to frame, as a user sits in
    # front of a webcam (the simulator's own rendered room has no one in it
    # for the matte to find).
    # The chroma key's camera shows the same person before a green wall.
    # A webcam's sensor puts fresh noise into every frame, which its MJPEG
    # encoder and the extension's decoder then pay for: a second of frames,
    # each with its own noise.
    camera = peer_pipelines.camera_frames(CAMERA_FRAMES, noise=SENSOR_NOISE)
    green_camera = peer_pipelines.camera_frames(CAMERA_FRAMES, green_wall=True, noise=SENSOR_NOISE)
    sims = {}
    for kind, frames_of in (("plain", camera), ("green", green_camera)):
        scene = os.path.join(root, "camera_%s.mkv" % kind)
        subprocess.run(["ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "nv12", "-s", "1920x1080", "-r", "30",
                        "-i", "-", "-c:v", "ffv1", scene], input=b"".join(f.tobytes() for f in frames_of),
                       check=True)
        socket = os.path.join(root, "sim_%s.sock" % kind)
        sims[kind] = (socket, subprocess.Popen(
            [simulator, "--socket", socket, "--camera", "4c04", "--all-formats", "--video", scene],
            stdout=subprocess.PIPE, env=env,
            preexec_fn=(lambda: os.sched_setaffinity(0, camera_cores)) if camera_cores else None))
        assert sims[kind][1].stdout.readline().startswith(b"ready")
    camera_bgr = {"plain": [cv2.cvtColor(f, cv2.COLOR_YUV2BGR_NV12) for f in camera],
                  "green": [cv2.cvtColor(f, cv2.COLOR_YUV2BGR_NV12) for f in green_camera]}
    # The overlays' media, from the documents folder: a picture with
    # transparent borders, a font, a looping video.
    sticker = os.path.join(docs, "sticker.png")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=480x270", "-vf",
                    "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(min(X,Y),20),0,220)'",
                    "-frames:v", "1", sticker], check=True)
    sticker_bgra = cv2.imread(sticker, cv2.IMREAD_UNCHANGED)
    font = os.path.join(docs, "DejaVuSans.ttf")
    shutil.copy("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", font)
    clip = os.path.join(docs, "clip.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=30", "-t", "10",
                    "-pix_fmt", "yuv420p", clip], check=True)
    background_bgr = cv2.imread(picture, cv2.IMREAD_COLOR)

    def overlay(item_id, kind, x, y, w, h, rotation):
        content = {"IMAGE": sticker, "TEXT": "Veyra 30 fps", "VIDEO": clip}[kind]
        font_info = ('font_info { font_path: "%s" font_size: 64 font_color: "%s" font_style: NORMAL } ' % (
            font, TEXT_COLOUR) if kind == "TEXT" else "")
        return ('type: USE_OVERLAY param_type: None overlay_item { id: %d type: %s x: %g y: %g width: %g '
                'height: %g z_index: %d rotation: %g scale: 1 opacity: 1 locked: false visible: true '
                'content: "%s" %s}' % (item_id, kind, x, y, w, h, item_id, rotation, content, font_info))

    normal = (False, "type: USE_NORMAL param_type: ADJUST_BLUR_RADIUS")
    blur = (False, 'type: USE_BACKGROUND_BLUR param_type: CHANGE_BOKEH_MODE param: "0" reserved: "100"')
    beauty_on = [(False, 'type: USE_BYTEDANCE_TEMEPLATE param_type: BEAUTY_WHITENING param: "nature_mode" '
                         'reserved: "30"'),
                 (False, 'type: USE_BYTEDANCE_TEMEPLATE param_type: BEAUTY_SMOOTH param: "nature_mode" '
                         'reserved: "40"'),
                 (False, 'type: USE_BYTEDANCE_TEMEPLATE param_type: BEAUTY_CLEAR param: "nature_mode" '
                         'reserved: "20"'),
                 (False, 'type: USE_BYTEDANCE_EFFECT param_type: BEAUTY_STRENGTH param: "naicha" reserved: "90"')]
    beauty_off = [(False, 'type: USE_BYTEDANCE_TEMEPLATE param_type: BEAUTY_SMOOTH param: "" reserved: "0"'),
                  (False, 'type: USE_BYTEDANCE_EFFECT param_type: BEAUTY_STRENGTH param: "" reserved: "0"')]
    overlays_on = [(True, overlay(*o)) for o in OVERLAYS]
    overlays_off = [(False, 'type: USE_OVERLAY param_type: None')]
    # Each case states every setting, so nothing carries over from the one before.
    cases = [("plain", [normal] + beauty_off + overlays_off),
             ("blur", [blur] + beauty_off + overlays_off),
             ("replacement", [(False, 'type: USE_BACKGROUND_REPLACE_IMAGE param_type: IMAGE_VIDEO_PATH '
                                      'param: "%s"' % picture)] + beauty_off + overlays_off),
             ("chroma key", [(False, 'type: USE_CHROMA_KEY param_type: CHROMA_KEY_BACKGROUD_IMAGE '
                                     'param: "%s"' % picture)] + beauty_off + overlays_off),
             ("beauty", [normal] + beauty_on + overlays_off),
             ("overlays", [normal] + beauty_off + overlays_on),
             ("blur+beauty+overlays", [blur] + beauty_on + overlays_on)]
    cases = [c for c in cases if not only or c[0] in only]
    print("network: %s" % ("generated stand-in (no installed models in %s)" % installed_models if stand_in
                           else "installed trained networks (%s)" % installed_models))
    print("binary: %s" % extension)
    print("camera picture: %s in a 1920x1080 frame, moving (the peers take the same frames)" % peer_pipelines.PHOTO)
    print("camera simulator and stream reader: %s" % ("cores %s, outside the measured %s" % (
        ",".join(map(str, sorted(camera_cores))), ",".join(map(str, sorted(measured_cores))))
        if camera_cores else "on the measured cores (no others)"))
    print("%-22s %8s %8s %10s %10s %12s" % ("effect", "frames", "fps", "processed", "dropped", "latency ms"))
    keep = os.environ.get("VEYRA_BENCH_KEEP_FRAMES")
    failed_rows = []
    message = 0
    # Rows are measured in several runs, one case after another in each, and
    # reported by their median and their worst run.
    runs_of = {}
    failed = set()
    for run in range(runs):
        for number, (name, messages) in enumerate(cases):
            spool = os.path.join(docs, "ipc", "downlink")
            # The extension ignores a spool folder that other users can open.
            for folder in (os.path.dirname(spool), spool):
                os.makedirs(folder, 0o700, exist_ok=True)
            def send(batch):
                global message
                for open_vb, fields in batch:
                    message += 1
                    # Written aside and moved in, as the application does: the
                    # extension takes a file when it is moved into the spool.
                    part_file = os.path.join(os.path.dirname(spool), "%020d.part" % message)
                    with open(part_file, "wb") as f:
                        f.write(control(fields, open_vb))
                    os.rename(part_file, os.path.join(spool, "%020d.msg" % message))

            # Overlays belong to the camera: binding the camera clears them, so
            # they go once the first frame shows that it is bound, as the
            # application sends them.
            send([m for m in messages if m not in overlays_on])
            late = [m for m in messages if m in overlays_on]
            if stand_in:
                name += " (stand-in)"
            fifo = os.path.join(root, "out%d_%d.y4m" % (run, number))
            os.mkfifo(fifo, 0o600)
            for log in [p for p in os.listdir(docs) if p.endswith(".log")]:
                os.unlink(os.path.join(docs, log))
            kind = "green" if name.startswith("chroma key") else "plain"
            case_env = dict(env, VEYRA_SIMULATOR=sims[kind][0])
            ext = subprocess.Popen([binary, "--output", fifo, "--format", "2", "--fps", "30"], env=case_env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   preexec_fn=lambda: os.sched_setaffinity(0, measured_cores))
            # The program that takes the virtual camera's stream (this reader)
            # runs beside the camera where there are other cores: the peers'
            # frames go to no other program either.
            if camera_cores:
                os.sched_setaffinity(0, camera_cores)
            frame = 6 + 1920 * 1080 * 3 // 2

            def unblock(process=ext, path=fifo):
                # A case that never starts or stops mid-frame ends as stalled
                # instead of holding the run: stop the extension and let the
                # reader see the end of the stream.
                process.kill()
                try:
                    os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
                except OSError:
                    pass

            watchdog = threading.Timer(seconds + 60.0, unblock)
            watchdog.start()
            samples = []
            with open(fifo, "rb") as reader:
                reader.readline()
                # Wait for the first camera frame, then count for the measured span;
                # a stream that stops delivering for 10 s ends the case.
                start = None
                frames = 0
                while start is None or time.monotonic() - start < seconds:
                    ready, _, _ = select.select([reader], [], [], 10.0)
                    reader_frame = reader.read(frame) if ready else b""
                    if not ready or len(reader_frame or b"") != frame:
                        print("%-22s stream stalled" % name)
                        break
                    if start is None:
                        start = time.monotonic()
                        cpu_start = process_cpu_seconds(ext.pid)
                        next_sample = start + 1.0
                        send(late)
                    else:
                        frames += 1
                        # A frame a second for the check, from the second one on.
                        if time.monotonic() >= next_sample:
                            samples.append(np.frombuffer(reader_frame, np.uint8)[6:].copy())
                            next_sample += 1.0
                start = start or time.monotonic()
                elapsed = time.monotonic() - start
                cpu = process_cpu_seconds(ext.pid) - cpu_start if frames else 0.0
                watchdog.cancel()
                ext.terminate()
                # The extension may be in the middle of a frame when it is told
                # to stop: read on until it closes its end, so its writer never
                # blocks on a full pipe while it shuts down.
                drain_until = time.monotonic() + 30.0
                while time.monotonic() < drain_until:
                    ready, _, _ = select.select([reader], [], [], 1.0)
                    if ready and not reader.read1(1 << 20):
                        break
                    if not ready and ext.poll() is not None:
                        break
                ext.wait()
            text = "".join(open(os.path.join(docs, p)).read() for p in os.listdir(docs) if p.endswith(".log"))
            if keep:
                with open(os.path.join(keep, "extension_%d.log" % number), "w") as f:
                    f.write(text)
            stats = re.findall(r"stream stats: sent (\d+) placeholders (\d+) processed (\d+) dropped (\d+) "
                               r"failed \d+ latency_us (-?\d+)", text)
            processed, dropped, latency = ((int(stats[-1][2]), int(stats[-1][3]), int(stats[-1][4]) / 1000.0)
                                           if stats else (-1, -1, -1))
            # Where a frame's time goes, from the engine's own periodic timing lines.
            for pattern in (r"Pipeline timing\(ms\): [^\n]*", r"Overlay RunRender process time\(ms\): [^\n]*"):
                timing = re.findall(pattern, text)
                if timing:
                    print("  %s" % timing[-1])
            fps_processed = processed / elapsed if processed >= 0 else -1
            # The extension's own processor time: on cores that other work
            # shares, the time per processed frame says what two free cores
            # would do where the rate cannot.
            cpu_ms = 1000.0 * cpu / (fps_processed * elapsed) if fps_processed > 0 else -1
            print("%-22s %8d %8.1f %10d %10d %12.1f   (%.1f processed/s, cpu %.0f%%, %.1f cpu ms/frame)" % (
                name, frames, frames / elapsed, processed, dropped, latency, fps_processed, 100.0 * cpu / elapsed, cpu_ms))
            shown = [cv2.cvtColor(f.reshape(1080 * 3 // 2, 1920), cv2.COLOR_YUV2BGR_I420) for f in samples]
            if keep and shown:
                cv2.imwrite(os.path.join(keep, "extension_%s.png" % name.replace(" ", "_").replace("+", "_")), shown[-1])
            missing = (effect_missing(name.replace(" (stand-in)", ""), shown, camera_bgr[kind], background_bgr,
                                      sticker_bgra) if shown else ["no measured frames"])
            if missing:
                failed_rows.append("%s (run %d)" % (name, run + 1))
                print("  FAILED: the effect is missing in %d of %d measured frames: %s" % (
                    len(missing), len(shown), "; ".join(missing[:3])))
            else:
                print("  effect shown in all %d checked frames" % len(shown))
            if missing:
                failed.add(name)
            runs_of.setdefault(name, []).append((fps_processed, latency, cpu_ms))
            os.unlink(fifo)
            os.sched_setaffinity(0, measured_cores)
    for _, sim in sims.values():
        sim.terminate()
        sim.wait()
    print()
    print("over %d runs: processed/s median and worst, latency ms median and worst, cpu ms/frame median" % runs)
    print("%-22s %8s %8s %10s %10s %10s" % ("effect", "median", "worst", "latency", "worst", "cpu ms"))
    results = []
    for name, measured in runs_of.items():
        fps = sorted(m[0] for m in measured)
        lat = sorted(m[1] for m in measured)
        cpu = sorted(m[2] for m in measured)
        median = lambda v: v[len(v) // 2] if len(v) % 2 else 0.5 * (v[len(v) // 2 - 1] + v[len(v) // 2])
        print("%-22s %8.1f %8.1f %10.1f %10.1f %10.1f%s" % (name, median(fps), fps[0], median(lat), lat[-1],
                                                        median(cpu), "  FAILED" if name in failed else ""))
        results.append((name + ("" if name not in failed else " (FAILED)"), median(fps), median(lat)))
    if os.environ.get("VEYRA_BENCH_NO_PEERS"):
        sys.exit(1 if failed_rows else 0)

    # The peers, on the same cores, one after the other.
    matte_model = os.path.join(root, "app", "Resources", "models", "4eadeda7.mlmodelc", "model.onnx")
    python_peer = peer_pipelines.PythonPeer(matte_model, picture, sticker)
    peer_folder = os.path.join(root, "peers")
    os.mkdir(peer_folder)
    ffmpeg_inputs = peer_pipelines.ffmpeg_inputs(peer_folder, camera, picture, sticker)
    print()
    print("side by side, %s, 1920x1080 (extension: processed/s and capture-to-output latency; peers: frames/s "
          "and ms per frame)" % ("generated stand-in network" if stand_in else "trained network"))
    print("%-22s %18s %18s %18s" % ("effect", "extension", "python+opencv", "ffmpeg graph"))
    for name, fps_processed, latency in results:
        case = name.replace(" (stand-in)", "").replace(" (FAILED)", "")
        fps_py, ms_py = peer_pipelines.run_python(python_peer, case, green_camera if case == "chroma key" else camera,
                                                  min(seconds, 5.0))
        ff = peer_pipelines.run_ffmpeg(case, ffmpeg_inputs, min(seconds, 5.0))
        ff_text = ("no such filter" if ff is None else "failed: " + ff[1][:40] if ff[0] == "failed"
                   else "%6.1f / %6.1f ms" % ff)
        print("%-22s %6.1f / %6.1f ms %6.1f / %6.1f ms %18s" % (name, fps_processed, latency, fps_py, ms_py, ff_text))
    if failed_rows:
        print("rows without their effect: %s" % ", ".join(failed_rows))
        sys.exit(1)
finally:
    shutil.rmtree(root, ignore_errors=True)
