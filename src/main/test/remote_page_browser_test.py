"""The phone's control page in a real browser: the address is read from the
QR code in a picture of the application's Remote control page (zbarimg),
opened in headless Chromium with a phone's screen, and the page's own
controls are pressed there; the window and the simulated camera follow, and
what changes on the computer shows on the phone. Then the second day: the
application is quit and started again, and the new code leads to a page
that works."""
import asyncio
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request
from urllib.parse import parse_qs, urlparse

import websockets

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_under_x import WindowUnderX, stop_extension  # noqa: E402
from y4m_stream import Y4mReader, wait_for  # noqa: E402

EXTENSION = os.environ["VEYRA_EXTENSION_BIN"]


class Chromium:
    """Headless Chromium with a fresh profile, its DevTools endpoint on
    loopback, driven with Python's WebSocket client."""

    def __init__(self, root, procs):
        self.profile = tempfile.mkdtemp(prefix="chromium_", dir=root)
        argv = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + self.profile, "--remote-debugging-address=127.0.0.1",
                "--remote-debugging-port=0", "about:blank"]
        if os.geteuid() == 0:
            argv.insert(1, "--no-sandbox")
        self.log = open(os.path.join(root, "chromium.log"), "wb")
        # Its temporary files go under the run's folder, which the test
        # removes: a terminated browser leaves some of them behind.
        scratch = tempfile.mkdtemp(prefix="chromium_tmp_", dir=root)
        env = dict(os.environ, TMPDIR=scratch)
        self.proc = subprocess.Popen(argv, stdout=self.log, stderr=subprocess.STDOUT, env=env)
        procs.append(self.proc)
        active = os.path.join(self.profile, "DevToolsActivePort")
        def endpoint_port():
            try:
                with open(active) as f:
                    words = f.read().split()
            except OSError:
                return None
            return words[0] if len(words) >= 2 else None
        port = wait_for(endpoint_port, 60, "Chromium's endpoint")
        pages = json.load(urllib.request.urlopen("http://127.0.0.1:%s/json/list" % port, timeout=30))
        endpoint = next(p for p in pages if p["type"] == "page")["webSocketDebuggerUrl"]
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, name="cdp", daemon=True)
        self.thread.start()
        self.next_id = 0
        self.waiting = {}
        self.conn = self.run(self.connect(endpoint))
        self.reader = asyncio.run_coroutine_threadsafe(self.read(), self.loop)

    @staticmethod
    async def connect(endpoint):
        return await websockets.connect(endpoint, max_size=None, ping_interval=None)

    def run(self, coroutine, timeout=60):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(timeout)

    async def read(self):
        async for text in self.conn:
            message = json.loads(text)
            future = self.waiting.pop(message.get("id"), None)
            if future is not None:
                future.set_result(message)

    async def send(self, method, params):
        self.next_id += 1
        future = self.loop.create_future()
        self.waiting[self.next_id] = future
        await self.conn.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        return await future

    def call(self, method, **params):
        answer = self.run(self.send(method, params))
        if "error" in answer:
            raise AssertionError("%s: %s" % (method, answer["error"]))
        return answer.get("result", {})

    def eval(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise AssertionError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def phone(self):
        """A phone's screen: narrow, high density, touch."""
        self.call("Emulation.setDeviceMetricsOverride", width=390, height=844, deviceScaleFactor=3, mobile=True)
        self.call("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)

    def open(self, url):
        self.call("Page.navigate", url=url)

    def point(self, element_id, fraction=0.5):
        """Where on the screen a press at `fraction` of the element's width
        lands, the element scrolled into view first."""
        box = self.eval("(function () { const e = document.getElementById(%s); e.scrollIntoView({block: 'center'});"
                        " const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; })()"
                        % json.dumps(element_id))
        return box[0] + box[2] * fraction, box[1] + box[3] / 2

    def tap(self, element_id, fraction=0.5):
        x, y = self.point(element_id, fraction)
        self.touch("touchStart", x, y)
        self.touch("touchEnd", x, y)

    def hold(self, element_id, seconds):
        x, y = self.point(element_id)
        self.touch("touchStart", x, y)
        time.sleep(seconds)
        self.touch("touchEnd", x, y)

    def touch(self, kind, x, y):
        points = [] if kind == "touchEnd" else [{"x": x, "y": y}]
        self.call("Input.dispatchTouchEvent", type=kind, touchPoints=points)

    def screenshot(self, path):
        import base64
        shot = self.call("Page.captureScreenshot", format="png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    def text(self, element_id):
        return self.eval("(function () { const e = document.getElementById(%s); return e ? e.textContent : null; })()"
                         % json.dumps(element_id))

    def state(self):
        # None until the page has loaded.
        return self.eval("(function () { const s = document.getElementById('status');"
                         " return s ? s.dataset.state : null; })()")

    def close(self):
        try:
            self.run(self.conn.close(), 10)
        except Exception:
            pass
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(10)
        self.proc.terminate()
        self.proc.wait(30)
        self.log.close()


class PhonePage(WindowUnderX):
    PREFIX = "remote_page_"
    SETTINGS = ("enable_report_settings=false\nenable_data_report=false\n"
                "enable_beginner_guide_veyra=false\nenable_beginner_guide_QTRHost=false\n"
                "enable_beginner_guide_QtrPTZ=false\nenable_drag_guide=false\n")

    def setUp(self):
        super().setUp()
        # As the run command does: the camera extension, without a loopback
        # device, streams into a FIFO, read here as a player would.
        fifo_dir = os.path.join(self.run_dir, "veyra-virtual-camera-output")
        os.mkdir(fifo_dir, 0o700)
        self.fifo = os.path.join(fifo_dir, "stream.y4m")
        os.mkfifo(self.fifo, 0o600)
        self.reader = Y4mReader(self.fifo)
        self.reader.start()

    def app_env(self):
        # The server advertises and listens on loopback only.
        return {"VEYRA_REMOTE_ADDRESS": "127.0.0.1", "VEYRA_CAMERA_EXTENSION": EXTENSION,
                "VEYRA_EXTENSION_OUTPUT": self.fifo}

    def stop_others(self):
        stop_extension(self.run_dir)
        self.reader.stop = True

    def tearDown(self):
        if getattr(self, "browser", None) is not None:
            self.browser.close()
        super().tearDown()

    def sim(self):
        line = self.command("sim", "sim ")
        return {k: int(v) for k, v in re.findall(r"(\w+)=(-?\d+)", line)}

    def scanned_address(self):
        """The application's Remote control page as the user opens it; the
        address its QR code holds, as a phone's camera reads it."""
        self.wait_value("Previewer.state === PreviewRecordEnums.PreviewState.Previewing", "true", "the preview")
        self.wait_value("VirtualCamInstall.hasVirtualCamera", "true", "the virtual camera to be installed")
        self.click("remoteControlEntry")
        wait_for(lambda: self.prop("remoteQrCode", "status") == "Ready", 60, "the QR code")
        shot = os.path.join(self.root, "remote_page_%d.png" % self.runs)
        self.assertEqual(self.command("shot " + shot, "shot "), "shot saved")
        read = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", shot],
                              capture_output=True, text=True)
        codes = read.stdout.split()
        self.assertEqual(len(codes), 1, "codes in %s: %s %s" % (shot, codes, read.stderr))
        self.assertEqual(codes[0], self.prop("remoteAddress", "text"))
        return codes[0]

    def open_page(self, address):
        self.browser.open(address)
        wait_for(lambda: self.browser.state() == "control", 60, "the phone to take control")
        # The page and the window hear of the control each on their own.
        self.wait_value("Controller.webControl", "true", "the window to show the phone in control")
        # The token is not left in the address bar.
        self.assertNotIn("token=", self.browser.eval("location.href"))
        wait_for(lambda: self.browser.text("deviceTitle") not in ("Remote control", "No camera"), 60,
                 "the camera's name")

    def test_a_phone_controls_the_camera_from_the_page_and_again_the_next_day(self):
        self.start_app()
        address = self.scanned_address()
        url = urlparse(address)
        self.assertEqual((url.scheme, url.hostname, url.path), ("http", "127.0.0.1", "/v3/veyra/"))
        token = parse_qs(url.query)["token"][0]

        self.browser = Chromium(self.root, self.procs)
        self.browser.phone()
        self.open_page(address)
        b = self.browser
        # Made for the phone's width: nothing runs off the side.
        self.assertLessEqual(b.eval("document.documentElement.scrollWidth"), b.eval("innerWidth"))
        self.assertEqual(b.text("deviceTitle"), self.value("Controller.camera.displayName"))

        # Image settings: the brightness slider, pressed low then high.
        b.tap("brightness", 0.2)
        low = wait_for(lambda: abs(float(self.value("Controller.camera.brightness()")) * 100 -
                                   float(b.eval("document.getElementById('brightness').value"))) < 1.5
                       and self.sim()["brightness"], 30, "the low brightness to reach the camera")
        b.tap("brightness", 0.8)
        wait_for(lambda: float(self.value("Controller.camera.brightness()")) > 0.6, 30, "the high brightness")
        wait_for(lambda: self.sim()["brightness"] > low, 30, "the simulated camera's brightness to rise")
        # ... and the computer's own change shows on the phone.
        self.value("ImageParamController.setBrightness(0.35, false, false)")
        wait_for(lambda: b.eval("document.getElementById('brightness').value") == "35", 30,
                 "the computer's brightness on the phone")

        # Zoom.
        zoom_before = self.sim()["zoom"]
        b.tap("zoomIn")
        b.tap("zoomIn")
        wait_for(lambda: self.sim()["zoom"] > zoom_before, 30, "the simulated camera to zoom in")

        # Mode: tracking, told back to the phone.
        b.tap("modeTracking")
        self.wait_value("Controller.camera.videoMode", "1", "the window's tracking mode", 30)
        wait_for(lambda: b.eval("document.getElementById('modeTracking').getAttribute('aria-pressed')") == "true",
                 30, "the phone to show tracking")
        b.tap("modeNormal")
        self.wait_value("Controller.camera.videoMode", "0", "the window's normal mode", 30)

        # Presets: one saved from the phone is listed there and chosen.
        manager = "Controller.presetSceneManager()"
        b.tap("addPreset")
        wait_for(lambda: b.eval("document.querySelectorAll('#presets button').length") == 1, 60,
                 "the new preset on the phone")
        preset = b.eval("document.querySelector('#presets button').id")
        index = b.eval("document.querySelector('#presets button').dataset.index")
        wait_for(lambda: self.value(manager + ".getSelectId()") == index, 60, "the new preset to be the chosen one")

        # The camera turns while an arrow is held, and stops when let go;
        # steered by hand, it is no longer at its preset.
        pan_before = self.sim()["pan"]
        x, y = b.point("moveRight")
        b.touch("touchStart", x, y)
        wait_for(lambda: self.sim()["pan"] != pan_before, 30, "the camera to turn")
        b.touch("touchEnd", x, y)
        wait_for(lambda: self.sim()["moving"] == 0, 30, "the camera to stop")
        still = self.sim()["pan"]
        time.sleep(0.5)
        self.assertEqual(self.sim()["pan"], still)
        self.wait_value(manager + ".getSelectId()", "-1", "the preset's mark to go", 30)
        wait_for(lambda: b.eval("document.getElementById(%s).getAttribute('aria-pressed')" % json.dumps(preset))
                 == "false", 30, "the phone to unmark the preset")

        # The preset, recalled from the phone.
        b.tap(preset)
        self.wait_value(manager + ".getSelectId()", index, "the preset to be recalled", 60)
        wait_for(lambda: b.eval("document.getElementById(%s).getAttribute('aria-pressed')" % json.dumps(preset))
                 == "true", 30, "the phone to mark the recalled preset")

        if os.environ.get(self.KEEP_ROOT):
            b.eval("window.scrollTo(0, 0)")
            b.screenshot(os.path.join(self.root, "phone.png"))

        # Renamed on the phone, then deleted: the computer's answer lists it so.
        b.tap("renamePreset")
        b.eval("document.getElementById('presetName').select()")
        b.call("Input.insertText", text="Whiteboard corner")
        b.tap("renameConfirm")
        wait_for(lambda: b.text(preset) == "Whiteboard corner", 30, "the renamed preset")
        b.tap("deletePreset")
        wait_for(lambda: b.eval("document.querySelectorAll('#presets button').length") == 0, 30, "the preset to go")
        self.assertFalse(b.eval("document.getElementById('noPresets').hidden"))

        # Effects: the background blur, and back.
        self.assertFalse(b.eval("document.getElementById('effects').hidden"), "the effects are not offered")
        b.tap("blur")
        self.wait_value("VirtualController.isBlurred", "true", "the window's blur", 30)
        self.value("VirtualController.isBlurred = false")
        self.wait_value("VirtualController.isBlurred", "false", "the window's blur off", 30)
        wait_for(lambda: b.eval("document.getElementById('blur').checked") is False, 30, "the blur off on the phone")

        # The window's own button sends the phone away; the page says so.
        self.click("remoteDisconnectButton")
        wait_for(lambda: b.state() == "error", 30, "the page to say it was sent away")
        self.assertIn("ended", b.text("status"))
        self.assertTrue(b.eval("document.getElementById('controls').hidden"))

        # The second day: the application is quit and started again.
        address2 = None
        self.quit_app()
        self.start_app()
        address2 = self.scanned_address()
        self.assertNotEqual(address2, address)
        self.open_page(address2)
        before = self.sim()["brightness"]
        b.tap("brightness", 0.9)
        wait_for(lambda: self.sim()["brightness"] != before, 30, "the next day's brightness to reach the camera")
        wait_for(lambda: float(self.value("Controller.camera.brightness()")) > 0.8, 30, "the window's brightness")

        # While the page is open, the computer goes away: the page says so.
        self.quit_app()
        wait_for(lambda: b.state() in ("lost", "error"), 60, "the page to notice the computer has gone")
        self.assertTrue(b.eval("document.getElementById('controls').hidden"))

        # Neither token is written to any log.
        token2 = parse_qs(urlparse(address2).query)["token"][0]
        for folder, _, files in os.walk(self.root):
            for name in files:
                if name.endswith(".log"):
                    with open(os.path.join(folder, name), "rb") as f:
                        said = f.read()
                    self.assertNotIn(token.encode(), said, name)
                    self.assertNotIn(token2.encode(), said, name)


if __name__ == "__main__":
    unittest.main()
