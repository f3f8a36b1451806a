"""The virtual camera's effects, clicked in the application's window, on the
stream other programs read, in the set-up the run command makes on a
machine without a video loopback device: the simulated camera hosted by its
own program and streaming a video of a person, the real camera extension
started by the application's installation flow and writing Y4M into a FIFO.
Each effect is judged with OpenCV against the camera's picture and against
the composite it must make."""
import json
import os
import subprocess
import sys
import unittest

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_under_x import WindowUnderX, stop_extension  # noqa: E402
from y4m_stream import Y4mReader, looks_like_placeholder, wait_for  # noqa: E402

SIMULATOR = os.environ["VEYRA_SIMULATOR_BIN"]
EXTENSION = os.environ["VEYRA_EXTENSION_BIN"]
SKIMAGE_DATA = os.path.join(os.path.dirname(__import__("skimage").__file__), "data")

W, H = 1280, 720
# Where the photograph of the person lies in the camera's picture; left and
# right of it the studio wall is a green screen.
PX0, PX1 = 280, 1000


def sharpness(image, region):
    grey = cv2.cvtColor(image[region], cv2.COLOR_BGR2GRAY)
    return float(np.abs(cv2.Laplacian(grey, cv2.CV_64F)).mean())


def mean_diff(a, b, region):
    return float(cv2.absdiff(a[region], b[region]).mean())


class FifoReader(Y4mReader):
    """The stream, with waits for the frame an effect makes."""

    def frame_where(self, condition, what, timeout=90.0):
        """The first frame that meets `condition`: effects take a moment to
        start (a model is loaded, an engine set up). Until an effect that
        hides the room has its first frame the stream carries the
        placeholder, which is never the frame an effect makes."""
        return wait_for(lambda: next(([f] for f in [self.settled_frame(5)]
                                      if not looks_like_placeholder(f) and condition(f)), None),
                        timeout, what)[0]

    def steady_frame(self, condition, what, timeout=90.0):
        """The first frame that meets `condition` once the stream has stopped
        changing: effects chosen together start one after the other (a
        model loads while another engine already runs)."""
        previous = [self.frame_where(condition, what, timeout)]

        def steady():
            frame = self.settled_frame(5)
            still = (not looks_like_placeholder(frame) and condition(frame) and
                     mean_diff(frame, previous[0], (slice(0, H), slice(0, W))) < 1.0)
            previous[0] = frame
            return [frame] if still else None
        return wait_for(steady, timeout, what + " to hold still")[0]

    def settled_frame(self, frames=20):
        """A frame taken once `frames` more have arrived: the effect changed
        before the first of them has reached the stream by then."""
        with self.lock:
            start = self.count
        try:
            wait_for(lambda: self.count >= start + frames, what="%d frames of the stream" % frames)
        except AssertionError as stalled:
            raise AssertionError("%s: it had %d frames when the wait began and has %d; it %s" % (
                stalled, start, self.count, "has ended" if self.ended else "is still open")) from None
        with self.lock:
            frame = self.latest.copy()
        if os.environ.get("KEEP_EFFECTS_STREAM_ROOT"):
            cv2.imwrite(os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(self.path))),
                                     "frame%d.png" % start), frame)
        # The stream has the extension's format; it is judged at the scene's.
        assert frame.shape[1] * 9 == frame.shape[0] * 16, frame.shape
        return cv2.resize(frame, (W, H), interpolation=cv2.INTER_AREA)


