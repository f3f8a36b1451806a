#pragma once

// Judges audio files with tools that are not ours: ffprobe for the stream's
// codec, rate, channels and duration, ffmpeg and numpy for what is heard.

#include <QString>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace audio_test {

inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  FILE* p = ::popen(command.c_str(), "r");
  std::string text;
  if (!p) return text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, n);
  const int s = ::pclose(p);
  if (status) *status = s;
  return text;
}

struct Probe {
  std::string codec;
  int sample_rate = 0;
  int channels = 0;
  double duration = -1;
};

inline Probe ProbeFile(const QString& path) {
  const std::string out = RunCommand(
      "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels:format=duration -of default=nw=1 '" +
      path.toStdString() + "' 2>/dev/null");
  Probe p;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "codec_name") p.codec = value;
    if (key == "sample_rate") p.sample_rate = std::atoi(value.c_str());
    if (key == "channels") p.channels = std::atoi(value.c_str());
    if (key == "duration" && value != "N/A") p.duration = std::atof(value.c_str());
  }
  return p;
}

// Seconds of audio ffmpeg decodes from the file without a fatal error; -1
// when it cannot decode it at all.
inline double DecodedSeconds(const QString& path) {
  int status = 0;
  const std::string out = RunCommand("ffmpeg -v quiet -i '" + path.toStdString() +
                                         "' -ac 1 -ar 48000 -f f32le - 2>/dev/null | wc -c",
                                     &status);
  const double bytes = std::atof(out.c_str());
  return bytes > 0 ? bytes / 4.0 / 48000.0 : -1;
}

// Onsets (seconds) of tones at the given frequencies in the concatenation of
// the files (".pcm": raw 48 kHz mono floats), from numpy: the first 10 ms window whose band level reaches
// half its loudest; -1 when the tone is absent.
inline std::map<int, double> ToneOnsets(const std::vector<QString>& files, const std::vector<int>& freqs) {
  std::string list, flist;
  for (const QString& f : files) list += "'" + f.toStdString() + "',";
  for (int f : freqs) flist += std::to_string(f) + ",";
  const std::string script =
      "import subprocess, numpy as np\n"
      "files=[" + list + "]\n"
      "freqs=[" + flist + "]\n"
      "raw=lambda f: ['-f','f32le','-ar','48000','-ac','1'] if f.endswith('.pcm') else []\n"
      "x=np.concatenate([np.frombuffer(subprocess.run(['ffmpeg','-v','quiet']+raw(f)+['-i',f,'-ac','1','-ar','48000',"
      "'-f','f32le','-'],capture_output=True).stdout,dtype=np.float32) for f in files])\n"
      "w=480; n=len(x)//w\n"
      "t=np.arange(960)/48000.0\n"
      "for fr in freqs:\n"
      "  c=np.exp(-2j*np.pi*fr*t)*np.hanning(960)\n"
      "  lv=np.array([abs(np.dot(x[i*w:i*w+960],c)) if i*w+960<=len(x) else 0 for i in range(n)])\n"
      "  on=np.nonzero(lv>=0.5*lv.max())[0] if lv.max()>1.0 else []\n"
      "  print(fr, (on[0]*w+480)/48000.0 if len(on) else -1)\n";
  const std::string out = RunCommand("/usr/bin/python3 -c \"$(cat <<'PYEOF'\n" + script + "PYEOF\n)\"");
  std::map<int, double> result;
  std::istringstream lines(out);
  int f;
  double t;
  while (lines >> f >> t) result[f] = t;
  return result;
}

}  // namespace audio_test
