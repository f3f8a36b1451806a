"""Bytes of the flat binary archives, packed with Python's struct.

Every value little-endian, with no padding: a quaternion is four doubles
x, y, z, w; a list of doubles or of quaternions is its count as an unsigned
64-bit integer and then its elements; the orientation history record is the
tag 20400 (uint64), the sensor layout, video mode and filter type (int32
each), the orientations as a list of quaternions, the times as a list of
doubles and the mean orientation as a quaternion.

Usage: archive_oracle.py IN.json OUT.json. Each request is
{"parts": [part, ...], "path": optional file to write the bytes to}; each
answer is {"hex": the bytes as lower-case hex}.
"""

import json
import struct
import sys


def quaternion(q):
    assert len(q) == 4
    return struct.pack('<4d', *q)


def doubles(values):
    return struct.pack('<Q', len(values)) + struct.pack('<%dd' % len(values), *values)


def quaternions(values):
    return struct.pack('<Q', len(values)) + b''.join(quaternion(q) for q in values)


def record(r):
    head = struct.pack('<Q3i', 20400, r['gyro'], r['video'], r['filter'])
    return head + quaternions(r['rotations']) + doubles(r['times']) + quaternion(r['mean'])


def part(p):
    kind = p['kind']
    if kind == 'quaternion':
        return quaternion(p['v'])
    if kind == 'doubles':
        return doubles(p['v'])
    if kind == 'quaternions':
        return quaternions(p['v'])
    if kind == 'record':
        return record(p)
    if kind == 'u64':
        return struct.pack('<Q', p['v'])
    if kind == 'double':
        return struct.pack('<d', p['v'])
    raise ValueError(kind)


def main():
    with open(sys.argv[1]) as f:
        requests = json.load(f)
    answers = []
    for r in requests:
        data = b''.join(part(p) for p in r['parts'])
        if 'path' in r:
            with open(r['path'], 'wb') as f:
                f.write(data)
        answers.append({'hex': data.hex()})
    with open(sys.argv[2], 'w') as f:
        json.dump(answers, f)


main()
