"""The virtual camera's stream on the days after the first, in the set-up
the run command makes on a machine without a video loopback device: the
simulated camera hosted by its own program, the real camera extension
started by the application's installation flow and writing Y4M into a FIFO
that a player reads. The stream's format is judged from the reader's first
byte; its colours are judged with OpenCV against a colour chart the camera
films, beside the window's own preview of the same camera."""
import os
import sys
import unittest

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import effects_stream_test as stream  # noqa: E402
from window_under_x import stop_extension  # noqa: E402
from y4m_stream import looks_like_placeholder, wait_for  # noqa: E402

W, H = stream.W, stream.H

# The 24 patches of the common colour checker, 8-bit sRGB, in rows of six.
CHART_RGB = [
    (115, 82, 68), (194, 150, 130), (98, 122, 157), (87, 108, 67), (133, 128, 177), (103, 189, 170),
    (214, 126, 44), (80, 91, 166), (193, 90, 99), (94, 60, 108), (157, 188, 64), (224, 163, 46),
    (56, 61, 150), (70, 148, 73), (175, 54, 60), (231, 199, 31), (187, 86, 149), (8, 133, 161),
    (243, 243, 242), (200, 200, 200), (160, 160, 160), (122, 122, 121), (85, 85, 85), (52, 52, 52)]
PW, PH = W // 6, H // 4
# The preview's corner shows the camera's format over the last patch of
# the first row.
SHOWN = [i for i in range(24) if i != 5]


def chart_scene():
    scene = np.zeros((H, W, 3), np.uint8)
    for i, (r, g, b) in enumerate(CHART_RGB):
        x, y = i % 6 * PW, i // 6 * PH
        scene[y:y + PH, x:x + PW] = (b, g, r)
    return scene


