"""An image overlay added in the application's window reaches the virtual
camera's output. Set up as the run command sets it up: the simulated camera
hosted by its own program, the real application on a private X server, the
camera extension started by the application, no loopback device, the
extension's Y4M stream read from its FIFO. The user opens the overlay
editor, chooses an image in the file chooser, and OpenCV finds the image on
the stream where the editor put it, over an unchanged camera picture."""
import os
import subprocess
import sys
import tempfile
import unittest

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "main", "test"))
from window_under_x import start_xvfb, stop_extension, stop_processes  # noqa: E402
from y4m_stream import Y4mReader, wait_for  # noqa: E402

APP = os.environ["VEYRA_APP_BIN"]
SIMULATOR = os.environ["VEYRA_SIMULATOR_BIN"]
EXTENSION = os.environ["VEYRA_EXTENSION_BIN"]
PROTO_DIR = os.environ["VEYRA_PROTO_DIR"]

# The editor places a new picture in the middle, 240 pixels wide on the
# 1920x1080 picture the camera draws on, its height kept in proportion.
PLACED_WIDTH = 240.0 / 1920.0


class OverlayWindowEndToEnd(unittest.TestCase):
    def setUp(self):
        self.processes = []
        self.root = tempfile.mkdtemp(prefix="overlay_e2e_")  # 0700
        self.home = os.path.join(self.root, "home")
        self.run_dir = os.path.join(self.root, "run")
        # A cleanup, not tearDown: it runs also when setUp fails after the
        # X server started.
        self.addCleanup(self.clean_up)
        os.makedirs(os.path.join(self.home, "Pictures"))
        os.makedirs(os.path.join(self.root, "config"), 0o700)
        os.mkdir(self.run_dir, 0o700)
        with open(os.path.join(self.root, "config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOCUMENTS_DIR="$HOME/Documents"\nXDG_PICTURES_DIR="$HOME/Pictures"\n')
        # The usage-data question was answered before: its bar would move
        # the window's controls that the test clicks by position; and the
        # first-start guide was seen, which would cover them.
        app_data = os.path.join(self.home, ".local", "share", "Corvana", "Corvana Veyra Controller")
        os.makedirs(app_data)
        with open(os.path.join(app_data, "startup.ini"), "w") as f:
            f.write("[General]\nenable_report_settings=false\nenable_data_report=false\n"
                    "enable_beginner_guide_veyra=false\nenable_beginner_guide_QTRHost=false\n"
                    "enable_beginner_guide_QtrPTZ=false\n")
        self.env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=self.run_dir,
                        XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                        XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                        QT_QPA_PLATFORM="xcb")
        for name in ("VEYRA_SIMULATOR", "VEYRA_EXTENSION_OUTPUT", "VEYRA_CAMERA_EXTENSION", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        self.start_x_server()

    def start_x_server(self):
        display = start_xvfb(self.processes)
        self.assertTrue(display, "the X server did not start")
        self.env["DISPLAY"] = display

    def clean_up(self):
        # Everything this test started ends first: an application still
        # running could start a new extension after the old one ended. The
        # extension the application started runs on its own, and is
        # stopped last, by its pid file.
        if getattr(self, "reader", None) is not None:
            self.reader.stop = True
        stop_processes(self.processes)
        stop_extension(self.run_dir)
        if not os.environ.get("KEEP_E2E"):
            subprocess.run(["rm", "-rf", self.root], check=False)
        else:
            print(self.root)

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + list(args), env=self.env, check=True)

    def screenshot(self, name):
        """The X screen, kept in the test's folder for a look."""
        from PIL import ImageGrab  # python3-pil
        path = os.path.join(os.getcwd(), name)
        ImageGrab.grab(xdisplay=self.env["DISPLAY"]).save(path)
        return cv2.imread(path)

    def click_and_see(self, x, y, watch):
        """Clicks at x, y and waits until the screen changes at `watch`."""
        def patch(shot):
            return shot[watch[1] - 3:watch[1] + 4, watch[0] - 3:watch[0] + 4].astype(float)
        before = patch(self.screenshot("overlay_e2e_window.png"))
        self.xdotool("mousemove", str(x), str(y), "click", "1")
        wait_for(lambda: np.abs(patch(self.screenshot("overlay_e2e_window.png")) - before).mean() > 20,
                 timeout=60, what="the window to answer a click at %d,%d" % (x, y))

    def test_an_image_chosen_in_the_window_shows_on_the_virtual_cameras_stream(self):
        # The camera films a still scene, so that the picture around the
        # overlay can be compared with the picture before it.
        person = os.path.join(self.root, "scene.mp4")
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "smptehdbars=size=1280x720:rate=30:duration=2", "-vf", "format=yuv420p", person],
                       check=True)
        # The picture to lay over it: coloured blocks that OpenCV finds again
        # after any scaling.
        rng = np.random.default_rng(7)
        blocks = rng.integers(0, 256, size=(8, 12, 3), dtype=np.uint8)
        image = cv2.resize(blocks, (360, 240), interpolation=cv2.INTER_NEAREST)
        image_path = os.path.join(self.home, "Pictures", "sticker.png")
        cv2.imwrite(image_path, image)

        socket = os.path.join(self.run_dir, "sim.sock")
        sim = subprocess.Popen([SIMULATOR, "--socket", socket, "--camera", "4c04", "--video", person],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env)
        self.processes.append(sim)
        self.assertTrue(sim.stdout.readline().startswith(b"ready"))
        sim.stdout.close()

        fifo_dir = os.path.join(self.run_dir, "veyra-virtual-camera-output")
        os.mkdir(fifo_dir, 0o700)
        fifo = os.path.join(fifo_dir, "stream.y4m")
        os.mkfifo(fifo, 0o600)
        self.reader = Y4mReader(fifo)
        self.reader.start()
        env = dict(self.env, VEYRA_SIMULATOR=socket, VEYRA_CAMERA_EXTENSION=EXTENSION,
                   VEYRA_EXTENSION_OUTPUT=fifo)
        app = subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(app)

        # The stream runs before anything is changed: the camera's picture,
        # as ffmpeg decodes the scene, not the picture the extension shows
        # while it waits for the camera's first frames.
        scene_frame = np.frombuffer(subprocess.run(
            ["ffmpeg", "-loglevel", "error", "-i", person, "-frames:v", "1", "-f", "rawvideo",
             "-pix_fmt", "bgr24", "-"], check=True, stdout=subprocess.PIPE).stdout, np.uint8).reshape(720, 1280, 3)

        def camera_picture():
            frame, count = self.reader.frame()
            if count <= 10:
                return False
            scene_at_size = cv2.resize(scene_frame, (frame.shape[1], frame.shape[0]), interpolation=cv2.INTER_AREA)
            return float(cv2.absdiff(frame, scene_at_size).mean()) < 20
        wait_for(camera_picture, what="the camera's picture on the extension's stream")
        before, _ = self.reader.frame()
        height, width = before.shape[:2]

        # Effects, the Overlays tab, "Image…"; the chooser opens in the
        # pictures folder with its one picture highlighted, and its Open
        # button takes that picture the first time. The window opens at the
        # screen's corner at its default size.
        wait_for(lambda: subprocess.run(["xdotool", "search", "--name", "Corvana Veyra Controller"], env=self.env,
                                        stdout=subprocess.DEVNULL).returncode == 0, what="the window")
        self.click_and_see(77, 168, (346, 72))      # Effects: its tabs appear
        self.click_and_see(346, 72, (1040, 173))    # Overlays: the "Image…" button
        self.click_and_see(1040, 173, (660, 400))   # Image…: the chooser's list covers the picture
        self.click_and_see(775, 554, (660, 400))    # Open: the chooser goes

        # The editor keeps the scene with the image in it.
        def stored_image():
            scenes = [os.path.join(folder, name) for folder, _, names in os.walk(self.root) for name in names
                      if "_overlay_scene" in name and name.endswith(".pb")]
            for scene in scenes:
                text = subprocess.run(["protoc", "--decode=OverlayScene", "-I", PROTO_DIR,
                                       "VirtualCameraMessage.proto"], stdin=open(scene, "rb"),
                                      stdout=subprocess.PIPE).stdout.decode()
                if "type: IMAGE" in text:
                    return text
            return None
        try:
            scene = wait_for(stored_image, timeout=60, what="the scene with the image")
        finally:
            self.screenshot("overlay_e2e_window.png")
        self.assertIn("visible: true", scene)

        # On the stream: the image at the middle of the picture, 240/1920 of
        # its width wide, and the camera's picture unchanged around it.
        box_w = PLACED_WIDTH * width
        box_h = 240.0 * image.shape[0] / image.shape[1] / 1080.0 * height
        template = cv2.resize(image, (int(round(box_w)), int(round(box_h))), interpolation=cv2.INTER_AREA)
        want = (width / 2 - box_w / 2, height / 2 - box_h / 2)
        found = {}

        def overlay_on_stream():
            frame, _ = self.reader.frame()
            scores = cv2.matchTemplate(frame, template, cv2.TM_CCOEFF_NORMED)
            _, best, _, at = cv2.minMaxLoc(scores)
            found.update(best=best, at=at, frame=frame)
            return best > 0.8
        try:
            wait_for(overlay_on_stream, timeout=90, what="the image on the stream")
        finally:
            if "frame" in found:
                cv2.imwrite(os.path.join(os.getcwd(), "overlay_e2e_stream.png"), found["frame"])
        self.assertLess(abs(found["at"][0] - want[0]), 6, found["at"])
        self.assertLess(abs(found["at"][1] - want[1]), 6, found["at"])
        frame = found["frame"]
        outside = np.ones(frame.shape[:2], bool)
        x0, y0 = found["at"]
        outside[max(0, y0 - 4):y0 + template.shape[0] + 4, max(0, x0 - 4):x0 + template.shape[1] + 4] = False
        difference = cv2.absdiff(frame, before).max(axis=2)
        self.assertLess(float(np.percentile(difference[outside], 99)), 40,
                        "the camera's picture around the image is unchanged")


if __name__ == "__main__":
    unittest.main()
