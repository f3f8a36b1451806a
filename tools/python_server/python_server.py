#!/usr/bin/python3
"""Runs the tests' Python scripts in processes forked from one interpreter
that has already imported numpy, SciPy, OpenCV and Pillow.

Importing OpenCV's Python module alone loads about 360 shared libraries and
costs about half a second of processor time; the test suite starts some
seven hundred oracle scripts. `pyrun` hands a script's command line,
working folder, environment and standard streams to this server over a
UNIX socket; the server forks, the child runs the script as `python3
script args` would, and its exit status goes back to `pyrun`. A client that
goes away (a test killed on its timeout) takes its script's process group
with it.

Protocol, per connection: the client sends one message carrying its three
standard file descriptors (SCM_RIGHTS) and a JSON object {"argv": [...],
"cwd": "...", "env": {...}}; the server answers with the decimal exit
status once the script ends (128 + n for a script killed by signal n)."""
import argparse
import json
import os
import selectors
import signal
import socket
import sys

# Imported once here, so a script's own folder cannot shadow these names.
PRELOAD = ("numpy", "scipy", "scipy.optimize", "scipy.ndimage", "scipy.signal", "scipy.spatial",
           "scipy.interpolate", "scipy.special", "cv2", "PIL.Image")
MAX_REQUEST = 1 << 22


def preload():
    for name in PRELOAD:
        try:
            __import__(name)
        except Exception:  # a module this machine lacks is imported by the script itself
            pass


def run_child(request, fds):
    """In the forked child: become the script's process and never return."""
    code = 1
    try:
        signal.set_wakeup_fd(-1)
        for sig in (signal.SIGCHLD, signal.SIGTERM, signal.SIGPIPE):
            signal.signal(sig, signal.SIG_DFL)
        signal.signal(signal.SIGINT, signal.default_int_handler)
        os.setpgid(0, 0)
        for target, fd in enumerate(fds):
            os.dup2(fd, target)
            os.close(fd)
        os.chdir(request["cwd"])
        os.environ.clear()
        os.environ.update(request["env"])
        argv = request["argv"]
        script = os.path.abspath(argv[0])
        sys.argv = list(argv)
        extra = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
        sys.path[:] = [os.path.dirname(script)] + extra + [p for p in sys.path[1:] if p not in extra]
        import runpy
        try:
            runpy.run_path(script, run_name="__main__")
            code = 0
        except SystemExit as e:
            if e.code is None:
                code = 0
            elif isinstance(e.code, int):
                code = e.code & 0xFF
            else:
                print(e.code, file=sys.stderr)
                code = 1
        except BaseException:
            import traceback
            traceback.print_exc()
            code = 1
        import atexit
        atexit._run_exitfuncs()
    except BaseException:
        import traceback
        traceback.print_exc()
        code = 1
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except Exception:
            pass
    os._exit(code)


def read_request(conn):
    fds = []
    data = b""
    while True:
        msg, ancillary, _flags, _addr = conn.recvmsg(65536, socket.CMSG_SPACE(3 * 4))
        for level, kind, payload in ancillary:
            if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                fds.extend(int.from_bytes(payload[i:i + 4], sys.byteorder) for i in range(0, len(payload) - 3, 4))
        if not msg:
            break
        data += msg
        if data.endswith(b"\n") or len(data) > MAX_REQUEST:
            break
    return data, fds


def serve(path):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    old = os.umask(0o177)
    listener.bind(path)
    os.umask(old)
    listener.listen(64)
    wake_r, wake_w = os.pipe()
    os.set_blocking(wake_w, False)
    os.set_blocking(wake_r, False)
    signal.set_wakeup_fd(wake_w)
    signal.signal(signal.SIGCHLD, lambda *_: None)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ, "accept")
    selector.register(wake_r, selectors.EVENT_READ, "child")
    children = {}  # pid -> connection

    def finish(pid, status):
        conn = children.pop(pid, None)
        if conn is None:
            return
        try:
            selector.unregister(conn)
        except (KeyError, ValueError):
            pass
        try:
            conn.sendall(b"%d\n" % status)
        except OSError:
            pass
        conn.close()

    while True:
        for key, _ in selector.select():
            if key.data == "accept":
                try:
                    conn, _ = listener.accept()
                except OSError:
                    continue
                fds = []
                try:
                    conn.settimeout(10)
                    data, fds = read_request(conn)
                    request = json.loads(data)
                    if len(fds) != 3 or not request.get("argv"):
                        raise ValueError("bad request")
                except Exception:
                    for fd in fds:
                        os.close(fd)
                    conn.close()
                    continue
                pid = os.fork()
                if pid != 0:
                    try:
                        os.setpgid(pid, pid)  # also done by the child: whichever runs first
                    except OSError:
                        pass
                if pid == 0:
                    listener.close()
                    for other in children.values():
                        other.close()
                    conn.close()
                    run_child(request, fds)
                for fd in fds:
                    os.close(fd)
                conn.setblocking(False)
                children[pid] = conn
                selector.register(conn, selectors.EVENT_READ, pid)
            elif key.data == "child":
                try:
                    while os.read(wake_r, 4096):
                        pass
                except BlockingIOError:
                    pass
                while children:
                    try:
                        pid, status = os.waitpid(-1, os.WNOHANG)
                    except ChildProcessError:
                        break
                    if pid == 0:
                        break
                    finish(pid, os.waitstatus_to_exitcode(status) if os.WIFEXITED(status)
                           else 128 + os.WTERMSIG(status) if os.WIFSIGNALED(status) else 1)
            else:
                # The client hung up before its script ended: stop the script.
                pid = key.data
                try:
                    more = key.fileobj.recv(1)
                except BlockingIOError:
                    continue
                except OSError:
                    more = b""
                if not more:
                    selector.unregister(key.fileobj)
                    try:
                        os.killpg(pid, signal.SIGKILL)
                    except OSError:
                        try:
                            os.kill(pid, signal.SIGKILL)
                        except OSError:
                            pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--socket", required=True, help="path of the UNIX socket to listen on")
    args = parser.parse_args()
    preload()
    serve(args.socket)


if __name__ == "__main__":
    main()
