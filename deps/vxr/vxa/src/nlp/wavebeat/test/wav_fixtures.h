#pragma once

// The WAV fixtures of make_wav_fixtures.py, made once per test process.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "audio_test_util.h"

namespace audio_test {

struct WavFixture {
  std::string name;
  uint32_t format_tag = 0;  // 0xFFFE0000 | sub-format for an extensible file
  int channels = 0;
  int rate = 0;
  long frames = -1;  // -1 when soundfile refuses the file
  std::string Path() const { return ScratchDir() + "/fx/" + name + ".wav"; }
  // The samples as soundfile reads them, as left-aligned 32-bit integers.
  std::vector<int32_t> Reference() const { return ReadRaw<int32_t>(ScratchDir() + "/fx/" + name + ".i32"); }
  // The samples as soundfile reads them as floats.
  std::vector<double> FloatReference() const { return ReadRaw<double>(ScratchDir() + "/fx/" + name + ".f64"); }
};

inline const std::vector<WavFixture>& WavFixtures() {
  static const std::vector<WavFixture> fixtures = [] {
    std::vector<WavFixture> list;
    Shell("mkdir -p '" + ScratchDir() + "/fx'");
    const std::string text = RunPython(
        "import runpy, sys\n"
        "sys.argv = ['make_wav_fixtures.py', '" + ScratchDir() + "/fx']\n"
        "runpy.run_path('" VEYRA_SOURCE_DIR "/deps/vxr/vxa/src/nlp/wavebeat/test/make_wav_fixtures.py',"
        " run_name='__main__')\n");
    std::istringstream in(text);
    WavFixture f;
    while (in >> f.name >> f.format_tag >> f.channels >> f.rate >> f.frames) {
      list.push_back(f);
    }
    return list;
  }();
  return fixtures;
}

inline const WavFixture* FindFixture(const std::string& name) {
  for (const auto& f : WavFixtures()) {
    if (f.name == name) {
      return &f;
    }
  }
  return nullptr;
}

}  // namespace audio_test
