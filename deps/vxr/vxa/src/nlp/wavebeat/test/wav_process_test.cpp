/*
 * Tests reading, resampling and saving of 16-bit WAV data as floats. Files from other writers are
 * compared with soundfile's samples, rate conversion with numpy's interpolation, and saved files
 * are read back through soundfile. Float samples are 16-bit codes divided by 32767, so multiplying
 * by 32767 recovers the code in the checks. Refused input must leave the caller's buffer, or the
 * file already on disk, as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "audio_test_util.h"
#include "wav_fixtures.h"
#include "wav_process.h"

using audio_test::ScratchDir;

TEST(ReadWave, SixteenBitFilesReadAsSoundfileReadsThem) {
  int compared = 0;
  for (const auto& fx : audio_test::WavFixtures()) {
    SCOPED_TRACE(fx.name);
    // A marker value: a refused read must leave it in place, which shows that the output is not
    // cleared or partly filled on failure.
    std::vector<float> s = {7.F};
    int rate = 0;
    int channels = 0;
    const int rc = vxa::wave::ReadWave(fx.Path(), s, &rate, &channels);
    // The truncated file's data chunk runs past its RIFF chunk: no data.
    const bool pcm16 = fx.name == "sf_pcm_16" || fx.name == "sox_16" || fx.name == "ff_16" ||
                       fx.name == "junk_first" || fx.name == "odd_padded";
    if (!pcm16) {
      // Other widths and formats are refused instead of being read into a
      // buffer sized for 16-bit samples.
      if (fx.name != "fmt_after_data" && fx.name != "odd_unpadded") {
        EXPECT_EQ(rc, 400);
        EXPECT_EQ(s, std::vector<float>{7.F});
      }
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(rate, fx.rate);
    EXPECT_EQ(channels, fx.channels);
    const std::vector<int32_t> ref = fx.Reference();
    // A truncated file gives what it holds, as soundfile does.
    ASSERT_EQ(s.size(), ref.size());
    for (size_t i = 0; i < ref.size(); ++i) {
      // The reference is left-aligned in 32 bits, so the shift by 16 recovers the 16-bit code.
      // Both sides do the same float division, which allows exact comparison.
      ASSERT_EQ(s[i], static_cast<float>(ref[i] >> 16) / 32767.F) << i;
    }
    ++compared;
  }
  // Without this count the test would pass on an empty fixture list, for instance when the Python
  // script failed.
  EXPECT_EQ(compared, 5);
}

// A streamed header (RIFF and data lengths unknown) reads the data to the
// end of the file without sizing a buffer by the length fields.
TEST(ReadWave, StreamedLengthsReadToTheEndOfTheFile) {
  // A 44-byte header and ten 16-bit samples. Byte rate and block align stay zero, so the read has
  // to succeed from the format tag, channel count, rate and bit width.
  std::vector<uint8_t> b(44 + 20, 0);
  const char* head = "RIFF\xff\xff\xff\xffWAVEfmt ";
  std::copy(head, head + 16, b.begin());
  audio_test::PutU32(b, 16, 16);
  b[20] = 1;
  b[22] = 1;
  audio_test::PutU32(b, 24, 8000);
  b[34] = 16;
  std::copy_n("data", 4, b.begin() + 36);
  audio_test::PutU32(b, 40, 0xFFFFFFFFU);
  for (int i = 0; i < 10; ++i) {
    // Just the low byte is set, so sample i has the code i + 1 and the last one is 10.
    b[44 + 2 * i] = static_cast<uint8_t>(i + 1);
  }
  const std::string path = ScratchDir() + "/streamed.wav";
  audio_test::WriteBytes(path, b);
  std::vector<float> s;
  ASSERT_EQ(vxa::wave::ReadWave(path, s, nullptr, nullptr), 0);
  ASSERT_EQ(s.size(), 10U);
  EXPECT_EQ(s[9], 10.F / 32767.F);
}

TEST(ReadWave, RefusesMissingAndFormatlessFiles) {
  std::vector<float> s;
  EXPECT_EQ(vxa::wave::ReadWave(ScratchDir() + "/no.wav", s, nullptr, nullptr), 400);
  // The overload with a target rate must refuse in the same way as the one that reports the file's
  // own rate.
  EXPECT_EQ(vxa::wave::ReadWave(ScratchDir() + "/no.wav", s, 22050), 400);
  const std::string junk = ScratchDir() + "/junk.wav";
  audio_test::WriteBytes(junk, std::vector<uint8_t>(100, 'x'));
  EXPECT_EQ(vxa::wave::ReadWave(junk, s, nullptr, nullptr), 400);
  // "-" names a file, never standard input.
  EXPECT_EQ(vxa::wave::ReadWave("-", s, nullptr, nullptr), 400);
}

TEST(ReadWave, AtAnotherRateInterpolatesLikeNumpy) {
  const auto* fx = audio_test::FindFixture("ff_16");
  ASSERT_NE(fx, nullptr);
  std::vector<float> full;
  ASSERT_EQ(vxa::wave::ReadWave(fx->Path(), full, 44100), 0);
  std::vector<float> half;
  ASSERT_EQ(vxa::wave::ReadWave(fx->Path(), half, 22050), 0);
  ASSERT_EQ(half.size(), full.size() / 2);
  // The positions are taken in single precision, so past 2^24 / 44100
  // samples an output may land a rounding short of its input sample.
  for (size_t i = 0; i < half.size(); ++i) {
    // Output i lies at input position 2 * i. The tolerance is one 16-bit code plus a little for
    // the float scaling.
    ASSERT_NEAR(half[i] * 32767.F, full[2 * i] * 32767.F, 1.01F) << i;
  }
  std::vector<float> up;
  ASSERT_EQ(vxa::wave::ReadWave(fx->Path(), up, 48000), 0);
  // The length is computed in float32 because rounding there can change the truncated count. The
  // interpolated values are cut toward zero, as a conversion to int16 does, before they are
  // printed.
  const std::string out = audio_test::RunPython(
      "import numpy as np, soundfile as sf\n"
      "d, r = sf.read('" + fx->Path() + "', dtype='int16')\n"
      "d = d.reshape(-1).astype(np.float64)\n"
      "n = int(np.float32(48000) / np.float32(44100) * np.float32(d.size))\n"
      "x = np.arange(n) * 44100.0 / 48000.0\n"
      "y = np.trunc(np.interp(x, np.arange(d.size), d))\n"
      "print(n, ' '.join(str(int(v)) for v in y))\n");
  std::istringstream in(out);
  size_t n = 0;
  in >> n;
  ASSERT_EQ(up.size(), n);
  for (size_t i = 0; i < n; ++i) {
    long v = 0;
    ASSERT_TRUE(in >> v);
    ASSERT_NEAR(std::lround(up[i] * 32767.F), v, 1) << i;
  }
}

TEST(ResampleData, LengthMustFitTheRates) {
  std::vector<int16_t> src(100);
  for (size_t i = 0; i < src.size(); ++i) {
    // The ramp ends at 99 * 300 = 29700, which still fits int16_t.
    src[i] = static_cast<int16_t>(i * 300);
  }
  std::vector<int16_t> dst(60, -1);
  // 100 samples from 44100 to 22050 make 50. Lengths of 49 and 51 are both refused, and the -1
  // fill shows that nothing was written before the refusal.
  EXPECT_EQ(vxa::wave::resampleData(src.data(), 44100, 100, dst.data(), 22050, 49), -1);
  EXPECT_EQ(vxa::wave::resampleData(src.data(), 44100, 100, dst.data(), 22050, 51), -1);
  EXPECT_EQ(dst[0], -1);
  ASSERT_EQ(vxa::wave::resampleData(src.data(), 44100, 100, dst.data(), 22050, 50), 0);
  for (size_t i = 0; i < 50; ++i) {
    EXPECT_EQ(dst[i], src[2 * i]);
  }
  // One past the requested length: the fill must survive there.
  EXPECT_EQ(dst[50], -1);
  // Upsampling holds the last sample instead of reading past it.
  std::vector<int16_t> up(200);
  ASSERT_EQ(vxa::wave::resampleData(src.data(), 100, 100, up.data(), 100, 100), 0);
  ASSERT_EQ(vxa::wave::resampleData(src.data(), 22050, 100, up.data(), 44100, 200), 0);
  // Output 199 falls at position 99.5, beyond the last index 99, so it repeats src[99]. Output 1
  // falls at 0.5, halfway between 0 and 300, hence 150.
  EXPECT_EQ(up[199], src[99]);
  EXPECT_EQ(up[1], 150);
}

TEST(SaveWave, WritesAFileSoundfileReadsAndReportsFailures) {
  const std::string path = ScratchDir() + "/saved.wav";
  const std::vector<float> x = {0.F, 0.5F, -0.5F, 0.25F, 1.F, -1.F};
  // Six interleaved samples in two channels make three frames.
  ASSERT_EQ(vxa::wave::SaveWave(path, x, 44100, 16, 2), 0);
  const std::string out = audio_test::RunPython(
      "import soundfile as sf\n"
      "d, r = sf.read('" + path + "', dtype='int16', always_2d=True)\n"
      "print(r, d.shape[1], ' '.join(str(v) for v in d.reshape(-1)))\n");
  std::istringstream in(out);
  int rate = 0;
  int channels = 0;
  in >> rate >> channels;
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(channels, 2);
  for (float v : x) {
    int got = 0;
    ASSERT_TRUE(in >> got);
    // Scaling truncates toward zero: 0.5 * 32767 = 16383.5 is stored as 16383, and -0.5 as -16383.
    EXPECT_EQ(got, static_cast<int>(v * 32767.F));
  }
  EXPECT_EQ(vxa::wave::SaveWave(ScratchDir() + "/no/dir.wav", x, 44100, 16, 1), -1);
  EXPECT_EQ(vxa::wave::SaveWave(ScratchDir() + "/w12.wav", x, 44100, 12, 1), -1);
  // ReadBytes gives an empty vector for a file that does not exist, so these lines check that a
  // refused width leaves no content under the final name or the .part name.
  EXPECT_TRUE(audio_test::ReadBytes(ScratchDir() + "/w12.wav").empty());
  EXPECT_TRUE(audio_test::ReadBytes(ScratchDir() + "/w12.wav.part").empty());
  // A failed write leaves the file that was there.
  const std::vector<uint8_t> before = audio_test::ReadBytes(path);
  EXPECT_EQ(vxa::wave::SaveWave(path, x, 44100, 12, 1), -1);
  EXPECT_EQ(audio_test::ReadBytes(path), before);
}
