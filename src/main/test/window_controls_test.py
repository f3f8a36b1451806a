"""Controls of the real application's window that reach the camera and the
virtual camera, clicked with the pointer under a private X server with the
simulated camera inside the process: the chroma key's colour taken from the
camera page's live picture (judged against the window's own pixels with
OpenCV), a preset's mark cleared when the user steers the camera by hand,
and the guide to steering by dragging."""
import json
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
                "enable_beginner_guide_QtrPTZ=false\nenable_drag_guide=false\n")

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
        pad = self.scroll_to("cfDragArea", "the drag pad")
        self.xdotool("mousemove", "--sync", str(pad[0]), str(pad[1]), "mousedown", "1")
        self.xdotool("mousemove", "--sync", str(pad[0] + 30), str(pad[1]), "mouseup", "1")
        self.wait_value(manager + ".getSelectId()", "-1", "the preset's mark to go")

    def test_the_teleprompter_player_opens_clear_of_the_overlay_panel(self):
        # The screen leaves too little room beside the main window for the
        # player, which opened at the screen's top right over the panel.
        self.click("effectsEntry")
        wait_for(lambda: self.where("overlaysTab"), 60, "the effects page's tabs")
        self.click("overlaysTab")
        wait_for(lambda: self.where("addImageButton"), 60, "the overlay panel")
        script = self.value("TeleprompterViewModel.createScript('Talk', 'Good morning, everyone.')")
        self.value("TeleprompterController.startPaused(%s)" % script)
        player = "teleprompterLoader.item.player"
        self.wait_value(player + ".visible", "true", "the player")
        # Once placed (a turn of the event loop after it shows): every
        # control of the main window that the user can press, outside the
        # picture, against the player's frame.
        # One line, and no " = " that the answer's own separator would meet.
        found = self.json_value(" ".join((CONTROLS_UNDER_PLAYER % player).split()).replace(" = ", "="))
        self.assertGreater(found["controls"], 20, found)
        self.assertEqual(found["covered"], [], found)

    def test_window_forms_follow_the_desktop_and_the_extension_asks_for_its_restart(self):
        # The toolbar's window has its frame taken off by the application.
        self.assertEqual(self.value("(toolbarLoader.item.barWindow.flags & Qt.FramelessWindowHint) !== 0"), "true")

        # The virtual camera's pop-ups are placed at the entry the user
        # opened its page with.
        at = self.where("effectsEntry")
        w, h = float(self.prop("effectsEntry", "width")), float(self.prop("effectsEntry", "height"))
        self.click("effectsEntry")
        self.wait_value("mainWin.currentPage", "2", "the effects page")
        pop = self.json_value("({x: Controller.virtualPop.x, y: Controller.virtualPop.y})")
        self.assertLessEqual(abs(pop["x"] - (at[0] - w / 2)), 1, pop)
        self.assertLessEqual(abs(pop["y"] - (at[1] - h / 2)), 1, pop)

        # A full-screen window gives the screen back once another
        # application is the active one, and only then; other forms stay.
        for show, news, kept in (("showFullScreen", "active", "5"), ("showFullScreen", "inactive", "2"),
                                 ("showMaximized", "inactive", "4")):
            self.command("app-state active", "app-state active")
            self.value("mainWin.%s()" % show)
            self.wait_value("mainWin.visibility", "5" if show == "showFullScreen" else "4", show)
            self.command("app-state " + news, "app-state " + news)
            self.wait_value("mainWin.visibility", kept, "%s after %s news" % (show, news))
        self.command("app-state active", "app-state active")
        self.value("mainWin.showNormal()")

        # The installed camera extension's news: later leaves everything
        # running; a restart of the computer is asked for, then the
        # application ends normally.
        message = "VirtualCamInstall.systemExtensionMessage(%s, 'install_virtualcam_mac_restart_%s', '%s')"
        self.value(message % ("true", "app", "install_virtualcam_mac_restart_app_content2"))
        wait_for(lambda: self.where("extensionRestartLater"), 30, "the restart question")
        self.assertEqual(self.prop("extensionRestartTitle", "text"), english_text("install_virtualcam_mac_restart_app"))
        self.click("extensionRestartLater")
        wait_for(lambda: self.where("extensionRestartLater") is None, 30, "the question to go")
        self.assertIsNone(self.app.poll())
        self.value(message % ("false", "pc", "install_virtualcam_mac_restart_pc_content_v2"))
        wait_for(lambda: self.where("extensionRestartNow"), 30, "the computer's restart question")
        self.assertEqual(self.prop("extensionRestartText", "text"),
                         english_text("install_virtualcam_mac_restart_pc_content_v2"))
        self.click("extensionRestartNow")
        self.assertEqual(self.app.wait(timeout=60), 0)
        said = b""
        for folder, _, files in os.walk(self.root):
            for name in files:
                if name.endswith(".log"):
                    with open(os.path.join(folder, name), "rb") as f:
                        said += f.read()
        # The restart was asked of the system, which does not offer it here.
        self.assertIn(b"system process events is not available", said)
        self.assertNotIn(b"rureva.qml:", said)
        self.assertNotIn(b"CameraToolbar.qml:", said)


