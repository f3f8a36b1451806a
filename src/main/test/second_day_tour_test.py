"""The user's second day, through the run command's own set-up on a machine
without a video loopback device: a simulated camera hosted by its own
program for each start of the application (a new socket each time, as the
run command makes), the camera extension started by the application and
writing Y4M into the FIFO the run command made. On the first day the user
chooses a built-in background, a text overlay, looks at the smart
whiteboard, turns blur on and saves the camera's log; then quits. The
extension outlives the window. On the second day a new simulated camera
process and a new start of the application: the page shows every choice
at once, the stream carries them on the new camera's picture, and the
camera answers commands. On the third day the extension has gone: the
application starts a new one, with the same choices. Each look at the stream is judged with OpenCV
against the camera's own picture."""
import glob
import json
import os
import subprocess
import sys
import tempfile
import unittest

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from effects_stream_test import (PX0, H, W, FifoReader, StreamUnderX, mean_diff,  # noqa: E402
                                 person_scene, sharpness)
from window_under_x import stop_extension  # noqa: E402
from whiteboard_stream_test import SCENE_CORNERS, rectified_reference  # noqa: E402
from y4m_stream import looks_like_placeholder, wait_for  # noqa: E402

SIMULATOR = os.environ["VEYRA_SIMULATOR_BIN"]
PERSON, BOARD = "VY4C04000001", "VY4C05000002"
FACE = (slice(100, 210), slice(550, 650))
WALL = (slice(40, 680), slice(20, PX0 - 20))
# The model of a shuttle in the photograph's backdrop, which the blur
# softens (the flag beside the person's arm is partly taken for the person).
SHUTTLE = (slice(0, 200), slice(860, 990))
EVERYTHING = (slice(0, H), slice(0, W))


def strong_changes(a, b):
    """How many pixels differ strongly between two pictures: what an
    overlay's text adds to a still picture."""
    return int(np.count_nonzero(cv2.absdiff(a, b).max(axis=2) > 60))


