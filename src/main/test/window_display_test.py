"""How the window looks in the themes and languages a user has, judged on
its own picture under a private X server: the open tab stands out in the
dark theme, a dropdown's highlighted entry can be read, no label is cut at
the window's smallest width, a label wraps only between words, the main
window has its size back after the whiteboard, and file dialogs open in a
folder that means something to the user."""
import json
import time
import os
import shutil
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_under_x import WindowUnderX  # noqa: E402
from y4m_stream import wait_for  # noqa: E402

GUIDES_SEEN = ("enable_beginner_guide_veyra=false\nenable_beginner_guide_QTRHost=false\n"
               "enable_beginner_guide_QtrPTZ=false\n")

# Every visible text item of the main window cut short by its elision: its
# text and where it is. Texts inside a control that is itself hidden, or
# outside the window, are not visible; a status line cut in its middle
# (a path keeps both ends) shows itself whole under the pointer.
CUT_TEXTS = (
    "(function () {"
    " var cut=[];"
    " function walk(item) {"
    "  if (!item || !item.visible || item.opacity === 0) return;"
    "  if (item.truncated === true && item.text !== undefined && item.width > 0 && item.elide !== Text.ElideMiddle) {"
    "   var p=item.mapToItem(null, 0, 0);"
    "   if (p.x < mainWin.width && p.y < mainWin.height && p.x + item.width > 0 && p.y + item.height > 0)"
    "    cut.push({text: String(item.text), x: Math.round(p.x), y: Math.round(p.y), w: Math.round(item.width)});"
    "  }"
    "  for (var i=0; i < item.children.length; ++i) walk(item.children[i]);"
    " }"
    " walk(mainWin.contentItem);"
    " return cut;"
    "})()")


def texts_in(item):
    """A script expression for the text items under `item` (an expression):
    each one's text, line count and whether it is cut."""
    return ("(function (root) {"
            " var found=[];"
            " function walk(item) {"
            "  if (item.lineCount !== undefined && item.text !== undefined && String(item.text) !== '')"
            "   found.push({text: String(item.text), lines: item.lineCount, truncated: item.truncated});"
            "  for (var i=0; i < item.children.length; ++i) walk(item.children[i]);"
            " }"
            " if (root) walk(root);"
            " return found;"
            "})(%s)" % item)


def named(name):
    """A script expression for the main window's item named `name`."""
    return ("(function () {"
            " function named(item) {"
            "  if (!item) return null;"
            "  if (item.objectName === '%s') return item;"
            "  for (var i=0; i < item.children.length; ++i) { var f=named(item.children[i]); if (f) return f; }"
            "  return null;"
            " }"
            " return named(mainWin.contentItem);"
            "})()" % name)


def luminance(bgr):
    """WCAG's relative luminance of a BGR colour."""
    def channel(v):
        v = v / 255.0
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4
    b, g, r = (channel(float(v)) for v in bgr)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def ground_and_ink(picture):
    """The commonest colour of a picture of a label (its ground) and the
    colour farthest from it (its text)."""
    pixels = picture.reshape(-1, 3).astype(np.int32)
    colours, counts = np.unique(pixels, axis=0, return_counts=True)
    ground = colours[counts.argmax()]
    ink = pixels[np.abs(pixels - ground).sum(axis=1).argmax()]
    return ground, ink


