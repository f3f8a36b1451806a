"""The smart whiteboard over two days, through the run command's own set-up
(a simulated camera hosted by its own program for each start, keeping its
flash in a file of the user's, the camera extension started by the
application and writing Y4M into the FIFO the run command made): the board
that the tags give is straightened on the stream, judged on the stream's
own frames (the board's edges straight and upright, its writing as sharp
as OpenCV's warp of the camera's picture makes it); "Straightening off"
gives the camera's picture back; blur paused by the whiteboard is on again
after leaving it and still on after the next start; the main window has its
width back when the whiteboard window goes."""
import os
import sys
import unittest

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import second_day_tour_test as tour  # noqa: E402
from effects_stream_test import H, W, mean_diff, sharpness  # noqa: E402
from whiteboard_stream_test import SCENE_CORNERS, rectified_reference  # noqa: E402
from y4m_stream import wait_for  # noqa: E402

EVERYTHING = (slice(0, H), slice(0, W))
# The rows between the tags, where the board's left and right edges lie
# against the room.
MIDDLE_ROWS = range(int(H * 0.3), int(H * 0.7))
# The board's writing ("Sprint 14 plan", a line, a circle) once straightened.
WRITING = (slice(int(H * 0.3), int(H * 0.75)), slice(int(W * 0.2), int(W * 0.8)))


def board_edges(frame):
    """The straightened board's left and right edges on `frame`: in each row
    between the tags, the first and the last column of the white board
    (brighter than any of the room's grey bands). None when a row has none."""
    grey = cv2.cvtColor(frame, cv2.COLOR_BGR2GRAY)
    left, right = [], []
    for y in MIDDLE_ROWS:
        bright = np.flatnonzero(grey[y] > 175)
        if bright.size == 0:
            return None
        left.append(bright[0])
        right.append(bright[-1])
    return np.array(left, np.float64), np.array(right, np.float64)


def edge_faults(frame):
    """How far the board on `frame` is from an upright rectangle, in pixels:
    for each side edge, its lean over the rows looked at and the largest
    distance of a row's edge from the straight line through them; and how
    far the board lies from the frame's middle."""
    edges = board_edges(frame)
    if edges is None:
        return None
    rows = np.array(MIDDLE_ROWS, np.float64)
    faults = {}
    for name, xs in zip(("left", "right"), edges):
        slope, offset = np.polyfit(rows, xs, 1)
        faults[name + " lean"] = abs(slope) * (rows[-1] - rows[0])
        faults[name + " bend"] = float(np.abs(xs - (slope * rows + offset)).max())
    faults["off centre"] = abs(float(np.median(edges[0])) - (W - 1 - float(np.median(edges[1]))))
    return faults


def upright(frame, tolerance=2.0):
    faults = edge_faults(frame)
    return faults is not None and max(faults.values()) <= tolerance


