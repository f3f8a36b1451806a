"""What a user meets on later days, when something went wrong, through the
run command's own set-up on a machine without a video loopback device: a
simulated camera hosted by its own program, the camera extension started by
the application and writing Y4M into the FIFO the run command made, the
window under a private X server. Each look at the stream is judged with
OpenCV against the camera's own picture."""
import json
import os
import signal
import sys
import time
import unittest

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from effects_stream_test import (EXTENSION, PX0, FifoReader, StreamUnderX, mean_diff,  # noqa: E402
                                 person_scene, sharpness)
from window_under_x import WindowUnderX  # noqa: E402
from y4m_stream import wait_for  # noqa: E402

FACE = (slice(100, 210), slice(550, 650))
WALL = (slice(40, 680), slice(20, PX0 - 20))
# The model of a shuttle in the photograph's backdrop, which the blur
# softens (the flag beside the person's arm is partly taken for the person).
SHUTTLE = (slice(0, 200), slice(860, 990))


def alive(pid):
    """Whether the process runs (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[1].split()[0] != "Z"
    except OSError:
        return False


class TheExtensionEnds(StreamUnderX):
    """The camera extension's process ends on its own (it crashed, or the
    user killed it by its id) while the user has blur on."""
    PREFIX = "second_day_extension_"

    def setUp(self):
        super().setUp()
        self.scene = person_scene()
        video = self.scene_video(self.scene, "person")
        # The extension is started through a link of the test's own, so
        # that the test can take it away: a start that cannot find it fails.
        self.link = os.path.join(self.root, "bin", "camera-extension")
        os.makedirs(os.path.dirname(self.link), 0o700)
        os.symlink(EXTENSION, self.link)
        self.start_stream(["--video", video])

    def app_env(self):
        env = super().app_env()
        env["VEYRA_CAMERA_EXTENSION"] = self.link
        return env

    def extension_pid(self):
        try:
            with open(os.path.join(self.run_dir, "veyra-virtual-camera", "extension.pid")) as f:
                pid = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            return None
        return pid if alive(pid) else None

    def kill_extension(self):
        """Kills the running extension by its id, as the user did, and waits
        until it has gone and the player saw its stream end."""
        pid = wait_for(self.extension_pid, 60, "a running extension")
        os.kill(pid, signal.SIGKILL)
        wait_for(lambda: not alive(pid), 30, "the killed extension to end")
        wait_for(lambda: self.reader.ended, 30, "the player to see the stream end")
        return pid

    def read_again(self):
        """The player opens the virtual camera again."""
        self.reader = FifoReader(self.fifo)
        self.reader.start()

    def blurred(self, frame):
        return (sharpness(frame, SHUTTLE) < sharpness(self.plain, SHUTTLE) * 0.6 and
                mean_diff(frame, self.plain, FACE) < 14.0)

    def tearDown(self):
        if getattr(self, "reader", None) is not None:
            self.reader.stop = True
        super().tearDown()

    def test_a_new_extension_takes_over_with_the_users_choices_and_the_page_says_what_is_true(self):
        self.wait_value("VirtualCamInstall.hasVirtualCamera", "true", "the virtual camera to be installed")
        self.click("effectsEntry")
        wait_for(lambda: self.where("blurSwitch"), what="the effects page")
        self.plain = self.reader.settled_frame()
        self.assertLess(mean_diff(self.plain, self.scene, FACE), 12.0)
        self.assertLess(mean_diff(self.plain, self.scene, WALL), 12.0)
        self.click("blurSwitch")
        self.wait_value("VirtualController.isBlurred", "true", "blur on")
        self.reader.frame_where(self.blurred, "the background blurred on the stream")

        # Killed: a new extension starts by itself and serves the user's
        # choices; the page says the virtual camera is there and is not
        # switching anything.
        first = self.kill_extension()
        second = wait_for(lambda: (lambda p: p if p and p != first else None)(self.extension_pid()), 60,
                          "a new extension to start by itself")
        self.read_again()
        self.reader.frame_where(self.blurred, "blur on the new extension's stream")
        wait_for(lambda: self.prop("installState", "text") == "Virtual camera installed", 30,
                 "the page to say the virtual camera is back")
        wait_for(lambda: self.prop("outputApplying", "visible") == "false", 30,
                 "no format switch shown over a stream that runs")

        # Killed again while the extension cannot be started: the page says
        # there is no virtual camera, and no switch goes on.
        os.unlink(self.link)
        self.kill_extension()
        wait_for(lambda: self.prop("installState", "text") == "Virtual camera not installed", 60,
                 "the page to say the virtual camera is gone")
        wait_for(lambda: self.prop("outputFormat", "displayText") == "Not running", 30,
                 "the output format to say nothing runs")
        self.assertEqual(self.prop("outputApplying", "visible"), "false")
        self.assertNotEqual(self.extension_pid(), second)

        # The extension is back where it belongs; the user presses Install:
        # the page says installed, and the stream carries blur again.
        os.symlink(EXTENSION, self.link)
        self.scroll_to("installVirtualCamera")
        self.click("installVirtualCamera")
        wait_for(lambda: self.prop("installState", "text") == "Virtual camera installed", 60,
                 "the page to say the virtual camera is installed after Install")
        self.read_again()
        self.reader.frame_where(self.blurred, "blur on the stream after Install")
        self.assertEqual(self.prop("installState", "text"), "Virtual camera installed")
        # One new start for each end, and none while no extension had run
        # or while a start that cannot succeed is the last word.
        with open(os.path.join(self.root, "app1.log"), "rb") as f:
            restarts = [line for line in f.read().decode("utf-8", "replace").splitlines()
                        if "ended; a new one is started" in line]
        self.assertEqual(len(restarts), 2, restarts)
        self.assertIn("(pid %d)" % first, restarts[0])
        self.assertIn("(pid %d)" % second, restarts[1])


class TheLogsSentToSupport(StreamUnderX):
    """The user sends the logs to support from the device page while the
    virtual camera streams the camera's picture. The simulated camera's
    storage never shows up on this machine, so sending fails; the camera,
    sent into its storage mode for its own log, must come back by itself."""
    PREFIX = "second_day_support_logs_"

    def setUp(self):
        super().setUp()
        self.scene = person_scene()
        video = self.scene_video(self.scene, "person")
        self.flash = os.path.join(self.root, "simulated-camera.state")
        self.start_stream(["--video", video, "--state", self.flash])

    def flash_text(self):
        try:
            with open(self.flash) as f:
                return f.read()
        except OSError:
            return ""

    def camera_picture(self, frame):
        return mean_diff(frame, self.scene, FACE) < 12.0 and mean_diff(frame, self.scene, WALL) < 12.0

    def test_the_camera_comes_back_by_itself_and_the_message_says_so(self):
        self.wait_value("Controller.camera.serialNum.length > 0", "true", "the camera")
        serial = self.value("Controller.camera.serialNum")
        self.wait_value("VirtualCamInstall.hasVirtualCamera", "true", "the virtual camera to be installed")
        self.reader.frame_where(self.camera_picture, "the camera's picture on the stream")

        self.click("deviceEntry")
        self.click("deviceLogTab")
        self.scroll_to("supportLogSend")
        # The camera's log is always read from its storage: the page offers
        # no choice that would not be kept, and says so once the camera
        # was asked to switch.
        self.assertIsNone(self.where("supportLogWithCamera"))
        self.assertEqual(self.prop("supportLogCameraStorage", "visible"), "false")
        self.click("supportLogSend")
        wait_for(lambda: self.prop("supportLogCameraStorage", "visible") == "true", 60,
                 "the page to say the camera went to its storage")
        self.assertEqual(self.prop("supportLogCameraStorage", "text"),
                         "The camera was switched to its storage mode for its log; it comes back by itself.")
        wait_for(lambda: self.prop("supportLogError", "visible") == "true", 120, "sending the logs to end")
        self.assertEqual(self.prop("supportLogError", "text"),
                         "Sending the logs failed: the camera's log storage did not show up on this computer. "
                         "The camera is back in service; try again.")
        # Back by itself: the same camera chosen, its picture on the
        # stream, and it takes the user's commands.
        self.wait_value("Controller.camera.serialNum", serial, "the camera back after sending the logs", timeout=60.0)
        self.assertEqual(self.json_value("Controller.cameraList.map(function (c) { return c.serialNum })"), [serial])
        self.reader.frame_where(self.camera_picture, "the camera's picture after sending the logs", timeout=60.0)
        before = self.flash_text()
        self.value("ImageParamController.setBrightness(0.8, false, false)")
        wait_for(lambda: self.flash_text() != before, 30, "the camera to take a brightness after sending the logs")
        self.assertEqual(self.prop("beginnerGuide", "visible"), "false", "the first-start guide came back")

    def switches(self):
        """How often the camera was asked into its storage mode."""
        with open(os.path.join(self.root, "app1.log"), "rb") as f:
            said = f.read()
        return said.count(b"switch msc read only class successfully!") + said.count(b"failed to switch msc read only class")

    def send_until_the_camera_is_in_its_storage(self):
        """Opens the device page's log tab, sends the logs and waits until
        the page says the camera went to its storage; the camera's serial."""
        self.wait_value("Controller.camera.serialNum.length > 0", "true", "the camera")
        serial = self.value("Controller.camera.serialNum")
        self.click("deviceEntry")
        self.click("deviceLogTab")
        self.scroll_to("supportLogSend")
        self.click("supportLogSend")
        wait_for(lambda: self.prop("supportLogCameraStorage", "visible") == "true", 60,
                 "the page to say the camera went to its storage")
        return serial

    def test_a_cancelled_send_starts_over_and_a_slow_one_runs_alone(self):
        serial = self.send_until_the_camera_is_in_its_storage()
        self.assertEqual(self.switches(), 1)
        # A minute has passed (what the send's own timer does): the send
        # goes on, it can still be cancelled and not started a second time.
        self.value("Controller.logUploader().errCode = 5")
        wait_for(lambda: self.prop("supportLogError", "text") == english_text("support_log_error_5"), 30,
                 "the page to say the send takes long")
        self.assertEqual(self.prop("supportLogSend", "enabled"), "false", "a second send offered during the first")
        self.assertEqual(self.prop("supportLogCancel", "visible"), "true", "no cancel while the send goes on")

        self.click("supportLogCancel")
        wait_for(lambda: self.prop("supportLogError", "text") == english_text("support_log_error_4"), 120,
                 "the cancel to end the send")
        self.assertEqual(self.prop("supportLogCancel", "visible"), "false")
        self.assertEqual(self.prop("supportLogSend", "enabled"), "true")
        self.assertEqual(self.prop("supportLogCameraAway", "visible"), "false")
        self.wait_value("Controller.camera.serialNum", serial, "the camera back after the cancel", timeout=60.0)

        # Sent again after the cancel: a new send, the camera asked for its
        # log again, not the cancelled one's leftovers sent without it.
        # The page settles with the camera back before the user clicks.
        self.scroll_to("supportLogSend")
        self.click_until("supportLogSend",
                         lambda: self.prop("supportLogError", "text") != english_text("support_log_error_4"),
                         "the new send to start")
        # Asked again just after its return the camera may not take the
        # switch yet: either way the send waits for its storage.
        storage_failures = (english_text("support_log_error_2"), english_text("support_log_error_2_away"))
        wait_for(lambda: self.prop("supportLogError", "text") in storage_failures, 120,
                 "the new send to end as a first send does here")
        self.assertEqual(self.switches(), 2, "the camera was not asked for its log again")
        self.assertEqual(self.prop("supportLogCameraStorage", "visible"), "true")
        self.wait_value("Controller.camera.serialNum", serial, "the camera back after the new send", timeout=60.0)

    def test_closing_the_page_during_a_send_cancels_it(self):
        serial = self.send_until_the_camera_is_in_its_storage()
        # The user closes the page while the send waits.
        self.click("deviceCloseButton")
        self.wait_value("Controller.logUploader().errCode", "4", "the send to end as cancelled", timeout=120.0)
        self.wait_value("Controller.camera.serialNum", serial, "the camera back after the cancel", timeout=60.0)

    def test_a_camera_that_stays_away_is_said_after_a_cancel(self):
        self.send_until_the_camera_is_in_its_storage()
        # The camera is unplugged while in its storage mode: it cannot be
        # sent back.
        camera = next(p for p in self.procs if "--socket" in p.args)
        camera.kill()
        camera.wait(timeout=30)
        self.click("supportLogCancel")
        wait_for(lambda: self.prop("supportLogError", "text") == english_text("support_log_error_4"), 120,
                 "the cancel to end the send")
        wait_for(lambda: self.prop("supportLogCameraAway", "visible") == "true", 30,
                 "the page to say the camera stayed away")
        self.assertEqual(self.prop("supportLogCameraAway", "text"), english_text("support_log_camera_away"))
        self.assertIn(english_text("support_log_camera_away"), self.prop("deviceToast", "text"))


