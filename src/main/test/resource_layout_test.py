"""Every resource a program looks up lies where that program looks, in the
build tree that the run command starts and in an installed tree (cmake
--install into a private prefix). Each program runs from the layout under
strace: the simulated camera, the camera extension with its effect library
keying a green screen onto a built-in background and drawing a text in the
default font (both named as the application names them, from the folder the
extension runs in), and the application starting its extension. Every file
the programs look for in the layout must be there; the keyed picture is
judged against OpenCV's own fit of the built-in background, the text by its
ink. The files each program's pages show without opening them (thumbnails,
notices) are checked by name."""
import glob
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_under_x import stop_extension  # noqa: E402
from y4m_stream import Y4mReader, looks_like_placeholder, wait_for  # noqa: E402

APP = os.environ["VEYRA_APP_BIN"]
EXTENSION = os.environ["VEYRA_EXTENSION_BIN"]
SIMULATOR = os.environ["VEYRA_SIMULATOR_BIN"]
BUILD_DIR = os.environ["VEYRA_BUILD_DIR"]
PROTO_DIR = os.environ["VEYRA_PROTO_DIR"]
BUNDLE = os.path.join("lib", "corvana-veyra-controller")
W, H = 1280, 720

# Files a program shows or offers without opening them when it starts,
# relative to its executable's folder.
APP_FILES = (["../Resources/background/default_thumbnail%d.jpg" % i for i in range(15)] +
             ["../translations/en-US.json", "../translations/de-DE.json",
              "../Resources/license/open_source_notice.txt", "../Resources/license/LegalNotice.txt",
              "../Resources/font/Poppins-Regular.otf",
              # the colour picker's matting models
              "../Resources/models/0ab28862.mlmodelc", "../Resources/models/db991139.mlmodelc",
              "model_keys.json"])
EXTENSION_FILES = (["../Resources/background/default%d.jpg" % i for i in range(13)] +
                   ["../Resources/background/default13.mp4", "../Resources/background/default14.mp4",
                    "../Resources/font/Poppins-Regular.otf", "../Resources/font/DroidSansFallbackFull.ttf",
                    "../Resources/models/4eadeda7.mlmodelc", "../Resources/models/2df8ffa1.mlmodelc",
                    "model_keys.json"])
# Looked for and not part of any layout: the whiteboard detector's model,
# which no package provides (the whiteboard is then found by its tags).
NOT_SHIPPED = ("/Resources/models/ba4086f5.crv",)
# The application asks for every language's table to offer only those it
# has: a table the tree does not have is not missing.
TRANSLATIONS = set(os.listdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules",
                                           "translation", "translations")))


def control(fields, open_vb=False):
    text = ('type: CONTROL pid: "0" control_type { open_vb: %s res_width: %d res_height: %d frame_rate: 30 %s }'
            % ("true" if open_vb else "false", W, H, fields))
    return subprocess.run(["protoc", "--proto_path=" + PROTO_DIR, "--encode=CameraMessageRequest",
                           os.path.join(PROTO_DIR, "VirtualCameraMessage.proto")],
                          input=text.encode(), stdout=subprocess.PIPE, check=True).stdout


def missed_lookups(trace_prefix, layout_root):
    """The files the traced processes looked for inside `layout_root` and
    did not find."""
    missed = set()
    root = os.path.realpath(layout_root)
    for trace in glob.glob(trace_prefix + "*"):
        with open(trace, errors="replace") as f:
            for line in f:
                if "ENOENT" not in line:
                    continue
                m = re.search(r'"([^"]*)"', line)
                if m is None:
                    continue
                path = m.group(1)
                # Lookups relative to the executable's folder keep their "..".
                if not os.path.isabs(path):
                    continue
                resolved = os.path.realpath(os.path.dirname(path))
                inside = resolved == root or resolved.startswith(root + "/")
                if inside and ("/Resources/" in path or "/translations/" in path or
                               path.endswith("/model_keys.json")):
                    missed.add(path)
    return sorted(p for p in missed if not p.endswith(NOT_SHIPPED) and
                  not ("/translations/" in p and os.path.basename(p) not in TRANSLATIONS))


