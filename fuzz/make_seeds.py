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


REMOTE_DIR = os.path.join(ROOT, 'src', 'modules', 'network', 'websocket')
REMOTE_SERIAL = 'VY3A000001'


def remote_encode(text):
    return subprocess.run(['protoc', '--proto_path=' + REMOTE_DIR, '--encode=Request',
                           os.path.join(REMOTE_DIR, 'WebTransport.proto')],
                          input=text.encode(), capture_output=True, check=True).stdout


def remote_value(param, value=None, extra=''):
    text = 'curDeviceSerialNum: "%s" paramType: %s' % (REMOTE_SERIAL, param)
    if value is not None:
        text += ' newValue: "%s"' % value
    return 'hasValueChangeNotify: true valueChangeNotify { %s %s }' % (text, extra)


def remote_requests():
    """The requests of the remote-control tests, as the phone sends them."""
    values = [('PARAM_BRIGHTNESS', '30'), ('PARAM_SATURATION', '80'), ('PARAM_MIRROR_HOR', '1'),
              ('PARAM_MIRROR_VER', '1'), ('PARAM_HDR', '1'), ('PARAM_ZOOM', '250'), ('PARAM_TRACK_SPEED', '2'),
              ('PARAM_COMPOSITION_STYLE_SWITCH', '1'), ('PARAM_AUTI_FLICK', '2'), ('PARAM_AUTO_EXPOSURE', '0'),
              ('PARAM_AUTO_WHITEBALANCE', '0'), ('PARAM_WHITE_BALANCE_TEMP', '5200'),
              ('PARAM_GESTURE_TOTAL_SWITCH', '1'), ('PARAM_PRIVACY_MODE', '1'), ('PARAM_AUDIO_MODE', '1'),
              ('PARAM_VIDEO_MODE', '7'), ('PARAM_CHANGE_DEVICE_NAME', 'B\303\274ro'),
              ('PARAM_VIDEO_PRIVACY_MODE', '0'), ('PARAM_EXPOSURE_COMPENSATION', '-1.7'),
              ('PARAM_BLUR_SWITCH', '1'), ('PARAM_BLUR_RADIUS', '33'), ('PARAM_BLUR_MODE', '2'),
              ('PARAM_REPLACE_INDEX', '3'), ('PARAM_REPLACE_INDEX', '99'), ('PARAM_BACKGROUND_DETELE', '3'),
              ('PARAM_AUTO_PICK_COLOR', None), ('PARAM_CLOSE_BLUR_REPLACE', None), ('PARAM_RESET_PTZ', None),
              ('PARAM_IMAGEPARAM_RESET', None), ('PARAM_FINE_TUNING', '1.5'), ('PARAM_PITCH', '10')]
    for param, value in values:
        name = ('value_' + param[6:] + ('_' + re.sub(r'[^a-z0-9]+', '_', value.lower()) if value else '')).lower()
        write('remote_bridge', name.strip('_'), remote_encode(remote_value(param, value)))
    records = {
        'value_ptz_op': remote_value('PARAM_PTZ_OP', None, 'ptzParam { panValue: 0.5 tiltVaule: 0 }'),
        'value_ptz_mid': remote_value('PARAM_PTZ_MID', None, 'ptzParam { panSpeed: 0.2 tiltSpeed: -0.2 }'),
        'value_host_ptz': remote_value('PARAM_HOST_PTZ_INFO', None, 'ptzParam { hostPTZx: 0.3 hostPTZy: 0.6 }'),
        'value_beauty_template': remote_value('PARAM_IMAGE_BEATY', None,
                                              'beautyParam { beatyId: 3 whitening: -1 smooth: -1 clear: -1 }'),
        'value_beauty_levels': remote_value('PARAM_IMAGE_BEATY', None, 'beautyParam { beatyId: 3 }'),
        'value_makeup': remote_value('PARAM_IMAGE_BEATY_TEMPLATE', None, 'makeupParam { templateId: 4 intensity: 70 }'),
        'value_green_off': remote_value('PARAM_GREEN_SCREEN', None, 'greenScreenParam { enabled: false color: "#ff0000" }'),
        'value_green_on': remote_value('PARAM_GREEN_SCREEN', None,
                                       'greenScreenParam { enabled: true color: "#00FF00" smooth: 5 }'),
        'value_green_no_color': remote_value('PARAM_GREEN_SCREEN', None, 'greenScreenParam { enabled: true }'),
        'control_request': 'hasControlRequest: true controlRequest { token: "t0k3n" }',
        'switch_device': 'hasSwitchDeviceRequest: true switchDeviceRequest { curDeviceSerialNum: "%s"'
                         ' newDeviceSerialNum: "%s" }' % (REMOTE_SERIAL, REMOTE_SERIAL),
        'switch_unknown_device': 'hasSwitchDeviceRequest: true switchDeviceRequest { curDeviceSerialNum: "%s"'
                                 ' newDeviceSerialNum: "VY3B000002" }' % REMOTE_SERIAL,
        'preset_other_camera': 'hasPresetUpdateRequest: true presetUpdateRequest { type: ADD'
                               ' curDeviceSerialNum: "VY3B000002" }',
    }
    for kind, position, name in [('ADD', 0, None), ('UPDATE', 0, None), ('RENAME', 0, 'Desk'), ('SELECT', 0, None),
                                 ('DEFAULT', 0, None), ('UNDEFAULT', 0, None), ('DELETE', 0, None),
                                 ('DELETE', 99, None)]:
        text = 'type: %s position: %d curDeviceSerialNum: "%s"' % (kind, position, REMOTE_SERIAL)
        if name:
            text += ' name: "%s"' % name
        records['preset_%s_%d' % (kind.lower(), position)] = (
            'hasPresetUpdateRequest: true presetUpdateRequest { %s }' % text)
    for name, text in records.items():
        write('remote_bridge', name, remote_encode(text))


if __name__ == '__main__':
    control_messages()
    overlay_scenes()
    remote_requests()
