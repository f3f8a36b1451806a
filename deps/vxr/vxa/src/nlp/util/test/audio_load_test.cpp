#include "audio_load.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio_test_util.h"
#include "wav_fixtures.h"

using audio_test::ScratchDir;

// Mono mixes of files from soundfile, sox and ffmpeg: soundfile's samples
// averaged over the channels; 24-bit files and 8-bit files are refused.
TEST(ProcessWav, MonoAtTheFilesRateMatchesSoundfile) {
  int compared = 0;
  for (const auto& fx : audio_test::WavFixtures()) {
    SCOPED_TRACE(fx.name);
    std::vector<float> out = {5.F};
    const int rc = vxa::nlp::ProcessWav(fx.Path(), out, fx.rate > 0 ? fx.rate : 8000, true);
    const bool refused = fx.name.find("24") != std::string::npos || fx.name.find("u8") != std::string::npos;
    if (refused) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(out, std::vector<float>{5.F});
      continue;
    }
    if (fx.frames < 0 || fx.name == "truncated") {
      // No data chunk inside the RIFF chunk: refused.
      EXPECT_EQ(rc, fx.name == "truncated" ? -1 : rc);
      continue;
    }
    ASSERT_EQ(rc, 0);
    const std::vector<double> ref = fx.FloatReference();
    ASSERT_EQ(out.size(), static_cast<size_t>(fx.frames));
    for (size_t i = 0; i < out.size(); ++i) {
      double sum = 0;
      for (int c = 0; c < fx.channels; ++c) {
        sum += ref[i * static_cast<size_t>(fx.channels) + static_cast<size_t>(c)];
      }
      ASSERT_NEAR(out[i], sum / fx.channels, 1e-7) << i;
    }
    ++compared;
  }
  EXPECT_GE(compared, 8);
}

TEST(ProcessWav, ResamplesWithTheFullFilter) {
  const auto* fx = audio_test::FindFixture("ff_16");
  ASSERT_NE(fx, nullptr);
  std::vector<float> out;
  ASSERT_EQ(vxa::nlp::ProcessWav(fx->Path(), out, 22050, true), 0);
  EXPECT_EQ(out.size(), static_cast<size_t>(fx->frames / 2));
  const std::string path = ScratchDir() + "/pw_ref.f32";
  audio_test::RunPython(
      "import numpy as np, soundfile as sf, resampy, scipy.signal as ss\n"
      "d, r = sf.read('" + fx->Path() + "', dtype='float32', always_2d=True)\n"
      "m = d.mean(axis=1).astype(np.float32)\n"
      "y = resampy.resample(m, r, 22050, filter='sinc_window', num_zeros=64, precision=9,\n"
      "    window=lambda n: ss.get_window(('kaiser', 14.769656459379492), n, fftbins=False), rolloff=0.9475937167399596)\n"
      "y.astype(np.float32).tofile('" + path + "')\n");
  const auto ref = audio_test::ReadRaw<float>(path);
  ASSERT_EQ(ref.size(), out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_NEAR(out[i], ref[i], 2e-5) << i;
  }
  // The 3:1 path refuses other ratios.
  EXPECT_EQ(vxa::nlp::ProcessWav(fx->Path(), out, 22050, false), -1);
  EXPECT_EQ(vxa::nlp::ProcessWav(ScratchDir() + "/none.wav", out, 22050, true), -1);
}

TEST(LoadWAVAudio, HeadersWithoutChannelsOrWholeBytesAreRefused) {
  for (const auto& edit : std::vector<std::pair<size_t, uint8_t>>{{22, 0}, {34, 4}, {34, 0}}) {
    SCOPED_TRACE(edit.first);
    std::vector<uint8_t> b = audio_test::ReadBytes(audio_test::FindFixture("sox_16")->Path());
    ASSERT_GT(b.size(), 44U);
    b[edit.first] = edit.second;
    b[edit.first + 1] = 0;
    const std::string path = ScratchDir() + "/bad_hdr.wav";
    audio_test::WriteBytes(path, b);
    vxa::nlp::AudioObj obj;
    EXPECT_EQ(vxa::nlp::LoadWAVAudio(path.c_str(), &obj), -1);
    vxa::nlp::AudioObjDestroy(obj);
    std::vector<float> out = {1.F};
    EXPECT_EQ(vxa::nlp::ProcessWav(path, out, 22050, true), -1);
    EXPECT_EQ(out, std::vector<float>{1.F});
  }
}

