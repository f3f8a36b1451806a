#!/usr/bin/python3
"""Capture to virtual-camera output at 1920x1080, 30 fps, through the camera
extension process and the simulated camera, for the plain picture, blur,
image replacement and chroma key: frames delivered per second, frames the
effect worker dropped (a newer camera frame replaced one not yet processed)
and the capture-to-output latency of the last frame.

Usage: bench/extension_bench.py BUILD_DIR [SECONDS]"""
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1])
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
root_src = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
extension = os.path.join(build, "camera-extension", "com.corvana.veyracontroller.camera-extension")
simulator = os.path.join(build, "simulator", "veyra-simulator")
proto = os.path.join(root_src, "camera_message")


def control(fields):
    text = ('type: CONTROL pid: "0" control_type { open_vb: false res_width: 1920 res_height: 1080 '
            'frame_rate: 30 ' + fields + ' }')
    return subprocess.run(["protoc", "--proto_path=" + proto, "--encode=CameraMessageRequest",
                           os.path.join(proto, "VirtualCameraMessage.proto")], input=text.encode(),
                          stdout=subprocess.PIPE, check=True).stdout


root = tempfile.mkdtemp(prefix="ext_bench_")
try:
    docs = os.path.join(root, "Documents")
    os.makedirs(docs, 0o700)
    os.makedirs(os.path.join(root, "run"), 0o700)
    models = os.path.join(root, "models")
    os.mkdir(models)
    subprocess.run(["/usr/bin/python3", os.path.join(root_src, "testdata", "models", "make_engine_models.py"), models],
                   stdout=subprocess.DEVNULL, check=True)
    os.makedirs(os.path.join(root, "app", "MacOS"))
    os.makedirs(os.path.join(root, "app", "Resources", "models"))
    os.symlink(os.path.join(models, "red_matte_landscape.mlmodelc"),
               os.path.join(root, "app", "Resources", "models", "4eadeda7.mlmodelc"))
    binary = os.path.join(root, "app", "MacOS", os.path.basename(extension))
    shutil.copy(extension, binary)
    # The engine takes backgrounds from its documents folder only.
    picture = os.path.join(docs, "background.png")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080", "-frames:v", "1",
                    picture], check=True)
    # No user-dirs file: the documents folder is ~/Documents.
    env = dict(os.environ, HOME=root, XDG_RUNTIME_DIR=os.path.join(root, "run"),
               XDG_CONFIG_HOME=os.path.join(root, "config"), VEYRA_SIMULATOR=os.path.join(root, "sim.sock"))
    sim = subprocess.Popen([simulator, "--socket", env["VEYRA_SIMULATOR"], "--camera", "4c04", "--all-formats"],
                           stdout=subprocess.PIPE, env=env)
    assert sim.stdout.readline().startswith(b"ready")
    cases = [("plain", "type: USE_NORMAL param_type: ADJUST_BLUR_RADIUS"),
             ("blur", 'type: USE_BACKGROUND_BLUR param_type: CHANGE_BOKEH_MODE param: "0" reserved: "100"'),
             ("replacement", 'type: USE_BACKGROUND_REPLACE_IMAGE param_type: IMAGE_VIDEO_PATH param: "%s"' % picture),
             ("chroma key", 'type: USE_CHROMA_KEY param_type: CHROMA_KEY_BACKGROUD_IMAGE param: "%s"' % picture)]
    print("%-12s %10s %10s %10s %10s %12s" % ("effect", "frames", "fps", "processed", "dropped", "latency ms"))
    for number, (name, fields) in enumerate(cases):
        spool = os.path.join(docs, "ipc", "downlink")
        os.makedirs(spool, 0o700, exist_ok=True)
        with open(os.path.join(spool, "%020d.msg" % (number + 1)), "wb") as f:
            f.write(control(fields))
        fifo = os.path.join(root, "out%d.y4m" % number)
        os.mkfifo(fifo, 0o600)
        for log in [p for p in os.listdir(docs) if p.endswith(".log")]:
            os.unlink(os.path.join(docs, log))
        ext = subprocess.Popen([binary, "--output", fifo, "--format", "2", "--fps", "30"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        frame = 6 + 1920 * 1080 * 3 // 2
        with open(fifo, "rb") as reader:
            reader.readline()
            # Wait for the first camera frame, then count for the measured span;
            # a stream that stops delivering for 10 s ends the case.
            start = None
            frames = 0
            while start is None or time.monotonic() - start < seconds:
                ready, _, _ = select.select([reader], [], [], 10.0)
                if not ready or len(reader.read(frame)) != frame:
                    print("%-12s stream stalled" % name)
                    break
                if start is None:
                    start = time.monotonic()
                else:
                    frames += 1
            start = start or time.monotonic()
            elapsed = time.monotonic() - start
            ext.terminate()
            ext.wait()
        text = "".join(open(os.path.join(docs, p)).read() for p in os.listdir(docs) if p.endswith(".log"))
        stats = re.findall(r"stream stats: sent (\d+) placeholders (\d+) processed (\d+) dropped (\d+) "
                           r"passed through \d+ latency_us (-?\d+)", text)
        processed, dropped, latency = ((int(stats[-1][2]), int(stats[-1][3]), int(stats[-1][4]) / 1000.0)
                                       if stats else (-1, -1, -1))
        print("%-12s %10d %10.1f %10d %10d %12.1f" % (name, frames, frames / elapsed, processed, dropped, latency))
        os.unlink(fifo)
    sim.terminate()
    sim.wait()
finally:
    shutil.rmtree(root, ignore_errors=True)
