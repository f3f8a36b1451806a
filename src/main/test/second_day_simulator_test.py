"""The simulated camera of the run command's set-up, as a user without a
camera meets it over several days: its own program for each start of the
application (a new socket each time), the camera's flash kept in the user's
state file. One day with the model VEYRA_SIM_CAMERA names, another with a
second model in its place, then the first again: each finds the presets and
settings it was given. A camera that shows a video (VEYRA_SIM_VIDEO, as the
README suggests for trying effects) moves and scales the part of the video
it shows with its zoom, pan and tilt, and its framing and tracking see the
people in that part. The stream is judged with OpenCV against the video's
own frame, cropped and resized."""
import os
import subprocess
import sys
import tempfile
import unittest

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from effects_stream_test import H, SKIMAGE_DATA, W, FifoReader, StreamUnderX, mean_diff  # noqa: E402
from y4m_stream import wait_for  # noqa: E402

SIMULATOR = os.environ["VEYRA_SIMULATOR_BIN"]
EVERYTHING = (slice(0, H), slice(0, W))
# Every preset the window lists, by name.
PRESET_NAMES = ("Array.from({length: 16}, function (_, i) { return Controller.presetSceneManager().name(i) })"
                ".filter(function (n) { return n })")


def two_people():
    """Two photographs of a person side by side on a grey wall, 1280 x 720.
    The photograph's face is about 100 pixels wide around (224, 114) of its
    512: the faces' middles are at (400, 250) and (992, 250)."""
    photo = cv2.imread(os.path.join(SKIMAGE_DATA, "astronaut.png"))
    scene = np.full((H, W, 3), 128, np.uint8)
    scene[136:648, 176:688] = photo
    scene[136:648, 768:1280] = photo
    return scene


FACES = [(400, 250), (992, 250)]


def first_frame(video):
    """The video's first frame as ffmpeg decodes it."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-frames:v", "1", "-f", "rawvideo",
                          "-pix_fmt", "bgr24", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(H, W, 3)


def crop_of(picture, x, y, w, h):
    """The part (x, y, w, h) of `picture`, black past its edges, resized by
    OpenCV to the stream's size."""
    pad = max(W, H)
    padded = cv2.copyMakeBorder(picture, pad, pad, pad, pad, cv2.BORDER_CONSTANT, value=(0, 0, 0))
    part = padded[y + pad:y + pad + h, x + pad:x + pad + w]
    return cv2.resize(part, (W, H), interpolation=cv2.INTER_AREA)


def find_crop(frame, picture, w, h):
    """Where a crop of w x h of `picture` lies that, resized, gives `frame`:
    OpenCV's template matching of the frame, shrunk to the crop's size, over
    the picture with a black border."""
    pad = max(W, H)
    padded = cv2.copyMakeBorder(picture, pad, pad, pad, pad, cv2.BORDER_CONSTANT, value=(0, 0, 0))
    small = cv2.resize(frame, (w, h), interpolation=cv2.INTER_AREA)
    scores = cv2.matchTemplate(padded, small, cv2.TM_SQDIFF)
    _, _, best, _ = cv2.minMaxLoc(scores)
    return best[0] - pad, best[1] - pad


# What the stream's way costs a photograph on average (the camera's MJPEG,
# the stream's 4:2:0, the resizes): 5.5 levels at home and 7.5 zoomed twice
# were seen. A crop two picture pixels off costs 1.7 levels more at home and
# 8 more zoomed twice.
STREAM_COST = 9.0


