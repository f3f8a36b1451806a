"""The phone page's own protobuf code (page/protocol.js, run in Node.js)
against the schema files and Google's protobuf runtime: every message of
the schema is known to the page with the same fields, numbers and types;
what the runtime writes the page reads, and what the page writes the
runtime parses, required fields and all."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA_DIR = os.path.dirname(HERE)
PROTOCOL_JS = os.path.join(SCHEMA_DIR, "page", "protocol.js")
PROTOC = os.environ.get("REMOTE_PROTOC", "protoc")
SCHEMAS = ["WebTransport.proto", "device.proto", "settings.proto"]

# Decodes and encodes what it is given on its standard input, with the
# page's code; bytes travel as lists of numbers.
NODE_SCRIPT = r"""
const p = require(process.argv[1]);
const input = JSON.parse(require("fs").readFileSync(0, "utf8"));
const plain = (k, v) => v instanceof Uint8Array ? Array.from(v) : v;
const out = {
  messages: p.messages,
  params: p.Param,
  decoded: input.decode.map(d => { try { return p.decode(d.type, Uint8Array.from(d.bytes)); }
                                   catch (e) { return {error: String(e)}; } }),
  encoded: input.encode.map(e => Array.from(p.encode(e.type, e.value))),
};
process.stdout.write(JSON.stringify(out, plain));
"""

SCALARS = {1: "double", 2: "float", 3: "int64", 5: "int32", 8: "bool", 9: "string", 12: "bytes", 13: "uint32",
           14: "enum"}


def run_node(decode, encode):
    done = subprocess.run(["node", "-e", NODE_SCRIPT, PROTOCOL_JS], input=json.dumps(
        {"decode": decode, "encode": encode}), capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError("node: " + done.stderr)
    return json.loads(done.stdout)


def plain(message):
    """The set fields of a parsed message, as the page's decoder gives them."""
    out = {}
    for field, value in message.ListFields():
        def one(v):
            if field.type == field.TYPE_MESSAGE:
                return plain(v)
            if field.type == field.TYPE_BYTES:
                return list(v)
            return v
        out[field.name] = [one(v) for v in value] if field.label == field.LABEL_REPEATED else one(value)
    return out


def close(a, b):
    """Equal, floats to single precision."""
    if isinstance(a, dict) and isinstance(b, dict):
        keys = {k for k in a if a[k] not in ([], None)} | {k for k in b if b[k] not in ([], None)}
        return all(close(a.get(k), b.get(k)) for k in keys)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(close(x, y) for x, y in zip(a, b))
    if isinstance(a, float) or isinstance(b, float):
        return a is not None and b is not None and abs(a - b) <= 1e-6 * max(1.0, abs(a))
    return a == b


