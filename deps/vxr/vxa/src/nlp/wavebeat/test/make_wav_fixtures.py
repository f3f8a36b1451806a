"""WAV fixtures from soundfile, sox and ffmpeg, plus hand-made layouts.

Writes the files into the folder given as the first argument and, for each
file soundfile can read, NAME.i32 with its samples as soundfile reads them
(int32, interleaved) and NAME.f64 (float64, interleaved). Prints one line per file:
NAME FORMAT_TAG CHANNELS RATE FRAMES (FRAMES -1 when soundfile refuses it).
"""
import os
import struct
import subprocess
import sys

import numpy as np
import soundfile as sf

out = sys.argv[1]
rng = np.random.default_rng(7)


def path(name):
    return os.path.join(out, name + ".wav")


frames = 777
data = rng.uniform(-1.0, 1.0, size=(frames, 2))
data[0] = [1.0, -1.0]
data[1] = [0.0, 0.0]
for sub in ["PCM_U8", "PCM_16", "PCM_24", "PCM_32", "FLOAT"]:
    sf.write(path("sf_" + sub.lower()), data, 16000, subtype=sub)

def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

run(["sox", "-n", "-r", "22050", "-c", "1", "-b", "16", path("sox_16"), "synth", "0.05", "sine", "440"])
run(["sox", "-n", "-r", "22050", "-c", "2", "-b", "24", path("sox_24"), "synth", "0.05", "sine", "440"])
run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "8", "-e", "unsigned-integer", path("sox_u8"),
     "synth", "0.05", "sine", "300"])
for name, codec in [("ff_16", "pcm_s16le"), ("ff_u8", "pcm_u8"), ("ff_24", "pcm_s24le"),
                    ("ff_32", "pcm_s32le"), ("ff_f32", "pcm_f32le")]:
    run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=0.05:r=44100",
         "-ac", "2", "-c:a", codec, path(name)])


def chunk(tag, body):
    return tag + struct.pack("<I", len(body)) + body


pcm = (np.arange(64, dtype=np.int16) * 511 - 16000).astype("<i2").tobytes()
fmt16 = struct.pack("<HHIIHH", 1, 1, 8000, 16000, 2, 16)
# fmt after data
body = b"WAVE" + chunk(b"data", pcm) + chunk(b"fmt ", fmt16)
open(path("fmt_after_data"), "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
# an unknown chunk before fmt and data
body = b"WAVE" + chunk(b"junk", b"0123456789ab") + chunk(b"fmt ", fmt16) + chunk(b"data", pcm)
open(path("junk_first"), "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
# data cut short of its length field
body = b"WAVE" + chunk(b"fmt ", fmt16) + b"data" + struct.pack("<I", len(pcm) * 4) + pcm
open(path("truncated"), "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)

# an odd-sized chunk before the data, with the pad byte RIFF asks for and without
odd = chunk(b"LIST", b"INFOISFT\x03\x00\x00\x00ab\x00")
body = b"WAVE" + chunk(b"fmt ", fmt16) + odd + b"\x00" + chunk(b"data", pcm)
open(path("odd_padded"), "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
body = b"WAVE" + chunk(b"fmt ", fmt16) + odd + chunk(b"data", pcm)
open(path("odd_unpadded"), "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)

for name in sorted(f[:-4] for f in os.listdir(out) if f.endswith(".wav")):
    raw = open(path(name), "rb").read()
    pos = raw.find(b"fmt ")
    tag, = struct.unpack("<H", raw[pos + 8:pos + 10])
    if tag == 0xFFFE:
        tag = struct.unpack("<H", raw[pos + 32:pos + 34])[0] | 0xFFFE0000
    try:
        samples, rate = sf.read(path(name), dtype="int32", always_2d=True)
        samples.astype("<i4").tofile(os.path.join(out, name + ".i32"))
        floats, _ = sf.read(path(name), dtype="float64", always_2d=True)
        floats.astype("<f8").tofile(os.path.join(out, name + ".f64"))
        print(name, tag, samples.shape[1], rate, samples.shape[0])
    except Exception:
        print(name, tag, 0, 0, -1)
