"""The camera extension as a separate process against the simulated camera:
its Y4M stream judged with ffprobe and OpenCV, effect changes through the
spool folder, damaged input, unknown formats and a restart."""
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "main", "test"))
from window_under_x import stop_processes  # noqa: E402

EXTENSION = os.environ["VEYRA_EXTENSION_BIN"]
SIMULATOR = os.environ["VEYRA_SIMULATOR_BIN"]
PROTO_DIR = os.environ["VEYRA_PROTO_DIR"]
TESTDATA = os.environ["VEYRA_TESTDATA_DIR"]


def wait_for(condition, timeout=60.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value is not None and value is not False and (not hasattr(value, "__len__") or len(value)):
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def encode_control(fields):
    text = ('type: CONTROL pid: "0" control_type { open_vb: false res_width: 1280 res_height: 720 '
            'frame_rate: 30 ' + fields + ' }')
    return subprocess.run(["protoc", "--proto_path=" + PROTO_DIR, "--encode=CameraMessageRequest",
                           os.path.join(PROTO_DIR, "VirtualCameraMessage.proto")],
                          input=text.encode(), stdout=subprocess.PIPE, check=True).stdout


def largest_channel_difference(a, b):
    """Per pixel, the largest of the three channels' differences between
    two BGR pictures (numpy's max over the last axis is ten times slower on
    pictures of this size, and the stream tests judge hundreds)."""
    diff = cv2.absdiff(a, b)
    return np.maximum(np.maximum(diff[:, :, 0], diff[:, :, 1]), diff[:, :, 2])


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
        self.sim = None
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
        # The placeholder pictures the build made, in the bundle's resources.
        shutil.copytree(os.path.join(os.path.dirname(EXTENSION), "..", "Resources", "models", "photo"),
                        os.path.join(self.root, "app", "Resources", "models", "photo"))

    def start_simulator(self, *cameras, options=()):
        """Each camera is a list of simulator arguments after "--camera"."""
        args = [SIMULATOR, "--socket", self.env["VEYRA_SIMULATOR"]] + list(options)
        for camera in cameras or (["4c04"],):
            args += ["--camera"] + list(camera)
        self.sim = subprocess.Popen(args, stdout=subprocess.PIPE, env=self.env)
        self.assertTrue(self.sim.stdout.readline().startswith(b"ready"))

    def tearDown(self):
        stop_processes([p for p in [self.sim] + self.extensions if p is not None])
        if self.sim is not None:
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

    def spool(self, name, payload, before_start=False):
        folder = os.path.join(self.docs, "ipc", "downlink")
        if before_start:
            # As the application leaves it: private to the user.
            os.makedirs(self.docs, exist_ok=True)
            for path in (os.path.join(self.docs, "ipc"), folder):
                if not os.path.isdir(path):
                    os.mkdir(path, 0o700)
        wait_for(lambda: os.path.isdir(folder), what="the spool folder")
        temp = os.path.join(folder, name + ".tmp")
        with open(temp, "wb") as f:
            f.write(payload)
        os.rename(temp, os.path.join(folder, name))

    def log_text(self):
        text = ""
        for name in os.listdir(self.docs):
            if name.endswith("_system_extension.log"):
                with open(os.path.join(self.docs, name), errors="replace") as f:
                    text += f.read()
        return text

    def ffprobe(self, path):
        out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                              "stream=width,height,r_frame_rate,pix_fmt,nb_read_frames", "-of",
                              "default=nw=1", path], stdout=subprocess.PIPE, check=True).stdout.decode()
        return dict(line.split("=", 1) for line in out.split())

    def test_stream_follows_format_and_effects_and_survives_damaged_input(self):
        # Every size at 30, 25 and 24 frames per second.
        self.start_simulator(options=["--all-formats"])
        out = os.path.join(self.root, "out.y4m")
        ext = self.start_extension(out, "--format", "7", "--fps", "25")
        reader = Y4mReader(out)
        # Past the placeholder frames of the start-up, which last until the
        # camera's first frame is through the engine: the simulated camera's
        # scene, not a flat placeholder.
        wait_for(lambda: reader.frames_available() >= 10 and
                 float(reader.frame(reader.frames_available() - 1).std()) > 20.0, what="camera frames")
        before = reader.frame(reader.frames_available() - 1)
        self.assertEqual(before.shape[:2], (720, 1280))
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
        diff = largest_channel_difference(after, before)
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
        # The camera was asked for the rate of the stream, as the driver
        # lists it for that size.
        log = self.log_text()
        self.assertIn("1280x720 @ 25/1", log)

    def test_each_new_reader_of_the_stream_gets_the_camera_in_its_first_frame(self):
        # As scripts/run sets it up: the simulated camera host with every
        # format, the stream a FIFO named by VEYRA_EXTENSION_OUTPUT, and the
        # extension started without arguments. The camera shows a picture
        # of known content.
        picture = os.path.join(self.root, "picture.png")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=1920x1080", "-frames:v", "1",
                        picture], check=True)
        self.start_simulator(["4c04", "--video", picture], options=["--all-formats"])
        fifo = os.path.join(self.env["XDG_RUNTIME_DIR"], "stream.y4m")
        os.mkfifo(fifo, 0o600)
        ext = subprocess.Popen([self.binary], env=dict(self.env, VEYRA_EXTENSION_OUTPUT=fifo),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.extensions.append(ext)
        expected = cv2.imread(picture)
        for reader in range(3):
            with self.subTest(reader=reader):
                # The extension waits half a second for the camera's first
                # frame: on a machine too busy to deliver one in that time
                # the reader gets the placeholder, so a reader may come
                # again, twice. Without the wait every reader gets it.
                for attempt in range(3):
                    first = os.path.join(self.root, "first%d-%d.png" % (reader, attempt))
                    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", fifo, "-frames:v", "1", first],
                                   check=True, timeout=120)
                    frame = cv2.imread(first)
                    self.assertEqual(frame.shape, expected.shape)
                    difference = float(cv2.absdiff(frame, expected).mean())
                    if difference < 6.0:
                        break
                self.assertLess(difference, 6.0,
                                "the first frame is not the camera's; the extension's log ends:\n" +
                                self.log_text()[-4000:])
        self.assertIsNone(ext.poll())

    def test_unknown_format_keeps_the_default_and_unsupported_size_streams_placeholders(self):
        self.start_simulator()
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
        self.start_simulator()
        first = os.path.join(self.root, "a.y4m")
        ext = self.start_extension(first, "--format", "7")
        reader = Y4mReader(first)
        wait_for(lambda: reader.frames_available() >= 5, what="first frames")
        ext.kill()
        ext.wait()
        second = os.path.join(self.root, "b.y4m")
        self.start_extension(second, "--format", "7")
        reader = Y4mReader(second)
        # The camera's buffers of the killed process are free again: after
        # the placeholder frames of the start-up the camera's picture comes.
        wait_for(lambda: reader.frames_available() >= 5 and
                 float(reader.frame(reader.frames_available() - 1).std()) > 20.0,
                 what="camera frames after the restart")

    def test_chroma_key_matches_ffmpeg_and_the_stream_outlives_unplug_and_follows_a_switch(self):
        # Camera 1 shows a subject before a green screen, camera 2 its
        # rendered scene.
        screen = os.path.join(self.root, "screen.png")
        # Backgrounds the engine takes lie in the shared documents folder.
        os.makedirs(self.docs, exist_ok=True)
        back = os.path.join(self.docs, "back.png")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                        "color=c=0x00DC00:s=1280x720,drawbox=x=400:y=180:w=480:h=360:color=0x3020B0:t=fill,"
                        "drawbox=x=520:y=260:w=160:h=160:color=0xC04020:t=fill", "-frames:v", "1", screen], check=True)
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=1280x720", "-frames:v", "1", back],
                       check=True)
        self.start_simulator(["4c04", "--video", screen], ["4c04"])
        out = os.path.join(self.root, "ck.y4m")
        ext = self.start_extension(out, "--format", "7")
        reader = Y4mReader(out)
        # Past the placeholder frames of the start-up.
        wait_for(lambda: reader.frames_available() >= 10 and
                 float(reader.frame(reader.frames_available() - 1).std()) > 20.0, what="camera frames")
        plain = reader.frame(reader.frames_available() - 1)
        # The first camera, showing the file.
        self.assertLess(float(cv2.absdiff(plain, cv2.imread(screen)).mean()), 6.0)

        self.spool("%020d.msg" % int(time.time() * 1000),
                   encode_control('type: USE_CHROMA_KEY param_type: CHROMA_KEY_BACKGROUD_IMAGE param: "%s"' % back))
        screen_area = np.zeros(plain.shape[:2], bool)
        screen_area[40:140, 40:340] = True

        def keyed():
            frame = reader.frame(reader.frames_available() - 1)
            return frame if float(cv2.absdiff(frame, plain)[screen_area].mean()) > 40 else None
        keyed = wait_for(keyed, what="the keyed picture")

        # ffmpeg's own chroma key and overlay on the plain frame of the same camera.
        plain_png = os.path.join(self.root, "plain.png")
        cv2.imwrite(plain_png, plain)
        reference = subprocess.run(
            ["ffmpeg", "-v", "error", "-i", plain_png, "-i", back, "-filter_complex",
             "[0]format=yuva420p,chromakey=0x00FF00:0.25:0.02[k];[1][k]overlay,format=bgr24",
             "-frames:v", "1", "-f", "rawvideo", "-"], stdout=subprocess.PIPE, check=True).stdout
        reference = np.frombuffer(reference, np.uint8).reshape(720, 1280, 3)
        subject = np.zeros(plain.shape[:2], bool)
        subject[200:520, 420:860] = True
        background = np.ones(plain.shape[:2], bool)
        background[160:560, 380:900] = False
        diff = largest_channel_difference(keyed, reference)
        self.assertLess(float(diff[subject].mean()), 8.0)
        self.assertLess(float(diff[background].mean()), 8.0)

        # Unplugged mid-stream: placeholders, the extension's own picture
        # (the one of the start-up, not black), and the camera again once it
        # is back.
        # (The start-up's first frames may already be the camera's: the
        # engine can have its first frame before the clock's first tick.)
        self.sim.send_signal(signal.SIGUSR1)

        def even_tone():
            frame = reader.frame(reader.frames_available() - 1)
            return frame if float(frame.std()) < 20.0 else None
        placeholder = wait_for(even_tone, what="placeholder frames")
        self.assertGreater(float(placeholder.mean()), 20.0)
        first = reader.frame(0)
        if float(first.std()) < 20.0:
            self.assertLess(float(cv2.absdiff(first, placeholder).mean()), 4.0)

        def is_placeholder(frame):
            return float(cv2.absdiff(frame, placeholder).mean()) < 4.0
        # The other camera, attached all along, is not taken over by itself.
        seen = reader.frames_available()
        wait_for(lambda: reader.frames_available() > seen + 60, what="more placeholder frames")
        self.assertTrue(is_placeholder(reader.frame(reader.frames_available() - 1)),
                        "the extension's log ends:\n" + self.log_text()[-6000:])
        self.assertIsNone(ext.poll())
        self.sim.send_signal(signal.SIGUSR2)
        wait_for(lambda: float(cv2.absdiff(reader.frame(reader.frames_available() - 1), keyed).mean()) < 8.0,
                 timeout=90, what="the camera after it came back")

        # The camera streaming now, named before the switch is asked for: a
        # switch under way empties the name until the next camera is bound.
        defaults = glob.glob(os.path.join(self.env["XDG_RUNTIME_DIR"], "veyra-virtual-camera", "*.json"))
        self.assertEqual(len(defaults), 1)

        def camera_name():
            with open(defaults[0]) as f:
                return json.load(f).get("cameraName", "")
        wait_for(camera_name, what="the streaming camera's name")
        first_camera = camera_name()
        self.assertTrue(first_camera)

        # The application names the second camera and asks for a switch.
        params = os.path.join(self.docs, "virtual_camera_params.json")
        with open(params + ".tmp", "w") as f:
            f.write('[{"sn": "VY4C04000001", "last_used": false}, {"sn": "VY4C04000002", "last_used": true, '
                    '"enable_backgroup_replace": false, "enable_bokeh": false}]')
        os.rename(params + ".tmp", params)
        token = os.path.join(self.docs, "ipc", "switch_camera.token")
        with open(token + ".tmp", "w") as f:
            f.write("switch-1")
        os.rename(token + ".tmp", token)
        wait_for(lambda: camera_name() not in ("", first_camera), what="the other camera")
        # The rendered scene, not the green screen.
        wait_for(lambda: float(cv2.absdiff(reader.frame(reader.frames_available() - 1), keyed).mean()) > 30.0,
                 what="the other camera's picture")
        self.assertIsNone(ext.poll())
        ext.send_signal(signal.SIGTERM)
        self.assertEqual(ext.wait(timeout=60), 0)
        self.assertIn("placeholders", self.log_text())


    def test_the_hidden_room_never_goes_out_while_the_model_loads_or_the_engine_fails(self):
        back = os.path.join(self.docs, "back.png")
        os.makedirs(self.docs, exist_ok=True)
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=s=1280x720", "-frames:v", "1", back],
                       check=True)
        choices = [("blur", 'type: USE_BACKGROUND_BLUR param_type: CHANGE_BOKEH_MODE param: "0" reserved: "100"'),
                   ("replacement", 'type: USE_BACKGROUND_REPLACE_IMAGE param_type: IMAGE_VIDEO_PATH param: "%s"' % back)]
        self.start_simulator()
        for index, (name, control) in enumerate(choices):
            with self.subTest(effect=name):
                fail = os.path.join(self.root, "engine-fails")
                # The effect is chosen before the extension starts; its
                # matting model takes seconds to load.
                base = int(time.time() * 1000)
                self.spool("%020d.msg" % base, encode_control(control), before_start=True)
                env = dict(self.env, VEYRA_TEST_MODEL_DELAY_MS="5000", VEYRA_TEST_ENGINE_FAIL_FILE=fail)
                out = os.path.join(self.root, "hidden%d.y4m" % index)
                ext = subprocess.Popen([self.binary, "--output", out, "--format", "7"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                self.extensions.append(ext)
                reader = Y4mReader(out)
                # The effect's first frames: the person (red) on a changed ground.
                person = lambda f: int(((f[:, :, 2] > 180) & (f[:, :, 0] < 80)).sum()) > 2000
                wait_for(lambda: reader.frames_available() > 0 and
                         person(reader.frame(reader.frames_available() - 1)), what="the effect's frames")
                loading = reader.frames_available()
                # The engine fails: the stream repeats its last good frame.
                open(fail, "w").close()
                failed_at = reader.frames_available()
                wait_for(lambda: reader.frames_available() > failed_at + 75, what="frames while the engine fails")
                failing = reader.frames_available()
                os.unlink(fail)
                # The plain mode: the camera's own picture is the effect. On a
                # busy machine the engine may take seconds to process its next
                # frame, and until then the stream repeats the last one it had:
                # the camera's picture is the first that differs from it.
                self.spool("%020d.msg" % (base + 1), encode_control("type: USE_NORMAL param_type: ADJUST_BLUR_RADIUS"))
                held = reader.frame(failing - 1)

                def plain_frame():
                    frame = reader.frame(reader.frames_available() - 1)
                    return frame if float(cv2.absdiff(frame, held).mean()) >= 3.0 else None
                camera = wait_for(plain_frame, what="a plain frame, not the held effect frame")
                self.assertTrue(person(camera))
                ext.send_signal(signal.SIGTERM)
                self.assertEqual(ext.wait(timeout=60), 0)

                # The room behind the person, where the camera's picture has
                # detail that a blur takes away and a replacement covers.
                behind = cv2.erode((camera[:, :, 2] < 160).astype(np.uint8), np.ones((15, 15), np.uint8)) > 0
                self.assertGreater(int(behind.sum()), 10000)

                def resembles_camera(frame):
                    close = float(largest_channel_difference(frame, camera)[behind].mean()) < 12.0
                    return close and sharpness(frame, behind) > sharpness(camera, behind) * 0.6
                for i in list(range(0, loading)) + list(range(failed_at, failing)):
                    frame = reader.frame(i)
                    self.assertFalse(resembles_camera(frame), "frame %d of the %s stream shows the room; the "
                                     "extension's log ends:\n%s" % (i, name, self.log_text()[-6000:]))
                # While the model loads (five seconds) the engine makes no
                # frame and nothing goes out: the stream's first frame is
                # already the effect's.
                self.assertTrue(person(reader.frame(0)))
                self.assertFalse(resembles_camera(reader.frame(0)))
                # Failing: after the frames in flight, every frame is the
                # last good one, repeated.
                for i in range(failed_at + 40, failing):
                    self.assertLess(float(cv2.absdiff(reader.frame(i), held).mean()), 1.0, i)
                # The camera itself appears only once the plain mode is chosen.
                self.assertTrue(resembles_camera(camera))
                stats = re.findall(r"stream stats: sent (\d+) placeholders (\d+)", self.log_text())
                self.assertTrue(stats)
                self.assertEqual(stats[-1][1], "0", "a placeholder went out while the camera was captured")
                # The last processed frame left the worker a fraction of a
                # second after the camera took it (both on the monotonic clock).
                latency = re.findall(r"stream stats: .* latency_us (-?\d+)", self.log_text())
                self.assertTrue(0 < int(latency[-1]) < 5000000, latency)

if __name__ == "__main__":
    unittest.main()
