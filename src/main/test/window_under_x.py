"""The real application in a window under a private X server, as the
end-to-end tests of the window drive it: the application's driver reads the
test's commands and answers what the window shows; the test clicks with the
pointer."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import cv2

from y4m_stream import wait_for



def start_xvfb(processes):
    """Starts a private X server with a screen large enough for the window
    at its usual sizes; its process joins `processes`. The display's name,
    or None when the server gave none."""
    read_fd, write_fd = os.pipe()
    processes.append(subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1000x24",
                                       "-nolisten", "tcp"], pass_fds=(write_fd,), stderr=subprocess.DEVNULL))
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    return ":" + number if number else None


def stop_processes(processes):
    """Ends each process still running, the last started first: asked to
    end, then killed when it has not within half a minute."""
    for proc in reversed(processes):
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def extensions_of(run_dir, named=None):
    """The camera extensions running with the private runtime folder
    `run_dir`, by pid: the programs of the extension's name, and the process
    `named` (the pid file's) whatever its program."""
    found = []
    needle = ("XDG_RUNTIME_DIR=" + run_dir).encode()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                environ = f.read().split(b"\0")
            exe = os.readlink("/proc/%s/exe" % name)
        except OSError:
            continue
        if needle in environ and (int(name) == named or os.path.basename(exe).endswith("camera-extension")):
            found.append(int(name))
    return found


def stop_extension(run_dir, timeout=30):
    """Asks the camera extension that the application started with the
    private runtime folder `run_dir` to end, and waits until it has. The pid
    file may outlive the extension and its number be given to another
    process meanwhile: only a process whose environment names `run_dir` is
    signalled. An extension of that folder that the pid file does not name
    is said on the standard error and stopped too."""
    pid_file = os.path.join(run_dir, "veyra-virtual-camera", "extension.pid")
    named = None
    try:
        with open(pid_file) as f:
            named = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    running = extensions_of(run_dir, named)
    for pid in running:
        if pid != named:
            sys.stderr.write("camera extension %d of %s is not the one its pid file names (%s)\n"
                             % (pid, run_dir, named))

    def gone(pid):
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().split(")")[1].split()[0] == "Z"
        except OSError:
            return True
    for pid in running:
        try:
            os.kill(pid, signal.SIGTERM)
        except OSError:
            continue
    for pid in running:
        try:
            wait_for(lambda: gone(pid), timeout, "extension end")
        except AssertionError:
            sys.stderr.write("camera extension %d of %s did not end on request; killed\n" % (pid, run_dir))
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


class WindowUnderX(unittest.TestCase):
    """The real application under a private X server, with the simulated
    camera inside its process, driven through the driver's commands and
    the pointer."""
    PREFIX = "window_"
    # startup.ini lines a test starts with, under [General].
    SETTINGS = ""
    # Set in the environment, keeps the test's folder for a look afterwards.
    KEEP_ROOT = "KEEP_WINDOW_TEST_ROOT"

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix=self.PREFIX)
        os.chmod(self.root, 0o700)
        self.procs = []
        self.app = None
        # A cleanup, not tearDown: it runs also when a start fails inside
        # setUp (a subclass's included), so nothing started is left running.
        self.addCleanup(self.clean_up)
        self.run_dir = os.path.join(self.root, "run")
        os.mkdir(self.run_dir, 0o700)
        if self.SETTINGS:
            app_data = os.path.join(self.root, "data", "Corvana", "Corvana Veyra Controller")
            os.makedirs(app_data)
            with open(os.path.join(app_data, "startup.ini"), "w") as f:
                f.write("[General]\n" + self.SETTINGS)
        self.display = self.start_xvfb()
        self.runs = 0
        self.app = None

    def clean_up(self):
        if self.app is not None and self.app.poll() is None:
            try:
                self.command("quit", None)
                self.app.wait(timeout=60)
            except Exception:
                pass
        stop_processes(self.procs)
        self.stop_others()
        # The extension outlives the window by design: whatever test started
        # it, none of this test's folder is left running.
        stop_extension(self.run_dir)
        if self.app_log is not None:
            self.app_log.close()
        if os.environ.get(self.KEEP_ROOT):
            print("kept", self.root)
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    app_log = None

    def stop_others(self):
        """Ends what the test's processes started on their own, once they
        are gone."""

    def app_env(self):
        """What the test changes in the application's environment: a value
        sets the variable, None removes it."""
        return {}

    def spawn(self, argv, **kwargs):
        proc = subprocess.Popen(argv, **kwargs)
        self.procs.append(proc)
        return proc

    def start_xvfb(self):
        display = start_xvfb(self.procs)
        self.assertTrue(display, "Xvfb gave no display")
        return display

    def start_app(self):
        """The user starts the application; every start has its own driver
        files, the same home folder."""
        self.runs += 1
        self.out = os.path.join(self.root, "driver%d.out" % self.runs)
        self.commands = os.path.join(self.root, "driver%d.commands" % self.runs)
        open(self.commands, "w").close()
        env = dict(os.environ, HOME=self.root, XDG_RUNTIME_DIR=self.run_dir, DISPLAY=self.display,
                   QT_QPA_PLATFORM="xcb", XDG_CONFIG_HOME=os.path.join(self.root, "config"),
                   XDG_DATA_HOME=os.path.join(self.root, "data"), XDG_CACHE_HOME=os.path.join(self.root, "cache"),
                   VEYRA_SIMULATOR="in-process", APP_DRIVER_SCENARIO="commands", APP_DRIVER_OUT=self.out,
                   APP_DRIVER_COMMANDS=self.commands)
        for name in ("VEYRA_SIM_CAMERA", "WAYLAND_DISPLAY", "VEYRA_EXTENSION_OUTPUT", "VEYRA_CAMERA_EXTENSION"):
            env.pop(name, None)
        for name, value in self.app_env().items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        if self.app_log is not None:
            self.app_log.close()
        self.app_log = open(os.path.join(self.root, "app%d.log" % self.runs), "wb")
        self.app = self.spawn([os.environ["VEYRA_APP_DRIVER"]], env=env, stdout=self.app_log, stderr=subprocess.STDOUT)

    def quit_app(self):
        self.command("quit", None)
        self.assertEqual(self.app.wait(timeout=60), 0)

    # --- the driver -------------------------------------------------------

    def lines(self):
        try:
            with open(self.out, "rb") as f:
                return f.read().decode("utf-8", "replace").splitlines()
        except OSError:
            return []

    def command(self, text, answer_prefix):
        before = len(self.lines())
        with open(self.commands, "a") as f:
            f.write(text + "\n")
        if answer_prefix is None:
            return None
        try:
            return wait_for(lambda: next((l for l in self.lines()[before:] if l.startswith(answer_prefix)), None),
                            what="the answer to " + text)
        except AssertionError:
            self.report_silent_app()
            raise

    def report_silent_app(self):
        """Says what became of an application that stopped answering: its
        end or, still running, where each of its threads stands, and the
        last lines it wrote."""
        if self.app is None:
            return
        code = self.app.poll()
        if code is not None:
            print("the application ended with %d" % code)
        else:
            try:
                stacks = subprocess.run(["gdb", "-p", str(self.app.pid), "-batch", "-nx",
                                         "-ex", "thread apply all bt 30"],
                                        capture_output=True, timeout=120).stdout.decode("utf-8", "replace")
                print("the application is running; its threads:\n" + stacks[-30000:])
            except (OSError, subprocess.TimeoutExpired) as e:
                print("the application is running; no stacks: %s" % e)
        if self.app_log is not None:
            self.app_log.flush()
            try:
                with open(self.app_log.name, "rb") as f:
                    tail = f.read().decode("utf-8", "replace").splitlines()[-60:]
                print("its last lines:\n" + "\n".join(tail))
            except OSError:
                pass

    def value(self, expression):
        return self.command("eval " + expression, "value " + expression + " = ").split(" = ", 1)[1]

    def json_value(self, expression):
        return json.loads(self.value("JSON.stringify(%s)" % expression))

    def wait_value(self, expression, expected, what, timeout=90.0):
        wait_for(lambda: self.value(expression) == expected, timeout, what)

    def where(self, name):
        before = len(self.lines())
        self.command("where " + name, None)
        line = wait_for(lambda: next((l for l in self.lines()[before:]
                                      if l.startswith("where " + name + " ") or l == "absent " + name), None),
                        what="where " + name)
        return None if line.startswith("absent") else tuple(int(v) for v in line.split()[-2:])

    def xdotool(self, *args):
        env = dict(os.environ, DISPLAY=self.display)
        args = list(args)
        if args[:2] == ["mousemove", "--sync"]:
            # `--sync` waits for the pointer to leave where it was: when it
            # is there already (a second click on one item, the wheel turned
            # again at one place) xdotool gives up only after some sixteen
            # seconds, so the move is made without it.
            where = subprocess.run(["xdotool", "getmouselocation", "--shell"], check=True, env=env,
                                   capture_output=True, text=True).stdout.split()
            if "X=%s" % args[2] in where and "Y=%s" % args[3] in where:
                del args[1]
        subprocess.run(["xdotool"] + args, check=True, env=env)

    def click(self, name):
        """Clicks the item as the user does, with the pointer, once it is
        shown: an item that the click before brings up (a section that
        opens, a page that loads) may not be laid out yet when the window
        is asked where it is."""
        at = wait_for(lambda: self.where(name), 30, name + " to be shown")
        self.xdotool("mousemove", "--sync", str(at[0]), str(at[1]), "click", "1")

    def click_until(self, name, done, what, tries=3):
        """Clicks the item until `done()` holds, each click given ten
        seconds to take effect. A click that did nothing is said on the
        standard output with a picture of the window, and the user's second
        click follows, as a user clicks again."""
        for attempt in range(1, tries + 1):
            self.click(name)
            try:
                return wait_for(done, 10, what)
            except AssertionError:
                shot = os.path.join(self.root, "missed_click_%s_%d.png" % (name, attempt))
                self.command("shot " + shot, "shot ")
                print("click %d on %s did not bring %s; the window: %s" % (attempt, name, what, shot))
        self.fail("%d clicks on %s did not bring %s" % (tries, name, what))

    def scroll_to(self, name, what=None):
        """Scrolls with the wheel, as the user does, until the item is well
        inside the main window; where it then is."""
        win = self.json_value("({y: mainWin.y, h: mainWin.height})")
        top, bottom = win["y"] + 100, win["y"] + win["h"] - 100
        at = wait_for(lambda: self.where(name), 30, what or name)
        for _ in range(40):
            if top < at[1] < bottom:
                # Once the view has stopped sliding: the same place in three
                # looks a quarter of a second apart. Two looks in a row can
                # fall between two frames of the slide on a busy machine,
                # and a click then lands where the item no longer is.
                def settled():
                    looks = [self.where(name)]
                    for _ in range(2):
                        time.sleep(0.25)
                        looks.append(self.where(name))
                    return looks[-1] if looks[0] == looks[1] == looks[2] else None
                return wait_for(settled, 30, (what or name) + " to settle")
            self.xdotool("mousemove", "--sync", str(at[0]), str((top + bottom) // 2), "click", "--repeat", "5",
                         "5" if at[1] >= bottom else "4")
            at = self.where(name)
        self.fail(name + " cannot be scrolled to")

    def prop(self, name, prop):
        return self.command("prop %s %s" % (name, prop), "prop %s %s = " % (name, prop)).split(" = ", 1)[1]

    def screen(self):
        """The main window's picture as the user sees it."""
        path = os.path.join(self.root, "window%d.png" % len(os.listdir(self.root)))
        self.assertEqual(self.command("shot " + path, "shot "), "shot saved")
        image = cv2.imread(path)
        self.assertIsNotNone(image, path)
        return image

    def region_of(self, name):
        """The item's rectangle in the window: x, y, width, height."""
        centre = self.where(name)
        self.assertIsNotNone(centre, name + " is not shown")
        win = self.json_value("({x: mainWin.x, y: mainWin.y})")
        centre = (centre[0] - win["x"], centre[1] - win["y"])
        w = float(self.command("prop %s width" % name, "prop %s width = " % name).split(" = ")[1])
        h = float(self.command("prop %s height" % name, "prop %s height = " % name).split(" = ")[1])
        return int(centre[0] - w / 2), int(centre[1] - h / 2), int(w), int(h)