class StreamUnderX(WindowUnderX):
    """The run command's set-up without a loopback device: the simulated
    camera hosted by its own program, the real camera extension started by
    the application's installation flow and writing Y4M into a FIFO that
    `self.reader` reads."""
    # The user has been through the first-start guide, which would cover
    # the controls the test clicks.
    SETTINGS = ("enable_beginner_guide_veyra=false\nenable_beginner_guide_QTRHost=false\n"
                "enable_beginner_guide_QtrPTZ=false\n")
    KEEP_ROOT = "KEEP_EFFECTS_STREAM_ROOT"

    def start_stream(self, camera_args):
        """Starts the simulator with `camera_args` after its camera, the
        stream's reader and the application."""
        sim_dir = os.path.join(self.root, "sim")
        os.mkdir(sim_dir, 0o700)
        self.socket = os.path.join(sim_dir, "sim.sock")
        sim = self.spawn([SIMULATOR, "--socket", self.socket, "--camera", "4c04"] + camera_args,
                         stdout=subprocess.PIPE)
        self.assertTrue(sim.stdout.readline().startswith(b"ready"))

        # As the run command does: a FIFO in a private folder for the stream.
        fifo_dir = os.path.join(self.run_dir, "veyra-virtual-camera-output")
        os.mkdir(fifo_dir, 0o700)
        self.fifo = os.path.join(fifo_dir, "stream.y4m")
        os.mkfifo(self.fifo, 0o600)
        self.reader = FifoReader(self.fifo)
        self.reader.start()

        self.start_app()

    def app_env(self):
        # The simulated camera is hosted by its own program; the real
        # extension, started by the installation flow, writes the FIFO.
        return {"VEYRA_SIMULATOR": self.socket, "VEYRA_CAMERA_EXTENSION": EXTENSION,
                "VEYRA_EXTENSION_OUTPUT": self.fifo, "VEYRA_SIMULATOR_TIMEOUT_MS": None}

    def restart_app(self):
        """The user quits the application and starts it again."""
        self.quit_app()
        self.start_app()

    def stop_others(self):
        # The extension is the application's child's child: it ends when
        # its pid file says so.
        stop_extension(self.run_dir)

    def choose_background_picture(self):
        """The user's picture as the background: the chooser the click opens
        shows the file selected and is accepted, and replacement turns on."""
        self.assertTrue(self.command("choose-file backgroundChooser " + self.picture_path, "chosen ")
                        .startswith("chosen backgroundChooser 1"))
        self.click("addBackground")
        wait_for(lambda: self.command("accept backgroundChooser", "accepted ") == "accepted backgroundChooser 1",
                 what="the file chooser to open and be accepted")
        self.wait_value("VirtualController.isBackReplace", "true", "the replacement")

    def scene_video(self, scene, name):
        """A short video of the still `scene`, as a camera films it."""
        scene_png = os.path.join(self.root, name + ".png")
        cv2.imwrite(scene_png, scene)
        video = os.path.join(self.root, name + ".mp4")
        subprocess.run(["ffmpeg", "-v", "error", "-loop", "1", "-i", scene_png, "-t", "2", "-r", "25",
                        "-pix_fmt", "yuv420p", "-c:v", "libx264", "-crf", "12", video], check=True)
        return video


def person_scene():
    """The camera's scene: the photograph of a person before a green screen."""
    person = cv2.imread(os.path.join(SKIMAGE_DATA, "astronaut.png"))
    scene = np.zeros((H, W, 3), np.uint8)
    scene[:, :] = (0, 200, 0)
    scene[:, PX0:PX1] = cv2.resize(person, (PX1 - PX0, H), interpolation=cv2.INTER_AREA)
    return scene


