"""The forbidden-area editor's panorama through the application's own
start-up, with the simulated camera inside the application: the user opens
the editor and asks for the panorama; the editor sweeps the gimbal, stitches
the camera's frames and shows the panorama. The panorama is judged against
the room the simulator films (sampled at the panorama's own angle maps), and
an area the user draws on the live picture must land on the panorama where
the gimbal was looking."""
import os
import subprocess
import sys
import unittest

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_under_x import WindowUnderX  # noqa: E402
from y4m_stream import wait_for  # noqa: E402

SIMULATOR = os.environ.get("VEYRA_SIMULATOR_BIN")
# The editor's panorama strip and its angle maps.
STRIP_W, STRIP_H = 530, 62


def masked_ncc(a, b, mask):
    """Normalised cross-correlation of the grey images inside `mask`, each
    smoothed by a Gaussian of one pixel: the room's grid lines are narrower
    than a pixel of the editor's strip, so their sub-pixel phase would
    otherwise decide the score."""
    a = cv2.GaussianBlur(cv2.cvtColor(a, cv2.COLOR_BGR2GRAY).astype(np.float64), (0, 0), 1.0)[mask]
    b = cv2.GaussianBlur(cv2.cvtColor(b, cv2.COLOR_BGR2GRAY).astype(np.float64), (0, 0), 1.0)[mask]
    a -= a.mean()
    b -= b.mean()
    return float((a * b).sum() / np.sqrt((a * a).sum() * (b * b).sum()))


def sample_room(room, pan, tilt):
    """The room at the given angles (degrees), as the simulator lays it out."""
    h, w = room.shape[:2]
    x = ((pan + 180.0) / 360.0 * w).astype(np.float32)
    y = ((90.0 - tilt) / 180.0 * h).astype(np.float32)
    return cv2.remap(room, x, y, cv2.INTER_LINEAR, borderMode=cv2.BORDER_WRAP)


