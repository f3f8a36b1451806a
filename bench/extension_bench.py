#!/usr/bin/python3
"""Capture to virtual-camera output at 1920x1080, 30 fps, through the camera
extension process and the simulated camera, for the plain picture, blur,
image replacement, chroma key, beauty (a template and a makeup style),
overlays, and blur with beauty and overlays together: frames delivered per
second, frames processed and dropped by the effect worker (a newer camera
frame replaced one not yet processed) and the capture-to-output latency of
the last frame.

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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_pipelines  # noqa: E402

build = os.path.abspath(sys.argv[1])
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
root_src = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
extension = (os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[3] else
             os.path.join(build, "camera-extension", "com.corvana.veyracontroller.camera-extension"))
only = set(sys.argv[4:])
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
    camera = peer_pipelines.camera_frames()
    scene = os.path.join(root, "camera.mkv")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "nv12", "-s", "1920x1080", "-r", "30",
                    "-i", "-", "-c:v", "ffv1", scene], input=b"".join(f.tobytes() for f in camera), check=True)
    sim = subprocess.Popen([simulator, "--socket", env["VEYRA_SIMULATOR"], "--camera", "4c04", "--all-formats",
                            "--video", scene],
                           stdout=subprocess.PIPE, env=env,
                           preexec_fn=(lambda: os.sched_setaffinity(0, camera_cores)) if camera_cores else None)
    assert sim.stdout.readline().startswith(b"ready")
    # Two picture overlays with transparent borders, from the documents folder.
    sticker = os.path.join(docs, "sticker.png")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=480x270", "-vf",
                    "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(min(X,Y),20),0,220)'",
                    "-frames:v", "1", sticker], check=True)

    def overlay(item_id, x, y):
        return ('type: USE_OVERLAY param_type: None overlay_item { id: %d type: IMAGE x: %g y: %g width: 0.25 '
                'height: 0.25 z_index: %d rotation: 0 scale: 1 opacity: 1 locked: false visible: true '
                'content: "%s" }' % (item_id, x, y, item_id, sticker))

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
    overlays_on = [(True, overlay(1, 0.05, 0.05)), (True, overlay(2, 0.7, 0.7))]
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
    message = 0
    results = []
    for number, (name, messages) in enumerate(cases):
        spool = os.path.join(docs, "ipc", "downlink")
        # The extension ignores a spool folder that other users can open.
        for folder in (os.path.dirname(spool), spool):
            os.makedirs(folder, 0o700, exist_ok=True)
        for open_vb, fields in messages:
            message += 1
            with open(os.path.join(spool, "%020d.msg" % message), "wb") as f:
                f.write(control(fields, open_vb))
        if stand_in:
            name += " (stand-in)"
        fifo = os.path.join(root, "out%d.y4m" % number)
        os.mkfifo(fifo, 0o600)
        for log in [p for p in os.listdir(docs) if p.endswith(".log")]:
            os.unlink(os.path.join(docs, log))
        ext = subprocess.Popen([binary, "--output", fifo, "--format", "2", "--fps", "30"], env=env,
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
        with open(fifo, "rb") as reader:
            reader.readline()
            # Wait for the first camera frame, then count for the measured span;
            # a stream that stops delivering for 10 s ends the case.
            start = None
            frames = 0
            while start is None or time.monotonic() - start < seconds:
                ready, _, _ = select.select([reader], [], [], 10.0)
                if not ready or len(reader.read(frame) or b"") != frame:
                    print("%-22s stream stalled" % name)
                    break
                if start is None:
                    start = time.monotonic()
                    cpu_start = process_cpu_seconds(ext.pid)
                else:
                    frames += 1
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
        stats = re.findall(r"stream stats: sent (\d+) placeholders (\d+) processed (\d+) dropped (\d+) "
                           r"passed through \d+ latency_us (-?\d+)", text)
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
        results.append((name, fps_processed, latency))
        os.unlink(fifo)
        os.sched_setaffinity(0, measured_cores)
    sim.terminate()
    sim.wait()
    if os.environ.get("VEYRA_BENCH_NO_PEERS"):
        sys.exit(0)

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
        case = name.replace(" (stand-in)", "")
        fps_py, ms_py = peer_pipelines.run_python(python_peer, case, camera, min(seconds, 5.0))
        ff = peer_pipelines.run_ffmpeg(case, ffmpeg_inputs, min(seconds, 5.0))
        ff_text = ("no such filter" if ff is None else "failed: " + ff[1][:40] if ff[0] == "failed"
                   else "%6.1f / %6.1f ms" % ff)
        print("%-22s %6.1f / %6.1f ms %6.1f / %6.1f ms %18s" % (name, fps_processed, latency, fps_py, ms_py, ff_text))
finally:
    shutil.rmtree(root, ignore_errors=True)