class ResourceLayout(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="resource_layout_")  # 0700
        self.processes = []
        self.run_dirs = []
        self.env, self.run_dir, self.docs = self.user("extension-user")
        # The camera films a subject before a green screen.
        self.screen = os.path.join(self.root, "screen.png")
        picture = np.zeros((H, W, 3), np.uint8)
        picture[:, :] = (0, 220, 0)
        picture[180:540, 400:880] = (176, 32, 48)
        cv2.imwrite(self.screen, picture)

    def user(self, name):
        """A user of their own (home, runtime folder, settings): their
        environment, runtime folder and documents folder."""
        home = os.path.join(self.root, name)
        run_dir = os.path.join(home, "run")
        os.makedirs(run_dir, 0o700)
        self.run_dirs.append(run_dir)
        os.makedirs(os.path.join(home, "config"), 0o700)
        with open(os.path.join(home, "config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
        # The first-start questions and guide were answered before.
        app_data = os.path.join(home, "data", "Corvana", "Corvana Veyra Controller")
        os.makedirs(app_data)
        with open(os.path.join(app_data, "startup.ini"), "w") as f:
            f.write("[General]\nenable_report_settings=false\nenable_data_report=false\n"
                    "enable_beginner_guide_veyra=false\nenable_beginner_guide_QTRHost=false\n"
                    "enable_beginner_guide_QtrPTZ=false\n")
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=run_dir, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                   QT_QPA_PLATFORM="offscreen")
        for variable in ("VEYRA_SIMULATOR", "VEYRA_EXTENSION_OUTPUT", "VEYRA_CAMERA_EXTENSION", "WAYLAND_DISPLAY",
                         "DISPLAY"):
            env.pop(variable, None)
        return env, run_dir, os.path.join(home, "Documents")

    def tearDown(self):
        for run_dir in self.run_dirs:
            stop_extension(run_dir)
        for process in reversed(list(self.processes)):
            self.stop(process)
        # An application that was still running could have started a new
        # extension after its first one ended.
        for run_dir in self.run_dirs:
            stop_extension(run_dir)
        if os.environ.get("KEEP_LAYOUT_ROOT"):
            print("kept", self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    def traced(self, trace, argv, **kwargs):
        process = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=%file", "-ff", "-o", trace] + argv,
                                   env=kwargs.pop("env", self.env), **kwargs)
        self.processes.append(process)
        return process

    def stop(self, process):
        """Ends a traced program: the program itself is asked to end (strace,
        asked, would leave it running on its own) and strace ends with it."""
        if process.poll() is None:
            try:
                with open("/proc/%d/task/%d/children" % (process.pid, process.pid)) as f:
                    traced = [int(pid) for pid in f.read().split()]
            except OSError:
                traced = []
            for pid in traced:
                try:
                    os.kill(pid, signal.SIGTERM)
                except OSError:
                    pass
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                for pid in traced:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
                process.kill()
                process.wait()
        self.processes.remove(process)

    def install(self):
        prefix = os.path.join(self.root, "prefix")
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        bin_dir = os.path.join(prefix, BUNDLE, "bin")
        programs = {"app": os.path.join(bin_dir, os.path.basename(APP)),
                    "extension": os.path.join(bin_dir, os.path.basename(EXTENSION)),
                    "simulator": os.path.join(bin_dir, os.path.basename(SIMULATOR))}
        # What a user starts is linked from the prefix's own bin.
        for name in ("app", "simulator"):
            link = os.path.join(prefix, "bin", os.path.basename(programs[name]))
            self.assertEqual(os.path.realpath(link), os.path.realpath(programs[name]))
        return prefix, programs

    # --- the walk ---------------------------------------------------------

    def walk(self, layout_root, programs):
        app_dir = os.path.dirname(programs["app"])
        ext_dir = os.path.dirname(programs["extension"])
        for folder, names in ((app_dir, APP_FILES), (ext_dir, EXTENSION_FILES)):
            for name in names:
                self.assertTrue(os.path.exists(os.path.join(folder, name)), os.path.join(folder, name))
        # Every library a program loads is found; the effect library from
        # inside the layout.
        for program in programs.values():
            libraries = subprocess.run(["ldd", program], stdout=subprocess.PIPE, check=True).stdout.decode()
            self.assertNotIn("not found", libraries, program)
        camfx = re.search(r"libcamfx\S*\s*=>\s*(\S+)", subprocess.run(
            ["ldd", programs["extension"]], stdout=subprocess.PIPE, check=True).stdout.decode())
        self.assertIsNotNone(camfx)
        self.assertTrue(os.path.realpath(camfx.group(1)).startswith(os.path.realpath(layout_root) + "/"),
                        camfx.group(1))

        traces = os.path.join(self.root, "traces")
        os.mkdir(traces)
        self.extension_keys_and_writes(programs, os.path.join(traces, "extension"), traces)
        self.assertEqual(missed_lookups(os.path.join(traces, "simulator"), layout_root), [])
        self.assertEqual(missed_lookups(os.path.join(traces, "extension"), layout_root), [])
        self.application_starts_its_extension(programs, traces)
        self.assertEqual(missed_lookups(os.path.join(traces, "app"), layout_root), [])

    def start_simulator(self, programs, traces, socket):
        sim = self.traced(os.path.join(traces, "simulator"),
                          [programs["simulator"], "--socket", socket, "--camera", "4c04", "--video", self.screen],
                          stdout=subprocess.PIPE)
        self.assertTrue(sim.stdout.readline().startswith(b"ready"))
        sim.stdout.close()
        return sim

    def spool(self, payload):
        folder = os.path.join(self.docs, "ipc", "downlink")
        wait_for(lambda: os.path.isdir(folder), what="the spool folder")
        # Named by the time in milliseconds, in the order they are sent.
        self.spooled = max(int(time.time() * 1000), getattr(self, "spooled", 0) + 1)
        name = "%020d.msg" % self.spooled
        with open(os.path.join(folder, name + ".tmp"), "wb") as f:
            f.write(payload)
        os.rename(os.path.join(folder, name + ".tmp"), os.path.join(folder, name))

    def extension_keys_and_writes(self, programs, trace, traces):
        socket = os.path.join(self.root, "sim.sock")
        sim = self.start_simulator(programs, traces, socket)
        out = os.path.join(self.root, "stream.y4m")
        os.mkfifo(out, 0o600)
        reader = Y4mReader(out)
        reader.start()
        try:
            ext = self.traced(trace, [programs["extension"], "--output", out, "--format", "7"],
                              env=dict(self.env, VEYRA_SIMULATOR=socket), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)

            def camera():
                frame, count = reader.frame()
                if count < 5 or looks_like_placeholder(frame):
                    return None
                return [frame] if float(cv2.absdiff(frame, cv2.imread(self.screen)).mean()) < 8 else None
            plain = wait_for(camera, what="the camera's picture on the stream")[0]

            # The folder the extension runs in, as it tells the application
            # (ending in "/"), and the built-in background the application
            # names in it.
            folder = os.path.dirname(programs["extension"]) + "/"
            background = folder + "../Resources/background/default3.jpg"
            self.spool(control('type: USE_CHROMA_KEY param_type: CHROMA_KEY_BACKGROUD_IMAGE param: "%s"'
                               % background))
            # OpenCV's fit of the background: centred to the frame's aspect,
            # scaled to its size.
            image = cv2.imread(os.path.realpath(background))
            self.assertIsNotNone(image)
            ih, iw = image.shape[:2]
            if iw * H > ih * W:
                cw = ih * W // H
                image = image[:, (iw - cw) // 2:(iw - cw) // 2 + cw]
            else:
                ch = iw * H // W
                image = image[(ih - ch) // 2:(ih - ch) // 2 + ch]
            fitted = cv2.resize(image, (W, H), interpolation=cv2.INTER_LINEAR)
            screen_area = np.zeros((H, W), bool)
            screen_area[20:140, 20:W - 20] = True

            def keyed():
                frame, _ = reader.frame()
                return [frame] if float(cv2.absdiff(frame, fitted)[screen_area].mean()) < 10 else None
            keyed_frame = wait_for(keyed, timeout=60, what="the green screen keyed onto the built-in background")[0]
            self.assertLess(float(cv2.absdiff(keyed_frame, plain)[200:520, 420:860].mean()), 10,
                            "the subject stays")

            # A text in the default font, named as the application names it:
            # the extension's folder + "/../Resources/font".
            font = folder + "/../Resources/font/Poppins-Regular.otf"
            self.spool(control(
                'type: USE_OVERLAY param_type: OVERLAY_CONTENT overlay_item { id: 1 type: TEXT x: 0.5 y: 0.15 '
                'width: 0.5 height: 0.15 z_index: 1 rotation: 0 scale: 1 opacity: 1 locked: false visible: true '
                'content: "Resources" font_info { font_path: "%s" font_size: 64 font_color: "#FFFFFF" '
                'font_style: NORMAL } }' % font, open_vb=True))
            box = (slice(int(0.075 * H), int(0.225 * H)), slice(int(0.25 * W), int(0.75 * W)))

            def inked():
                frame, _ = reader.frame()
                ink = (frame[box].min(axis=2) > 235).sum()
                return ink > 400
            wait_for(inked, timeout=60, what="the text's white ink on the keyed picture")
            self.stop(ext)
        finally:
            reader.stop = True
            self.stop(sim)

    def application_starts_its_extension(self, programs, traces):
        # A user who has not run the extension before.
        user_env, run_dir, _ = self.user("application-user")
        socket = os.path.join(self.root, "app-sim.sock")
        sim = self.start_simulator(programs, traces, socket)
        fifo_dir = os.path.join(run_dir, "veyra-virtual-camera-output")
        os.mkdir(fifo_dir, 0o700)
        fifo = os.path.join(fifo_dir, "stream.y4m")
        os.mkfifo(fifo, 0o600)
        reader = Y4mReader(fifo)
        reader.start()
        env = dict(user_env, VEYRA_SIMULATOR=socket, VEYRA_EXTENSION_OUTPUT=fifo)
        # In the build tree the run command names the extension; an
        # installed application finds it beside itself.
        if os.path.dirname(programs["app"]) != os.path.dirname(programs["extension"]):
            env["VEYRA_CAMERA_EXTENSION"] = programs["extension"]
        log = open(os.path.join(self.root, "app.log"), "wb")
        try:
            app = self.traced(os.path.join(traces, "app"), [programs["app"]], env=env, stdout=log,
                              stderr=subprocess.STDOUT)

            def camera():
                frame, count = reader.frame()
                return count > 5 and not looks_like_placeholder(frame) and \
                    float(cv2.absdiff(frame, cv2.resize(cv2.imread(self.screen), frame.shape[1::-1])).mean()) < 8
            wait_for(camera, timeout=120, what="the application's extension streaming the camera")
            stop_extension(run_dir)
            self.stop(app)
        finally:
            reader.stop = True
            log.close()
            self.stop(sim)

    def test_the_build_tree_holds_what_each_program_looks_up(self):
        self.walk(BUILD_DIR, {"app": APP, "extension": EXTENSION, "simulator": SIMULATOR})

    def test_an_installed_tree_holds_what_each_program_looks_up(self):
        prefix, programs = self.install()
        self.walk(prefix, programs)


if __name__ == "__main__":
    unittest.main()