class SecondDayTour(StreamUnderX):
    PREFIX = "second_day_tour_"

    def setUp(self):
        super().setUp()
        self.scene = person_scene()
        self.person_video = self.scene_video(self.scene, "person")
        # The cameras keep their flash in a file of the user's, as the run
        # command has them do.
        self.flash = os.path.join(self.root, "state", "simulated-camera.state")
        fifo_dir = os.path.join(self.run_dir, "veyra-virtual-camera-output")
        os.mkdir(fifo_dir, 0o700)
        self.fifo = os.path.join(fifo_dir, "stream.y4m")
        os.mkfifo(self.fifo, 0o600)
        self.sim = None
        self.reader = None
        self.last_brightness = ""

    def start_day(self):
        """What the run command does: a simulated camera in a new private
        folder (the person before a green screen, and a second camera that
        films a whiteboard with a tag in each corner), then the
        application. Nothing reads the stream yet."""
        sim_dir = tempfile.mkdtemp(prefix="veyra-sim.", dir=self.root)
        self.socket = os.path.join(sim_dir, "sim.sock")
        self.sim_log = open(os.path.join(sim_dir, "simulator.log"), "wb")
        self.sim = self.spawn([SIMULATOR, "--socket", self.socket, "--state", self.flash, "--check-images",
                               "--all-formats", "--camera", "4c04", "--video", self.person_video,
                               "--camera", "4c05", "--scene", "tagged-board"], stdout=subprocess.PIPE)
        self.assertTrue(self.sim.stdout.readline().startswith(b"ready"))
        self.start_app()

    def end_day(self):
        """The user quits; the run command then ends its simulated camera.
        The extension stays, and so does whatever reads its stream, until
        the reader is put away."""
        self.quit_app()
        self.sim.terminate()
        self.assertEqual(self.sim.wait(timeout=60), 0)
        self.sim.stdout.close()
        self.sim_log.close()
        self.stop_reading()

    def start_reading(self):
        self.reader = FifoReader(self.fifo)
        self.reader.start()

    def stop_reading(self):
        """The player is closed: the reader stops at its next frame."""
        if self.reader is None:
            return
        self.reader.stop = True
        self.reader.join(timeout=60)
        self.assertFalse(self.reader.is_alive(), "the stream's reader did not end")
        self.reader = None

    def tearDown(self):
        if self.reader is not None:
            self.reader.stop = True
        super().tearDown()

    def choose_camera(self, serial):
        """Chooses the camera in the camera page's list with the pointer and
        the list's keys, as the user does."""
        self.click("cameraEntry")
        wait_for(lambda: self.where("cameraBox"), what="the camera page")
        serials = wait_for(lambda: (lambda listed: listed if serial in listed else None)(
            self.json_value("Controller.cameraList.map(function (c) { return c.serialNum })")),
            60, "the camera %s listed" % serial)
        target = serials.index(serial)
        current = int(self.value("Controller.cameraIdx"))
        if current != target:
            self.click("cameraBox")
            self.xdotool("key", "--delay", "200", "Down" if target > current else "Up", "Return")
        self.wait_value("Controller.camera.serialNum", serial, "the camera %s chosen" % serial)

    def camera_takes_a_command(self, what):
        """A brightness the window sets reaches the camera, which keeps it
        on its flash: the simulated camera's own record changes."""
        def flash():
            try:
                with open(self.flash) as f:
                    return f.read()
            except OSError:
                return ""
        flash_before = flash()
        level = "0.8" if "brightness" not in self.last_brightness else "0.3"
        self.last_brightness = "brightness"
        self.value("ImageParamController.setBrightness(%s, false, false)" % level)
        wait_for(lambda: flash() != flash_before, 30, what + " to take the brightness")
        self.wait_value("Math.round(ImageParamController.brightness * 10)", level[-1], "the brightness shown")

    def type_into(self, name, text, tries=3):
        """Types the text into the field as the user does, over what it
        holds, until the field shows it: keys that reach the window before
        the page takes input go nowhere, and the user types again."""
        for attempt in range(1, tries + 1):
            self.click(name)
            self.xdotool("key", "ctrl+a")
            self.xdotool("type", "--delay", "20", text)
            try:
                return wait_for(lambda: self.prop(name, "text") == text, 10, text + " in " + name)
            except AssertionError:
                print("typing %d into %s left %r" % (attempt, name, self.prop(name, "text")))
        self.fail("%d tries did not type %s into %s" % (tries, text, name))

    def open_effects(self):
        self.click("effectsEntry")
        wait_for(lambda: self.where("blurSwitch"), what="the effects page")

    def extension_pids(self):
        pid_file = os.path.join(self.run_dir, "veyra-virtual-camera", "extension.pid")
        with open(pid_file) as f:
            return int(f.read().split()[0])

    def params(self, serial=PERSON):
        """The camera's record in the settings file the extension reads."""
        with open(os.path.join(self.root, "Documents", "virtual_camera_params.json")) as f:
            records = [r for r in json.load(f) if r.get("sn") == serial]
        self.assertEqual(len(records), 1, records)
        return records[0]

    # --- the tour -----------------------------------------------------------

    def test_every_choice_survives_a_new_day_with_a_new_camera(self):
        # ---- first day
        self.start_day()
        self.wait_value("Controller.camera.serialNum.length > 0", "true", "the camera")
        with self.subTest("the virtual camera installed before a program reads it"):
            # The FIFO is ready for a reader: the page says the virtual
            # camera is there.
            self.wait_value("VirtualCamInstall.hasVirtualCamera", "true", "the virtual camera before a reader",
                            timeout=60.0)
            self.open_effects()
            self.assertEqual(self.prop("installState", "text"), "Virtual camera installed")
        self.start_reading()
        self.wait_value("VirtualCamInstall.hasVirtualCamera", "true", "the virtual camera")
        self.choose_camera(PERSON)
        plain = self.reader.frame_where(lambda f: mean_diff(f, self.scene, FACE) < 12.0 and
                                        mean_diff(f, self.scene, WALL) < 12.0,
                                        "the camera's picture on the stream")
        self.open_effects()

        with self.subTest("a built-in background"):
            builtin = next((n for n in ("backgroundTemplate%d" % i for i in range(0, 16)) if self.where(n)), None)
            self.assertIsNotNone(builtin, "no built-in background in the grid")
            self.click(builtin)
            self.wait_value("VirtualController.isBackReplace", "true", "the built-in background chosen")
            picture = cv2.imread(self.params()["image_replace_path"])
            self.assertIsNotNone(picture, self.params()["image_replace_path"])
            picture = cv2.resize(picture, (W, H), interpolation=cv2.INTER_AREA)
            self.reader.frame_where(lambda f: mean_diff(f, picture, WALL) < 25.0 and
                                    mean_diff(f, plain, FACE) < 14.0,
                                    "the built-in background behind the person on the stream")

        with self.subTest("a text overlay"):
            before = self.reader.steady_frame(lambda f: True, "the stream before the overlay")
            # Added with the overlay editor's button, as the user does.
            self.click_until("overlaysTab", lambda: self.prop("effectTabs", "currentIndex") == "1",
                             "the overlays tab")
            wait_for(lambda: self.where("addTextButton"), what="the overlay editor")
            self.click("addTextButton")
            self.wait_value("OverlayViewModel.enabled", "true", "overlays on")
            self.reader.frame_where(lambda f: strong_changes(f, before) > 300 and
                                    mean_diff(f, before, EVERYTHING) < 10.0,
                                    "the overlay's text on the stream")
            self.click_until("effectsTab", lambda: self.prop("effectTabs", "currentIndex") == "0",
                             "the effects tab")

        with self.subTest("the smart whiteboard"):
            self.choose_camera(BOARD)
            board = self.reader.frame_where(lambda f: True, "the whiteboard camera's picture")
            self.click("smartWhiteboardEntry")
            self.wait_value("SmartVideo.isSmartboard", "true", "the smart-whiteboard view")
            self.wait_value("SmartVideo.smartWhiteCount", "1", "the scan to find the board", timeout=120.0)
            corners = [(x * W, y * H) for x, y in
                       (SCENE_CORNERS[0], SCENE_CORNERS[3], SCENE_CORNERS[2], SCENE_CORNERS[1])]
            want = rectified_reference(board, corners)
            self.reader.frame_where(lambda f: mean_diff(f, want, EVERYTHING) < 6.0,
                                    "the straightened board on the stream", timeout=120.0)
        if self.where("exitButton"):
            self.click("exitButton")
            self.wait_value("SmartVideo.isSmartboard", "false", "the whiteboard left")

        # Blur on the person's camera, the effect the user keeps: it takes
        # the background's place.
        self.choose_camera(PERSON)
        self.open_effects()
        self.click("blurSwitch")
        self.wait_value("VirtualController.isBlurred", "true", "blur on")
        overlay_on = self.value("OverlayViewModel.enabled") == "true"
        chosen = self.reader.steady_frame(lambda f: sharpness(f, SHUTTLE) < sharpness(plain, SHUTTLE) * 0.6 and
                                          mean_diff(f, plain, FACE) < 14.0,
                                          "the background blurred on the stream")

        with self.subTest("the camera's log saved"):
            logs = os.path.join(self.root, "camera logs")
            os.makedirs(logs)
            self.click("deviceEntry")
            self.click("deviceLogTab")
            self.type_into("deviceLogFolder", logs)
            self.click("deviceExportLogButton")
            wait_for(lambda: self.value("CameraLogExport.running") == "false" and
                     self.value("CameraLogExport.exportedFolder") != "", 120, "the log saved")
            self.assertEqual(self.value("CameraLogExport.error"), "")
            self.assertEqual(os.path.dirname(self.value("CameraLogExport.exportedFolder")), logs)
            self.assertTrue(glob.glob(os.path.join(logs, "**", "*"), recursive=True), "no log file written")
            if self.where("deviceCloseButton"):
                self.click("deviceCloseButton")
            # The camera is back in service by itself: still the one
            # chosen, its picture on the stream, and taking commands.
            self.wait_value("Controller.camera.serialNum", PERSON, "the camera after its log")
            self.reader.frame_where(lambda f: mean_diff(f, chosen, EVERYTHING) < 4.0,
                                    "the camera's picture after its log", timeout=60.0)
            self.camera_takes_a_command("the camera after its log")

        first_extension = self.extension_pids()
        self.end_day()
        records = self.params()
        self.assertTrue(records["enable_bokeh"], records)

        # ---- second day: a new simulated camera, nothing reads the stream
        self.start_day()
        try:
            self.wait_value("Controller.camera.serialNum", PERSON, "the camera on the second day", timeout=30.0)
        except AssertionError:
            # Left on the other camera when the first did not come back
            # from its log: the user chooses it again.
            self.choose_camera(PERSON)
        # The page shows the choices at once, and what is true of the
        # virtual camera: the extension left from the first day read the
        # camera that is gone; it is replaced, or the stream would be the
        # placeholder while the page says "installed".
        with self.subTest("the choices shown at the start"):
            self.open_effects()
            self.assertEqual(self.value("VirtualController.isBlurred"), "true", "blur shown at the start")
            # The overlays come on with the preview of the virtual camera.
            self.wait_value("OverlayViewModel.enabled", "true" if overlay_on else "false", "the overlays as left",
                            timeout=30.0)
        with self.subTest("the extension serves the new camera, and the page says so before a reader"):
            self.wait_value("VirtualCamInstall.hasVirtualCamera", "true", "the virtual camera on the second day",
                            timeout=60.0)
            self.assertEqual(self.prop("installState", "text"), "Virtual camera installed")
            second_extension = self.extension_pids()
            self.assertNotEqual(second_extension, first_extension, "the first day's extension still serves")
            with open("/proc/%d/environ" % second_extension, "rb") as f:
                self.assertIn(b"VEYRA_SIMULATOR=" + self.socket.encode(), f.read().split(b"\0"))
        with self.subTest("no effect message lost waiting for the extension"):
            # At either start: the first, before any extension ran, and this
            # one, while the first day's was replaced.
            for run in range(1, self.runs + 1):
                with open(os.path.join(self.root, "app%d.log" % run), "rb") as f:
                    log = f.read().decode("utf-8", "replace")
                self.assertNotIn("send effect param failed on both channels", log, "start %d" % run)

        # The stream: the new camera's picture with every choice kept.
        self.start_reading()
        differences = []
        try:
            again = self.reader.frame_where(lambda f: differences.append(mean_diff(f, chosen, EVERYTHING)) or
                                            differences[-1] < 4.0,
                                            "the chosen effects on the new camera's stream")
        except AssertionError as error:
            raise AssertionError("%s; the last differences: %s" % (error, differences[-5:])) from None
        self.assertFalse(looks_like_placeholder(again))
        self.assertLess(mean_diff(again, self.scene, FACE), 14.0)
        self.assertLess(sharpness(again, SHUTTLE), sharpness(plain, SHUTTLE) * 0.6)

        # The camera answers commands.
        self.camera_takes_a_command("the new camera")

        # ---- third day: the extension has gone meanwhile (the computer
        # was restarted); the application starts a new one.
        second_extension = self.extension_pids()
        self.end_day()
        stop_extension(self.run_dir)
        self.start_day()
        self.choose_camera(PERSON)
        self.start_reading()
        self.wait_value("VirtualCamInstall.hasVirtualCamera", "true", "the virtual camera on the third day")
        self.assertNotEqual(self.extension_pids(), second_extension)
        self.reader.frame_where(lambda f: mean_diff(f, chosen, EVERYTHING) < 4.0,
                                "the chosen effects from a new extension")


if __name__ == "__main__":
    unittest.main()
