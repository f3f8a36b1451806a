"""A camera switch chosen in the application's window, judged on the virtual
camera's stream: two simulated cameras, each filming its own picture, the
first left plain by the user, the second with blur and an overlay picture;
the stream follows the camera chosen with that camera's own effect and
overlay scene."""
import os
import sys
import unittest

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from effects_stream_test import PX0, W, StreamUnderX, mean_diff, person_scene, sharpness  # noqa: E402
from y4m_stream import wait_for  # noqa: E402

FIRST, SECOND = "VY4C04000001", "VY4C05000002"
# The face of the person and the textured background beside it in the
# first camera's picture; the second camera films the same scene mirrored.
FACE = (slice(100, 210), slice(550, 650))
FLAG = (slice(20, 300), slice(PX0 + 10, PX0 + 150))
FACE2 = (slice(100, 210), slice(W - 650, W - 550))
FLAG2 = (slice(20, 300), slice(W - PX0 - 150, W - PX0 - 10))


def magenta_pixels(frame):
    """How many pixels of `frame` have the overlay picture's colour: the
    overlay covers some 20,000 of them, either camera's own picture a few
    dozen at most (a badge on the suit)."""
    b, g, r = cv2.split(frame.astype(np.int16))
    return int(np.count_nonzero((b > 170) & (r > 170) & (g < 100)))


class CameraSwitchOnTheStream(StreamUnderX):
    PREFIX = "camera_switch_stream_"

    def setUp(self):
        super().setUp()
        # Two cameras: the second films a mirrored copy of the first's scene.
        self.scene = person_scene()
        self.scene2 = np.ascontiguousarray(self.scene[:, ::-1])
        self.start_stream(["--video", self.scene_video(self.scene, "person"),
                           "--camera", "4c05", "--video", self.scene_video(self.scene2, "mirrored")])

    def choose_camera(self, serial):
        """Chooses the camera in the camera page's list with the pointer and
        the list's keys, as the user does."""
        self.click("cameraEntry")
        wait_for(lambda: self.where("cameraBox"), what="the camera page")
        self.wait_value("Controller.cameraSize", "2", "both cameras listed")
        serials = self.json_value("Controller.cameraList.map(function (c) { return c.serialNum })")
        target = serials.index(serial)
        current = int(self.value("Controller.cameraIdx"))
        if current != target:
            self.click("cameraBox")
            self.xdotool("key", "--delay", "200", "Down" if target > current else "Up", "Return")
        self.wait_value("Controller.camera.serialNum", serial, "the camera %s chosen" % serial)

    def test_the_stream_follows_the_camera_chosen_with_its_own_effect_and_overlays(self):
        self.wait_value("VirtualCamInstall.hasVirtualCamera", "true", "the virtual camera to be installed")
        self.assertIsNone(self.reader.error)
        # The two pictures differ where the test tells them apart.
        self.assertGreater(mean_diff(self.scene, self.scene2, FACE2), 30.0)
        self.assertGreater(mean_diff(self.scene, self.scene2, FACE), 30.0)

        # The first camera, plain: its picture is the stream.
        self.choose_camera(FIRST)
        plain = self.reader.frame_where(lambda f: mean_diff(f, self.scene, FACE) < 12.0,
                                        "the first camera's picture on the stream")
        self.assertLess(mean_diff(plain, self.scene, FLAG), 12.0)

        # The user chooses the second camera and gives it blur and an
        # overlay picture, which the application saves for that camera.
        self.choose_camera(SECOND)
        plain2 = self.reader.frame_where(lambda f: mean_diff(f, self.scene2, FACE2) < 12.0 and
                                         mean_diff(f, self.scene2, FLAG2) < 12.0,
                                         "the second camera's plain picture on the stream")
        self.click("effectsEntry")
        wait_for(lambda: self.where("blurSwitch"), what="the effects page")
        self.click("blurSwitch")
        self.wait_value("VirtualController.isBlurred", "true", "blur on")
        sticker = os.path.join(self.root, "Pictures", "sticker.png")
        os.makedirs(os.path.dirname(sticker), exist_ok=True)
        cv2.imwrite(sticker, np.full((160, 160, 3), (255, 0, 255), np.uint8))
        self.assertGreater(int(self.value("OverlayController.addImageOverlay('%s', 0.12, 0.2, 0.15, 0.15)"
                                          % sticker)), 0)
        self.value("OverlayController.setEnabled(true)")
        self.wait_value("OverlayViewModel.enabled", "true", "overlays on")

        def second_with_effects(f):
            return (mean_diff(f, self.scene2, FACE2) < 14.0 and magenta_pixels(f) > 2000 and
                    sharpness(f, FLAG2) < sharpness(plain2, FLAG2) * 0.6)

        def first_plain(f):
            return (mean_diff(f, self.scene, FACE) < 12.0 and mean_diff(f, self.scene, FLAG) < 12.0 and
                    magenta_pixels(f) < 500 and sharpness(f, FLAG) > sharpness(plain, FLAG) * 0.8)

        self.reader.steady_frame(second_with_effects, "the second camera blurred with its overlay")

        # Back and forth: each camera comes with what was saved for it.
        for serial, shown, what in ((FIRST, first_plain, "the first camera's plain picture, no overlay"),
                                    (SECOND, second_with_effects, "the second camera blurred with its overlay"),
                                    (FIRST, first_plain, "the first camera's plain picture again")):
            self.choose_camera(serial)
            frame = self.reader.steady_frame(shown, what + " on the stream")
            # Nothing of the camera switched away from is left on the stream.
            other_face, other = (FACE2, self.scene2) if serial == FIRST else (FACE, self.scene)
            self.assertGreater(mean_diff(frame, other, other_face), 20.0, what)
            self.assertEqual(self.value("VirtualController.isBlurred"), "true" if serial == SECOND else "false")


if __name__ == "__main__":
    unittest.main()
