#!/usr/bin/python3
"""Regenerates the seeds of the codec parser harnesses from small streams
that ffmpeg makes (the same encoder settings as the parser tests, at a
smaller size). Run from the repository root; rewrites only the files it
names."""
import json
import os
import subprocess
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

STREAMS = [
    ('h264_bpyramid', 'h264', '-c:v libx264 -bf 3 -b-pyramid normal -g 6'),
    ('h264_opengop', 'h264', '-c:v libx264 -bf 2 -x264-params open-gop=1:keyint=5:min-keyint=5:scenecut=0'),
    ('h264_10bit', 'h264', '-c:v libx264 -pix_fmt yuv420p10le -bf 2 -g 4 -vf setsar=4/3'),
    ('h264_interlaced', 'h264', '-c:v libx264 -flags +ildct+ilme -x264-params tff=1 -bf 2 -g 5'),
    ('h264_slices', 'h264', '-c:v libx264 -x264-params slices=4 -bf 1 -g 5 -color_range pc'),
    ('h264_baseline', 'h264', '-c:v libx264 -profile:v baseline -g 4'),
    ('hevc_bpyramid', 'hevc', '-c:v libx265 -x265-params log-level=error:bframes=4:b-pyramid=1:keyint=6'),
    ('hevc_opengop', 'hevc', '-c:v libx265 -x265-params log-level=error:open-gop=1:keyint=4:min-keyint=4:scenecut=0:bframes=2'),
    ('hevc_10bit', 'hevc', '-c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=error:keyint=5:bframes=2'),
    ('hevc_slices', 'hevc', '-c:v libx265 -x265-params log-level=error:slices=3:keyint=5:bframes=2'),
]


def write(target, name, data):
    folder = os.path.join(ROOT, 'fuzz', 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def access_units(path):
    out = subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'packet=pos,size', '-of', 'json', path],
                         capture_output=True, check=True, text=True).stdout
    data = open(path, 'rb').read()
    return [data[int(p['pos']):int(p['pos']) + int(p['size'])] for p in json.loads(out)['packets']]


def short_slices(unit, codec):
    """The unit with every slice cut after its first bytes: the parsers read
    only slice headers, and small seeds fuzz faster."""
    starts = [i for i in range(len(unit) - 3) if unit[i:i + 3] == b'\x00\x00\x01']
    out = b''
    for k, at in enumerate(starts):
        end = starts[k + 1] if k + 1 < len(starts) else len(unit)
        nal = unit[at:end]
        kind = nal[3] & 0x1F if codec == 'h264' else (nal[3] >> 1) & 0x3F
        is_slice = kind in (1, 5) if codec == 'h264' else (kind <= 9 or 16 <= kind <= 21)
        out += nal[:48] if is_slice else nal
    return out


def mp4_box(path, box):
    data = open(path, 'rb').read()
    at = data.find(box)
    size = int.from_bytes(data[at - 4:at], 'big')
    return data[at + 4:at - 4 + size]


def framed(flags, units):
    return bytes([flags]) + b''.join(len(u).to_bytes(2, 'big') + u for u in units)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for name, codec, args in STREAMS:
            raw = os.path.join(tmp, name + '.' + codec)
            subprocess.run(['ffmpeg', '-nostdin', '-loglevel', 'error', '-y', '-f', 'lavfi',
                            '-i', 'testsrc2=size=64x64:rate=25', '-frames:v', '10'] + args.split() +
                           ['-f', codec, raw], check=True)
            units = [short_slices(u, codec) for u in access_units(raw)]
            first = units[0]
            slice_at = first.find(b'\x00\x00\x01\x65' if codec == 'h264' else b'\x00\x00\x01\x28')
            params = first[:slice_at]
            target = 'h264_slice_parser' if codec == 'h264' else 'hevc_slice_parser'
            write(target, name, framed(0, units))
            # The parameter sets as extradata, and (HEVC) a flush before every unit.
            write(target, name + '_extradata', framed(1 | (2 if codec == 'hevc' else 0), [params] + units[1:]))
            mp4 = raw + '.mp4'
            subprocess.run(['ffmpeg', '-nostdin', '-loglevel', 'error', '-y', '-i', raw, '-c', 'copy'] +
                           (['-tag:v', 'hvc1'] if codec == 'hevc' else []) + [mp4], check=True)
            kind = bytes([1 if codec == 'hevc' else 0])
            write('decoder_record', name + '_annexb', kind + params)
            write('decoder_record', name + '_record', kind + mp4_box(mp4, b'hvcC' if codec == 'hevc' else b'avcC'))


if __name__ == '__main__':
    main()
