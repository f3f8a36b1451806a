"""Controls of the real application's window that reach the camera and the
virtual camera, clicked with the pointer under a private X server with the
simulated camera inside the process: the chroma key's colour taken from the
camera page's live picture (judged against the window's own pixels with
OpenCV), and a preset's mark cleared when the user steers the camera by
hand."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_under_x import WindowUnderX  # noqa: E402
from y4m_stream import wait_for  # noqa: E402


class WindowControls(WindowUnderX):
    PREFIX = "window_controls_"
    # A user who has answered the usage-data question and seen the
    # first-start guide.
    SETTINGS = ("enable_report_settings=false\nenable_data_report=false\n"
                "enable_beginner_guide_veyra=false\nenable_beginner_guide_QTRHost=false\n"
                "enable_beginner_guide_QtrPTZ=false\n")

    def setUp(self):
        super().setUp()
        self.start_app()
        self.wait_value("Previewer.state === PreviewRecordEnums.PreviewState.Previewing", "true", "the preview")

    def steady_point(self, region):
        """A point inside `region` (x, y, w, h of the window) whose
        surroundings show one colour in two pictures of the window taken
        apart: the simulated camera's picture has moving parts."""
        first, second = self.screen(), self.screen()
        x, y, w, h = region
        for fy in (0.15, 0.5, 0.85, 0.3, 0.7):
            for fx in (0.1, 0.5, 0.9, 0.3, 0.7):
                px, py = int(x + w * fx), int(y + h * fy)
                a = first[py - 6:py + 7, px - 6:px + 7].astype(int)
                b = second[py - 6:py + 7, px - 6:px + 7].astype(int)
                if a.max(axis=(0, 1)).tolist() == a.min(axis=(0, 1)).tolist() and abs(a - b).max() <= 2:
                    return px, py, first[py, px].tolist()
        self.fail("no steady colour in the camera's picture")

    def test_the_key_colour_is_sampled_from_the_live_picture_and_kept_only_when_confirmed(self):
        self.click("effectsEntry")
        wait_for(lambda: self.where("manualPickColor"), 60, "the effects page")
        self.click("manualPickColor")
        # The pick moves to the camera page's picture, which says what to do.
        self.wait_value("mainWin.currentPage", "0", "the camera page")
        self.assertEqual(self.value("VirtualController.enableManualColorPicking"), "true")
        wait_for(lambda: self.where("keyColorPickHint"), 30, "the pick's hint")
        key_before = self.value("VirtualController.keyColor")

        picture = self.region_of("defCamera")
        px, py, bgr = self.steady_point(picture)
        win = self.json_value("({x: mainWin.x, y: mainWin.y})")
        self.xdotool("mousemove", "--sync", str(px + win["x"]), str(py + win["y"]), "click", "1")
        wait_for(lambda: self.where("sampledKeyColorRow"), 30, "the sampled colour")
        # A click in the picture keeps the pick on.
        self.assertEqual(self.value("VirtualController.enableManualColorPicking"), "true")
        sampled = self.prop("sampledKeyColor", "color")
        rgb = [int(sampled[i:i + 2], 16) for i in (1, 3, 5)]
        self.assertLessEqual(max(abs(a - b) for a, b in zip(rgb, bgr[::-1])), 24,
                             "sampled %s where the window shows %s" % (sampled, bgr[::-1]))

        # Cancelled, the key colour stays and the pick ends.
        self.click("sampledKeyColorCancel")
        self.wait_value("VirtualController.enableManualColorPicking", "false", "the pick to end")
        self.assertIsNone(self.where("sampledKeyColorRow"))
        self.assertIsNone(self.where("keyColorPickHint"))
        self.assertEqual(self.value("VirtualController.keyColor"), key_before)

        # Confirmed, the colour is handed on with a notice; a press outside
        # the picture ends a pick as well.
        self.click("effectsEntry")
        self.click("manualPickColor")
        self.wait_value("mainWin.currentPage", "0", "the camera page")
        self.xdotool("mousemove", "--sync", str(px + win["x"]), str(py + win["y"]), "click", "1")
        wait_for(lambda: self.where("sampledKeyColorRow"), 30, "the sampled colour")
        self.click("sampledKeyColorUse")
        self.wait_value("VirtualController.enableManualColorPicking", "false", "the pick to end")
        self.assertEqual(self.prop("cameraToastText", "text"), "The key colour was taken from the picture.")
        self.click("effectsEntry")
        self.click("manualPickColor")
        self.wait_value("VirtualController.enableManualColorPicking", "true", "a new pick")
        self.click("presetsEntry")
        self.wait_value("VirtualController.enableManualColorPicking", "false", "a press outside to end the pick")

    def test_steering_by_hand_clears_the_recalled_presets_mark(self):
        manager = "Controller.presetSceneManager()"
        self.click("presetsTab")
        wait_for(lambda: self.where("addPreset"), 30, "the presets")
        self.click("addPreset")
        wait_for(lambda: self.where("presetRow0"), 60, "the saved preset")
        self.click("presetRow0")
        wait_for(lambda: self.value(manager + ".getSelectId()") != "-1", 60, "the preset to be recalled")
        self.click("cameraFeaturesButton")
        pad = wait_for(lambda: self.where("cfDragArea"), 30, "the drag pad")
        # Scrolled to with the wheel, as the user does.
        for _ in range(40):
            if 100 < pad[1] < 900:
                break
            self.xdotool("mousemove", "--sync", str(pad[0]), "500", "click", "--repeat", "5", "5")
            pad = self.where("cfDragArea")
        self.assertTrue(100 < pad[1] < 900, "the drag pad cannot be scrolled to")
        # The drawer has stopped sliding and scrolling: the pad stays put.
        last = [None]

        def settled():
            now, last[0] = self.where("cfDragArea"), self.where("cfDragArea")
            return now if now == last[0] else None
        pad = wait_for(settled, 30, "the drag pad to settle")
        self.xdotool("mousemove", "--sync", str(pad[0]), str(pad[1]), "mousedown", "1")
        self.xdotool("mousemove", "--sync", str(pad[0] + 30), str(pad[1]), "mouseup", "1")
        self.wait_value(manager + ".getSelectId()", "-1", "the preset's mark to go")


if __name__ == "__main__":
    unittest.main()