class ForbiddenAreaPanorama(WindowUnderX):
    PREFIX = "forbidden_panorama_"
    SETTINGS = ("enable_beginner_guide_veyra=false\nenable_beginner_guide_QTRHost=false\n"
                "enable_beginner_guide_QtrPTZ=false\n")
    KEEP_ROOT = "KEEP_FORBIDDEN_PANORAMA_ROOT"

    def test_the_editor_stitches_the_room_and_maps_an_area_back_to_the_gimbal(self):
        room_png = os.path.join(self.root, "room.png")
        subprocess.run([SIMULATOR, "--write-room", room_png], check=True)
        room = cv2.imread(room_png)
        self.assertIsNotNone(room)

        self.start_app()
        wait_for(lambda: self.where("cameraEntry"), 120, "the main window")
        self.click("cameraEntry")
        wait_for(lambda: self.where("gimbalTab"), 60, "the camera page")
        self.click("gimbalTab")
        self.scroll_to("forbiddenAreaButton", "the forbidden-area button")
        self.click("forbiddenAreaButton")
        wait_for(lambda: self.where("panoStrip"), 60, "the forbidden-area editor")
        self.wait_value("TrackForbiddenAreaSurface.panoImageState", "0", "the editor without a panorama")

        # Where the gimbal rests, as the editor reads it from the camera once
        # it has entered the page (before that the selection is still at the
        # strip's left end): the simulated camera starts level, in the middle
        # of the strip's 420 pixels.
        rest = "210"
        self.wait_value("TrackForbiddenAreaSurface.moveSelectPanoImage", rest, "the editor's reading of the gimbal", 60)

        # The user clicks the empty strip: the gimbal sweeps, the frames are
        # stitched and the strip shows the panorama.
        self.click("panoStrip")
        wait_for(lambda: self.value("TrackForbiddenAreaSurface.panoImageState") in ("4", "5"), 600,
                 "the panorama to be stitched")
        self.assertEqual(self.value("TrackForbiddenAreaSurface.panoImageState"), "4", "the stitching failed")

        url = self.value("TrackForbiddenAreaSurface.panoImageUrl.toString()")
        shown_path = url[len("file://"):] if url.startswith("file://") else url
        shown = cv2.imread(shown_path)
        self.assertIsNotNone(shown, shown_path)
        self.assertEqual(shown.shape[:2], (STRIP_H, STRIP_W))
        prefix = shown_path[:-len("_0_0.jpg")]
        info = cv2.FileStorage(prefix + "yaw_pich.yml", cv2.FILE_STORAGE_READ)
        pw, ph = int(info.getNode("pano_width").real()), int(info.getNode("pano_height").real())
        pan = np.fromfile(prefix + "yaw_map.bin", np.float32).reshape(ph, pw)
        tilt = np.fromfile(prefix + "pitch_map.bin", np.float32).reshape(ph, pw)
        # The maps run from left to right and from top to bottom.
        self.assertLess(pan[ph // 2, 0], pan[ph // 2, -1])
        self.assertGreater(tilt[0, pw // 2], tilt[-1, pw // 2])

        # The panorama against the room at the panorama's own angles, on the
        # strip's pixels.
        pan_s = cv2.resize(pan, (STRIP_W, STRIP_H), interpolation=cv2.INTER_AREA)
        tilt_s = cv2.resize(tilt, (STRIP_W, STRIP_H), interpolation=cv2.INTER_AREA)
        expected = cv2.resize(sample_room(room, pan, tilt), (STRIP_W, STRIP_H), interpolation=cv2.INTER_AREA)
        mask = np.ones((STRIP_H, STRIP_W), bool)
        ncc = masked_ncc(shown, expected, mask)
        cv2.imwrite(os.path.join(self.root, "expected_strip.png"), expected)
        self.assertGreater(ncc, 0.9)

        # The user draws an area around the middle of the live picture once
        # the gimbal is back where it rested; the editor places it on the
        # panorama, where the angle maps must read the gimbal's position.
        self.wait_value("TrackForbiddenAreaSurface.moveSelectPanoImage", rest, "the gimbal back at rest", 120)
        view = self.region_of("forbiddenAreaView")
        win = self.json_value("({x: mainWin.x, y: mainWin.y})")
        cx, cy = win["x"] + view[0] + view[2] // 2, win["y"] + view[1] + view[3] // 2
        self.xdotool("mousemove", "--sync", str(cx - 40), str(cy - 30), "mousedown", "1")
        self.xdotool("mousemove", "--sync", str(cx + 40), str(cy + 30), "mouseup", "1")
        self.wait_value("TrackForbiddenAreaSurface.trackForboddenCurCount", "1", "the drawn area")
        box = wait_for(lambda: self.where("forbiddenPanoBox1"), 60, "the area on the panorama")
        strip = self.region_of("panoStrip")
        bx = box[0] - win["x"] - strip[0]
        by = box[1] - win["y"] - strip[1]
        area_pan, area_tilt = float(pan_s[by, bx]), float(tilt_s[by, bx])
        # The gimbal's pan as the editor read it from the camera (the strip's
        # selection follows it: tenths of a degree from -1370 to 1370 over
        # 420 pixels); the simulated camera starts level and the sweep
        # restores its tilt.
        selection = float(self.value("TrackForbiddenAreaSurface.moveSelectPanoImage"))
        gimbal_pan = (selection / 420.0 * 2740.0 - 1370.0) / 10.0
        gimbal_tilt = 0.0
        self.assertLess(abs(area_pan - gimbal_pan), 1.0, (area_pan, gimbal_pan))
        self.assertLess(abs(area_tilt - gimbal_tilt), 1.0, (area_tilt, gimbal_tilt))

        shot = self.screen()
        cv2.imwrite(os.path.join(self.root, "forbidden_area_editor.png"), shot)


if __name__ == "__main__":
    unittest.main()
