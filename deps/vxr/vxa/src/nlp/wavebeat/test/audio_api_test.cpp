// A program that links libcamfx alone reads, writes, resamples and
// beat-tracks audio through the library's exports.
#include <gtest/gtest.h>

#include <cmath>

#include "audio_load.h"
#include "audio_test_util.h"
#include "file.h"
#include "resample/resample.h"
#include "wav_process.h"
#include "wavebeat_context.h"
#include "wavebeat_util.h"
#include "wavreader/wavreader.h"

TEST(AudioApi, WaveFilesResamplingAndPeaksThroughTheLibrary) {
  const std::string path = audio_test::ScratchDir() + "/api.wav";
  std::vector<float> x(4410);
  for (size_t i = 0; i < x.size(); ++i) {
    // One period is 100 samples, so x[25] sits on a crest of 0.5.
    x[i] = 0.5F * std::sin(2.F * 3.14159265F * 441.F * static_cast<float>(i) / 44100.F);
  }
  ASSERT_EQ(vxa::wave::SaveWave(path, x, 44100, 16, 1), 0);

  wave::File file;
  ASSERT_EQ(file.Open(path, wave::kIn), wave::kNoError);
  EXPECT_EQ(file.frame_number(), 4410U);
  std::error_code ec;
  const std::vector<float> back = file.Read(ec);
  EXPECT_FALSE(ec);
  ASSERT_EQ(back.size(), x.size());
  // A 16-bit step is about 3e-5, so the tolerance leaves room for rounding but not for a wrong
  // scale.
  EXPECT_NEAR(back[25], x[25], 1e-4);

  wav_read_context* ctx = wav_read_open(path.c_str());
  ASSERT_NE(ctx, nullptr);
  int32_t rate = 0;
  // Outputs the caller does not want may be null; the return value still tells whether a format
  // and a rate were found.
  EXPECT_EQ(wav_get_header(ctx, nullptr, nullptr, &rate, nullptr, nullptr), 1);
  EXPECT_EQ(rate, 44100);
  wav_read_close(ctx);

  std::vector<float> half;
  ASSERT_EQ(vxa::wave::ReadWave(path, half, 22050), 0);
  // Halving the rate halves the count: 4410 * 22050 / 44100 = 2205.
  EXPECT_EQ(half.size(), 2205U);
  std::vector<float> mono;
  ASSERT_EQ(vxa::nlp::ProcessWav(path, mono, 22050, true), 0);
  ASSERT_EQ(mono.size(), 2205U);
  // 441 Hz: ten periods, peaks every 50 samples at 22050 Hz.
  const auto peaks = vxa::wavebeat::FindPeaks(mono, 0.4F, 10.F);
  // 2205 samples at 50 a period make 44.1 periods; the margin of one allows for a peak cut off at
  // either end.
  EXPECT_NEAR(static_cast<double>(peaks.first.size()), 44.0, 1.0);

  vxa::wavebeat::WaveBeatContext none(path, vxa::wavebeat::WaveBeatConfig(), static_cast<vxa::AIEngineType>(5));
  // The path names a WAV file and the engine type is a bare 5, so the context must report an error
  // code instead of opening.
  EXPECT_EQ(none.IsOpen(), 140);
  EXPECT_EQ(vxa::nlp::kKaiserBestFilter.size(), 32769U);
  EXPECT_EQ(vxa::nlp::kKaiserFastFilter.size(), 8193U);
}
