"""A phone's side of the remote-control WebSocket, for the tests.

Built on python3-websockets and python3-protobuf, with the message modules
that protoc generated from the schemas into PYTHONPATH. Reads one JSON
command per line on stdin and answers each with one JSON line on stdout.

Commands ("op"):
  connect      id url [origin] [rcvbuf] [max_queue] [source] [over_tcp]
                                                      open a connection, from the local address `source`;
                                                      with over_tcp, the handshake goes over the TCP
                                                      connection that tcp_open opened for `id`
  tcp_open     id url [source]                        open the TCP connection only, sending nothing
  flood        id url origin source count             keep `count` connections from `source` open in the
                                                      background, opening a new one whenever one is closed,
                                                      none of them presenting a token; `source` is an
                                                      address or a list of them, taken in turn
  flood_stats  id                                     how many were opened and how many closed so far
  flood_stop   id
  send         id request                             a Request given as a dict
  send_raw     id hex                                 a binary message as is
  send_text    id text                                a text message
  send_frame   id hex                                 bytes written to the TCP stream
  recv         id [timeout] [summary]                 the next Response
  recv_until   id key [param] [timeout]               skip Responses until one has `key` true
  drain        id [quiet]                             every Response until `quiet` s pass without one
  pause_reading id                                    stop reading the socket
  close        id [code]
  wait_closed  id [timeout]                           the close code and reason
  burst        id request count                       the same Request `count` times
"""

import asyncio
import json
import socket
import sys

import websockets
from google.protobuf import json_format

import WebTransport_pb2 as wt

connections = {}
# TCP connections opened without a handshake yet, by id.
bare_sockets = {}


def open_tcp(url, source=None, rcvbuf=None):
    host, port = url.split("//", 1)[1].split("/", 1)[0].rsplit(":", 1)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf is not None:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    if source is not None:
        sock.bind((source, 0))
    sock.settimeout(10)
    sock.connect((host, int(port)))
    sock.setblocking(False)
    return sock


def response_dict(data, summary=False):
    message = wt.Response()
    message.MergeFromString(data)
    out = {"size": len(data), "initialized": message.IsInitialized()}
    if summary:
        out["flags"] = [f.name for f, v in message.ListFields() if f.name.startswith("has") and v]
        return out
    out["response"] = json_format.MessageToDict(message, preserving_proto_field_name=True)
    return out


def has_key(entry, key, param):
    response = entry.get("response", {})
    if not response.get(key):
        return False
    if param is None:
        return True
    return response.get("valueChangeNotify", {}).get("paramType") == param


async def recv_one(conn, timeout, summary=False):
    try:
        data = await asyncio.wait_for(conn.recv(), timeout)
    except asyncio.TimeoutError:
        return {"ok": False, "error": "timeout"}
    except websockets.ConnectionClosed as closed:
        return {"ok": False, "error": "closed", "code": closed.code, "reason": closed.reason}
    if isinstance(data, str):
        return {"ok": True, "text": data}
    entry = response_dict(data, summary)
    entry["ok"] = True
    return entry


class Flood:
    """Connections from one device that keep coming back and never log in.

    With several source addresses, each connection comes from the address
    after the one the previous connection came from."""

    def __init__(self, url, origin, source, count):
        self.url, self.origin = url, origin
        self.sources = [source] if isinstance(source, str) else list(source)
        self.next_source = 0
        self.opened = self.closed = self.failed = 0
        self.stopping = False
        self.tasks = [asyncio.ensure_future(self.run()) for _ in range(count)]

    async def run(self):
        host, port = self.url.split("//", 1)[1].split("/", 1)[0].rsplit(":", 1)
        while not self.stopping:
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.bind((self.sources[self.next_source % len(self.sources)], 0))
            self.next_source += 1
            sock.setblocking(False)
            try:
                await asyncio.get_running_loop().sock_connect(sock, (host, int(port)))
                conn = await websockets.connect(self.url, sock=sock, origin=self.origin, open_timeout=10,
                                                ping_interval=None, close_timeout=1)
            except asyncio.CancelledError:
                sock.close()
                raise
            except Exception:  # noqa: BLE001 - refused or cut off: try again
                sock.close()
                self.failed += 1
                await asyncio.sleep(0.01)
                continue
            self.opened += 1
            # asyncio.wait_for (inside websockets.connect) can swallow a
            # cancellation that arrives as the handshake completes: the flag
            # ends such a task all the same.
            if self.stopping:
                conn.transport.abort()
                return
            try:
                await conn.wait_closed()
                self.closed += 1
            except asyncio.CancelledError:
                conn.transport.abort()
                raise

    async def stop(self):
        self.stopping = True
        for task in self.tasks:
            task.cancel()
        await asyncio.gather(*self.tasks, return_exceptions=True)


floods = {}


