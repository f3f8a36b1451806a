#include "music_beat_extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// Thirty seconds of an orchestral track (Debian's wesnoth-music), judged by
// aubio's onset detector and beat tracker: the beats lie on the music's
// attacks, not where the low notes under them have swelled, and the
// downbeats mark the bars through the track, at least one for every eight
// of aubio's beats, not only its few loudest accents.
TEST(MusicBeatExtract, RealTrackBeatsOnTheAttacksAndDownbeatsThroughTheBars) {
  const std::string wav = ScratchDir() + "/battle30.wav";
  const std::string out = audio_test::RunPython(
      "import subprocess\n"
      "subprocess.run(['ffmpeg', '-v', 'error', '-y', '-i',"
      " '/usr/share/games/wesnoth/1.16/data/core/music/battle.ogg', '-t', '30', '-ar', '44100', '-ac', '2',"
      " '-c:a', 'pcm_s16le', '" + wav + "'], check=True)\n"
      "def times(tool):\n"
      "    text = subprocess.run([tool, '-i', '" + wav + "'], check=True, capture_output=True, text=True).stdout\n"
      "    return text.split()\n"
      "for tool in ('aubioonset', 'aubiotrack'):\n"
      "    t = times(tool)\n"
      "    print(len(t), *t)\n");
  std::istringstream in(out);
  const std::vector<float> onsets = ReadTimes(in);
  const std::vector<float> aubio_beats = ReadTimes(in);
  ASSERT_GT(onsets.size(), 40U);
  ASSERT_GT(aubio_beats.size(), 40U);
  std::vector<float> beats;
  std::vector<float> downs;
  ASSERT_EQ(music_beat::MusicBeatExtract(wav, OnsetModel(), 1, beats, downs), 0);
  ASSERT_FALSE(beats.empty());
  size_t on_attack = 0;
  for (float b : beats) {
    float nearest = 1e9F;
    for (float o : onsets) nearest = std::min(nearest, std::fabs(o - b));
    if (nearest <= 0.070F) ++on_attack;
  }
  EXPECT_GE(static_cast<double>(on_attack), 0.8 * static_cast<double>(beats.size()))
      << on_attack << " of " << beats.size() << " beats within 70 ms of an onset";
  EXPECT_GE(downs.size(), aubio_beats.size() / 8) << "downbeats for " << aubio_beats.size() << " beats";
  for (size_t i = 1; i < downs.size(); ++i) EXPECT_LT(downs[i - 1], downs[i]);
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
  // A valid file without samples loads as no samples, which the model's run
  // answers as empty input, the lists untouched.
  const std::string empty = ScratchDir() + "/empty.wav";
  audio_test::RunPython("import numpy as np, soundfile as sf\nsf.write('" + empty +
                        "', np.zeros(0), 44100, subtype='PCM_16')\n");
  EXPECT_EQ(music_beat::MusicBeatExtract(empty, OnsetModel(), 1, beats, downs), 2);
  EXPECT_EQ(beats, std::vector<float>{1.F});
  EXPECT_EQ(downs, std::vector<float>{2.F});
  EXPECT_NE(music_beat::MusicBeatExtract(wav, ScratchDir() + "/no_model.onnx", 1, beats, downs), 0);
  // Silence reaches the model unscaled and gives no beats.
  ASSERT_EQ(music_beat::MusicBeatExtract(wav, OnsetModel(), 1, beats, downs), 0);
  EXPECT_TRUE(beats.empty());
  EXPECT_TRUE(downs.empty());
}
