/*
 * Runs WaveBeatContext end to end on generated models and checks the beat times, the return codes
 * and what happens to the output vectors. Python makes the models and the click track and prints
 * the expected times, which ReadTimes parses back. Models() also switches model decryption off, so
 * it has to run before a context is built; calling it inside the constructor argument ensures
 * that.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "audio_test_util.h"
#include "util/model_dencrypt.h"
#include "wav_process.h"
#include "wavebeat_context.h"

using audio_test::ScratchDir;

namespace {

// The engineered onset model and a model with a planted output, made once.
const std::string& Models() {
  // The static local runs the lambda on the first call, whichever test makes it, so a test also
  // works when run alone.
  static const std::string dir = [] {
    const std::string d = ScratchDir() + "/models";
    // The test models are plain graphs, not shipped (enciphered) files.
    vxa::ModelDencrypt::GetInstance()->EnableToUseEncryptModel(false);
    audio_test::RunPython(
        "import runpy, sys\n"
        "sys.argv = ['make_wavebeat_model.py', '" + d + "']\n"
        "runpy.run_path('" VEYRA_SOURCE_DIR "/deps/vxr/vxa/src/nlp/wavebeat/test/make_wavebeat_model.py',"
        " run_name='__main__')\n");
    return d;
  }();
  return dir;
}

// Expects a count followed by that many numbers. The stream is taken by reference, so a second
// call goes on with the next list; n stays 0 when nothing can be read, which gives an empty
// vector.
std::vector<float> ReadTimes(std::istringstream& in) {
  size_t n = 0;
  in >> n;
  std::vector<float> v(n);
  for (auto& t : v) {
    in >> t;
  }
  return v;
}

}  // namespace

// A click track made by numpy at a known tempo, every fourth click
// accented, through the engineered (not trained) onset model: the beats lie
// within one frame of the clicks and the downbeats on the accents.
TEST(WaveBeatModel, ClickTrackBeatsAndAccentedBars) {
  const std::string wav = ScratchDir() + "/clicks.wav";
  // Clicks start at 0.3 s and come 60 / 123 = 0.488 s apart, which gives 23 before 11.5 s, 6 of
  // them accented (k = 0, 4, ... 20). The printed times are those of the whole sample a click
  // starts on, and the fixed seed keeps the noise the same.
  const std::string out = audio_test::RunPython(
      "import numpy as np, soundfile as sf\n"
      "sr = 22050\n"
      "rng = np.random.default_rng(3)\n"
      "x = 0.002 * rng.standard_normal(sr * 12)\n"
      "beats, downs = [], []\n"
      "t = 0.3\n"
      "k = 0\n"
      "while t < 11.5:\n"
      "    s = int(round(t * sr))\n"
      "    amp = 0.9 if k % 4 == 0 else 0.45\n"
      "    n = np.arange(300)\n"
      "    x[s:s + 300] += amp * np.exp(-n / 50.0) * np.sin(2 * np.pi * 1500 * n / sr)\n"
      "    beats.append(s / sr)\n"
      "    if k % 4 == 0: downs.append(s / sr)\n"
      "    t += 60.0 / 123.0\n"
      "    k += 1\n"
      "sf.write('" + wav + "', x, sr, subtype='PCM_16')\n"
      "print(len(beats), *beats)\n"
      "print(len(downs), *downs)\n");
  std::istringstream in(out);
  const std::vector<float> want_beats = ReadTimes(in);
  const std::vector<float> want_downs = ReadTimes(in);
  // Guards against comparing empty lists, which would pass without checking a beat.
  ASSERT_GT(want_beats.size(), 20U);

  std::vector<float> samples;
  ASSERT_EQ(vxa::wave::ReadWave(wav, samples, 22050), 0);
  vxa::wavebeat::WaveBeatConfig config;
  config.precision = 1;
  vxa::wavebeat::WaveBeatContext context(Models() + "/onset.onnx", config, vxa::kAIEngineMNN);
  ASSERT_EQ(context.IsOpen(), 0);
  std::vector<float> beats;
  std::vector<float> downs;
  ASSERT_EQ(context.RunWaveBeat(samples, beats, downs), 0);
  const float frame = 1.F / vxa::wavebeat::kWaveBeatFps;
  auto match = [&](const std::vector<float>& got, const std::vector<float>& want) {
    // A size mismatch leaves just this lambda, before got[i] could run past its end; the downbeats
    // are still compared afterwards.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(got[i], want[i], frame) << i;
    }
  };
  match(beats, want_beats);
  match(downs, want_downs);
}

TEST(WaveBeatModel, PlantedCurvesAreSplitInHalves) {
  vxa::wavebeat::WaveBeatContext context(Models() + "/planted.onnx", vxa::wavebeat::WaveBeatConfig(),
                                         vxa::kAIEngineCoreML);
  ASSERT_EQ(context.IsOpen(), 0);
  // Marker values tell whether a run touched the vectors: a refused empty input must keep the
  // beats, a good run must replace them instead of appending.
  std::vector<float> beats = {-1.F};
  std::vector<float> downs = {-1.F};
  EXPECT_EQ(context.RunWaveBeat({}, beats, downs), 2);
  EXPECT_EQ(beats, std::vector<float>{-1.F});
  ASSERT_EQ(context.RunWaveBeat(std::vector<float>(1000, 0.1F), beats, downs), 0);
  // 7 values: 3 beat activations (0.1, 1, 0.2), 4 downbeat ones (0, 0.9, 0.1, 0).
  EXPECT_EQ(beats, std::vector<float>{1.F / vxa::wavebeat::kWaveBeatFps});
  // The 0.9 has index 4 among the 7 values but index 1 in its half, so a time of one frame shows
  // that downbeats count from the split.
  EXPECT_EQ(downs, std::vector<float>{1.F / vxa::wavebeat::kWaveBeatFps});
}

TEST(WaveBeatModel, OpeningFailures) {
  const vxa::wavebeat::WaveBeatConfig config;
  EXPECT_EQ(config.precision, 0);
  EXPECT_EQ(config.num_thread, 4);
  const auto& info = config.GetModelDescription()->GetModelInfo();
  EXPECT_EQ(info.input_names, std::vector<std::string>{"input_wavebeats"});
  EXPECT_EQ(info.output_names, std::vector<std::string>{"output_wavebeats"});
  EXPECT_EQ(info.input_shapes, (std::vector<std::vector<int32_t>>{{1, 1, 1, -1}}));
  EXPECT_EQ(info.description, "mobilenetv2");
  vxa::wavebeat::WaveBeatConfig copy = config;
  EXPECT_EQ(copy.GetModelDescription(), config.GetModelDescription());

  std::vector<float> beats;
  std::vector<float> downs;
  vxa::wavebeat::WaveBeatContext other_engine(Models() + "/onset.onnx", config, static_cast<vxa::AIEngineType>(2));
  EXPECT_EQ(other_engine.IsOpen(), 140);
  // Two samples are passed because empty input has an answer of its own, 2, which could be
  // mistaken for the opening's code.
  EXPECT_NE(other_engine.RunWaveBeat({0.F, 1.F}, beats, downs), 0);

  vxa::wavebeat::WaveBeatConfig checked;
  checked.model_id = static_cast<vxa::ModelID>(1);
  vxa::wavebeat::WaveBeatContext unregistered(Models() + "/onset.onnx", checked, vxa::kAIEngineMNN);
  EXPECT_EQ(unregistered.IsOpen(), 500);
  EXPECT_EQ(unregistered.RunWaveBeat({0.F, 1.F}, beats, downs), 500);

  vxa::wavebeat::WaveBeatContext missing(Models() + "/none.onnx", config, vxa::kAIEngineMNN);
  EXPECT_NE(missing.IsOpen(), 0);
  // A model that did not open runs nothing: the run answers the opening's code.
  beats = {7.F};
  // Different markers, so swapped outputs would show as well as overwritten ones.
  downs = {8.F};
  EXPECT_EQ(missing.RunWaveBeat({0.F, 1.F}, beats, downs), missing.IsOpen());
  EXPECT_EQ(beats, std::vector<float>{7.F});
  EXPECT_EQ(downs, std::vector<float>{8.F});
}
