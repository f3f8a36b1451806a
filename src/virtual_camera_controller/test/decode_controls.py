#!/usr/bin/python3
"""Decodes length-prefixed CameraMessageRequest messages with the protobuf
runtime of Python, compiling the schema with protoc first.

usage: decode_controls.py SCHEMA_DIR MESSAGES_FILE
prints one JSON object per message: type, pid, control (type, param_type,
param, reserved, each field present only when set) as the schema names them.
"""
import importlib
import json
import os
import struct
import subprocess
import sys
import tempfile


def main():
    schema_dir, messages = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as out:
        subprocess.run(["protoc", "-I", schema_dir, "--python_out", out, "VirtualCameraMessage.proto"],
                       check=True)
        sys.path.insert(0, out)
        pb = importlib.import_module("VirtualCameraMessage_pb2")
        data = open(messages, "rb").read()
        pos = 0
        while pos < len(data):
            (size,) = struct.unpack_from("<I", data, pos)
            pos += 4
            request = pb.CameraMessageRequest()
            request.ParseFromString(data[pos:pos + size])
            pos += size
            c = request.control_type
            control = {
                "type": pb.ControlType.Name(c.type),
                "param_type": pb.ControlParamType.Name(c.param_type),
            }
            if c.HasField("param"):
                control["param"] = c.param
            if c.HasField("reserved"):
                control["reserved"] = c.reserved
            print(json.dumps({"type": pb.MessageType.Name(request.type), "pid": request.pid, "control": control}))


if __name__ == "__main__":
    main()
