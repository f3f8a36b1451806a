"""Rewrites what a zip archive declares about an entry, for tests that need
an archive lying about its contents."""

import struct


def set_declared_size(path, name, size, local=True):
    """Sets the uncompressed size of entry `name` in the central directory
    and, with `local`, in its local header too."""
    data = bytearray(open(path, 'rb').read())
    at = 0
    while True:
        at = data.find(b'PK\x01\x02', at)
        if at < 0:
            break
        n = struct.unpack_from('<H', data, at + 28)[0]
        if data[at + 46:at + 46 + n] == name.encode():
            struct.pack_into('<I', data, at + 24, size)
            if local:
                struct.pack_into('<I', data, struct.unpack_from('<I', data, at + 42)[0] + 22, size)
        at += 4
    open(path, 'wb').write(data)