def local_seconds(text):
    """Seconds since 1970 of a local date and time "yyyy-MM-dd hh:mm:ss"."""
    return int(time.mktime(time.strptime(text, "%Y-%m-%d %H:%M:%S")))


class MeetingsOfEarlierDays(WindowUnderX):
    """Meetings recorded on earlier days are in the meeting-record store on
    disk, as the recording left them (the store's format, its meeting
    folders and their mark pictures); the user starts the application and
    opens the AI meetings page."""
    PREFIX = "second_day_meetings_"
    SETTINGS = ("enable_beginner_guide_veyra=false\nenable_beginner_guide_QTRHost=false\n"
                "enable_beginner_guide_QtrPTZ=false\n")

    def meeting(self, start, duration_ms, files_uploaded, files_pending, marks):
        """One finished meeting's record, with its folder and files."""
        serial = "VY4C04000001"
        meeting_id = time.strftime("%Y%m%d_%H%M%S", time.strptime(start, "%Y-%m-%d %H:%M:%S")) + "_042_" + serial[-6:]
        folder = os.path.join(self.cache, meeting_id)
        os.makedirs(os.path.join(folder, "markscache"))
        files = []
        for i in range(files_uploaded + files_pending):
            name = "audio_media_%d.opus" % i
            open(os.path.join(folder, name), "wb").close()
            files.append({"file_name": name, "file_path": os.path.join(folder, name),
                          "status": 2 if i < files_uploaded else 0, "slice_index": i, "file_type": "audio_media"})
        begin = local_seconds(start)
        record = {"localMeetingId": meeting_id, "startTime": begin, "endTime": begin + duration_ms // 1000,
                  "cachePath": folder, "duration": duration_ms, "files": files, "dotTask": [], "userId": "",
                  "deviceType": "VEYRA", "deviceId": serial, "language": "en-US", "formatDatetime": start,
                  "timezone": "Europe/Berlin", "isTranscriptOnly": False, "isSummaryOpen": True,
                  "userCloudTranscription": True, "clientSource": "VEYRA_CONTROLLER"}
        for n, (kind, position_ms, extra) in enumerate(marks):
            entry = {"markId": "%s-mark-%d" % (meeting_id, n), "secondTime": position_ms,
                     "isExistScreenShot": kind == "screen", "isExistPhoto": kind == "photo"}
            if kind == "plain":
                details = [{"dotType": "common", "data": None}]
            elif kind == "audio":
                details = [{"dotType": "common", "file_path": None, "data": None}]
            elif kind == "text":
                details = [{"dotType": "fulltext", "data": extra}]
            else:
                picture = os.path.join(folder, "markscache", "%s_%d.png" % (kind, n))
                cv2.imwrite(picture, np.full((90, 160, 3), (40, 120, 200), np.uint8))
                details = [{"dotType": "photo" if kind == "photo" else "screen_shot", "file_path": picture,
                            "data": None}]
            entry["dotDetailList"] = details
            record["dotTask"].append(entry)
        return record

    def setUp(self):
        super().setUp()
        app_data = os.path.join(self.root, "data", "Corvana", "Corvana Veyra Controller")
        self.cache = os.path.join(app_data, "airecordingcache")
        older = self.meeting("2026-12-20 09:30:00", 754000, 2, 1,
                             [("plain", 65000, None), ("text", 125000, "Budget agreed"), ("photo", 3600000, None),
                              ("audio", 3661000, None), ("screen", 3725000, None)])
        newer = self.meeting("2026-12-27 14:05:10", 3723000, 1, 0, [])
        self.ids = [newer["localMeetingId"], older["localMeetingId"]]
        # In the order they were made; the file as the store writes it.
        with open(os.path.join(self.cache, "ai_record_params.json"), "w") as f:
            json.dump([older, newer], f, indent=4, sort_keys=True)

    def text(self, name):
        return self.prop(name, "text")

    def test_every_meeting_on_disk_is_listed_named_and_opened_with_its_marks(self):
        self.start_app()
        self.click("aiMeetingEntry")
        wait_for(lambda: self.where("aiMeetingPage"), what="the AI meetings page")
        self.scroll_to("aiMeetingName1", "the second meeting in the list")
        # Newest first, each named by when it began, with its length.
        self.assertEqual([self.text("aiMeetingName0"), self.text("aiMeetingName1")],
                         ["2026-12-27 14:05:10", "2026-12-20 09:30:00"])
        self.assertEqual([self.text("aiMeetingDuration0"), self.text("aiMeetingDuration1")],
                         ["01:02:03", "00:12:34"])
        self.assertIsNone(self.where("aiMeetingName2"), "a meeting listed that is not on disk")
        for index, meeting_id in enumerate(self.ids):
            self.assertNotIn(meeting_id, self.text("aiMeetingName%d" % index), "named by its internal id")
        self.assertEqual(self.prop("aiMeetingDetail1", "visible"), "false")

        # Opened from the list: what its record keeps, and its marks in the
        # order they were set.
        self.click("aiMeetingName1")
        wait_for(lambda: self.prop("aiMeetingDetail1", "visible") == "true", 30, "the meeting to open")
        self.assertEqual(self.prop("aiMeetingDetail0", "visible"), "false", "the other meeting opened too")
        self.assertEqual(self.text("aiMeetingCamera1"), "Camera: VEYRA VY4C04000001")
        self.assertEqual(self.text("aiMeetingLanguage1"), "Language: en-US")
        self.assertEqual(self.text("aiMeetingFiles1"), "Audio files uploaded: 2 of 3")
        marks = [self.text("aiMeetingMarkText1_%d" % i) for i in range(5)]
        self.assertEqual(marks, ["Mark", "Note: Budget agreed", "Camera photo", "Voice note", "Screenshot"])
        self.assertIsNone(self.where("aiMeetingMarkText1_5"))
        for i, picture in ((2, True), (3, False), (4, True)):
            self.assertEqual(self.prop("aiMeetingMarkPicture1_%d" % i, "visible"), "true" if picture else "false", i)
            if picture:
                # The mark's own picture, loaded from its meeting folder.
                wait_for(lambda: self.prop("aiMeetingMarkPicture1_%d" % i, "status") == "Ready", 30,
                         "the picture of mark %d" % i)

        # The next day the same meetings are there at the start.
        self.quit_app()
        self.start_app()
        self.click("aiMeetingEntry")
        wait_for(lambda: self.where("aiMeetingPage"), what="the AI meetings page again")
        self.assertEqual([self.text("aiMeetingName0"), self.text("aiMeetingName1")],
                         ["2026-12-27 14:05:10", "2026-12-20 09:30:00"])
        self.click("aiMeetingName0")
        wait_for(lambda: self.prop("aiMeetingDetail0", "visible") == "true", 30, "the newer meeting to open")
        self.assertEqual(self.text("aiMeetingFiles0"), "Audio files uploaded: 1 of 1")
        self.assertIsNone(self.where("aiMeetingMarkText0_0"), "marks shown for a meeting without any")


