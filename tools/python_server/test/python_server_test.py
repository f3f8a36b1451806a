"""pyrun with the Python server against the interpreter itself: the same
scripts, arguments, working folder, environment and input give the same
output and exit status; a script whose client goes away is stopped."""
import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# The client built with the tree (the test registers it).
PYRUN = os.environ["VEYRA_PYRUN"]
SERVER = os.path.join(HERE, "..", "python_server.py")
PYTHON = "/usr/bin/python3"

SCRIPTS = {
    "echo": """
        import os, sys
        print("argv", sys.argv[1:])
        print("cwd", os.getcwd())
        print("env", os.environ.get("PYRUN_CHECK"))
        print("path0", sys.path[0] == os.path.dirname(os.path.abspath(__file__)))
        print("name", __name__)
        data = sys.stdin.buffer.read()
        print("stdin", len(data), data[:5])
        sys.stderr.write("to stderr\\n")
    """,
    "sibling": """
        import helper_mod
        print(helper_mod.VALUE)
    """,
    "arrays": """
        import numpy as np, cv2
        a = np.arange(12, dtype=np.float32).reshape(3, 4)
        print(float(cv2.GaussianBlur(a, (3, 3), 0).sum()), np.random.default_rng(7).integers(1000))
    """,
    "bytes": """
        import os, sys
        print("argv", [os.fsencode(a) for a in sys.argv[1:]])
        print("env", os.environb.get(b"PYRUN_BYTES"))
        print("cwd", os.fsencode(os.getcwd()))
    """,
    "exit3": "import sys\nsys.exit(3)\n",
    "exitmsg": "import sys\nsys.exit('failed here')\n",
    "raises": "raise ValueError('boom')\n",
    "atexit": "import atexit\natexit.register(lambda: print('at exit'))\nprint('body', end='')\n",
    "killed": "import os, signal\nos.kill(os.getpid(), signal.SIGTERM)\n",
}


class PythonServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.socket = os.path.join(cls.dir.name, "python.sock")
        cls.log = open(os.path.join(cls.dir.name, "server.log"), "w+")
        cls.server = subprocess.Popen([PYTHON, SERVER, "--socket", cls.socket], stdout=cls.log, stderr=cls.log)
        deadline = time.time() + 30
        while not os.path.exists(cls.socket):
            if cls.server.poll() is not None or time.time() > deadline:
                cls.log.seek(0)
                raise RuntimeError("server did not start: %s" % cls.log.read())
            time.sleep(0.05)
        for name, body in SCRIPTS.items():
            with open(os.path.join(cls.dir.name, name + ".py"), "w") as f:
                f.write(textwrap.dedent(body))
        with open(os.path.join(cls.dir.name, "helper_mod.py"), "w") as f:
            f.write("VALUE = 'from the script folder'\n")

    @classmethod
    def tearDownClass(cls):
        cls.server.terminate()
        cls.server.wait(10)
        cls.log.close()
        cls.dir.cleanup()

    def run_both(self, name, args=(), stdin=b""):
        script = os.path.join(self.dir.name, name + ".py")
        cwd = tempfile.mkdtemp(dir=self.dir.name)
        results = []
        for command, server in (([PYTHON, script], None), ([PYRUN, script], self.socket)):
            env = dict(os.environ, PYRUN_CHECK="value of %s" % name)
            env.pop("VEYRA_PYTHON_SERVER", None)
            if server:
                env["VEYRA_PYTHON_SERVER"] = server
            p = subprocess.run(command + list(args), input=stdin, capture_output=True, cwd=cwd, env=env, timeout=60)
            results.append(p)
        return results

    def test_scripts_behave_as_in_the_interpreter(self):
        for name in SCRIPTS:
            with self.subTest(name):
                direct, served = self.run_both(name, ["a b", "-x", "ü"], b"input bytes\n")
                # A script killed by signal n ends with status 128 + n, as in a shell.
                self.assertEqual(served.returncode, direct.returncode if direct.returncode >= 0 else 128 - direct.returncode)
                self.assertEqual(served.stdout, direct.stdout)
                # Tracebacks name the server's frames as well; the last line is the error.
                self.assertEqual(served.stderr.strip().splitlines()[-1:], direct.stderr.strip().splitlines()[-1:])

    def test_bytes_that_are_not_text_reach_the_script_unchanged(self):
        # JSON's own escapes, controls, text beyond ASCII, and bytes that are
        # no UTF-8 (a lone continuation byte, a cut sequence, an overlong form,
        # an encoded surrogate, a code point past U+10FFFF).
        odd = b'q"b\\s/\x01\t\n\x7f \xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80 \x80 \xe2\x82 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xff'
        script = os.path.join(self.dir.name, "bytes.py")
        cwd = os.path.join(os.fsencode(self.dir.name), b"folder \xff\xc3\xbc")
        os.makedirs(cwd, exist_ok=True)
        outputs = []
        for command, server in ((PYTHON, None), (PYRUN, self.socket)):
            env = {os.fsencode(k): v for k, v in os.environb.items() if k != b"VEYRA_PYTHON_SERVER"}
            env[b"PYRUN_BYTES"] = odd
            if server:
                env[b"VEYRA_PYTHON_SERVER"] = os.fsencode(server)
            p = subprocess.run([os.fsencode(command), os.fsencode(script), odd, b"plain"], cwd=cwd, env=env,
                               capture_output=True, timeout=60)
            self.assertEqual(p.returncode, 0, p.stderr)
            outputs.append(p.stdout)
        self.assertEqual(outputs[1], outputs[0])
        self.assertIn(repr(odd).encode(), outputs[0])

    def test_served_runs_are_much_cheaper(self):
        script = os.path.join(self.dir.name, "arrays.py")
        env = dict(os.environ, VEYRA_PYTHON_SERVER=self.socket)
        start = time.time()
        for _ in range(5):
            subprocess.run([PYRUN, script], env=env, check=True, capture_output=True)
        served = time.time() - start
        start = time.time()
        for _ in range(5):
            subprocess.run([PYTHON, script], check=True, capture_output=True)
        direct = time.time() - start
        self.assertLess(served, direct / 2, (served, direct))

    def test_a_client_that_goes_away_stops_its_script(self):
        script = os.path.join(self.dir.name, "sleeper.py")
        marker = os.path.join(self.dir.name, "sleeper.pid")
        with open(script, "w") as f:
            f.write("import os, time\nopen(%r, 'w').write(str(os.getpid()))\ntime.sleep(600)\n" % marker)
        client = subprocess.Popen([PYRUN, script], env=dict(os.environ, VEYRA_PYTHON_SERVER=self.socket))
        deadline = time.time() + 30
        def written():
            if not os.path.exists(marker):
                return ""
            with open(marker) as f:
                return f.read()

        while not written():
            self.assertLess(time.time(), deadline)
            time.sleep(0.05)
        pid = int(written())
        client.kill()
        client.wait()
        def running():
            # The process may end between any two looks at it.
            try:
                with open("/proc/%d/stat" % pid) as stat:
                    return stat.read().split()[2] != "Z"
            except FileNotFoundError:
                return False

        deadline = time.time() + 30
        while running():
            self.assertLess(time.time(), deadline, "the script kept running")
            time.sleep(0.05)

    def test_without_a_server_the_interpreter_runs_the_script(self):
        script = os.path.join(self.dir.name, "exit3.py")
        for env in ({}, {"VEYRA_PYTHON_SERVER": os.path.join(self.dir.name, "absent.sock")}):
            p = subprocess.run([PYRUN, script], env=dict(os.environ, **env), capture_output=True)
            self.assertEqual(p.returncode, 3)
        p = subprocess.run([PYRUN, "-c", "print(6 * 7)"], env=dict(os.environ, VEYRA_PYTHON_SERVER=self.socket),
                           capture_output=True, check=True)
        self.assertEqual(p.stdout, b"42\n")


if __name__ == "__main__":
    unittest.main()
