#include <gtest/gtest.h>

#include <cmath>

#include "audio_load.h"
#include "audio_test_util.h"
#include "resample/resample.h"

using audio_test::ScratchDir;

namespace {

std::string MakeWav(const std::string& name, int rate, const std::string& subtype, int seconds) {
  const std::string path = ScratchDir() + "/" + name + ".wav";
  audio_test::RunPython("import numpy as np, soundfile as sf\n"
                        "n = " + std::to_string(rate * seconds) + "\n"
                        "x = (np.arange(n) % 65536 - 32768).astype(np.int16)\n"
                        "x[0] = 32767\n"
                        "sf.write('" + path + "', x, " + std::to_string(rate) + ", subtype='" + subtype + "')\n");
  return path;
}

}  // namespace

TEST(AudioReader, WindowsByTimeAtAThirdOfTheRate) {
  const std::string path = MakeWav("r48", 48000, "PCM_16", 2);
  vxa::nlp::AudioReader reader;
  ASSERT_EQ(reader.Init(path, 1000.0, 16000), 0);
  std::vector<float> out;
  ASSERT_EQ(reader.GetResampleAudio(2000.0, 0.5F, out), 0);
  ASSERT_EQ(out.size(), 8000U);
  // The window is samples 24000 to 47999 of the file, through the 3:1 path.
  std::vector<float> x(24000);
  for (int i = 0; i < 24000; ++i) {
    x[static_cast<size_t>(i)] = static_cast<float>(static_cast<int16_t>((24000 + i) % 65536 - 32768)) / 32768.F;
  }
  std::vector<float> want(8000, 0.F);
  ASSERT_EQ(vxa::nlp::ResampleKernelLite(x.data(), want.data(), 1.F / 3, vxa::nlp::kBestFirstPartWeight,
                                         vxa::nlp::kBestSecondPartWeight, 24000, 32769, 192, 512, 1),
            0);
  EXPECT_EQ(out, want);
  ASSERT_EQ(reader.GetResampleAudio(1300.0, 0.3F, out), 0);
  EXPECT_EQ(out.size(), 4800U);
  EXPECT_EQ(reader.GetResampleAudio(999.0, 0.1F, out), -1);
  EXPECT_EQ(reader.GetResampleAudio(1100.0, 0.2F, out), -2);
  EXPECT_EQ(reader.GetResampleAudio(3000.0, 0.5F, out), 0);  // ends with the last sample
  EXPECT_EQ(reader.GetResampleAudio(3001.0, 0.5F, out), -2);
}

TEST(AudioReader, RefusedFilesAndRates) {
  vxa::nlp::AudioReader none;
  std::vector<float> out = {1.F};
  EXPECT_EQ(none.GetResampleAudio(0, 0.1F, out), -1);
  EXPECT_EQ(none.Init(ScratchDir() + "/missing.wav", 0, 16000), -1);
  // Samples wider than the 16-bit window buffer are refused at the header.
  vxa::nlp::AudioReader wide;
  EXPECT_EQ(wide.Init(MakeWav("r24", 48000, "PCM_24", 1), 0, 16000), -2);
  EXPECT_EQ(wide.GetResampleAudio(500, 0.1F, out), -1);
  vxa::nlp::AudioReader other_rate;
  ASSERT_EQ(other_rate.Init(MakeWav("r44", 44100, "PCM_16", 1), 0, 16000), 0);
  ASSERT_EQ(other_rate.GetResampleAudio(500, 0.1F, out), -1);
  ASSERT_EQ(out.size(), 1600U);
  for (float v : out) ASSERT_EQ(v, 0.F);
  // Re-opening closes the earlier file.
  ASSERT_EQ(other_rate.Init(MakeWav("r48b", 48000, "PCM_16", 1), 0, 16000), 0);
  EXPECT_EQ(other_rate.GetResampleAudio(500, 0.1F, out), 0);
}