class EffectsOnTheStream(StreamUnderX):
    PREFIX = "effects_stream_"

    def setUp(self):
        super().setUp()
        self.scene = person_scene()
        video = self.scene_video(self.scene, "person")

        # The user's own background picture, a photograph of their choice.
        coffee = cv2.imread(os.path.join(SKIMAGE_DATA, "coffee.png"))
        h = coffee.shape[1] * 9 // 16
        self.picture = cv2.resize(coffee[(coffee.shape[0] - h) // 2:][:h], (W, H), interpolation=cv2.INTER_AREA)
        self.picture_path = os.path.join(self.root, "Pictures", "my background.jpg")
        os.makedirs(os.path.dirname(self.picture_path))
        cv2.imwrite(self.picture_path, self.picture, [cv2.IMWRITE_JPEG_QUALITY, 95])

        self.start_stream(["--video", video])

    # --- the test ---------------------------------------------------------

    def test_blur_own_picture_chroma_key_and_beauty_reach_the_stream(self):
        # Installed by the application's own flow, without a loopback device.
        self.wait_value("VirtualCamInstall.hasVirtualCamera", "true", "the virtual camera to be installed")
        self.assertIsNone(self.reader.error)
        self.click("effectsEntry")
        wait_for(lambda: self.where("blurSwitch"), what="the effects page")
        # What the page says of this machine: effects run on the processor.
        self.assertEqual(self.prop("bokehTip", "text"), "Effects run on this computer's processor.")
        self.assertEqual(self.prop("installState", "text"), "Virtual camera installed")
        if os.environ.get("KEEP_EFFECTS_STREAM_ROOT"):
            self.command("shot " + os.path.join(self.root, "effects-page.png"), "shot ")

        face = (slice(100, 210), slice(550, 650))
        wall = (slice(40, 680), slice(20, PX0 - 20))
        flag = (slice(20, 300), slice(PX0 + 10, PX0 + 150))
        # The model of a shuttle in the photograph's backdrop: the blur
        # softens it (the flag, beside the person's arm, is partly taken
        # for the person).
        shuttle = (slice(0, 200), slice(860, 990))

        # No effect: the stream is the camera's picture.
        plain = self.reader.settled_frame()
        self.assertEqual(plain.shape[:2], (H, W))
        self.assertLess(mean_diff(plain, self.scene, face), 12.0)
        self.assertLess(mean_diff(plain, self.scene, wall), 12.0)

        # Blur: the person stays sharp, the textured background behind is
        # blurred.
        self.click("blurSwitch")
        self.wait_value("VirtualController.isBlurred", "true", "blur on")
        blurred = self.reader.frame_where(lambda f: sharpness(f, shuttle) < sharpness(plain, shuttle) * 0.6,
                                          "the background to be blurred on the stream")
        self.assertLess(mean_diff(blurred, plain, face), 12.0, "the person changed under blur")

        # The user's own picture replaces the background.
        # The chooser the click opens shows the user's file selected, and is
        # accepted.
        self.choose_background_picture()
        replaced = self.reader.frame_where(lambda f: mean_diff(f, self.picture, wall) < 20.0,
                                           "the wall to show the picture on the stream")
        self.assertGreater(mean_diff(replaced, plain, wall), 60.0)
        self.assertLess(mean_diff(replaced, plain, face), 14.0, "the person changed under replacement")

        # Chroma key: only the green screen shows the picture; the rest of
        # the camera's picture, the photograph's own background included,
        # stays as it was.
        self.click("chromaKeySwitch")
        self.wait_value("VirtualController.chromaKeyEnabled", "true", "chroma key on")
        # The studio's wall is green: the green key colour is chosen.
        self.click("keyColorChoice0")
        self.wait_value("VirtualController.keyColor", "#00ff00", "the green key colour")
        keyed = self.reader.frame_where(lambda f: mean_diff(f, self.picture, wall) < 25.0 and
                                        mean_diff(f, plain, flag) < 14.0,
                                        "only the green screen to show the picture on the stream")
        self.assertGreater(mean_diff(replaced, plain, flag), mean_diff(keyed, plain, flag) + 10.0)
        self.click("chromaKeySwitch")
        self.wait_value("VirtualController.chromaKeyEnabled", "false", "chroma key off")

        # Beauty on the camera's plain picture: the face is smoothed.
        # The user removes their picture: the background is the camera's again.
        removal = self.first_shown("removeBackground%d", range(0, 64))
        count = int(self.value("VirtualController.imageBackgroundCount"))
        self.click(removal)
        self.wait_value("VirtualController.imageBackgroundCount", str(count - 1), "the picture removed")
        self.wait_value("VirtualController.isBackReplace", "false", "no background effect")
        self.reader.frame_where(lambda f: mean_diff(f, plain, wall) < 6.0, "the camera's own wall on the stream")

        # A file that is no picture is refused with a message in the window.
        broken = os.path.join(self.root, "Pictures", "broken.png")
        with open(broken, "w") as f:
            f.write("not a picture")
        self.command("choose-file backgroundChooser " + broken, "chosen ")
        self.click("addBackground")
        wait_for(lambda: self.command("accept backgroundChooser", "accepted ") == "accepted backgroundChooser 1",
                 what="the file chooser to open and be accepted")
        wait_for(lambda: "cannot be read" in self.prop("effectsToastText", "text"), what="the refusal message")
        self.assertEqual(self.prop("effectsToast", "visible"), "true")
        if os.environ.get("KEEP_EFFECTS_STREAM_ROOT"):
            self.command("shot " + os.path.join(self.root, "effects-refusal.png"), "shot ")
        self.assertEqual(int(self.value("VirtualController.imageBackgroundCount")), count - 1)
        template = self.first_beauty_template()
        self.click(template)
        self.wait_value("BeautyTemplateInfo.selectId >= 0", "true", "a beauty template")
        # The template whitens the skin: the face grows brighter once the
        # beauty engine has started, the green wall stays as it was.
        beautified = self.reader.frame_where(lambda f: float(f[face].mean()) > float(plain[face].mean()) + 1.5,
                                             "the face to be beautified on the stream")
        self.assertLess(mean_diff(beautified, plain, wall), 3.0)

    def test_effect_choices_survive_a_restart(self):
        self.wait_value("VirtualCamInstall.hasVirtualCamera", "true", "the virtual camera to be installed")
        # Makeup and template are kept for a camera while it is used through
        # the virtual camera: the page's switch puts the preview on it.
        self.wait_value("Controller.camera.serialNum.length > 0", "true", "the camera")
        self.click("effectsEntry")
        wait_for(lambda: self.where("blurSwitch"), what="the effects page")
        self.scroll_to("previewVirtualCamera")
        self.click("previewVirtualCamera")
        self.wait_value("Previewer.isVirtual", "true", "the preview on the virtual camera")
        self.assertEqual(self.prop("previewVirtualCamera", "checked"), "true")
        self.scroll_to("blurSwitch")
        plain = self.reader.settled_frame()
        self.click("blurSwitch")
        self.wait_value("VirtualController.isBlurred", "true", "blur on")
        template = self.first_beauty_template()
        self.click(template)
        self.wait_value("BeautyTemplateInfo.selectId >= 0", "true", "a beauty template")
        template_id = self.value("BeautyTemplateInfo.selectId")
        makeup = self.first_shown("makeup%d", range(0, 8))
        self.click(makeup)
        self.wait_value("BeautyInfo.selectId >= 0", "true", "a makeup")
        makeup_id = self.value("BeautyInfo.selectId")
        face = (slice(100, 210), slice(550, 650))
        # The model of a shuttle behind the person; the template sharpens
        # the flag's stripes as much as the blur softens them.
        shuttle = (slice(0, 200), slice(860, 990))
        # Blur, template and makeup all on the stream, and no longer changing.
        chosen = self.reader.steady_frame(lambda f: mean_diff(f, plain, face) > 8.0 and
                                          sharpness(f, shuttle) < sharpness(plain, shuttle) * 0.7,
                                          "the beauty choices and the blur on the stream")
        everything = (slice(0, H), slice(0, W))

        self.restart_app()
        self.wait_value("VirtualCamInstall.hasVirtualCamera", "true", "the virtual camera after the restart")
        self.wait_value("Controller.camera.serialNum.length > 0", "true", "the camera after the restart")
        self.wait_value("Previewer.isVirtual", "true", "the preview on the virtual camera after the restart")
        self.wait_value("VirtualController.isBlurred", "true", "blur restored")
        self.assertEqual(self.value("BeautyTemplateInfo.selectId"), template_id)
        self.assertEqual(self.value("BeautyInfo.selectId"), makeup_id)
        # The file in the extension's document folder, which the extension
        # reads, names the same choices.
        with open(os.path.join(self.root, "Documents", "virtual_camera_params.json")) as f:
            records = [r for r in json.load(f) if r.get("last_used")]
        self.assertEqual(len(records), 1, records)
        self.assertTrue(records[0]["enable_bokeh"])
        self.assertTrue(records[0]["beaty_template"])
        self.assertTrue(records[0]["beaty_name"])
        # The application applies the restored choices at its start: the
        # stream looks as it did before the restart, not as the camera's
        # own picture (a start that forgot them switches them off).
        differences = []
        try:
            self.reader.frame_where(lambda f: differences.append(mean_diff(f, chosen, everything)) or
                                    differences[-1] < 3.0, "the chosen effects on the stream after the restart")
        except AssertionError as error:
            raise AssertionError("%s; the last differences: %s" % (error, differences[-5:])) from None
        self.assertGreater(mean_diff(self.reader.settled_frame(), plain, face), 8.0)

    def test_the_whiteboard_pauses_blur_with_a_notice_and_leaving_restores_it(self):
        self.wait_value("VirtualCamInstall.hasVirtualCamera", "true", "the virtual camera to be installed")
        self.click("effectsEntry")
        wait_for(lambda: self.where("blurSwitch"), what="the effects page")
        plain = self.reader.settled_frame()
        # The model of a shuttle in the photograph's backdrop.
        shuttle = (slice(0, 200), slice(860, 990))
        self.click("blurSwitch")
        self.wait_value("VirtualController.isBlurred", "true", "blur on")
        self.reader.frame_where(lambda f: sharpness(f, shuttle) < sharpness(plain, shuttle) * 0.6,
                                "the background to be blurred on the stream")

        # A text overlay is on as well.
        self.assertGreater(int(self.value("OverlayController.addDefaultTextOverlay()")), 0)
        self.value("OverlayController.setEnabled(true)")
        self.wait_value("OverlayViewModel.enabled", "true", "overlays on")

        # The camera's whiteboard mode pauses the blur: the window says so.
        self.click("smartWhiteboardEntry")
        wait_for(lambda: self.where("exitButton"), what="the whiteboard window")
        self.wait_value("VirtualController.pauseBlurred", "true", "blur paused")
        self.assertEqual(self.value("VirtualController.isBlurred"), "false")
        self.assertEqual(self.value("OverlayViewModel.enabled"), "true", "overlays stay on")
        wait_for(lambda: self.prop("whiteboardNotice", "visible") == "true", what="the notice")
        self.assertIn("Background blur is off while the whiteboard is in use",
                      self.prop("whiteboardNoticeText", "text"))
        # The page keeps saying so after the notice has passed.
        self.assertEqual(self.prop("whiteboardEffectPaused", "visible"), "true")
        self.assertEqual(self.value("VirtualController.showBlurredPop"), "true")
        if os.environ.get("KEEP_EFFECTS_STREAM_ROOT"):
            subprocess.run(["ffmpeg", "-v", "error", "-f", "x11grab", "-video_size", "1600x1000", "-i", self.display,
                            "-frames:v", "1", os.path.join(self.root, "whiteboard-notice.png")])

        # Put away, the page's note stays away while the blur waits.
        self.click("whiteboardEffectPausedHide")
        wait_for(lambda: self.prop("whiteboardEffectPaused", "visible") == "false", what="the note put away")
        self.assertEqual(self.value("VirtualController.noUseBlurTimeLine"), "true")
        self.assertEqual(self.value("VirtualController.showBlurredPop"), "false")
        self.assertEqual(self.value("VirtualController.pauseBlurred"), "true")

        # Leaving the whiteboard brings the blur back, on the stream too.
        self.click("exitButton")
        self.wait_value("SmartVideo.isSmartboard", "false", "the whiteboard left")
        self.wait_value("VirtualController.isBlurred", "true", "blur restored")
        self.assertEqual(self.value("VirtualController.pauseBlurred"), "false")
        self.assertEqual(self.value("OverlayViewModel.enabled"), "true", "overlays stay on")
        self.reader.frame_where(lambda f: sharpness(f, shuttle) < sharpness(plain, shuttle) * 0.6,
                                "the background blurred again on the stream")

    def first_shown(self, pattern, numbers):
        for i in numbers:
            if self.where(pattern % i):
                return pattern % i
        self.fail("no %s in the window" % pattern)

    def first_beauty_template(self):
        return self.first_shown("beautyTemplate%d", range(0, 8))


if __name__ == "__main__":
    unittest.main()
