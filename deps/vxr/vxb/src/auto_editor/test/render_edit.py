"""Renders an edit with ffmpeg and reads the result back with ffprobe.

Usage: render_edit.py EDIT_JSON OUT_FILE

EDIT_JSON: {"clips": [{"path": P, "start": S, "end": E}, ...],
            "music": WAV, "music_start": A, "music_end": B}
Each clip's span [S, E) in seconds is cut from its file, brought to the
frame size of the first clip and the spans are joined in order (concat
filter); the music from A to B is laid under them.
Prints one JSON line: the container's duration and those of the video and
audio streams, as ffprobe reads them from OUT_FILE.
"""
import json
import subprocess
import sys


def main(edit_path, out):
    with open(edit_path) as f:
        edit = json.load(f)
    clips = edit["clips"]
    args = ["ffmpeg", "-v", "error", "-y"]
    for c in clips:
        args += ["-i", c["path"]]
    args += ["-i", edit["music"]]
    size = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           "stream=width,height", "-of", "csv=p=0:s=x", clips[0]["path"]], check=True,
                          capture_output=True, text=True).stdout.strip()
    width, height = (int(v) for v in size.split("x"))
    graph = []
    for i, c in enumerate(clips):
        graph.append("[%d:v]trim=start=%.6f:end=%.6f,setpts=PTS-STARTPTS,scale=%d:%d,setsar=1[v%d]" %
                     (i, c["start"], c["end"], width, height, i))
    graph.append("".join("[v%d]" % i for i in range(len(clips))) + "concat=n=%d:v=1:a=0[v]" % len(clips))
    graph.append("[%d:a]atrim=start=%.6f:end=%.6f,asetpts=PTS-STARTPTS[a]" %
                 (len(clips), edit["music_start"], edit["music_end"]))
    args += ["-filter_complex", ";".join(graph), "-map", "[v]", "-map", "[a]", "-c:v", "libx264", "-preset",
             "ultrafast", "-c:a", "aac", out]
    subprocess.run(args, check=True)

    def probe(*entries):
        text = subprocess.run(["ffprobe", "-v", "error", *entries, "-of", "json", out], check=True,
                              capture_output=True, text=True).stdout
        return json.loads(text)

    fmt = probe("-show_entries", "format=duration")
    streams = probe("-show_entries", "stream=codec_type,duration")
    result = {"duration": float(fmt["format"]["duration"])}
    for s in streams["streams"]:
        result[s["codec_type"]] = float(s["duration"])
    print(json.dumps(result))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: render_edit.py EDIT_JSON OUT_FILE")
    main(*sys.argv[1:])
