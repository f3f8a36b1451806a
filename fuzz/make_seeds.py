#!/usr/bin/python3
"""Regenerates the seed inputs that are made rather than copied: the
protobuf seeds are encoded by protoc from the text forms the tests use.
Run from the repository root; rewrites only the files it names."""
import os
import re
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROTO_DIR = os.path.join(ROOT, 'camera_message')
PROTO = os.path.join(PROTO_DIR, 'VirtualCameraMessage.proto')


def protoc_encode(message, text):
    return subprocess.run(['protoc', '--proto_path=' + PROTO_DIR, '--encode=' + message, PROTO],
                          input=text.encode(), capture_output=True, check=True).stdout


def write(target, name, data):
    folder = os.path.join(ROOT, 'fuzz', 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def control_text(fields):
    return ('type: CONTROL\npid: "0"\ncontrol_type {\n open_vb: false\n res_width: 1920\n res_height: 1080\n'
            ' frame_rate: 30\n' + fields + '\n}\n')


def control_messages():
    test = open(os.path.join(ROOT, 'Camfx/src/effects/test/config_store_test.cpp')).read()
    seen = set()
    for m in re.finditer(r'ApplyControl\("((?:[^"\\]|\\.)*)"\)', test):
        fields = bytes(m.group(1), 'utf-8').decode('unicode_escape')
        if fields in seen:
            continue
        seen.add(fields)
        name = re.sub(r'[^a-z0-9]+', '_', fields.lower()).strip('_')[:60]
        write('control_message', name, protoc_encode('CameraMessageRequest', control_text(fields)))
    item = ('overlay_item { id: 4 type: TEXT x: 0.1 y: 0.2 width: 0.3 height: 0.1 z_index: 2 rotation: 15 scale: 1'
            ' opacity: 0.8 locked: false visible: true content: "Hello" font_info { font_path: "/f/a.ttf"'
            ' font_size: 30 font_color: "#FF00FF" font_style: BOLD } anchor_x: 0.5 anchor_y: 0.5 mirror_h: true }')
    write('control_message', 'overlay_text_item',
          protoc_encode('CameraMessageRequest', control_text('type: USE_OVERLAY param_type: None ' + item)))


OVERLAY_ITEM = ('items {{ id: {id} type: {type} x: 0 y: 0 width: 0.5 height: 0.5 z_index: {id} rotation: 0'
                ' scale: 1 opacity: 1 locked: false visible: true content: "{content}" {extra}}}\n')


def overlay_scenes():
    scenes = {
        'image_and_video': OVERLAY_ITEM.format(id=1, type='IMAGE', content='/m/a.png', extra='') +
                           OVERLAY_ITEM.format(id=2, type='VIDEO', content='/m/b.mp4', extra='no_loop: true ') +
                           'enabled: true selected_id: 2\n',
        'text_with_font': OVERLAY_ITEM.format(
            id=3, type='TEXT', content='Hello',
            extra='font_info { font_path: "/f/a.ttf" font_size: 40 font_color: "#00FF00" font_style: ITALIC } ') + 'enabled: true\n',
        'empty_scene': 'enabled: false\n',
    }
    for i, (name, text) in enumerate(scenes.items()):
        # The harness's first byte picks the aspect ratio.
        write('overlay_scene_file', name, bytes([i % 4]) + protoc_encode('OverlayScene', text))


if __name__ == '__main__':
    control_messages()
    overlay_scenes()
