"""The camera extension as a separate process against the simulated camera:
its Y4M stream judged with ffprobe and OpenCV, effect changes through the
spool folder, damaged input, unknown formats and a restart."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import cv2
import numpy as np

EXTENSION = os.environ["VEYRA_EXTENSION_BIN"]
SIMULATOR = os.environ["VEYRA_SIMULATOR_BIN"]
PROTO_DIR = os.environ["VEYRA_PROTO_DIR"]
TESTDATA = os.environ["VEYRA_TESTDATA_DIR"]


def wait_for(condition, timeout=60.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def encode_control(fields):
    text = ('type: CONTROL pid: "0" control_type { open_vb: false res_width: 1280 res_height: 720 '
            'frame_rate: 30 ' + fields + ' }')
    return subprocess.run(["protoc", "--proto_path=" + PROTO_DIR, "--encode=CameraMessageRequest",
                           os.path.join(PROTO_DIR, "VirtualCameraMessage.proto")],
                          input=text.encode(), stdout=subprocess.PIPE, check=True).stdout


def sharpness(image, mask):
    return float(np.abs(cv2.Laplacian(cv2.cvtColor(image, cv2.COLOR_BGR2GRAY), cv2.CV_64F))[mask].mean())


class Y4mReader:
    def __init__(self, path):
        self.path = path
        self.offset = None
        self.width = self.height = 0

    def frames_available(self):
        try:
            size = os.path.getsize(self.path)
        except OSError:
            return 0
        if self.offset is None:
            with open(self.path, "rb") as f:
                header = f.readline()
            if not header.endswith(b"\n"):
                return 0
            fields = header.split()
            self.width = int([x for x in fields if x.startswith(b"W")][0][1:])
            self.height = int([x for x in fields if x.startswith(b"H")][0][1:])
            self.offset = len(header)
        frame = 6 + self.width * self.height * 3 // 2
        return (size - self.offset) // frame

    def frame(self, index):
        frame = 6 + self.width * self.height * 3 // 2
        with open(self.path, "rb") as f:
            f.seek(self.offset + index * frame)
            data = f.read(frame)
        assert data[:6] == b"FRAME\n"
        yuv = np.frombuffer(data[6:], np.uint8).reshape(self.height * 3 // 2, self.width)
        return cv2.cvtColor(yuv, cv2.COLOR_YUV2BGR_I420)


class ExtensionEndToEnd(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="ext_e2e_")  # 0700
        # The user's documents folder as the desktop names it: the extension
        # and its effect engine must both find their files there.
        self.docs = os.path.join(self.root, "Papers")
        os.makedirs(os.path.join(self.root, "config"), 0o700)
        with open(os.path.join(self.root, "config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOCUMENTS_DIR="$HOME/Papers"\n')
        os.mkdir(os.path.join(self.root, "run"), 0o700)
        self.env = dict(os.environ, HOME=self.root, XDG_RUNTIME_DIR=os.path.join(self.root, "run"),
                        XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                        VEYRA_SIMULATOR=os.path.join(self.root, "sim.sock"))
        self.env.pop("XDG_DATA_HOME", None)
        self.sim = subprocess.Popen([SIMULATOR, "--socket", self.env["VEYRA_SIMULATOR"], "--camera", "4c04"],
                                    stdout=subprocess.PIPE, env=self.env)
        self.assertTrue(self.sim.stdout.readline().startswith(b"ready"))
        self.extensions = []
        # An application bundle layout: the executable beside its matting
        # model, generated with the red channel of the picture as the person.
        models = os.path.join(self.root, "models")
        os.mkdir(models)
        subprocess.run(["/usr/bin/python3", os.path.join(TESTDATA, "models", "make_engine_models.py"), models],
                       stdout=subprocess.DEVNULL, check=True)
        os.makedirs(os.path.join(self.root, "app", "MacOS"))
        os.makedirs(os.path.join(self.root, "app", "Resources", "models"))
        os.symlink(os.path.join(models, "red_matte_landscape.mlmodelc"),
                   os.path.join(self.root, "app", "Resources", "models", "4eadeda7.mlmodelc"))
        self.binary = os.path.join(self.root, "app", "MacOS", os.path.basename(EXTENSION))
        shutil.copy(EXTENSION, self.binary)

    def tearDown(self):
        for process in self.extensions + [self.sim]:
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.sim.stdout.close()
        if not os.environ.get("KEEP_E2E"):
            subprocess.run(["rm", "-rf", self.root], check=False)
        else:
            print(self.root)

    def start_extension(self, output, *args):
        process = subprocess.Popen([self.binary, "--output", output] + list(args), env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.extensions.append(process)
        return process

    def spool(self, name, payload):
        folder = os.path.join(self.docs, "ipc", "downlink")
        wait_for(lambda: os.path.isdir(folder), what="the spool folder")
        temp = os.path.join(folder, name + ".tmp")
        with open(temp, "wb") as f:
            f.write(payload)
        os.rename(temp, os.path.join(folder, name))

    def ffprobe(self, path):
        out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                              "stream=width,height,r_frame_rate,pix_fmt,nb_read_frames", "-of",
                              "default=nw=1", path], stdout=subprocess.PIPE, check=True).stdout.decode()
        return dict(line.split("=", 1) for line in out.split())

    def test_stream_follows_format_and_effects_and_survives_damaged_input(self):
        out = os.path.join(self.root, "out.y4m")
        ext = self.start_extension(out, "--format", "7", "--fps", "25")
        reader = Y4mReader(out)
        wait_for(lambda: reader.frames_available() >= 10, what="camera frames")
        before = reader.frame(reader.frames_available() - 1)
        self.assertEqual(before.shape[:2], (720, 1280))
        # The simulated camera's scene, not a flat placeholder.
        self.assertGreater(float(before.std()), 20.0)

        # A damaged message, then a good one: both through the spool folder.
        base = int(time.time() * 1000)
        self.spool("%020d.msg" % base, b"\xff\x00damaged")
        self.spool("%020d.msg" % (base + 1),
                   encode_control('type: USE_BACKGROUND_BLUR param_type: CHANGE_BOKEH_MODE param: "0" reserved: "100"'))
        seen = reader.frames_available()
        wait_for(lambda: reader.frames_available() > seen + 30, what="frames after the effect change")
        after = reader.frame(reader.frames_available() - 1)
        # The subject (red in the picture) stays sharp, the rest goes soft.
        subject = cv2.erode((before[:, :, 2] > 180).astype(np.uint8) & (before[:, :, 0] < 80).astype(np.uint8),
                            np.ones((15, 15), np.uint8)) > 0
        behind = cv2.erode(((before[:, :, 2] < 160)).astype(np.uint8), np.ones((15, 15), np.uint8)) > 0
        self.assertGreater(subject.sum(), 500)
        diff = cv2.absdiff(after, before).max(axis=2)
        self.assertLess(float(diff[subject].mean()), 6.0)
        self.assertLess(sharpness(after, behind), sharpness(before, behind) * 0.5)
        self.assertIsNone(ext.poll())
        # A stale number is dropped unapplied.
        self.spool("%020d.msg" % (base - 5), encode_control("type: USE_NORMAL param_type: ADJUST_BLUR_RADIUS"))
        folder = os.path.join(self.docs, "ipc", "downlink")
        wait_for(lambda: not [n for n in os.listdir(folder) if n.endswith(".msg")], what="an empty spool folder")
        seen = reader.frames_available()
        wait_for(lambda: reader.frames_available() > seen + 10, what="more frames")
        latest = reader.frame(reader.frames_available() - 1)
        self.assertLess(sharpness(latest, behind), sharpness(before, behind) * 0.5)

        ext.send_signal(signal.SIGTERM)
        self.assertEqual(ext.wait(timeout=60), 0)
        info = self.ffprobe(out)
        self.assertEqual((info["width"], info["height"], info["r_frame_rate"], info["pix_fmt"]),
                         ("1280", "720", "25/1", "yuv420p"))
        self.assertEqual(int(info["nb_read_frames"]), reader.frames_available())

    def test_unknown_format_keeps_the_default_and_unsupported_size_streams_placeholders(self):
        cases = [(["--format", "99", "--fps", "31"], ("1920", "1080", "30/1")),
                 (["--format", "9"], ("640", "360", "30/1"))]
        for args, expected in cases:
            with self.subTest(args=args):
                out = os.path.join(self.root, "fmt%s.y4m" % args[1])
                ext = self.start_extension(out, *args, "--frames", "5")
                self.assertEqual(ext.wait(timeout=120), 0)
                info = self.ffprobe(out)
                self.assertEqual((info["width"], info["height"], info["r_frame_rate"]), expected)
                self.assertEqual(info["nb_read_frames"], "5")

    def test_killed_extension_restarts_and_streams_again(self):
        first = os.path.join(self.root, "a.y4m")
        ext = self.start_extension(first, "--format", "7")
        reader = Y4mReader(first)
        wait_for(lambda: reader.frames_available() >= 5, what="first frames")
        ext.kill()
        ext.wait()
        second = os.path.join(self.root, "b.y4m")
        self.start_extension(second, "--format", "7")
        reader = Y4mReader(second)
        # The camera's buffers of the killed process are free again.
        wait_for(lambda: reader.frames_available() >= 5, what="frames after the restart")
        self.assertGreater(float(reader.frame(4).std()), 20.0)


if __name__ == "__main__":
    unittest.main()