class SimulatedCameraDays(StreamUnderX):
    PREFIX = "second_day_simulator_"

    def setUp(self):
        super().setUp()
        self.flash = os.path.join(self.root, "state", "veyra", "simulated-camera.state")
        fifo_dir = os.path.join(self.run_dir, "veyra-virtual-camera-output")
        os.mkdir(fifo_dir, 0o700)
        self.fifo = os.path.join(fifo_dir, "stream.y4m")
        os.mkfifo(self.fifo, 0o600)
        self.sim = None
        self.reader = None

    def tearDown(self):
        if self.reader is not None:
            self.reader.stop = True
        super().tearDown()

    def start_day(self, camera, serial, video=None):
        """What the run command does: the simulated camera it is told of
        (VEYRA_SIM_CAMERA, VEYRA_SIM_VIDEO) in a new private folder with its
        flash in the user's state file, then the application."""
        sim_dir = tempfile.mkdtemp(prefix="veyra-sim.", dir=self.root)
        self.socket = os.path.join(sim_dir, "sim.sock")
        argv = [SIMULATOR, "--socket", self.socket, "--camera", camera, "--state", self.flash,
                "--check-images", "--all-formats"]
        if video:
            argv += ["--video", video]
        self.sim = self.spawn(argv, stdout=subprocess.PIPE)
        self.assertTrue(self.sim.stdout.readline().startswith(b"ready"))
        self.start_app()
        self.wait_value("Controller.camera ? Controller.camera.serialNum : ''", serial, "the camera %s" % serial)

    def end_day(self):
        """The user quits; the run command ends its simulated camera."""
        self.quit_app()
        self.sim.terminate()
        self.assertEqual(self.sim.wait(timeout=60), 0)
        self.sim.stdout.close()
        self.sim = None

    def brightness(self):
        return int(round(float(self.value("ImageParamController.brightness")) * 100))

    def assert_crop(self, frame, picture, x, y, w, h):
        """`frame` is the crop (x, y, w, h) of `picture` resized, within what
        the stream's way costs, and nearer to it than to the same crop two
        picture pixels off in any direction."""
        exact = mean_diff(frame, crop_of(picture, x, y, w, h), EVERYTHING)
        self.assertLess(exact, STREAM_COST, (x, y, w, h))
        for dx, dy in ((2, 0), (-2, 0), (0, 2), (0, -2)):
            self.assertLess(exact, mean_diff(frame, crop_of(picture, x + dx, y + dy, w, h), EVERYTHING),
                            "the crop lies %+d, %+d pixels off" % (dx, dy))

    def stop_tracking(self):
        """The window's Stop tracking."""
        self.value("Controller.camera.exitTrackingMode()")
        self.wait_value("Controller.camera.videoMode", "0", "tracking to end")
        self.wait_value("Controller.camera.selectingPerson", "false", "the choice to go")

    # --- the tests --------------------------------------------------------

    def test_each_camera_model_keeps_its_own_presets_and_settings(self):
        # The first day: a 4c04 given brightness 20 and preset 01.
        self.start_day("4c04", "VY4C04000001")
        wait_for(lambda: self.json_value(PRESET_NAMES) == [], 60, "the 4c04's empty preset list")
        fresh = self.brightness()
        self.assertNotEqual(fresh, 20)
        self.value("ImageParamController.setBrightness(0.2, false, false)")
        wait_for(lambda: self.brightness() == 20, 30, "the 4c04's brightness")
        self.value("Controller.presetSceneManager().add()")
        wait_for(lambda: self.json_value(PRESET_NAMES) == ["01"], 60, "the 4c04's preset 01")
        self.end_day()

        # The next day another model in its place: a camera of its own.
        self.start_day("4c05", "VY4C05000001")
        wait_for(lambda: self.json_value(PRESET_NAMES) == [], 60, "the 4c05 without the 4c04's preset")
        self.assertNotEqual(self.brightness(), 20, "the 4c05 took the 4c04's brightness")
        self.value("ImageParamController.setBrightness(0.7, false, false)")
        wait_for(lambda: self.brightness() == 70, 30, "the 4c05's brightness")
        self.end_day()

        # Then the first again, and the second again: each as it was left.
        for camera, serial, level, presets in (("4c04", "VY4C04000001", 20, ["01"]),
                                               ("4c05", "VY4C05000001", 70, [])):
            self.start_day(camera, serial)
            wait_for(lambda: self.brightness() == level, 60, "the %s's brightness %d" % (camera, level))
            wait_for(lambda: self.json_value(PRESET_NAMES) == presets, 60, "the %s's presets" % camera)
            self.end_day()

        # A user's state file of the earlier layout stays readable: the file
        # the run command names is the one that holds both cameras.
        with open(self.flash) as f:
            text = f.read()
        self.assertIn("camera VY4C04000001\n", text)
        self.assertIn("camera VY4C05000001\n", text)

    def test_zoom_and_pan_crop_the_video_and_tracking_sees_its_people(self):
        scene = two_people()
        video = self.scene_video(scene, "two-people")
        shown = first_frame(video)
        self.reader = FifoReader(self.fifo)
        self.reader.start()
        self.start_day("4c04", "VY4C04000001", video)
        self.wait_value("VirtualCamInstall.hasVirtualCamera", "true", "the virtual camera to be installed")
        camera = "Controller.camera"

        # At home the stream is the whole frame.
        home = self.reader.steady_frame(lambda f: True, "the camera's picture")
        self.assert_crop(home, shown, 0, 0, W, H)

        # Tracking asked for at home sees both people: the window offers
        # both to choose from.
        self.value(camera + ".autoTrackClicked(1)")
        self.wait_value(camera + ".selectingPerson", "true", "tracking to offer a choice")
        self.wait_value(camera + ".rects.length", "2", "tracking to offer both people")
        offered = self.json_value(camera + ".rects.map(function (r) { return [r.x + r.w / 2, r.y + r.h / 2] })")
        for (x, y), (fx, fy) in zip(offered, FACES):
            self.assertAlmostEqual(x, fx / W, delta=0.03, msg=offered)
            self.assertAlmostEqual(y, fy / H, delta=0.03, msg=offered)
        # The user picks the first, as the window's button does; tracking
        # follows them until stopped.
        self.value(camera + ".selectRect(2, %f, %f, 0.08, 0.14)" % tuple(offered[0]))
        self.wait_value(camera + ".videoMode", "1", "tracking to start on the chosen person")
        self.stop_tracking()

        # Twice the zoom: the middle half of the frame, and only the face
        # that lies in it.
        self.value(camera + ".addZoom(1.0)")
        self.wait_value(camera + ".zoom()", "2", "the zoom")
        zoomed = self.reader.steady_frame(lambda f: mean_diff(f, home, EVERYTHING) > 10, "the zoomed picture")
        self.assert_crop(zoomed, shown, 320, 180, 640, 360)
        x, y = find_crop(zoomed, shown, 640, 360)
        self.assertLessEqual(max(abs(x - 320), abs(y - 180)), 1, (x, y))
        # Tracking now sees the one person in the crop and follows them
        # without asking.
        self.value(camera + ".autoTrackClicked(1)")
        self.wait_value(camera + ".videoMode", "1", "tracking to start on the one person in view")
        self.assertEqual(self.value(camera + ".selectingPerson"), "false")
        self.stop_tracking()

        # A step to the right: the crop moves right, the stream is that crop.
        self.value(camera + ".addPanTilt(30, 0, false)")
        panned = self.reader.steady_frame(lambda f: mean_diff(f, zoomed, EVERYTHING) > 5, "the panned picture")
        x, y = find_crop(panned, shown, 640, 360)
        self.assertGreater(x, 330)
        self.assertLessEqual(abs(y - 180), 1)
        self.assert_crop(panned, shown, x, y, 640, 360)

        # Four times the zoom: a quarter of each side, no face in it, so
        # tracking finds nobody to follow.
        self.value(camera + ".addZoom(2.0)")
        self.wait_value(camera + ".zoom()", "4", "the zoom")
        closest = self.reader.steady_frame(lambda f: mean_diff(f, panned, EVERYTHING) > 5, "the closest picture")
        x, y = find_crop(closest, shown, 320, 180)
        self.assert_crop(closest, shown, x, y, 320, 180)
        self.assertEqual([f for f in FACES if x <= f[0] < x + 320 and y <= f[1] < y + 180], [])
        self.value(camera + ".autoTrackClicked(1)")
        self.wait_value(camera + ".trackNoFaceHint", "true", "tracking to find nobody in view")
        self.assertEqual(self.value(camera + ".videoMode"), "0")
        self.end_day()


if __name__ == "__main__":
    unittest.main()
