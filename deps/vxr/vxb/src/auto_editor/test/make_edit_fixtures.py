"""Footage and music for the editors' end-to-end runs, made with ffmpeg.

Usage: make_edit_fixtures.py OUT_DIR WIDTH HEIGHT SECONDS

Writes into OUT_DIR six H.264 clips at 30 frames a second:
  pan.mp4      a camera pan along three photographs side by side
  still.mp4    a still shot of another photograph (with sensor noise)
  dim.mp4      a pan in near darkness
  shaky.mp4    a hand-held shot shaking over a third photograph
  dup.mp4      the pan again, encoded a second time
  special.mp4  a short clip (a third of SECONDS, at least 3 seconds)
and three more pans, each over a photograph of its own (camera.mp4,
clock.mp4, brick.mp4, at half the width and height: usable footage that
makes a longer edit for the editor that takes them),
one music track, music.wav (44.1 kHz stereo, 16 bit, the last 54 seconds
of a Wesnoth soundtrack piece), its beat times as the aubio beat tracker finds
them (beats.txt, seconds, one a line) and fixtures.json naming all of it.
"""
import json
import os
import shutil
import subprocess
import sys

PHOTOS = "/usr/lib/python3/dist-packages/skimage/data"
MUSIC = "/usr/share/games/wesnoth/1.16/data/core/music/battle.ogg"
# The music is the track's last part, from 4:24 to its end (54 s): there its
# pulse is steady and its beats fall on the attacks, so that a beat tracker
# has one answer. (aubiotrack's beats there are 0.44 s apart with a spread of
# 2 %, and 83 % of them lie within 30 ms of one of aubioonset's onsets; over
# the track's first minute the spread is 14 %, and for one beat in nine its
# grid runs 50 to 150 ms ahead of the attacks.)
MUSIC_START = 264.0
FPS = 30
# The further pans: (name, photograph, tint).
MORE = [("camera", "camera.png", "colorchannelmixer=rr=1.0:gg=0.8:bb=0.5"),
        ("clock", "clock_motion.png", "colorchannelmixer=rr=0.5:gg=0.9:bb=1.0"),
        ("brick", "brick.png", "colorchannelmixer=rr=0.9:gg=1.0:bb=0.6")]


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True)


def clip(out, photo, seconds, width, height, crop, extra="", scale=None):
    # The photograph is scaled to twice the clip's width so that the crop can
    # move over it; x and y may use n (the frame number).
    vf = "%s,%s%s,setsar=1,format=yuv420p" % (scale or "scale=%d:-2" % (2 * width), crop, extra)
    ffmpeg("-loop", "1", "-framerate", str(FPS), "-i", photo if os.path.isabs(photo) else os.path.join(PHOTOS, photo),
           "-vf", vf,
           "-frames:v", str(int(seconds * FPS)), "-c:v", "libx264", "-preset", "ultrafast", "-g", str(FPS),
           "-bf", "2", "-r", str(FPS), out)


def frames_of(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_frames", "-of", "csv=p=0", path], check=True, capture_output=True,
                         text=True).stdout
    return int(out.strip())