class SecondDayWhiteboard(tour.SecondDayTour):
    PREFIX = "second_day_whiteboard_"
    # The tour's own walk runs from its own file.
    test_every_choice_survives_a_new_day_with_a_new_camera = None

    def test_the_board_straightened_and_blur_kept_over_two_days(self):
        self.start_day()
        self.wait_value("VirtualCamInstall.hasVirtualCamera", "true", "the virtual camera", timeout=60.0)
        self.start_reading()
        width_before = int(self.value("mainWin.width"))

        # ---- the whiteboard camera: the board the tags give, straightened
        self.choose_camera(tour.BOARD)
        board = self.reader.steady_frame(lambda f: mean_diff(f, self.scene, EVERYTHING) > 40.0 and
                                         board_edges(f) is not None, "the whiteboard camera's picture")
        # The camera's picture shows the board at a slant.
        self.assertFalse(upright(board), edge_faults(board))
        self.click("smartWhiteboardEntry")
        self.wait_value("SmartVideo.isSmartboard", "true", "the smart-whiteboard view")
        self.wait_value("SmartVideo.smartWhiteCount", "1", "the scan to find the board", timeout=120.0)
        looks = []
        try:
            straight = self.reader.frame_where(lambda f: looks.append(edge_faults(f)) or upright(f),
                                               "the board upright on the stream", timeout=120.0)
        except AssertionError as error:
            raise AssertionError("%s; the last looks: %s" % (error, looks[-3:])) from None
        if os.environ.get(self.KEEP_ROOT):
            cv2.imwrite(os.path.join(self.root, "straightened.png"), straight)
        # Its writing as OpenCV's warp of the camera's picture from the
        # scene's own corners has it: readable, not a blur of it.
        corners = [(x * W, y * H) for x, y in (SCENE_CORNERS[0], SCENE_CORNERS[3], SCENE_CORNERS[2], SCENE_CORNERS[1])]
        want = rectified_reference(board, corners)
        self.assertLess(mean_diff(straight, want, WRITING), 8.0)
        self.assertGreater(sharpness(straight, WRITING), 0.7 * sharpness(want, WRITING))
        self.assertGreater(mean_diff(straight, board, EVERYTHING), 20.0)

        # "Straightening off": the camera's picture again, the board slanted.
        self.click("correctionOffButton")
        self.reader.frame_where(lambda f: mean_diff(f, board, EVERYTHING) < 6.0,
                                "the camera's picture with straightening off", timeout=60.0)
        self.click("exitButton")
        self.wait_value("SmartVideo.isSmartboard", "false", "the whiteboard left")
        with self.subTest("the main window's width back after the whiteboard"):
            self.wait_value("mainWin.width", str(width_before), "the main window's width back", timeout=30.0)

        # ---- the person's camera: blur on, paused by the whiteboard
        self.choose_camera(tour.PERSON)
        plain = self.reader.frame_where(lambda f: mean_diff(f, self.scene, tour.FACE) < 12.0,
                                        "the person on the stream")
        self.open_effects()
        self.click("blurSwitch")
        self.wait_value("VirtualController.isBlurred", "true", "blur on")
        blurred = lambda f: (sharpness(f, tour.SHUTTLE) < sharpness(plain, tour.SHUTTLE) * 0.6 and  # noqa: E731
                             mean_diff(f, plain, tour.FACE) < 14.0)
        self.reader.frame_where(blurred, "the background blurred on the stream")
        self.click("smartWhiteboardEntry")
        self.wait_value("VirtualController.pauseBlurred", "true", "blur paused by the whiteboard")
        self.assertEqual(self.value("VirtualController.isBlurred"), "false")
        self.click("exitButton")
        self.wait_value("SmartVideo.isSmartboard", "false", "the whiteboard left")
        self.wait_value("VirtualController.isBlurred", "true", "blur on again after the whiteboard")
        # On a loaded machine blur can take as long to come back after the
        # whiteboard as the upright board took to come; a failure says what
        # the last frames looked like.
        looks = []

        def blurred_again(f):
            looks.append({"shuttle sharpness / plain": round(sharpness(f, tour.SHUTTLE) /
                                                             max(sharpness(plain, tour.SHUTTLE), 1e-9), 3),
                          "face difference": round(mean_diff(f, plain, tour.FACE), 2)})
            return blurred(f)
        try:
            self.reader.frame_where(blurred_again, "the background blurred again on the stream", timeout=120.0)
        except AssertionError as error:
            raise AssertionError("%s; the last looks: %s" % (error, looks[-3:])) from None
        first_extension = self.extension_pids()
        self.end_day()
        self.assertTrue(self.params()["enable_bokeh"], self.params())

        # ---- the next start: blur is still on, on the page and the stream
        self.start_day()
        self.wait_value("Controller.camera.serialNum", tour.PERSON, "the person's camera at the next start",
                        timeout=60.0)
        self.open_effects()
        self.wait_value("VirtualController.isBlurred", "true", "blur on at the next start", timeout=30.0)
        # The first day's extension read the camera that has gone: the
        # stream is read once the new one serves.
        self.wait_value("VirtualCamInstall.hasVirtualCamera", "true", "the virtual camera at the next start",
                        timeout=60.0)
        def new_extension():
            try:
                return self.extension_pids() != first_extension
            except (OSError, ValueError, IndexError):
                return False
        wait_for(new_extension, 60, "the next start's extension")
        self.start_reading()
        self.reader.frame_where(blurred, "the background blurred on the stream at the next start")


if __name__ == "__main__":
    unittest.main()
