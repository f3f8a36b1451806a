"""The camera extension's Y4M stream, read as a player reads it, for the
end-to-end tests that judge the virtual camera's output."""
import threading
import time

import cv2
import numpy as np


def wait_for(condition, timeout=90.0, what="condition"):
    """The first true value of `condition`, asked until `timeout` seconds.
    Most answers (the driver's to a command) come within milliseconds: the
    pause between two asks starts short and grows to a twentieth of a
    second for the long waits."""
    deadline = time.monotonic() + timeout
    pause = 0.002
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(pause)
        pause = min(pause * 2, 0.05)
    raise AssertionError("timed out waiting for " + what)


def looks_like_placeholder(frame):
    """Whether `frame` is the extension's placeholder picture (a plain
    slate ground with a thin drawing), which it sends while it has no
    camera frame, or no effect frame for an effect that hides the room."""
    return float(frame.std()) < 20.0 and float(frame.mean()) > 20.0


class Y4mReader(threading.Thread):
    """Reads a Y4M FIFO or file to its end, keeping the newest frame in BGR;
    an error of the stream is kept for the test that waits."""

    def __init__(self, path):
        super().__init__(name="y4m-reader", daemon=True)
        self.path = path
        self.lock = threading.Lock()
        self.latest = None
        self.count = 0
        self.header = b""
        self.error = None
        self.stop = False
        # The writer closed the stream (or it could not be read): no frame
        # comes after this.
        self.ended = False

    def run(self):
        try:
            with open(self.path, "rb") as f:
                self.header = f.readline()
                if not self.header.startswith(b"YUV4MPEG2"):
                    return
                fields = self.header.split()
                width = int([x for x in fields if x.startswith(b"W")][0][1:])
                height = int([x for x in fields if x.startswith(b"H")][0][1:])
                size = width * height * 3 // 2
                while not self.stop:
                    if not f.readline():
                        return
                    data = f.read(size)
                    if len(data) < size:
                        return
                    yuv = np.frombuffer(data, np.uint8).reshape(height * 3 // 2, width)
                    frame = cv2.cvtColor(yuv, cv2.COLOR_YUV2BGR_I420)
                    with self.lock:
                        self.latest = frame
                        self.count += 1
        except Exception as error:  # reported by the test that waits
            self.error = error
        finally:
            self.ended = True

    def frame(self):
        """The newest frame (None before the first) and how many came."""
        with self.lock:
            return (None if self.latest is None else self.latest.copy()), self.count
