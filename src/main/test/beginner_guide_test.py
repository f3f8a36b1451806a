"""The first-start guide of the real application under an X server, with the
simulated camera inside the process: it shows on the first start over the
main window's real controls, walks through them with the pointer's clicks,
keeps the window's size and state while it shows, never comes back once
finished, and comes back when its switch on the settings page is turned on.
Where it points is judged on the window's pixels with OpenCV."""
import os
import sys
import unittest

import cv2

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_under_x import WindowUnderX  # noqa: E402
from y4m_stream import wait_for  # noqa: E402


class BeginnerGuide(WindowUnderX):
    PREFIX = "beginner_guide_"
    # The light theme, on which the guide's darkening is judged.
    SETTINGS = "ui_color_mode=1\n"

    def wait_for_guide(self):
        self.wait_value("Controller.hasBeginnerGuidePopup", "true", "the guide on the first start")
        self.wait_value("beginnerGuide.hole.width > 0", "true", "the guide's first step")

    def guide_switch(self):
        """The settings page's switch of the connected camera model's guide."""
        if self.value("Controller.camera === null || Controller.camera.isVeyra") == "true":
            return "guideVeyraSwitch", "Settings.enableBeginnerGuideVeyra()"
        if self.value("Controller.camera.isHostCamera") == "true":
            return "guideHostSwitch", "Settings.enableBeginnerGuideHostQTR2()"
        return "guidePtzSwitch", "Settings.enableBeginnerGuidePTZQTR2()"

    # --- the test ---------------------------------------------------------

    def test_the_guide_walks_the_real_controls_once_and_returns_when_switched_on(self):
        self.start_app()
        self.wait_for_guide()
        self.assertEqual(self.value("BeginnerGuide.guideIndex"), "1")
        self.wait_value("Previewer.state === PreviewRecordEnums.PreviewState.Previewing", "true", "the preview")
        # The window keeps its state: a double click on the title bar does
        # not maximise it while the guide is shown.
        self.assertEqual(self.value("mainWin.visibility === Window.Maximized"), "false")
        bar = self.where("appBar")
        self.assertIsNotNone(bar)
        self.xdotool("mousemove", "--sync", str(bar[0]), str(bar[1]), "click", "--repeat", "2", "--delay", "80", "1")
        # A press on the darkened window reaches nothing under it either.
        self.click("settingsEntry")
        with_guide = self.screen()
        self.assertEqual(self.value("mainWin.visibility === Window.Maximized"), "false")
        self.assertEqual(self.value("mainWin.currentPage"), "0")

        # The first step leaves the photo and recording controls clear and
        # darkens the rest of the window: judged against the same window
        # after the guide, on the screen's pixels.
        capture = self.region_of("capturePanel")
        nav = self.region_of("navigation")
        steps = []
        stops = int(self.value("beginnerGuide.stops.length"))
        self.assertGreaterEqual(stops, 6, "the main controls and the settings page's sections")
        win = self.json_value("({x: mainWin.x, y: mainWin.y})")
        for i in range(stops):
            stop = self.json_value("beginnerGuide.stop")
            text = self.value("beginnerGuide.stop === null ? '' : beginnerGuide.tr(beginnerGuide.stop.key)")
            self.assertNotEqual(text, "")
            self.assertNotIn("guide_", text, "a text without its translation")
            self.assertEqual(self.prop_text("beginnerGuideStep"), "Step %d of %d" % (i + 1, stops))
            steps.append(stop)
            # The clear rectangle holds the control the step explains, on the
            # page that shows it.
            target = self.step_target(stop)
            centre = wait_for(lambda: self.where(target), 30, target + " on screen")
            wait_for(lambda: self.json_value("beginnerGuide.hole")["width"] > 0, 30, "the step's rectangle")
            hole = self.json_value("beginnerGuide.hole")
            self.assertTrue(hole["x"] + win["x"] <= centre[0] <= hole["x"] + hole["width"] + win["x"]
                            and hole["y"] + win["y"] <= centre[1] <= hole["y"] + hole["height"] + win["y"],
                            "%s at %s is outside the clear rectangle %s" % (target, centre, hole))
            if stop["kind"] == "settings":
                self.assertEqual(self.value("mainWin.currentPage"), "3")
                self.assertEqual(self.value("BeginnerGuide.settingsIndex"), str(stop["pos"]))
            else:
                self.assertEqual(self.value("BeginnerGuide.guideIndex"), str(stop["idx"]))
            if i + 1 < stops:
                self.assertIsNone(self.where("beginnerGuideFinish"))
                self.click("beginnerGuideNext")
                wait_for(lambda: self.json_value("beginnerGuide.stop") != stop, 30, "the next step")
        self.assertEqual([s["idx"] for s in steps if s["kind"] == "main"], [1, 2, 3, 4, 5, 6])
        self.assertEqual([s["pos"] for s in steps if s["kind"] == "settings"], [0, 1])
        self.assertIsNone(self.where("beginnerGuideSkip"))
        self.click("beginnerGuideFinish")
        self.wait_value("Controller.hasBeginnerGuidePopup", "false", "the guide to end")
        self.assertEqual(self.value("mainWin.currentPage"), "0")
        self.assertEqual(self.value("BeginnerGuide.guideIndex"), "0")
        switch, flag = self.guide_switch()
        self.assertEqual(self.value(flag), "false")
        self.wait_value("beginnerGuide.visible", "false", "the overlay to go")
        after = self.screen()

        x, y, w, h = capture
        inner = (slice(y + 4, y + h - 4), slice(x + 4, x + w - 4))
        self.assertLess(float(cv2.absdiff(with_guide[inner], after[inner]).mean()), 6.0,
                        "the first step's control is not left clear")
        x, y, w, h = nav
        outside = (slice(y + 60, y + h - 4), slice(x + 4, x + w - 4))
        darker = float(cv2.cvtColor(after[outside], cv2.COLOR_BGR2GRAY).mean()) - \
            float(cv2.cvtColor(with_guide[outside], cv2.COLOR_BGR2GRAY).mean())
        differs = float(cv2.absdiff(with_guide[outside], after[outside]).mean())
        self.assertGreater(differs, 8.0, "the window around the step is not covered")
        if self.value("CrvUI.isLightMode") == "true":
            self.assertGreater(darker, 8.0, "the window around the step is not darkened")

        # Finished: the next start has no guide, and the window can again be
        # maximised from its title bar.
        self.quit_app()
        self.start_app()
        self.wait_value("beginnerGuide.checks > 0", "true", "the guide to look whether it is due")
        self.wait_value("Previewer.state === PreviewRecordEnums.PreviewState.Previewing", "true", "the preview")
        self.assertEqual(self.value("Controller.hasBeginnerGuidePopup"), "false")
        self.assertEqual(self.value("beginnerGuide.running"), "false")
        self.assertIsNone(self.where("beginnerGuideBubble"))

        # The switch on the tips section shows it is off; turned on, the
        # guide shows when the camera page is opened again, and skipping ends
        # it for good at any step.
        self.click("settingsEntry")
        self.wait_value("mainWin.currentPage", "3", "the settings page")
        self.click_until("tipsSection", lambda: self.where(switch), "the tips section's switches")
        self.assertEqual(self.command("prop %s checked" % switch, "prop %s checked = " % switch).split(" = ")[1],
                         "false")
        self.click(switch)
        self.wait_value(flag, "true", "the guide's switch to be on")
        self.assertEqual(self.value("beginnerGuide.running"), "false", "the guide shows over the settings page")
        self.click("cameraEntry")
        self.wait_for_guide()
        self.click("beginnerGuideNext")
        self.wait_value("BeginnerGuide.guideIndex", "2", "the second step")
        self.click("beginnerGuideSkip")
        self.wait_value("Controller.hasBeginnerGuidePopup", "false", "the guide to be skipped")
        self.assertEqual(self.value(flag), "false")
        self.click("settingsEntry")
        self.wait_value("mainWin.currentPage", "3", "the settings page")
        self.assertEqual(self.command("prop %s checked" % switch, "prop %s checked = " % switch).split(" = ")[1],
                         "false")
        # Its title bar maximises the window again.
        bar = self.where("appBar")
        self.xdotool("mousemove", "--sync", str(bar[0]), str(bar[1]), "click", "--repeat", "2", "--delay", "80", "1")
        self.wait_value("mainWin.visibility === Window.Maximized", "true", "a double click to maximise", 30)
        self.quit_app()
        said = ""
        for folder, _, files in os.walk(self.root):
            for name in files:
                if name.endswith(".log"):
                    with open(os.path.join(folder, name), "rb") as f:
                        said += f.read().decode("utf-8", "replace")
        self.assertNotIn("CrvBeginnerGuide.qml:", said, "the guide runs without warnings")
        self.assertNotIn("CameraControlPage.qml:", said)

    def prop_text(self, name):
        return self.command("prop %s text" % name, "prop %s text = " % name).split(" = ", 1)[1]

    def step_target(self, stop):
        if stop["kind"] == "main":
            return self.value("beginnerGuide.mainSteps.find(s => s.idx === %d).name" % stop["idx"])
        return self.value("beginnerGuide.settingsSteps[%d].name" % stop["pos"])


if __name__ == "__main__":
    unittest.main()
