#include "asp_test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace asp_test {

namespace {

struct ScratchHolder {
  std::string path;
  ScratchHolder() {
    char tmpl[] = "/tmp/asp_test_XXXXXX";
    const char* p = mkdtemp(tmpl);
    if (p) {
      path = p;
      chmod(p, 0700);
    }
  }
  ~ScratchHolder() {
    if (!path.empty()) {
      const std::string cmd = "rm -rf '" + path + "'";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
    }
  }
};

}  // namespace

const std::string& ScratchDir() {
  static ScratchHolder holder;
  return holder.path;
}

void WriteFloats(const std::string& path, const std::vector<float>& v) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
}

std::vector<float> ReadFloats(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  std::vector<float> v;
  if (!f) return v;
  const auto bytes = f.tellg();
  f.seekg(0);
  v.resize(static_cast<size_t>(bytes) / sizeof(float));
  f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
  return v;
}

std::string RunPython(const std::string& program) {
  static int counter = 0;
  const std::string script = ScratchDir() + "/prog_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".py";
  {
    std::ofstream f(script);
    f << program;
  }
  const std::string cmd = VEYRA_PYTHON " '" + script + "' 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  std::string out;
  if (!pipe) {
    ADD_FAILURE() << "cannot start python";
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  const int rc = pclose(pipe);
  EXPECT_EQ(rc, 0) << "python failed:\n" << out;
  return out;
}

std::vector<double> ParseNumbers(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

std::vector<float> Speech48k(int variant) {
  static std::map<int, std::vector<float>> cache;
  auto it = cache.find(variant);
  if (it != cache.end()) return it->second;
  static const char* kText[] = {
      "The quick brown fox jumps over the lazy dog. Please join the meeting at ten o'clock and bring the notes.",
      "Seven slim swans swam silently southward, while the camera followed every speaker around the table.",
      "We should review the budget again next Tuesday; the numbers from last quarter look surprisingly good.",
      "Could everyone please mute their microphones when they are not talking, thank you very much."};
  static const char* kVoice[] = {"en", "en-us", "en+f3", "en+m4"};
  const int i = variant & 3;
  const std::string wav = ScratchDir() + "/speech" + std::to_string(variant) + ".wav";
  const std::string raw = ScratchDir() + "/speech" + std::to_string(variant) + ".f32";
  const std::string cmd = std::string("espeak-ng -v ") + kVoice[i] + " -s 150 -w '" + wav + "' \"" + kText[i] +
                          "\" >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    ADD_FAILURE() << "espeak-ng is missing (scripts/install-deps installs it)";
    return {};
  }
  RunPython("import numpy as np\nfrom scipy.io import wavfile\nfrom scipy.signal import resample_poly\n"
            "from math import gcd\n"
            "sr, x = wavfile.read('" + wav + "')\n"
            "x = x.astype(np.float64)\n"
            "if x.ndim > 1: x = x[:, 0]\n"
            "g = gcd(48000, sr)\n"
            "y = resample_poly(x, 48000 // g, sr // g)\n"
            "y = y / np.max(np.abs(y))\n"
            "y.astype(np.float32).tofile('" + raw + "')\n");
  std::vector<float> v = ReadFloats(raw);
  cache[variant] = v;
  return v;
}

}  // namespace asp_test

namespace asp_test {

vxa::asp::objQVO3Config HandlerChainConfig(int frame_len) {
  vxa::asp::objQVO3Config q{};
  q.in_channels = 1;
  q.sample_rate = 48000;
  q.frame_len = frame_len;
  q.out_channels = 1;
  q.delivered_channels = 1;
  q.agc_target = 1050000000.0f;
  q.agc_max_gain = 10.0f;
  q.agc_knee = 2.0f;
  q.agc_release = 50.0f;
  q.agc_divisor = 1.0f;
  q.input_gain = 1.0f;
  q.att_threshold = 150.0f;
  q.att_slope = 1.5f;
  q.att_floor = 5.0f;
  q.agc_switch = 1;
  q.att_switch = 1;
  q.device_variant = 8;
  return q;
}

std::vector<std::vector<float>> RunChain(const vxa::asp::objQVO3Config& cfg,
                                         const std::vector<std::vector<float>>& in, int passes) {
  using namespace vxa::asp;
  std::vector<std::vector<float>> out(cfg.delivered_channels);
  objQVO3* s = aspQVO3InitApi(&cfg);
  if (!s) {
    ADD_FAILURE() << "chain refused the configuration";
    return out;
  }
  const int f = cfg.frame_len;
  const int k = cfg.in_channels;
  const size_t frames = in[0].size() / f;
  std::vector<int32_t> ib(static_cast<size_t>(k) * f), ob(static_cast<size_t>(cfg.delivered_channels) * f);
  for (int pass = 0; pass < passes; ++pass) {
    EXPECT_EQ(aspQVO3ResetApi(s), 0);
    for (auto& channel : out) channel.clear();
    for (size_t fr = 0; fr < frames; ++fr) {
      for (int c = 0; c < k; ++c) {
        for (int i = 0; i < f; ++i) {
          const double v = in[c][fr * f + i];
          ib[static_cast<size_t>(c) * f + i] =
              static_cast<int32_t>(v > 2147483647.0 ? 2147483647.0 : (v < -2147483648.0 ? -2147483648.0 : v));
        }
      }
      const int r = aspQVO3ProcessApi(s, ib.data(), ob.data());
      if (r != 0) {
        ADD_FAILURE() << "process returned " << r << " at frame " << fr;
        break;
      }
      for (int c = 0; c < cfg.delivered_channels; ++c) {
        for (int i = 0; i < f; ++i) out[c].push_back(static_cast<float>(ob[static_cast<size_t>(c) * f + i]));
      }
    }
  }
  EXPECT_EQ(aspQVO3UninitApi(s), 0);
  return out;
}

}  // namespace asp_test
