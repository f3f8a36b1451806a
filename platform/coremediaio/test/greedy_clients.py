#!/usr/bin/env python3
"""Clients of the device socket that take places and keep them.

  greedy_clients.py idle PATH N     N processes, each connects, says hello and
                                    then sits idle; prints "ready" once every
                                    hello is answered
  greedy_clients.py quiet PATH N    N processes, each connects and says hello
                                    once and then says nothing; prints
                                    "ready" once every hello is answered, and
                                    on SIGUSR1 each asks for "afps" on its
                                    connection: prints "alive K of N", K the
                                    ones answered
  greedy_clients.py reconnect PATH  one process that connects and says hello
                                    again and again, keeping its last 64
                                    connections open; prints "opened K
                                    answered A open O" after each connection,
                                    O the kept ones the server has not closed
  greedy_clients.py busy PATH N     N processes, each with two connections
                                    that said hello and subscribed to
                                    "afps", asking for its value every 50 ms
                                    and reading what they are sent; prints
                                    "ready" once all of them subscribed

Runs until SIGTERM, which also ends the idle clients.
"""

import ctypes
import os
import signal
import socket
import struct
import sys
import time

HELLO = 1
GET = 2
SUBSCRIBE = 4
REPLY = 0x80
AFPS = int.from_bytes(b"afps", "big")
PROTOCOL_VERSION = 1


def end_with_parent():
    """SIGTERM when the parent process ends, so that nothing is left behind."""
    ctypes.CDLL("libc.so.6").prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def greet(path):
    """A connection that said hello, and whether the hello was answered."""
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    try:
        sock.connect(path)
        # op, 3 zero bytes, request id, selector, status; then the version.
        sock.send(struct.pack("<B3xIIi", HELLO, 1, 0, 0) + struct.pack("<I", PROTOCOL_VERSION))
        sock.settimeout(5)
        data = sock.recv(70000)
    except OSError:
        return sock, False
    ok = len(data) >= 20 and data[0] == HELLO | REPLY and struct.unpack_from("<i", data, 12)[0] == 0
    return sock, ok


def ask(sock, op, request_id, selector):
    """Sends one request and waits for its answer, skipping notifications."""
    sock.send(struct.pack("<B3xIIi", op, request_id, selector, 0))
    while True:
        data = sock.recv(70000)
        if not data:
            raise OSError("closed by the server")
        if len(data) >= 16 and data[0] == op | REPLY:
            return struct.unpack_from("<i", data, 12)[0] == 0


def busy(path, count):
    children = []
    answers = b""
    ready_read, ready_write = os.pipe()
    for _ in range(count):
        pid = os.fork()
        if pid == 0:
            os.close(ready_read)
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            end_with_parent()
            socks = []
            ok = True
            for _ in range(2):
                sock, greeted = greet(path)
                ok = ok and greeted and ask(sock, SUBSCRIBE, 2, AFPS)
                socks.append(sock)
            os.write(ready_write, b"1" if ok else b"0")
            request = 3
            while True:
                time.sleep(0.05)
                try:
                    ask(socks[0], GET, request, AFPS)
                    socks[1].setblocking(False)
                    while socks[1].recv(70000):
                        pass
                except (OSError, BlockingIOError):
                    pass
                request += 1
        children.append(pid)
        # One process at a time: each is greeted and subscribed on both
        # connections before the next connects.
        answers += os.read(ready_read, 1)
    os.close(ready_write)
    wait_ready(children, ready_read, count, answers)


def wait_ready(children, ready_read, count, answers=b""):
    def stop(*_):
        for pid in children:
            os.kill(pid, signal.SIGTERM)
        for pid in children:
            os.waitpid(pid, 0)
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    while len(answers) < count:
        chunk = os.read(ready_read, count)
        if not chunk:
            break
        answers += chunk
    print("ready" if answers == b"1" * count else "failed " + answers.decode(), flush=True)
    while True:
        signal.pause()


def idle(path, count):
    children = []
    ready_read, ready_write = os.pipe()
    for _ in range(count):
        pid = os.fork()
        if pid == 0:
            os.close(ready_read)
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            end_with_parent()
            sock, ok = greet(path)
            os.write(ready_write, b"1" if ok else b"0")
            while True:
                signal.pause()
        children.append(pid)
    os.close(ready_write)
    wait_ready(children, ready_read, count)


def still_open(sock):
    """Whether the server has not closed the connection (nothing is sent to
    a connection that subscribed to nothing)."""
    try:
        sock.setblocking(False)
        return sock.recv(1, socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def reconnect(path):
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    kept = []
    opened = answered = 0
    while True:
        sock, ok = greet(path)
        opened += 1
        answered += 1 if ok else 0
        kept.append(sock)
        if len(kept) > 64:
            kept.pop(0).close()
        print("opened %d answered %d open %d" % (opened, answered, sum(1 for s in kept if still_open(s))),
              flush=True)
        time.sleep(0.002)


def quiet(path, count):
    children = []
    ready_read, ready_write = os.pipe()
    alive_read, alive_write = os.pipe()
    for _ in range(count):
        pid = os.fork()
        if pid == 0:
            os.close(ready_read)
            os.close(alive_read)
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            asked = []
            signal.signal(signal.SIGUSR1, lambda *_: asked.append(1))
            end_with_parent()
            sock, ok = greet(path)
            os.write(ready_write, b"1" if ok else b"0")
            request = 2
            while True:
                signal.pause()
                while asked:
                    asked.pop()
                    try:
                        sock.settimeout(5)
                        answered = ask(sock, GET, request, AFPS)
                    except OSError:
                        answered = False
                    request += 1
                    os.write(alive_write, b"1" if answered else b"0")
        children.append(pid)
    os.close(ready_write)
    os.close(alive_write)

    def check(*_):
        for pid in children:
            os.kill(pid, signal.SIGUSR1)
        got = b""
        while len(got) < count:
            chunk = os.read(alive_read, count - len(got))
            if not chunk:
                break
            got += chunk
        print("alive %d of %d" % (got.count(b"1"), count), flush=True)

    signal.signal(signal.SIGUSR1, check)
    wait_ready(children, ready_read, count)


if __name__ == "__main__":
    end_with_parent()
    if sys.argv[1] == "idle":
        idle(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "quiet":
        quiet(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "busy":
        busy(sys.argv[2], int(sys.argv[3]))
    else:
        reconnect(sys.argv[2])
