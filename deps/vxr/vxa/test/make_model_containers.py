#!/usr/bin/python3
"""Builds model containers with an AES implementation that is not ours.

Usage: make_model_containers.py OUT_DIR

Writes OUT_DIR/keys.json (a key setting of six keys, each of 32 distinct
bytes, stored shifted as the setting requires), and for every model size
OUT_DIR/plain-N, OUT_DIR/v1-N (key 4) and OUT_DIR/v2-N (key 3), and the
4000-byte model with both version-1 regions encrypted, OUT_DIR/v1-regions-only-4000.
"""
import json
import os
import random
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

DIGIT_SHIFT, LOWER_SHIFT, UPPER_SHIFT = 3, 5, 24
SIZES = [0, 1, 100, 4000, 4001, 16384, 16385, 20000, 24576, 24577, 30000, 100003]


def encode(text):
    out = []
    for c in text:
        if c.isdigit():
            out.append(chr(ord('0') + (ord(c) - ord('0') + DIGIT_SHIFT) % 10))
        elif 'a' <= c <= 'z':
            out.append(chr(ord('a') + (ord(c) - ord('a') + LOWER_SHIFT) % 26))
        elif 'A' <= c <= 'Z':
            out.append(chr(ord('A') + (ord(c) - ord('A') + UPPER_SHIFT) % 26))
        else:
            out.append(c)
    return ''.join(out)


def ecb(key, data):
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return enc.update(data) + enc.finalize()


def stream(key, plain):
    """Padding count, then the zero-filled plain bytes in 16-byte blocks."""
    pad = (16 - len(plain) % 16) % 16
    return bytes([pad]) + ecb(key, plain + bytes(pad))


def container_v1(key, index, model):
    if len(model) <= 4000:
        return model + b'\xff'
    head = ecb(key, model[:2000])
    tail = ecb(key, model[-2000:])
    return b'\x00' + head + model[2000:-2000] + tail + bytes([index])


def container_v2(key, index, model):
    n = len(model)
    h = min(n, 16384)
    t = 0 if n <= 16384 else (n - 16384 if n <= 24576 else 8192)
    head = stream(key, model[:h]) if n > 0 else b''
    middle = bytes(b ^ key[j % 32] for j, b in enumerate(model[h:n - t]))
    tail = stream(key, model[n - t:]) if t > 0 else b''
    return head + middle + tail + struct.pack('<ii', len(head), len(tail)) + bytes([index | 0x80])


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(20261217)
    alphabet = '0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!#%&*+-=?@^_~'
    keys = [''.join(rng.sample(alphabet, 32)) for _ in range(6)]
    for k in keys:
        assert len(set(k)) == 32
    with open(os.path.join(out, 'keys.json'), 'w') as f:
        json.dump({'key_texts': [encode(k) for k in keys], 'digit_shift': DIGIT_SHIFT,
                   'lower_shift': LOWER_SHIFT, 'upper_shift': UPPER_SHIFT}, f)
    for n in SIZES:
        model = bytes(rng.getrandbits(8) for _ in range(n))
        with open(os.path.join(out, 'plain-%d' % n), 'wb') as f:
            f.write(model)
        with open(os.path.join(out, 'v1-%d' % n), 'wb') as f:
            f.write(container_v1(keys[4].encode(), 4, model))
        with open(os.path.join(out, 'v2-%d' % n), 'wb') as f:
            f.write(container_v2(keys[3].encode(), 3, model))
        if n == 4000:
            # The shortest model both version-1 regions hold: a writer that
            # encrypts it leaves no middle between them.
            with open(os.path.join(out, 'v1-regions-only-4000'), 'wb') as f:
                f.write(b'\x00' + ecb(keys[4].encode(), model[:2000]) + ecb(keys[4].encode(), model[2000:]) + bytes([4]))


if __name__ == '__main__':
    main()
