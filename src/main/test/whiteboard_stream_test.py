"""The smart whiteboard found by its corner tags, through the application's
own start-up: the simulated camera shows a whiteboard with a fiducial tag in
each corner (its "tagged-board" scene), the user opens the smart-whiteboard
window, the scan finds the board, and the virtual camera's stream becomes the
board straightened, judged against OpenCV's perspective warp of the
camera's picture from the scene's known corners."""
import glob
import json
import math
import os
import sys
import unittest

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from effects_stream_test import EXTENSION, StreamUnderX, mean_diff  # noqa: E402
from y4m_stream import wait_for  # noqa: E402

W, H = 1280, 720
# The scene's board corners as fractions of the picture (the simulator's
# TaggedBoardCorners): top-left, bottom-left, bottom-right, top-right.
SCENE_CORNERS = [(0.21, 0.17), (0.18, 0.83), (0.81, 0.86), (0.78, 0.13)]


def rectified_reference(image, c):
    """The board of corners `c` (top-left, top-right, bottom-right,
    bottom-left) straightened as the effect engine is meant to: the board's
    mean width over its mean height, the largest centred rectangle of that
    ratio, a perspective warp onto it with black around."""
    def length(a, b):
        return math.hypot(a[0] - b[0], a[1] - b[1])
    ratio = (length(c[0], c[1]) + length(c[3], c[2])) / (length(c[0], c[3]) + length(c[1], c[2]))
    w, h = image.shape[1], image.shape[0]
    left, top, right, bottom = 0.0, 0.0, w - 1.0, h - 1.0
    if w > ratio * h:
        band = (w - ratio * h) / 2
        left, right = math.floor(band), math.ceil(w - 1 - band)
    else:
        band = (h - w / ratio) / 2
        top, bottom = math.floor(band), math.ceil(h - 1 - band)
    to = np.float32([[left, top], [right, top], [right, bottom], [left, bottom]])
    m = cv2.getPerspectiveTransform(np.float32(c), to)
    return cv2.warpPerspective(image, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT,
                               borderValue=(0, 0, 0))