def main(out_dir, width, height, seconds):
    width, height, seconds = int(width), int(height), float(seconds)
    w, h = width, height
    # Pan speed of the other moving shots: the crop crosses about half the
    # free width in the clip.
    speed = max(1.0, (w * 0.9) / (seconds * FPS))
    # The pan sweeps along a strip of three photographs side by side, so
    # that its start, middle and end show different things.
    strip = os.path.join(out_dir, "strip.png")
    sh = int(h * 1.25) // 2 * 2
    ffmpeg(*sum((["-i", os.path.join(PHOTOS, p)] for p in ("astronaut.png", "grass.png", "ihc.png")), []),
           "-filter_complex", "[0]scale=-2:%d[a];[1]scale=-2:%d[b];[2]scale=-2:%d[c];[a][b][c]hstack=3" % (sh, sh, sh),
           "-frames:v", "1", strip)
    frames = int(seconds * FPS)
    pan = "crop=%d:%d:x='(iw-%d)*n/%d':y='(ih-%d)/2'" % (w, h, w, frames - 1, h)
    clip(os.path.join(out_dir, "pan.mp4"), strip, seconds, w, h, pan, scale="null")
    clip(os.path.join(out_dir, "still.mp4"), "coffee.png", seconds, w, h,
         "crop=%d:%d:x='iw/4':y='ih/4'" % (w, h), ",noise=alls=6:allf=t")
    clip(os.path.join(out_dir, "dim.mp4"), "chelsea.png", seconds, w, h,
         "crop=%d:%d:x='%f*n':y='ih/2-%d'" % (w, h, speed, h // 2), ",eq=brightness=-0.42:contrast=0.35")
    a = max(3, w // 40)
    shake = ("crop=%d:%d:x='iw/4+%d*sin(2.7*n)+%d*sin(1.3*n)':y='ih/4+%d*sin(3.1*n)'" % (w, h, 2 * a, a, 2 * a))
    clip(os.path.join(out_dir, "shaky.mp4"), "motorcycle_left.png", seconds, w, h, shake)
    ffmpeg("-i", os.path.join(out_dir, "pan.mp4"), "-c:v", "libx264", "-preset", "ultrafast", "-crf", "20",
           "-g", str(FPS), os.path.join(out_dir, "dup.mp4"))
    special = max(3.0, seconds / 3.0)
    clip(os.path.join(out_dir, "special.mp4"), "rocket.jpg", special, w, h,
         "crop=%d:%d:x='iw/2-%d+%f*n':y='ih/2-%d'" % (w, h, w // 2, speed / 2, h // 2))

    # The further pans: small frames keep their decoding cheap. Each photo
    # is tinted differently so that none looks like another.
    ew, eh = w // 2 // 2 * 2, h // 2 // 2 * 2
    espeed = max(1.0, (ew * 0.9) / (seconds * FPS))
    for name, photo, tint in MORE:
        clip(os.path.join(out_dir, name + ".mp4"), photo, seconds, ew, eh,
             "crop=%d:%d:x='%f*n':y='(ih-%d)/2'" % (ew, eh, espeed, eh), ",format=rgb24," + tint, scale="scale=%d:-2" % (2 * ew))

    wav = os.path.join(out_dir, "music.wav")
    ffmpeg("-ss", str(MUSIC_START), "-i", MUSIC, "-t", "60", "-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le", wav)
    seconds_of_music = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                             "csv=p=0", wav], check=True, capture_output=True, text=True).stdout)
    beats = subprocess.run(["aubiotrack", "-i", wav], check=True, capture_output=True, text=True).stdout
    times = [float(t) for t in beats.split()]
    with open(os.path.join(out_dir, "beats.txt"), "w") as f:
        f.write("\n".join("%.6f" % t for t in times) + "\n")

    names = ["pan", "still", "dim", "shaky", "dup", "special"]
    doc = {"fps": FPS, "width": w, "height": h, "music": wav, "music_seconds": seconds_of_music, "beats": times,
           "clips": [], "more_clips": []}
    for key, group in (("clips", names), ("more_clips", [m[0] for m in MORE])):
        for name in group:
            path = os.path.join(out_dir, name + ".mp4")
            doc[key].append({"name": name, "path": path, "frames": frames_of(path)})
    tmp = os.path.join(out_dir, "fixtures.json.tmp")
    with open(tmp, "w") as f:
        json.dump(doc, f)
    os.replace(tmp, os.path.join(out_dir, "fixtures.json"))


if __name__ == "__main__":
    if len(sys.argv) != 5 or shutil.which("aubiotrack") is None:
        sys.exit("usage: make_edit_fixtures.py OUT_DIR WIDTH HEIGHT SECONDS (needs ffmpeg and aubiotrack)")
    main(*sys.argv[1:])