class PageProtocol(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        out = cls.tmp.name
        subprocess.run([PROTOC, "--python_out=" + out, "--include_imports", "--descriptor_set_out=" +
                        os.path.join(out, "schema.pb"), "-I", SCHEMA_DIR] + SCHEMAS, check=True)
        sys.path.insert(0, out)
        from google.protobuf import descriptor_pb2
        import WebTransport_pb2
        cls.wt = WebTransport_pb2
        cls.files = descriptor_pb2.FileDescriptorSet()
        with open(os.path.join(out, "schema.pb"), "rb") as f:
            cls.files.ParseFromString(f.read())

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_the_page_knows_every_message_of_the_schema_as_it_is(self):
        page = run_node([], [])
        schema = {}
        enums = {}
        for f in self.files.file:
            for m in f.message_type:
                schema[m.name] = sorted((fd.number, fd.name, SCALARS.get(fd.type) or fd.type_name.lstrip("."),
                                         fd.label == fd.LABEL_REPEATED) for fd in m.field)
            for e in f.enum_type:
                enums[e.name] = {v.number for v in e.value}
        known = {name: sorted((n, f, t, bool(r[0]) if r else False) for n, f, t, *r in fields)
                 for name, fields in page["messages"].items()}
        self.assertEqual(sorted(known), sorted(schema))
        for name in schema:
            self.assertEqual(known[name], schema[name], name)
        # Every parameter the page names is one the schema declares.
        self.assertLessEqual(set(page["params"].values()), enums["ParamType"])

    def test_the_page_reads_what_the_runtime_writes(self):
        wt = self.wt
        snapshot = wt.Response(hasDeviceInfoNotify=True)
        n = snapshot.deviceInfoNotify
        n.curDeviceSerialNum = "VY4C04000001"
        d = n.basicInfo.add(deviceName="Kamera \u00e9\u6444", serialNum="VY4C04000001", cameraType=wt.QTR2_Flow,
                            VideoModeType=wt.AUTOFRAMEING_MODE, curPresetPos=-1, horizontallyMirror=False,
                            hostPTZx=-0.25, hostPTZy=1.5e3)
        d.zoom.curValue, d.zoom.minValue, d.zoom.maxValue = 4294967295, 100, 400
        d.presetInfos.add(name="desk", index=3, is_default=True, imageType="png", imageData=bytes(range(256)),
                          createTime=1766880000123)
        s = d.settingInfos
        s.supportVirtualCamera = True
        s.brightness, s.exposureCompensation, s.funeTuningValue = 50, -2, -1.5
        s.supportBlurModeList.extend([0, 1, 2])
        s.imageFilterInfos.add(name="standard", index=0)
        s.greenScreenParam.color = "#00ff00"
        s.greenScreenParam.enabled = False
        b = n.basicInfo.add(deviceName="other", serialNum="X", cameraType=wt.Veyra)
        value = wt.Response(hasValueChangeNotify=True)
        value.valueChangeNotify.curDeviceSerialNum = "VY4C04000001"
        value.valueChangeNotify.paramType = wt.PARAM_PRESET_POSITION
        value.valueChangeNotify.newValue = "-3"
        value.valueChangeNotify.ptzParam.hostPTZx = 0.1
        control = wt.Response(hasControlResponse=True)
        control.controlResponse.success = False
        control.controlResponse.reason = wt.ControlResponse.ACTIVE_DISCONNECT
        templates = wt.Response(hasBackgroundTemplateUpdateNotify=True)
        templates.backgroundTemplateNotify.curDeviceSerialNum = ""
        templates.backgroundTemplateNotify.selectedIndex = 15
        templates.backgroundTemplateNotify.backgroundTemplates.add(index=15, type="custom", isVideo=False,
                                                                   imageData=b"\xff\xd8\xff", createTime=-1)
        samples = [snapshot, value, control, templates, wt.Response()]
        # A field this page does not know, and a packed list, are read too.
        packed = wt.Response(hasDeviceInfoNotify=True)
        packed.deviceInfoNotify.curDeviceSerialNum = "p"
        packed_bytes = bytearray(packed.SerializeToString()) + bytearray([0xF8, 0x0F, 0x01])
        del b
        page = run_node([{"type": "Response", "bytes": list(m.SerializeToString())} for m in samples] +
                        [{"type": "Response", "bytes": list(packed_bytes)},
                         {"type": "Response", "bytes": [0x0A, 0x05, 0x01]}], [])
        for message, decoded in zip(samples, page["decoded"]):
            self.assertTrue(close(decoded, plain(message)), "%s\n%s" % (decoded, plain(message)))
        self.assertEqual(page["decoded"][5]["deviceInfoNotify"]["curDeviceSerialNum"], "p")
        self.assertIn("error", page["decoded"][6])

        unpacked = wt.DeviceSettingInfo(supportVirtualCamera=True)
        unpacked.supportBlurModeList.extend([1, 2, 300])
        wire = unpacked.SerializeToString()
        packed_list = bytes([0xD8, 0x01, 0x01, 0xFA, 0x01, 0x04, 0x01, 0x02, 0xAC, 0x02])
        page = run_node([{"type": "DeviceSettingInfo", "bytes": list(wire)},
                         {"type": "DeviceSettingInfo", "bytes": list(packed_list)}], [])
        self.assertEqual(page["decoded"][0]["supportBlurModeList"], [1, 2, 300])
        self.assertEqual(page["decoded"][1]["supportBlurModeList"], [1, 2, 300])

    def test_the_runtime_parses_what_the_page_writes(self):
        wt = self.wt
        requests = [
            {"hasControlRequest": True, "controlRequest": {"token": "Ab3\u00fc"}},
            {"hasHeartbeatRequest": True, "heartbeatRequest": {}},
            {"hasValueChangeNotify": True, "valueChangeNotify": {
                "curDeviceSerialNum": "VY4C04000001", "paramType": wt.PARAM_PTZ_MID,
                "ptzParam": {"panSpeed": -1, "tiltSpeed": 0.5}}},
            {"hasValueChangeNotify": True, "valueChangeNotify": {
                "curDeviceSerialNum": "VY4C04000001", "paramType": wt.PARAM_GREEN_SCREEN,
                "greenScreenParam": {"enabled": True, "color": "#12ab34"}}},
            {"hasValueChangeNotify": True, "valueChangeNotify": {
                "curDeviceSerialNum": "s", "paramType": wt.PARAM_BRIGHTNESS, "newValue": "80"}},
            {"hasPresetUpdateRequest": True, "presetUpdateRequest": {
                "type": wt.PresetUpdateRequest.RENAME, "position": 2, "name": "Tafel", "curDeviceSerialNum": "s"}},
            {"hasPresetUpdateRequest": True, "presetUpdateRequest": {"type": 0, "curDeviceSerialNum": "s"}},
            {"hasSwitchDeviceRequest": True, "switchDeviceRequest": {
                "curDeviceSerialNum": "a", "newDeviceSerialNum": "b"}},
            {"hasUvcExtendRequest": True, "uvcExtendRequest": {
                "curDeviceSerialNum": "a", "paramType": 4, "selector": 22, "data": [1, -2, 300], "presetPosIndex": -7}},
        ]
        page = run_node([], [{"type": "Request", "value": r} for r in requests])
        for request, encoded in zip(requests, page["encoded"]):
            parsed = wt.Request()
            parsed.ParseFromString(bytes(encoded))  # required fields checked
            self.assertTrue(parsed.IsInitialized())
            self.assertTrue(close(plain(parsed), request), "%s\n%s" % (plain(parsed), request))
            # Fields in ascending order, as the runtime itself writes them.
            self.assertEqual(bytes(encoded), parsed.SerializeToString())


if __name__ == "__main__":
    unittest.main()
