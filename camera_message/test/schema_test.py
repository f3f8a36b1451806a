#!/usr/bin/env python3
"""The control-message schema as protoc itself compiles it: every message's
fields (number, label, type, declaration order), every enumeration's values
in order, and no package, default or option, read from
protoc's descriptor set through protoc's own text decoder."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA_DIR = os.path.dirname(HERE)
PROTOC = os.environ.get("CAMERA_MESSAGE_PROTOC", "protoc")
DESCRIPTOR_INCLUDE = os.environ.get("CAMERA_MESSAGE_PROTO_INCLUDE", "/usr/include")

# "Name: field number label type | ...", in declaration order.
MESSAGES = """
OverlayFontInfo: font_path 1 required string | font_size 2 required float | font_color 3 required string | font_style 4 required OverlayFontStyle
OverlayItem: id 1 required int32 | type 2 required OverlayType | x 3 required float | y 4 required float | width 5 required float | height 6 required float | z_index 7 required int32 | rotation 8 required float | scale 9 required float | opacity 10 required float | locked 11 required bool | visible 12 required bool | content 13 required string | font_info 14 optional OverlayFontInfo | anchor_x 15 optional float | anchor_y 16 optional float | mirror_h 17 optional bool | mirror_v 18 optional bool | paused 19 optional bool | no_loop 20 optional bool | name 100 optional string
OverlayScene: selected_id 1 optional int32 | items 2 repeated OverlayItem | enabled 3 optional bool
OverlayItemStatus: id 1 optional int32 | finished 2 optional bool
CameraControl: type 1 required ControlType | open_vb 2 required bool | res_width 3 required int32 | res_height 4 required int32 | frame_rate 5 required float | param_type 6 required ControlParamType | param 7 optional string | reserved 8 optional string | reserved2 9 optional string | overlay_item 10 optional OverlayItem
CameraStatus: device_name 1 required string | opened 2 required bool | type 3 required ControlType | blur_radius 4 required int32 | blur_mode 5 required int32 | enable_spot 6 required bool | path 7 required string | resolution 8 required int32 | error_code 9 required int32 | device_occupied 10 optional bool | alg_fps 11 optional int32 | overlay_status 12 repeated OverlayItemStatus
CameraMessageRequest: type 1 required MessageType | pid 2 required string | control_type 3 optional CameraControl | reserved 4 optional string
CameraMessageResponse: type 1 required MessageType | error_code 2 optional MessageErrorCode | status 3 optional CameraStatus
"""

# "Name: KEY value ...", in declaration order.
ENUMS = """
MessageType: HEART_BEAT 1 CONTROL 2 CONTROL_REPLY 3 QUERY_CAMERA 4 QUERY_REPLY 5 ERROR_REPLY 6
ControlType: ALL_TAKE_EFFECT 1 USE_NORMAL 2 USE_BACKGROUND_BLUR 3 USE_BACKGROUND_REPLACE_IMAGE 4 USE_BACKGROUND_REPLACE_VIDEO 5 USE_SMART_WHITEBOARD 6 CHANGE_RESOLUTION 7 START_SERVICE 8 SHUTDOWN_SERVICE 9 PAUSE_BLUR_REPLACE 10 SWITCH_DEVICE 11 USE_BYTEDANCE_EFFECT 12 USE_CHROMA_KEY 13 PAUSE_APPLY_EFFECT 14 USE_BYTEDANCE_TEMEPLATE 15 USE_OVERLAY 16
ControlParamType: None 1 ADJUST_BLUR_RADIUS 2 ENABLE_SPOT 3 IMAGE_VIDEO_PATH 4 WHITEBOARD_JSON_PATH 5 CHANGE_BOKEH_MODE 6 CHROMA_KEY_SIMILARITY 7 CHROMA_KEY_SMOOTHNESS 8 CHROMA_KEY_SPILL 9 CHROMA_KEY_EDGE_ENHANCEMENT 10 CHROMA_KEY_BACKGROUD_IMAGE 11 CHROMA_KEY_COLOR 12 BEAUTY_SMOOTH 13 BEAUTY_CLEAR 14 BEAUTY_STRENGTH 15 BEAUTY_WHITENING 16 OVERLAY_POSITION 17 OVERLAY_SIZE 18 OVERLAY_ROTATION 19 OVERLAY_SCALE 20 OVERLAY_ANCHOR_X 21 OVERLAY_ANCHOR_Y 22 OVERLAY_Z_INDEX 23 OVERLAY_LOCKED 24 OVERLAY_VISIBLE 25 OVERLAY_CONTENT 26 OVERLAY_FONT_INFO 27 MAX_PARAM_TYPE 28
OverlayType: IMAGE 1 VIDEO 2 TEXT 3 OTHER 4
OverlayFontStyle: NORMAL 0 BOLD 1 ITALIC 2 UNDERLINE 3 BOLD_ITALIC 4 BOLD_UNDERLINE 5 ITALIC_UNDERLINE 6 BOLD_ITALIC_UNDERLINE 7
MessageErrorCode: CODE_ERROR 1 CODE_SUCCESS 2
"""

SCALARS = {"int32", "float", "bool", "string"}
ENUM_NAMES = {line.split(":")[0] for line in ENUMS.strip().splitlines()}


def parse_text_format(text):
    """protoc's text output as nested lists of (key, value) pairs; a block's
    value is itself such a list."""
    tokens = re.findall(r'"(?:[^"\\]|\\.)*"|[{}:]|[^\s{}:"]+', text)
    pos = 0

    def block():
        nonlocal pos
        items = []
        while pos < len(tokens) and tokens[pos] != "}":
            key = tokens[pos]
            pos += 1
            if tokens[pos] == ":":
                pos += 1
                value = tokens[pos]
                pos += 1
                items.append((key, value[1:-1] if value.startswith('"') else value))
            else:
                assert tokens[pos] == "{", tokens[pos]
                pos += 1
                items.append((key, block()))
                pos += 1
        return items

    return block()


def values(items, key):
    return [v for k, v in items if k == key]


def one(items, key, default=None):
    found = values(items, key)
    return found[0] if found else default


class SchemaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "schema.desc")
            subprocess.run([PROTOC, "-I" + SCHEMA_DIR, "--descriptor_set_out=" + out, "VirtualCameraMessage.proto"],
                           check=True)
            with open(out, "rb") as f:
                raw = f.read()
        text = subprocess.run([PROTOC, "-I" + DESCRIPTOR_INCLUDE, "--decode=google.protobuf.FileDescriptorSet",
                               "google/protobuf/descriptor.proto"], input=raw, stdout=subprocess.PIPE,
                              check=True).stdout.decode()
        files = values(parse_text_format(text), "file")
        assert len(files) == 1
        cls.file = files[0]

    def test_file_is_proto2_without_package_or_options(self):
        self.assertEqual(one(self.file, "name"), "VirtualCameraMessage.proto")
        self.assertIsNone(one(self.file, "package"))
        self.assertEqual(one(self.file, "syntax", "proto2"), "proto2")
        self.assertIsNone(one(self.file, "options"))
        self.assertEqual(values(self.file, "dependency"), [])
        self.assertEqual(values(self.file, "service"), [])
        self.assertEqual(values(self.file, "extension"), [])

    def test_every_message_has_the_fields_of_its_table_in_order(self):
        rows = [line for line in MESSAGES.strip().splitlines()]
        messages = values(self.file, "message_type")
        self.assertEqual([one(m, "name") for m in messages], [r.split(":")[0] for r in rows])
        for row, message in zip(rows, messages):
            name, table_row = row.split(":", 1)
            with self.subTest(message=name):
                expected = [f.split() for f in table_row.split("|") if f.strip()]
                fields = values(message, "field")
                self.assertEqual(len(fields), len(expected))
                for (fname, number, label, ftype), field in zip(expected, fields):
                    self.assertEqual(one(field, "name"), fname)
                    self.assertEqual(one(field, "number"), number, fname)
                    self.assertEqual(one(field, "label"), "LABEL_" + label.upper(), fname)
                    if ftype in SCALARS:
                        self.assertEqual(one(field, "type"), "TYPE_" + ftype.upper(), fname)
                        self.assertIsNone(one(field, "type_name"), fname)
                    else:
                        kind = "TYPE_ENUM" if ftype in ENUM_NAMES else "TYPE_MESSAGE"
                        self.assertEqual(one(field, "type"), kind, fname)
                        self.assertEqual(one(field, "type_name"), "." + ftype, fname)
                    self.assertIsNone(one(field, "default_value"), fname)
                    self.assertIsNone(one(field, "options"), fname)
                    self.assertIsNone(one(field, "oneof_index"), fname)
                for key in ("nested_type", "enum_type", "oneof_decl", "extension_range", "options"):
                    self.assertEqual(values(message, key), [], key)

    def test_every_enumeration_has_the_values_of_its_table_in_order(self):
        rows = [line for line in ENUMS.strip().splitlines()]
        enums = values(self.file, "enum_type")
        self.assertEqual([one(e, "name") for e in enums], [r.split(":")[0] for r in rows])
        for row, enum in zip(rows, enums):
            name, table_row = row.split(":", 1)
            with self.subTest(enum=name):
                words = table_row.split()
                expected = list(zip(words[0::2], words[1::2]))
                got = [(one(v, "name"), one(v, "number")) for v in values(enum, "value")]
                self.assertEqual(got, expected)
                self.assertIsNone(one(enum, "options"))


if __name__ == "__main__":
    unittest.main()