def patch_means(image):
    """The mean BGR of the middle of each patch of a W x H picture."""
    means = []
    for i in range(24):
        x, y = i % 6 * PW, i // 6 * PH
        middle = image[y + PH * 3 // 10:y + PH * 7 // 10, x + PW * 3 // 10:x + PW * 7 // 10]
        means.append(middle.reshape(-1, 3).mean(axis=0))
    return np.array(means)


class SecondDayStream(stream.StreamUnderX):
    PREFIX = "second_day_stream_"
    # The user has been through the guides, the tip over the picture too.
    SETTINGS = stream.StreamUnderX.SETTINGS + "enable_drag_guide=false\n"

    def new_reader(self):
        """A player opens the stream."""
        self.reader = stream.FifoReader(self.fifo)
        self.reader.start()
        return self.reader

    def preview_picture(self):
        """The camera's picture as the window's preview shows it, at W x H:
        the part of the preview frame the picture fills, at its own aspect."""
        shot = self.screen()
        x, y, w, h = self.region_of("previewFrame")
        if w * H > h * W:
            pw, ph = h * W // H, h
        else:
            pw, ph = w, w * H // W
        px, py = x + (w - pw) // 2, y + (h - ph) // 2
        picture = shot[py:py + ph, px:px + pw]
        self.assertEqual(picture.shape[:2], (ph, pw), "the preview lies outside the window's picture")
        return cv2.resize(picture, (W, H), interpolation=cv2.INTER_AREA)

    # --- the tests --------------------------------------------------------

    def test_a_chosen_output_format_reaches_the_first_reader_of_every_start(self):
        self.start_stream(["--video", self.scene_video(chart_scene(), "chart")])
        self.wait_value("VirtualCamInstall.hasVirtualCamera", "true", "the virtual camera to be installed")
        # The user picks 1280 x 720 at 25 frames a second, as the output
        # format's lists do.
        wait_for(lambda: int(self.value("VirtualCamStreamFormat.formats.length")) > 7, what="the output formats")
        self.value("VirtualCamStreamFormat.formatIndex = 7")
        self.value("VirtualCamStreamFormat.frameRate = 25")
        self.wait_value("VirtualCamStreamFormat.applied", "true", "the chosen format to be applied")
        # The next days: the user logs out (the extension ends with the
        # session) and in again; a player reads the stream from its start.
        for day in (2, 3):
            self.quit_app()
            stop_extension(self.run_dir)
            reader = self.new_reader()
            self.start_app()
            wait_for(lambda: reader.header or reader.ended, what="the stream's header on day %d" % day)
            self.assertEqual(reader.header.split()[1:4], [b"W1280", b"H720", b"F25:1"],
                             "day %d: the first reader's header: %r" % (day, reader.header))
            wait_for(lambda: reader.count >= 50 or reader.ended, what="50 frames on day %d" % day)
            self.assertFalse(reader.ended, "day %d: the stream ended after %d frames" % (day, reader.count))
            self.assertIsNone(reader.error)

    def test_the_stream_and_the_preview_show_the_charts_colours(self):
        scene = chart_scene()
        self.start_stream(["--video", self.scene_video(scene, "chart")])
        self.wait_value("VirtualCamInstall.hasVirtualCamera", "true", "the virtual camera to be installed")
        frame = self.reader.frame_where(lambda f: True, "the camera's picture on the stream")
        self.assertFalse(looks_like_placeholder(frame))
        wait_for(lambda: self.where("previewFrame"), what="the camera's preview")
        want = patch_means(scene)
        on_stream = patch_means(self.reader.settled_frame())

        def preview_settled():
            picture = self.preview_picture()
            means = patch_means(picture)
            # The picture is the chart once each patch is near its colour.
            return [means] if np.abs(means - want)[SHOWN].max() < 60 else None
        in_preview = wait_for(preview_settled, 60, "the chart in the preview")[0]
        rows = ["patch  chart(BGR)      stream          preview"]
        for i in range(24):
            rows.append("%5d  %-14s  %-14s  %-14s" % (i, np.round(want[i]).astype(int), np.round(on_stream[i]).astype(int),
                                                      np.round(in_preview[i]).astype(int)))
        table = "\n".join(rows)
        if os.environ.get(self.KEEP_ROOT):
            print(table)
        # JPEG and H.264 of flat patches cost a few levels; a wrong matrix
        # or range costs tens on the saturated and the bright patches.
        self.assertLess(np.abs(on_stream - want).max(), 10.0, "the stream's colours\n" + table)
        self.assertLess(np.abs(in_preview - want)[SHOWN].max(), 10.0, "the preview's colours\n" + table)
        self.assertLess(np.abs(on_stream - in_preview)[SHOWN].max(), 8.0, "stream against preview\n" + table)


# A studio's green screen as a camera films it: a muted green, far from the
# pure green the key colour starts at.
STUDIO_GREEN = (70, 150, 60)


def studio_scene():
    """The photograph of a person before the studio's green screen."""
    scene = stream.person_scene()
    wall = np.all(scene == (0, 200, 0), axis=2)
    scene[wall] = STUDIO_GREEN
    return scene


class GreenScreenOverDays(stream.StreamUnderX):
    """Chroma key as a new user meets it: the switch tried before any
    background was chosen, then a picture chosen and the switch again; the
    next day the key is back with the colour the first use picked."""
    PREFIX = "second_day_green_screen_"
    SETTINGS = stream.StreamUnderX.SETTINGS + "enable_drag_guide=false\n"

    def setUp(self):
        super().setUp()
        self.scene = studio_scene()
        coffee = cv2.imread(os.path.join(stream.SKIMAGE_DATA, "coffee.png"))
        h = coffee.shape[1] * 9 // 16
        self.picture = cv2.resize(coffee[(coffee.shape[0] - h) // 2:][:h], (W, H), interpolation=cv2.INTER_AREA)
        self.picture_path = os.path.join(self.root, "Pictures", "studio background.jpg")
        os.makedirs(os.path.dirname(self.picture_path))
        cv2.imwrite(self.picture_path, self.picture, [cv2.IMWRITE_JPEG_QUALITY, 95])
        self.start_stream(["--video", self.scene_video(self.scene, "studio")])

    def keyed(self, frame):
        """The studio's wall shows the picture, the person stays."""
        return (stream.mean_diff(frame, self.picture, self.wall) < 30.0 and
                stream.mean_diff(frame, self.scene, self.face) < 14.0)

    def test_the_first_use_that_keys_picks_the_colour_and_the_next_day_keys_with_it(self):
        self.face = (slice(100, 210), slice(550, 650))
        self.wall = (slice(40, 680), slice(20, stream.PX0 - 20))
        self.wait_value("VirtualCamInstall.hasVirtualCamera", "true", "the virtual camera to be installed")
        self.click("effectsEntry")
        wait_for(lambda: self.where("chromaKeySwitch"), what="the effects page")
        plain = self.reader.settled_frame()
        self.assertLess(stream.mean_diff(plain, self.scene, self.wall), 12.0)

        # Tried before a background: it stays off and says why.
        self.wait_value("VirtualController.supportChromaKey", "true", "chroma key offered")
        self.scroll_to("chromaKeySwitch")
        self.click("chromaKeySwitch")
        try:
            wait_for(lambda: "choose a background" in self.prop("effectsToastText", "text"), what="the notice")
        except AssertionError as error:
            raise AssertionError("%s: %r, chroma key %s" % (error, self.prop("effectsToastText", "text"),
                                                           self.value("VirtualController.chromaKeyEnabled"))) from None
        self.assertEqual(self.value("VirtualController.chromaKeyEnabled"), "false")

        # The user's picture, then the switch: the first use picks the
        # studio's colour by itself and the wall shows the picture.
        self.choose_background_picture()
        self.reader.frame_where(lambda f: stream.mean_diff(f, self.picture, self.wall) < 20.0,
                                "the picture on the stream")
        self.scroll_to("chromaKeySwitch")
        self.click("chromaKeySwitch")
        self.wait_value("VirtualController.chromaKeyEnabled", "true", "chroma key on")
        # The key goes on with the default green and the picker reads the
        # camera's picture on its own thread: the colour it picks comes a
        # moment later, and a wall near enough to green may be keyed before.
        wait_for(lambda: self.value("VirtualController.keyColor") != "#00ff00", 60.0, "the picked key colour")
        picked = self.value("VirtualController.keyColor")
        try:
            self.reader.frame_where(self.keyed, "the studio's wall keyed on the stream", timeout=120.0)
        except AssertionError as error:
            raise AssertionError("%s; key colour %s" % (error, self.value("VirtualController.keyColor"))) from None
        self.assertEqual(self.value("VirtualController.keyColor"), picked)

        # The next day the key is on from the start, with that colour.
        self.quit_app()
        stop_extension(self.run_dir)
        self.reader = stream.FifoReader(self.fifo)
        self.reader.start()
        self.start_app()
        self.wait_value("Controller.camera.serialNum.length > 0", "true", "the camera the next day")
        self.wait_value("VirtualController.chromaKeyEnabled", "true", "chroma key on the next day")
        self.assertEqual(self.value("VirtualController.keyColor"), picked)
        self.reader.frame_where(self.keyed, "the studio's wall keyed on the stream the next day")

if __name__ == "__main__":
    unittest.main()