class WindowDisplay(WindowUnderX):
    PREFIX = "window_display_"
    SETTINGS = GUIDES_SEEN

    def setUp(self):
        # A photo folder that a setting names and that is not there yet.
        self.photos = os.path.join(tempfile.gettempdir(), "window-display-%d" % os.getpid(), "not yet", "Photos")
        settings = {
            "test_file_dialogs_open_in_the_named_folder_or_home":
                "\n[preference]\ncapture_path=%s\n" % self.photos,
            "test_the_open_tab_stands_out_in_the_dark_theme": "ui_color_mode=0\n",
            "test_a_dropdowns_highlighted_entry_can_be_read_in_both_themes": "ui_color_mode=1\n",
            "test_japanese_labels_break_only_between_words": "\n[preference]\nlanguage=ja\n",
            "test_no_label_is_cut_at_the_smallest_width_in_german": "\n[preference]\nlanguage=de\n",
            "test_the_tip_over_the_preview_breaks_only_between_words_in_german": "\n[preference]\nlanguage=de\n",
        }.get(self._testMethodName, "")
        self.SETTINGS = GUIDES_SEEN + settings
        super().setUp()
        self.start_app()
        self.wait_value("Controller.camera.serialNum.length > 0", "true", "the camera")

    def cut_texts(self):
        return json.loads(self.value("JSON.stringify(%s)" % CUT_TEXTS))

    def tab_looks(self, names):
        """For each tab named: the contrast of its text on its ground, and
        its ground, on the window's picture."""
        screen = self.screen()
        looks = {}
        for name in names:
            x, y, w, h = self.region_of(name)
            ground, ink = ground_and_ink(screen[y + 2:y + h - 4, x + 2:x + w - 2])
            looks[name] = (contrast(ground, ink), tuple(int(v) for v in ground))
        return looks

    def open_tab_stands_out(self, chosen, others):
        # The click is taken at once but drawn a frame or more later: read
        # the picture until the chosen tab's label reads as the strongest.
        deadline = time.monotonic() + 10
        while True:
            looks = self.tab_looks([chosen] + others)
            if all(looks[chosen][0] > looks[o][0] * 1.3 for o in others) or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        for other in others:
            # The open tab's label reads more strongly than a closed one's,
            # and the two do not share a ground.
            self.assertGreater(looks[chosen][0], looks[other][0] * 1.3, (chosen, other, looks))
            self.assertNotEqual(looks[chosen][1], looks[other][1], looks)
        self.assertGreater(looks[chosen][0], 7.0, looks)

    def test_the_open_tab_stands_out_in_the_dark_theme(self):
        self.wait_value("CrvUI.isLightMode", "false", "the dark theme")
        # The camera page's tabs.
        self.click("gimbalTab")
        self.open_tab_stands_out("gimbalTab", ["imageTab", "presetsTab"])
        # The effects page's.
        self.click("effectsEntry")
        self.click("overlaysTab")
        self.open_tab_stands_out("overlaysTab", ["effectsTab"])
        self.click("effectsTab")
        self.open_tab_stands_out("effectsTab", ["overlaysTab"])
        # The device page's.
        self.click("deviceEntry")
        self.click("deviceLogTab")
        self.open_tab_stands_out("deviceLogTab", ["deviceFirmwareTab"])

    def test_a_dropdowns_highlighted_entry_can_be_read_in_both_themes(self):
        for mode, light in (("1", "true"), ("0", "false")):
            self.value("CrvUI.colorMode=%s" % mode)
            self.wait_value("CrvUI.isLightMode", light, "the theme")
            self.click("settingsEntry")
            self.click("appearanceBox")
            box = named("appearanceBox")
            wait_for(lambda: self.value(box + ".popup.opened") == "true", 10, "the dropdown open")
            x, y, w, h = self.region_of("appearanceBox")
            win = self.json_value("({x: mainWin.x, y: mainWin.y})")
            # The pointer on the dropdown's second entry, below the box. The
            # list opens with its current entry highlighted, so the entry
            # to judge is the one under the pointer once the hover has
            # reached it, not the first one highlighted.
            px, py = x + w // 2, y + h + h + h // 2
            self.xdotool("mousemove", str(win["x"] + px), str(win["y"] + py))
            under = ("(function (box) { var lv=box.popup.contentItem; var p=lv.mapFromItem(null, %d, %d);"
                     " return lv.indexAt(p.x + lv.contentX, p.y + lv.contentY) })(%s)" % (px, py, box))
            wait_for(lambda: self.value(under) not in ("-1", "0")
                     and self.value(box + ".highlightedIndex") == self.value(under), 10, "the entry under the pointer highlighted")
            index = int(self.value(box + ".highlightedIndex"))

            def row_of(i):
                return self.json_value("(function (box) { var d=box.popup.contentItem.itemAtIndex(%d);"
                                       " var p=d.mapToItem(null, 0, 0);"
                                       " return {x: p.x, y: p.y, w: d.width, h: d.height} })(%s)" % (i, box))
            row = row_of(index)
            other = row_of(0)

            def looks():
                screen = self.screen()

                def cut(r):
                    return screen[int(r["y"]) + 2:int(r["y"] + r["h"]) - 2, int(r["x"]) + 2:int(r["x"] + r["w"]) - 2]
                ground, ink = ground_and_ink(cut(row))
                return ground, ink, ground_and_ink(cut(other))[0]
            # The highlight shows once the window has drawn it: the row's
            # ground is not the list's.
            ground, ink, other_ground = wait_for(lambda: (lambda g: g if tuple(g[0]) != tuple(g[2]) else None)(looks()),
                                                 10, "the highlighted entry drawn")
            self.assertGreater(contrast(ground, ink), 4.5, ("light" if light == "true" else "dark", ground, ink))
            self.xdotool("key", "Escape")
            wait_for(lambda: self.value(box + ".popup.opened") == "false", 10, "the dropdown closed")

    def test_japanese_labels_break_only_between_words(self):
        self.wait_value("TS.smartWhiteboard", "スマートホワイトボード", "the Japanese labels")
        for entry in ("smartWhiteboardEntry", "cameraEntry", "effectsEntry", "settingsEntry", "deviceEntry"):
            texts = json.loads(self.value("JSON.stringify(%s)" % texts_in(named(entry))))
            labels = [t for t in texts if len(t["text"]) > 1]
            self.assertTrue(labels, entry)
            for t in labels:
                if " " not in t["text"]:
                    self.assertEqual(t["lines"], 1, (entry, t))
                self.assertFalse(t["truncated"], (entry, t))

    def test_no_label_is_cut_at_the_smallest_width_in_german(self):
        self.wait_value("TS.crvTr('Apply')", "Übernehmen", "the German labels")
        self.value("mainWin.width = mainWin.minimumWidth")
        self.wait_value("mainWin.width", self.value("mainWin.minimumWidth"), "the smallest width")
        for entry, what in (("cameraEntry", "the camera page"), ("effectsEntry", "the effects page")):
            self.click(entry)
            if os.environ.get(self.KEEP_ROOT):
                self.screen()
            wait_for(lambda: not self.cut_texts(), 20, "no label cut on %s: %s" % (what, self.cut_texts()))
            if entry == "cameraEntry":
                # The camera's stored settings, further down its image tab.
                for name in ("imageTemplateApply", "imageTemplateDelete"):
                    texts = json.loads(self.value("JSON.stringify(%s)" % texts_in(named(name))))
                    self.assertTrue(texts, name)
                    self.assertFalse(any(t["truncated"] for t in texts), (name, texts))
        # The overlay editor with a text overlay chosen: its settings too.
        self.open_overlays_tab()
        self.assertGreater(int(self.value("OverlayController.addDefaultTextOverlay()")), 0)
        wait_for(lambda: self.where("overlayOpacitySlider"), 30, "the overlay's settings")
        wait_for(lambda: not self.cut_texts(), 20, "no label cut on the overlay editor: %s" % self.cut_texts())

    def test_the_tip_over_the_preview_breaks_only_between_words_in_german(self):
        self.wait_value("TS.crvTr('Apply')", "Übernehmen", "the German labels")
        self.value("mainWin.width = mainWin.minimumWidth")
        self.wait_value("mainWin.width", self.value("mainWin.minimumWidth"), "the smallest width")
        self.click("cameraEntry")
        # The tip on how to steer the camera, shown at the first start.
        self.wait_value(named("dragGuide") + ".visible", "true", "the tip over the preview")
        # Each word measured in the label's font against the line it has:
        # a word wider than its line is broken inside; and the lines stay
        # inside the label, the label inside its bubble and the preview.
        look = json.loads(self.value(
            "JSON.stringify((function (label, bubble, preview) {"
            " var m=Qt.createQmlObject('import QtQuick; TextMetrics {}', mainWin);"
            " m.font=label.font;"
            " var words=String(label.text).split(/\\s+/).map(function (w) { m.text=w;"
            "  return {word: w, width: m.advanceWidth}; });"
            " m.destroy();"
            " var l=label.mapToItem(null, 0, 0), b=bubble.mapToItem(null, 0, 0), p=preview.mapToItem(null, 0, 0);"
            " return {width: label.width, content: label.contentWidth, lines: label.lineCount, words: words,"
            "  label: [l.x, l.x + label.width], bubble: [b.x, b.x + bubble.width], preview: [p.x, p.x + preview.width]};"
            "})(%s, %s, %s))" % (named("dragGuideText"), named("dragGuide"), named("previewFrame"))))
        if os.environ.get(self.KEEP_ROOT):
            self.screen()
        self.assertIn("Kamerafunktionen", [w["word"] for w in look["words"]], look)
        for w in look["words"]:
            self.assertLessEqual(w["width"], look["width"], (w, look))
        self.assertLessEqual(look["content"], look["width"] + 0.5, look)
        self.assertGreaterEqual(look["label"][0], look["bubble"][0], look)
        self.assertLessEqual(look["label"][1], look["bubble"][1], look)
        self.assertGreaterEqual(look["bubble"][0], look["preview"][0], look)
        self.assertLessEqual(look["bubble"][1], look["preview"][1], look)

    def open_overlays_tab(self):
        # The tab bar may take the first click while the effects page is
        # still being laid out; the user clicks again.
        self.click_until("overlaysTab", lambda: self.value(named("effectTabs") + ".currentIndex") == "1",
                         "the overlays tab")

    def test_the_overlay_opacity_button_shows_its_text(self):
        self.click("effectsEntry")
        self.open_overlays_tab()
        self.assertGreater(int(self.value("OverlayController.addDefaultTextOverlay()")), 0)
        wait_for(lambda: self.where("overlayOpaqueButton"), 30, "the overlay's opacity")
        texts = json.loads(self.value("JSON.stringify(%s)" % texts_in(named("overlayOpaqueButton"))))
        self.assertEqual([(t["text"], t["truncated"]) for t in texts], [("100%", False)])

    def test_the_main_window_has_its_size_back_after_the_whiteboard(self):
        before = self.json_value("({w: mainWin.width, h: mainWin.height})")
        self.click("smartWhiteboardEntry")
        self.wait_value("SmartVideo.isSmartboard", "true", "the smart-whiteboard view")
        wait_for(lambda: self.where("exitButton"), 30, "the whiteboard window")
        self.click("exitButton")
        self.wait_value("SmartVideo.isSmartboard", "false", "the whiteboard left")
        wait_for(lambda: self.json_value("({w: mainWin.width, h: mainWin.height})") == before, 30,
                 "the main window's size back: %s, was %s" % (self.json_value("({w: mainWin.width})"), before))
        # And at the next start.
        self.quit_app()
        self.start_app()
        self.wait_value("Controller.camera.serialNum.length > 0", "true", "the camera")
        self.assertEqual(self.json_value("({w: mainWin.width, h: mainWin.height})"), before)
        # Quit while the whiteboard window is open: the next start has the
        # size from before it, not the room it was given.
        self.click("smartWhiteboardEntry")
        wait_for(lambda: self.where("exitButton"), 30, "the whiteboard window")
        wait_for(lambda: self.json_value("({w: mainWin.width, h: mainWin.height})") != before, 30,
                 "the main window making room")
        self.quit_app()
        self.start_app()
        self.wait_value("Controller.camera.serialNum.length > 0", "true", "the camera")
        self.assertEqual(self.json_value("({w: mainWin.width, h: mainWin.height})"), before)


    def dialog_folder(self):
        """The folder the open file or folder dialog of the main window
        shows: its path bar's."""
        return self.value("(function () {"
                          " var found=null;"
                          " function walk(item) {"
                          "  if (!item || found) return;"
                          "  if (item.visible && item.upButtonSpacing !== undefined && item.dialog) found=item.dialog;"
                          "  for (var i=0; i < item.children.length; ++i) walk(item.children[i]);"
                          " }"
                          " walk(mainWin.contentItem);"
                          " return found ? String(found.currentFolder) : '';"
                          "})()")

    def test_file_dialogs_open_in_the_named_folder_or_home(self):
        self.addCleanup(shutil.rmtree, os.path.dirname(os.path.dirname(self.photos)), True)
        # The photo folder's dialog: the folder the setting names, made
        # when it is missing.
        named_folder = self.value("Settings.capturePath")
        if os.path.isdir(named_folder):
            os.rmdir(named_folder)
        self.click("settingsEntry")
        # A click that lands while the page is still being laid out does
        # nothing; the user clicks again.
        self.click_until("capturePathButton", lambda: self.dialog_folder() != "", "the folder dialog")
        self.assertEqual(self.dialog_folder(), "file://" + named_folder.replace(" ", "%20"))
        self.assertTrue(os.path.isdir(named_folder))
        self.xdotool("key", "Escape")
        wait_for(lambda: self.dialog_folder() == "", 20, "the folder dialog closed")
        # A background picture: the home folder, not the working folder.
        self.click("effectsEntry")
        self.click_until("addBackground", lambda: self.dialog_folder() != "", "the file dialog")
        self.assertEqual(self.dialog_folder(), "file://" + self.root)


if __name__ == "__main__":
    unittest.main()
