#include "music_beat_extract.h"

#include <gtest/gtest.h>

#include <sstream>

#include "audio_test_util.h"
#include "util/model_dencrypt.h"

using audio_test::ScratchDir;

namespace {

// The engineered onset model (not a trained network) of the beat tests.
std::string OnsetModel() {
  static const std::string path = [] {
    const std::string d = ScratchDir() + "/models";
    vxa::ModelDencrypt::GetInstance()->EnableToUseEncryptModel(false);
    audio_test::RunPython(
        "import runpy, sys\n"
        "sys.argv = ['make_wavebeat_model.py', '" + d + "']\n"
        "runpy.run_path('" VEYRA_SOURCE_DIR "/deps/vxr/vxa/src/nlp/wavebeat/test/make_wavebeat_model.py',"
        " run_name='__main__')\n");
    return d + "/onset.onnx";
  }();
  return path;
}

std::vector<float> ReadTimes(std::istringstream& in) {
  size_t n = 0;
  in >> n;
  std::vector<float> v(n);
  for (auto& t : v) in >> t;
  return v;
}

}  // namespace

// A quiet stereo click track at 44.1 kHz with accented bars: mixed, brought
// to 22050 Hz, raised to full scale and tracked, the beats and downbeats lie
// within one model frame of the clicks.
TEST(MusicBeatExtract, StereoClickTrackAt44k) {
  const std::string wav = ScratchDir() + "/clicks44.wav";
  const std::string out = audio_test::RunPython(
      "import numpy as np, soundfile as sf\n"
      "sr = 44100\n"
      "x = 0.0005 * np.random.default_rng(5).standard_normal((sr * 10, 2))\n"
      "beats, downs, t, k = [], [], 0.4, 0\n"
      "while t < 9.5:\n"
      "    s = int(round(t * sr)); n = np.arange(600)\n"
      "    c = (0.08 if k % 4 == 0 else 0.04) * np.exp(-n / 100.0) * np.sin(2 * np.pi * 1200 * n / sr)\n"
      "    x[s:s + 600, 0] += c; x[s:s + 600, 1] += 0.5 * c\n"
      "    beats.append(t); downs += [t] if k % 4 == 0 else []\n"
      "    t += 60.0 / 100.0; k += 1\n"
      "sf.write('" + wav + "', x, sr, subtype='PCM_16')\n"
      "print(len(beats), *beats)\nprint(len(downs), *downs)\n");
  std::istringstream in(out);
  const std::vector<float> want_beats = ReadTimes(in);
  const std::vector<float> want_downs = ReadTimes(in);
  std::vector<float> beats;
  std::vector<float> downs;
  ASSERT_EQ(music_beat::MusicBeatExtract(wav, OnsetModel(), 1, beats, downs), 0);
  const float frame = 256.F / 22050.F;
  ASSERT_EQ(beats.size(), want_beats.size());
  for (size_t i = 0; i < beats.size(); ++i) EXPECT_NEAR(beats[i], want_beats[i], frame) << i;
  ASSERT_EQ(downs.size(), want_downs.size());
  for (size_t i = 0; i < downs.size(); ++i) EXPECT_NEAR(downs[i], want_downs[i], frame) << i;
}

TEST(MusicBeatExtract, FailuresKeepTheListsOrPassTheModelsCode) {
  std::vector<float> beats = {1.F};
  std::vector<float> downs = {2.F};
  EXPECT_EQ(music_beat::MusicBeatExtract(ScratchDir() + "/none.wav", OnsetModel(), 1, beats, downs), 320);
  EXPECT_EQ(beats, std::vector<float>{1.F});
  EXPECT_EQ(downs, std::vector<float>{2.F});
  const std::string wav = ScratchDir() + "/short.wav";
  audio_test::RunPython("import numpy as np, soundfile as sf\nsf.write('" + wav +
                        "', np.zeros(22050), 22050, subtype='PCM_16')\n");
  EXPECT_EQ(music_beat::MusicBeatExtract(wav, OnsetModel(), 2, beats, downs), 140);
  EXPECT_NE(music_beat::MusicBeatExtract(wav, ScratchDir() + "/no_model.onnx", 1, beats, downs), 0);
  // Silence reaches the model unscaled and gives no beats.
  ASSERT_EQ(music_beat::MusicBeatExtract(wav, OnsetModel(), 1, beats, downs), 0);
  EXPECT_TRUE(beats.empty());
  EXPECT_TRUE(downs.empty());
}