def english_text(key):
    """The text the built-in English table gives `key`."""
    table = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "modules", "translation",
                         "translations", "en-US.json")
    with open(table, encoding="utf-8") as f:
        return json.load(f)[key]


class TheVirtualCameraRemovedAndInstalledAgain(StreamUnderX):
    """The user removes the virtual camera from the effects page, thinks
    better of it once, then removes it and later asks for its picture."""
    PREFIX = "second_day_virtual_install_"

    def setUp(self):
        super().setUp()
        self.start_stream([])

    def log_count(self, text):
        with open(os.path.join(self.root, "app1.log"), "rb") as f:
            return f.read().decode("utf-8", "replace").count(text)

    def extension_pid(self):
        try:
            with open(os.path.join(self.run_dir, "veyra-virtual-camera", "extension.pid")) as f:
                pid = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            return None
        return pid if alive(pid) else None

    def test_removal_asks_first_and_each_change_is_said(self):
        self.wait_value("VirtualCamInstall.hasVirtualCamera", "true", "the virtual camera to be installed")
        serving = wait_for(self.extension_pid, 60, "a running extension")
        self.click("effectsEntry")
        self.scroll_to("uninstallVirtualCamera")
        self.assertEqual(self.prop("uninstallVirtualCamera", "text"), english_text("virtual_unInstall"))

        # Remove asks first; Cancel only closes the question.
        self.click("uninstallVirtualCamera")
        wait_for(lambda: self.where("virtualUninstallCancelButton"), 30, "the removal's question")
        self.assertEqual(self.prop("virtualUninstallConfirmTitle", "text"),
                         english_text("pop_virtual_uninstaller_title"))
        self.assertEqual(self.prop("virtualUninstallConfirmText", "text"),
                         english_text("pop_virtual_uninstaller_desc2"))
        self.assertEqual(self.prop("virtualUninstallConfirmButton", "text"),
                         english_text("pop_virtual_uninstaller_confim"))
        self.assertEqual(self.prop("virtualUninstallCancelButton", "text"),
                         english_text("pop_virtual_uninstaller_cancel"))
        self.assertEqual(self.value("VirtualCamInstall.hasVirtualCamera"), "true", "removed before the answer")
        self.click("virtualUninstallCancelButton")
        wait_for(lambda: self.where("virtualUninstallCancelButton") is None, 30, "the question to go")
        self.assertEqual(self.prop("installState", "text"), "Virtual camera installed")
        self.assertEqual(self.extension_pid(), serving, "the extension ended after Cancel")

        # Confirmed: removed, and the page says so in passing.
        self.click("uninstallVirtualCamera")
        self.click("virtualUninstallConfirmButton")
        wait_for(lambda: self.prop("installState", "text") == "Virtual camera not installed", 60,
                 "the page to say the virtual camera is removed")
        wait_for(lambda: self.prop("effectsToastText", "text") == "Virtual camera not installed", 30,
                 "the removal's notice")
        wait_for(lambda: self.extension_pid() is None, 60, "the removed extension to end")
        self.assertEqual(self.prop("installVirtualCamera", "text"), english_text("virtual_install"))

        # Where the system offers no virtual camera, asking for its picture
        # says so and offers nothing to confirm.
        self.value("VirtualCamInstall.supportVirtualCamera = false")
        self.assertEqual(self.prop("installVirtualCamera", "enabled"), "false")
        self.scroll_to("previewVirtualCamera")
        self.click("previewVirtualCamera")
        wait_for(lambda: self.where("virtualInstallPromptTitle"), 30, "the unsupported system's prompt")
        self.assertEqual(self.prop("virtualInstallPromptTitle", "text"), english_text("pop_virtual_version_lower"))
        self.assertEqual(self.prop("virtualInstallPromptText", "text"),
                         english_text("virtual_version_lower_content"))
        self.assertIsNone(self.where("virtualInstallPromptConfirm"), "an installation offered where none can run")
        self.xdotool("key", "Escape")
        wait_for(lambda: self.where("virtualInstallPromptTitle") is None, 30, "the prompt to close")
        self.value("VirtualCamInstall.supportVirtualCamera = true")

        # Otherwise asking for the picture offers to install it.
        reloads = self.log_count("update image source")
        self.click("previewVirtualCamera")
        wait_for(lambda: self.where("virtualInstallPromptConfirm"), 30, "the install prompt")
        self.assertEqual(self.prop("virtualInstallPromptTitle", "text"), english_text("pop_virtual_installer"))
        self.assertEqual(self.prop("virtualInstallPromptText", "text"),
                         english_text("install_virtualcam_mac_restart_app_content2"))
        self.assertEqual(self.prop("virtualInstallPromptConfirm", "text"),
                         english_text("pop_virtual_installer_confim"))
        self.assertEqual(self.value("Previewer.isVirtual"), "false")
        self.assertEqual(self.prop("previewVirtualCamera", "checked"), "false")
        self.click("virtualInstallPromptConfirm")
        wait_for(lambda: self.prop("installState", "text") == "Virtual camera installed", 60,
                 "the page to say the virtual camera is installed")
        wait_for(lambda: self.prop("effectsToastText", "text") == "Virtual camera installed", 30,
                 "the installation's notice")
        wait_for(self.extension_pid, 60, "a new extension")
        # The camera side hears of it: the backgrounds are read again from
        # the virtual camera's folder.
        wait_for(lambda: self.log_count("update image source") > reloads, 30,
                 "the background images read again after the installation")


if __name__ == "__main__":
    unittest.main()