async def handle(cmd):
    op = cmd["op"]
    cid = cmd.get("id", "a")
    if op == "connect":
        kwargs = {"open_timeout": cmd.get("timeout", 10), "ping_interval": None, "max_size": None,
                  "close_timeout": 5}
        if "origin" in cmd:
            kwargs["origin"] = cmd["origin"]
        if "max_queue" in cmd:
            kwargs["max_queue"] = cmd["max_queue"]
        if cmd.get("over_tcp"):
            if cid not in bare_sockets:
                return {"ok": False, "error": "no such TCP connection"}
            kwargs["sock"] = bare_sockets.pop(cid)
        elif "rcvbuf" in cmd or "source" in cmd:
            kwargs["sock"] = open_tcp(cmd["url"], cmd.get("source"), cmd.get("rcvbuf"))
        try:
            connections[cid] = await websockets.connect(cmd["url"], **kwargs)
        except websockets.InvalidStatusCode as refused:
            return {"ok": False, "error": "status", "status": refused.status_code}
        except Exception as failure:  # noqa: BLE001 - every failure is the answer
            return {"ok": False, "error": type(failure).__name__, "text": str(failure)}
        return {"ok": True}
    if op == "tcp_open":
        try:
            bare_sockets[cid] = open_tcp(cmd["url"], cmd.get("source"))
        except OSError as failure:
            return {"ok": False, "error": type(failure).__name__, "text": str(failure)}
        return {"ok": True}
    if op == "flood":
        floods[cid] = Flood(cmd["url"], cmd["origin"], cmd["source"], cmd["count"])
        return {"ok": True}
    if op in ("flood_stats", "flood_stop"):
        flood = floods.get(cid)
        if flood is None:
            return {"ok": False, "error": "no such flood"}
        if op == "flood_stop":
            await flood.stop()
            del floods[cid]
        return {"ok": True, "opened": flood.opened, "closed": flood.closed, "failed": flood.failed}
    conn = connections.get(cid)
    if conn is None:
        return {"ok": False, "error": "no such connection"}
    try:
        if op == "send":
            request = json_format.ParseDict(cmd["request"], wt.Request())
            await conn.send(request.SerializePartialToString())
            return {"ok": True}
        if op == "send_raw":
            await conn.send(bytes.fromhex(cmd["hex"]))
            return {"ok": True}
        if op == "send_text":
            await conn.send(cmd["text"])
            return {"ok": True}
        if op == "send_frame":
            conn.transport.write(bytes.fromhex(cmd["hex"]))
            return {"ok": True}
        if op == "burst":
            payload = json_format.ParseDict(cmd["request"], wt.Request()).SerializePartialToString()
            for _ in range(cmd["count"]):
                await conn.send(payload)
            return {"ok": True}
    except websockets.ConnectionClosed as closed:
        return {"ok": False, "error": "closed", "code": closed.code, "reason": closed.reason}
    if op == "recv":
        return await recv_one(conn, cmd.get("timeout", 10), cmd.get("summary", False))
    if op == "recv_until":
        skipped = []
        loop = asyncio.get_running_loop()
        deadline = loop.time() + cmd.get("timeout", 10)
        while True:
            left = deadline - loop.time()
            if left <= 0:
                return {"ok": False, "error": "timeout", "skipped": skipped}
            entry = await recv_one(conn, left)
            if not entry["ok"]:
                entry["skipped"] = skipped
                return entry
            if has_key(entry, cmd["key"], cmd.get("param")):
                entry["skipped"] = skipped
                return entry
            skipped.append(entry.get("response", {}))
    if op == "drain":
        got = []
        loop = asyncio.get_running_loop()
        until = loop.time() + cmd.get("max", 20)
        while loop.time() < until:
            entry = await recv_one(conn, cmd.get("quiet", 1.0), cmd.get("summary", False))
            if not entry["ok"]:
                return {"ok": True, "responses": got, "end": entry["error"], "code": entry.get("code")}
            got.append(entry.get("response", entry.get("flags")))
        return {"ok": True, "responses": got, "end": "max"}
    if op == "pause_reading":
        conn.transport.pause_reading()
        return {"ok": True}
    if op == "close":
        await conn.close(code=cmd.get("code", 1000))
        return {"ok": True, "code": conn.close_code}
    if op == "wait_closed":
        try:
            await asyncio.wait_for(conn.wait_closed(), cmd.get("timeout", 10))
        except asyncio.TimeoutError:
            return {"ok": False, "error": "timeout"}
        return {"ok": True, "code": conn.close_code, "reason": conn.close_reason}
    return {"ok": False, "error": "unknown op " + op}


async def main():
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader(limit=1 << 24)
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            # The test is done with the phone: every connection says goodbye.
            await asyncio.gather(*(c.close() for c in connections.values()), return_exceptions=True)
            break
        cmd = json.loads(line)
        try:
            answer = await handle(cmd)
        except Exception as failure:  # noqa: BLE001 - reported to the test
            answer = {"ok": False, "error": type(failure).__name__, "text": str(failure)}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


asyncio.run(main())
