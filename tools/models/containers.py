"""Model files in the forms the model runtimes load.

- A compiled-model folder ("VERSION.mlmodelc/") holds "model.onnx" and
  "manifest.json" naming the multi-array inputs with their shapes and the
  outputs in order.
- A model-engine file is the encrypted container around the ONNX bytes
  (container version 2): the first 16 KiB and the last 8 KiB of the model
  enciphered blockwise with AES-256 (each stream a padding-count byte and
  the zero-padded blocks), the middle masked with the key repeated, then a
  trailer of the two stream lengths (little-endian 32-bit) and the key
  index with its top bit set. The key texts and their shift amounts are the
  runtime's key setting (model_keys.json).
"""

import json
import os
import struct

import numpy as np

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

_HEAD = 16384
_TAIL = 8192


def write_mlmodelc(folder, onnx_bytes, inputs, outputs):
    """inputs: [(name, shape)], outputs: [name]. `folder` must not exist."""
    os.makedirs(folder)
    with open(os.path.join(folder, "model.onnx"), "wb") as f:
        f.write(onnx_bytes)
    manifest = {
        "inputs": [{"name": n, "type": "multiArray", "shape": [int(d) for d in s], "dataType": "float32"}
                   for n, s in inputs],
        "outputs": list(outputs),
    }
    with open(os.path.join(folder, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)
        f.write("\n")


def _shift(c, base, size, amount):
    return chr(ord(base) + (ord(c) - ord(base) - amount) % size)


def decode_key_text(text, setting):
    """The cipher key of one key text: every digit and letter moved back by
    its class's shift amount."""
    out = []
    for c in text:
        if "0" <= c <= "9":
            out.append(_shift(c, "0", 10, setting["digit_shift"]))
        elif "a" <= c <= "z":
            out.append(_shift(c, "a", 26, setting["lower_shift"]))
        elif "A" <= c <= "Z":
            out.append(_shift(c, "A", 26, setting["upper_shift"]))
        else:
            out.append(c)
    return "".join(out).encode("ascii")


def load_key(setting_path, index):
    with open(setting_path, "r") as f:
        setting = json.load(f)
    texts = setting["key_texts"]
    if not 0 <= index < len(texts) or len(texts[index]) != 32:
        raise ValueError("key index %d is not in the key setting" % index)
    return decode_key_text(texts[index], setting)


def _aes_stream(key, data):
    padding = (16 - len(data) % 16) % 16
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    body = enc.update(data + b"\0" * padding) + enc.finalize()
    return bytes([padding]) + body


def _mask(data, key):
    """XOR with the key repeated from the first byte of `data`."""
    d = np.frombuffer(data, np.uint8)
    k = np.resize(np.frombuffer(key, np.uint8), d.size)
    return (d ^ k).tobytes()


def encrypt_container(plain, key, index):
    n = len(plain)
    head = min(n, _HEAD)
    tail = 0 if n <= _HEAD else min(n - _HEAD, _TAIL)
    middle = n - head - tail
    head_stream = _aes_stream(key, plain[:head]) if n > 0 else b""
    tail_stream = _aes_stream(key, plain[head + middle:]) if tail > 0 else b""
    body = _mask(plain[head:head + middle], key) if middle > 0 else b""
    trailer = struct.pack("<ii", len(head_stream), len(tail_stream)) + bytes([index | 0x80])
    return head_stream + body + tail_stream + trailer


def decrypt_container(data, key):
    """The inverse of encrypt_container (used by the tests)."""
    l1, l2 = struct.unpack("<ii", data[-9:-1])
    middle = len(data) - l1 - l2 - 9
    dec = Cipher(algorithms.AES(key), modes.ECB())

    def stream(s):
        if not s:
            return b""
        d = dec.decryptor()
        body = d.update(s[1:]) + d.finalize()
        return body[:len(body) - s[0]]

    return stream(data[:l1]) + _mask(data[l1:l1 + middle], key) + stream(data[l1 + middle:l1 + middle + l2])