# The main window's controls (items that take a click, a drag or typing)
# on screen under the window `%s`, outside the picture, which may be
# covered; and how many controls were looked at.
CONTROLS_UNDER_PLAYER = """(function () {
    var w = %s;
    var player = {x: w.x, y: w.y, width: w.width, height: w.height};
    var covered = [], count = 0;
    function hit(a, b) {
        return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    }
    function walk(item) {
        if (!item || !item.visible || item.opacity === 0 || item.objectName === "overlayPictureColumn")
            return;
        if (item.width > 0 && item.height > 0 && (typeof item.clicked === "function"
                || typeof item.moved === "function" || typeof item.editingFinished === "function")) {
            var p = item.mapToGlobal(0, 0);
            var r = {x: p.x, y: p.y, width: item.width, height: item.height};
            if (hit(r, {x: mainWin.x, y: mainWin.y, width: mainWin.width, height: mainWin.height})) {
                ++count;
                if (hit(r, player))
                    covered.push((item.objectName || item.toString()) + " " + JSON.stringify(r));
            }
        }
        for (var i = 0; i < item.children.length; ++i)
            walk(item.children[i]);
    }
    walk(mainWin.contentItem);
    return {controls: count, covered: covered, player: player};
})()"""


def english_text(key):
    """The text the built-in English table gives `key`."""
    table = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules", "translation",
                         "translations", "en-US.json")
    with open(table, encoding="utf-8") as f:
        return json.load(f)[key]


class DragGuide(WindowUnderX):
    """A user starting with a camera that can be steered by dragging, who
    has answered the usage-data question and seen the first-start guide but
    not the drag guide."""
    PREFIX = "window_drag_guide_"
    SETTINGS = ("enable_report_settings=false\nenable_data_report=false\n"
                "enable_beginner_guide_veyra=false\nenable_beginner_guide_QTRHost=false\n"
                "enable_beginner_guide_QtrPTZ=false\n")

    def start_previewing(self):
        self.start_app()
        self.wait_value("Previewer.state === PreviewRecordEnums.PreviewState.Previewing", "true", "the preview")

    def test_the_drag_guide_shows_once_at_the_first_start_and_again_from_the_settings(self):
        self.start_previewing()
        wait_for(lambda: self.where("dragGuide"), 60, "the drag guide at the first start")
        self.assertEqual(self.prop("dragGuideText", "text"), english_text("drag_guide"))
        self.click("dragGuideDismiss")
        wait_for(lambda: self.where("dragGuide") is None, 30, "the guide to go")
        self.assertEqual(self.value("Settings.enableDragGuide()"), "false")

        # Seen once, it stays away at the next start.
        self.quit_app()
        self.start_previewing()
        self.wait_value("Controller.camera !== null && PtzController.enablePanTilt", "true", "the steerable camera")
        self.assertIsNone(self.where("dragGuide"))

        # The settings' "Show now" brings it back on the camera page, and
        # its button leads to the pad it speaks of.
        self.value("mainWin.currentPage = 3")
        wait_for(lambda: self.where("tipsSection"), 60, "the settings page")
        # The page slides in: a click while it moves can miss the button.
        self.click_until("tipsSection", lambda: self.where("showDragGuideButton"), "the tips section")
        self.scroll_to("showDragGuideButton", "the drag guide's button")
        self.click("showDragGuideButton")
        self.wait_value("mainWin.currentPage", "0", "the camera page")
        wait_for(lambda: self.where("dragGuide"), 30, "the drag guide on request")
        self.click("dragGuideOpenFeatures")
        wait_for(lambda: self.where("cfDragArea") is not None and self.where("dragGuide") is None, 30,
                 "the camera features with their drag pad")


if __name__ == "__main__":
    unittest.main()