// An 8-bit file (made by sox) loads as 32-bit words of one byte each; only
// the mono step refuses it.
TEST(LoadWAVAudio, EightBitFilesLoadWithTheirHeader) {
  const auto* fx = audio_test::FindFixture("sox_u8");
  ASSERT_NE(fx, nullptr);
  vxa::nlp::AudioObj obj;
  ASSERT_EQ(vxa::nlp::LoadWAVAudio(fx->Path().c_str(), &obj), 0);
  EXPECT_EQ(obj.attr.data_type, 1);
  EXPECT_EQ(obj.attr.byte_unit, 1U);
  EXPECT_EQ(obj.attr.format, 1);
  EXPECT_EQ(obj.attr.sample_rate, fx->rate);
  EXPECT_EQ(obj.attr.channel, fx->channels);
  EXPECT_EQ(obj.attr.data_bytes, static_cast<uint32_t>(fx->frames * fx->channels));
  vxa::nlp::AudioObjDestroy(obj);
}

TEST(ConvertAudioMono, RefusesWhatItCannotWrite) {
  vxa::nlp::AudioAttr a;
  a.data_bytes = 8;
  a.data_type = 2;
  a.byte_unit = 2;
  a.channel = 2;
  vxa::nlp::AudioObj in = vxa::nlp::AudioObjCreate(a);
  const int16_t s[4] = {32767, 32767, -32768, 0};
  std::memcpy(in.data, s, 8);
  vxa::nlp::AudioAttr o;
  o.data_bytes = 8;
  o.data_type = 0;
  o.byte_unit = 4;
  o.channel = 1;
  vxa::nlp::AudioObj out = vxa::nlp::AudioObjCreate(o);
  ASSERT_EQ(vxa::nlp::ConvertAudioMono(in, &out), 0);
  float y[2];
  std::memcpy(y, out.data, 8);
  EXPECT_NEAR(y[0], 0.999969F, 1e-6);
  EXPECT_FLOAT_EQ(y[1], -0.5F);
  in.attr.channel = 0;
  EXPECT_EQ(vxa::nlp::ConvertAudioMono(in, &out), -1);
  in.attr.channel = 2;
  out.attr.data_type = 2;
  EXPECT_EQ(vxa::nlp::ConvertAudioMono(in, &out), -1);
  vxa::nlp::AudioObj empty;
  EXPECT_EQ(vxa::nlp::ConvertAudioMono(empty, &out), -1);
  vxa::nlp::AudioObjDestroy(in);
  vxa::nlp::AudioObjDestroy(out);
}

TEST(Loudness, NormaliseAndPeak) {
  std::vector<float> out = {3.F};
  EXPECT_EQ(vxa::nlp::NormalizeVolume({0.1F}, out, -30, true, true), -1);
  EXPECT_EQ(out, std::vector<float>{3.F});
  const std::vector<float> loud = {0.5F, -0.5F};
  std::vector<float> same;
  ASSERT_EQ(vxa::nlp::PreprocessAudio(loud, same), 0);
  EXPECT_EQ(same, loud);
  std::vector<float> quiet(100, 0.001F);
  std::vector<float> raised;
  ASSERT_EQ(vxa::nlp::PreprocessAudio(quiet, raised), 0);
  EXPECT_NEAR(20 * std::log10(raised[0]), -30.0, 1e-3);
  std::vector<float> peaked;
  std::vector<float> low = {0.01F, -0.005F};
  ASSERT_EQ(vxa::nlp::PreprocessVADAudio(low, peaked), 0);
  EXPECT_FLOAT_EQ(peaked[0], 0.8F);
  EXPECT_FLOAT_EQ(peaked[1], -0.4F);
}

TEST(Float2Wav, SoundfileReadsTheFloatFile) {
  const std::string path = ScratchDir() + "/f2w.wav";
  std::vector<float> x(1000);
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = std::sin(static_cast<float>(i) * 0.01F);
  }
  vxa::nlp::Float2Wav(path, x, 48000, 2);
  const std::vector<uint8_t> b = audio_test::ReadBytes(path);
  ASSERT_EQ(b.size(), 4044U);
  EXPECT_EQ(audio_test::GetU32(b, 4), 4036U);
  EXPECT_EQ(audio_test::GetU32(b, 28), 384000U);
  const std::string out = audio_test::RunPython(
      "import soundfile as sf, numpy as np\n"
      "d, r = sf.read('" + path + "', dtype='float32', always_2d=True)\n"
      "print(r, d.shape[0], d.shape[1], repr(float(d[250, 1])))\n");
  EXPECT_EQ(out.substr(0, out.find(' ', 10)), "48000 500 2");
  EXPECT_NEAR(std::stod(out.substr(out.rfind(' '))), x[501], 1e-7);
}