class WhiteboardOnTheStream(StreamUnderX):
    PREFIX = "whiteboard_stream_"
    # Set by a test before the start: the extension waits for this file.
    extension_gate = None

    def setUp(self):
        super().setUp()
        if self._testMethodName.startswith("test_a_board_found_before"):
            # The application starts the extension; here it starts once the
            # test says so, as a slow start of the extension would.
            self.extension_gate = os.path.join(self.root, "extension-may-start")
            self.extension_wrapper = os.path.join(self.root, "extension")
            with open(self.extension_wrapper, "w") as f:
                f.write('#!/bin/sh\nwhile [ ! -e "%s" ]; do sleep 0.05; done\nexec "%s" "$@"\n'
                        % (self.extension_gate, EXTENSION))
            os.chmod(self.extension_wrapper, 0o700)
        self.start_stream(["--scene", "tagged-board"])

    def app_env(self):
        env = super().app_env()
        if self.extension_gate:
            env["VEYRA_CAMERA_EXTENSION"] = self.extension_wrapper
        return env

    def corners_file(self):
        found = glob.glob(os.path.join(self.root, "**", "*_rectangles.json"), recursive=True)
        return found[0] if found else None

    def test_a_board_found_before_the_virtual_camera_runs_is_straightened_by_a_rescan(self):
        # The user opens the whiteboard at once, before the virtual camera
        # has started; the scan finds the board in the preview, but what it
        # told the virtual camera went nowhere.
        self.click("smartWhiteboardEntry")
        self.wait_value("SmartVideo.isSmartboard", "true", "the smart-whiteboard view")
        self.wait_value("SmartVideo.smartWhiteCount", "1", "the scan to find one board", timeout=120.0)
        self.assertEqual(self.value("VirtualCamInstall.hasVirtualCamera"), "false")
        # The preview's frame the board was found in: the camera's picture.
        snapshot = wait_for(lambda: next(iter(glob.glob(os.path.join(self.root, "**", "SmartWhiteBoard.jpg"),
                                                        recursive=True)), None), what="the scan's snapshot")
        scene = cv2.imread(snapshot)
        open(self.extension_gate, "w").close()
        self.wait_value("VirtualCamInstall.hasVirtualCamera", "true", "the virtual camera", timeout=120.0)

        # A rescan, with the virtual camera there, finds the board again and
        # the stream becomes the board straightened, as OpenCV's warp of the
        # camera's picture from the scene's own corners, at the stream's size.
        first = self.reader.frame_where(lambda f: True, "the stream")
        self.click("rescanButton")
        h, w = first.shape[:2]
        plain = cv2.resize(scene, (w, h), interpolation=cv2.INTER_AREA)
        expected = [SCENE_CORNERS[0], SCENE_CORNERS[3], SCENE_CORNERS[2], SCENE_CORNERS[1]]
        want = rectified_reference(plain, [(x * w, y * h) for x, y in expected])
        whole = (slice(0, h), slice(0, w))
        got = self.reader.frame_where(lambda f: f.shape == want.shape and mean_diff(f, want, whole) < 6.0,
                                      "the straightened board on the stream", timeout=120.0)
        self.assertGreater(mean_diff(got, plain, whole), 20.0)
        # The snapshot is the camera's picture: leaving the whiteboard, the
        # stream shows it again.
        self.click("exitButton")
        self.wait_value("SmartVideo.isSmartboard", "false", "the whiteboard left")
        self.reader.frame_where(lambda f: f.shape == plain.shape and mean_diff(f, plain, whole) < 6.0,
                                "the camera's picture after the whiteboard", timeout=120.0)

    def test_the_tagged_board_is_found_and_straightened_on_the_stream(self):
        self.wait_value("VirtualCamInstall.hasVirtualCamera", "true", "the virtual camera to be installed")
        self.assertIsNone(self.reader.error)
        # Before the scan the stream is the camera's picture.
        plain = self.reader.settled_frame()
        self.assertEqual(plain.shape[:2], (H, W))

        self.click("smartWhiteboardEntry")
        self.wait_value("SmartVideo.isSmartboard", "true", "the smart-whiteboard view")
        self.wait_value("SmartVideo.smartWhiteCount", "1", "the scan to find one board", timeout=120.0)
        path = wait_for(self.corners_file, what="the corners file")
        with open(path) as f:
            doc = json.load(f)
        self.assertEqual(doc["select"], 0)
        self.assertEqual(len(doc["rectangles"]), 1)
        points = [(p["x"], p["y"]) for p in doc["rectangles"][0]["points"]]
        # The file holds the tag board's corners top-left, top-right,
        # bottom-right, bottom-left, as fractions of the frame.
        expected = [SCENE_CORNERS[0], SCENE_CORNERS[3], SCENE_CORNERS[2], SCENE_CORNERS[1]]
        for got, want in zip(points, expected):
            self.assertLess(abs(got[0] - want[0]) * W, 1.0, (points, expected))
            self.assertLess(abs(got[1] - want[1]) * H, 1.0, (points, expected))

        # The stream shows the board straightened, as OpenCV's warp of the
        # camera's picture from the scene's own corners.
        corners = [(x * W, y * H) for x, y in expected]
        want = rectified_reference(plain, corners)
        got = self.reader.frame_where(lambda f: mean_diff(f, want, (slice(0, H), slice(0, W))) < 6.0,
                                      "the straightened board on the stream", timeout=120.0)
        self.assertGreater(mean_diff(got, plain, (slice(0, H), slice(0, W))), 20.0)
        if os.environ.get(self.KEEP_ROOT):
            cv2.imwrite(os.path.join(self.root, "straightened.png"), got)
            cv2.imwrite(os.path.join(self.root, "reference.png"), want)


if __name__ == "__main__":
    unittest.main()
