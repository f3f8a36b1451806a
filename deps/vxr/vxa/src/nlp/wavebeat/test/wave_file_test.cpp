/*
 * Tests wave::File and the chunk walk of wave::HeaderList beneath it. Input comes from two
 * sources: fixtures written by other programs, with soundfile's samples as the reference, and a
 * small PCM file built in memory whose header bytes the tests patch one field at a time. Files
 * written by wave::File are checked byte by byte and through soundfile and ffprobe. Several tests
 * rely on state within one file object, where each successful read or write advances the position
 * and a refused one leaves it alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "audio_test_util.h"
#include "file.h"
#include "header_list.h"
#include "wav_fixtures.h"

using audio_test::ScratchDir;

namespace {

// The factor between a float sample and its integer code: 127 for 8 bits, 32767 for 16, 8388607
// for 24, but the full 2^31 for 32 bits. The comparisons below depend on this difference.
int64_t Scale(int bits) { return bits == 32 ? 2147483648LL : (1LL << (bits - 1)) - 1; }

// The 16-bit mono PCM file with n samples that the tests edit byte by byte.
std::vector<uint8_t> MonoPcm16(uint32_t n) {
  // A 44-byte header, then the samples: the fmt chunk starts at 12, its fields at 20, the data
  // chunk at 36. Tests patch the format tag at 20, channels at 22, block align at 32, bits at 34
  // and the data length at 40.
  std::vector<uint8_t> b(44 + 2 * static_cast<size_t>(n), 0);
  const char* head = "RIFF....WAVEfmt ";
  std::copy(head, head + 16, b.begin());
  // The RIFF length leaves out its own 8 bytes: with n = 8 the file has 60 bytes and the field
  // holds 52. This also overwrites the four dots in the literal above.
  audio_test::PutU32(b, 4, 36 + 2 * n);
  audio_test::PutU32(b, 16, 16);
  b[20] = 1;
  b[22] = 1;
  audio_test::PutU32(b, 24, 8000);
  audio_test::PutU32(b, 28, 16000);
  b[32] = 2;
  b[34] = 16;
  std::copy_n("data", 4, b.begin() + 36);
  audio_test::PutU32(b, 40, 2 * n);
  for (uint32_t i = 0; i < n; ++i) {
    // Sets the low byte alone, so sample i has the code i as long as n is at most 256.
    b[44 + 2 * i] = static_cast<uint8_t>(i);
  }
  return b;
}

// Writing truncates, so a test loop can reuse one name for each case.
std::string Save(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = ScratchDir() + "/" + name;
  audio_test::WriteBytes(path, bytes);
  return path;
}

}  // namespace

// Every PCM file made by soundfile, sox and ffmpeg reads to soundfile's
// samples; extensible and floating-point files are refused as invalid.
TEST(WaveFile, ReadsWhatSoundfileReadsFromOtherWriters) {
  const auto& fixtures = audio_test::WavFixtures();
  ASSERT_GE(fixtures.size(), 14U);
  int compared = 0;
  for (const auto& fx : fixtures) {
    SCOPED_TRACE(fx.name);
    // These three have layouts that soundfile and wave::File treat differently; the tests below
    // cover them.
    if (fx.name == "truncated" || fx.name == "fmt_after_data" || fx.name == "odd_unpadded") {
      continue;
    }
    wave::File file;
    const wave::Error rc = file.Open(fx.Path(), wave::kIn);
    // Extensible files carry 0xFFFE in the upper half of the tag, so they land here even when
    // their sub-format is plain PCM.
    if (fx.format_tag != 1) {
      EXPECT_EQ(rc, wave::kInvalidFormat);
      continue;
    }
    ASSERT_EQ(rc, wave::kNoError);
    ASSERT_GE(fx.frames, 0);
    EXPECT_EQ(file.channel_number(), fx.channels);
    EXPECT_EQ(static_cast<int>(file.sample_rate()), fx.rate);
    EXPECT_EQ(file.frame_number(), static_cast<uint64_t>(fx.frames));
    std::vector<float> samples;
    ASSERT_EQ(file.Read(&samples), wave::kNoError);
    const std::vector<int32_t> ref = fx.Reference();
    ASSERT_EQ(samples.size(), ref.size());
    const int bits = file.bits_per_sample();
    for (size_t i = 0; i < ref.size(); ++i) {
      // The reference is left-aligned, so the shift brings it down to the file's own width: an
      // 8-bit sample moves right by 24. Scaling the float by the matching factor gives the same
      // code.
      const double want = static_cast<double>(ref[i] >> (32 - bits));
      const double got = static_cast<double>(samples[i]) * static_cast<double>(Scale(bits));
      // A float keeps 24 bits: 24-bit codes come back to the nearest
      // integer, 32-bit ones to within 2^7.
      ASSERT_NEAR(got, want, bits == 32 ? 128.0 : bits == 24 ? 0.5 : 1e-3) << "sample " << i;
    }
    ++compared;
  }
  EXPECT_GE(compared, 9);
}

// Layouts soundfile refuses (the format after the data, an odd-sized chunk
// without its pad byte) still read, beside the padded form it reads.
TEST(WaveFile, FindsTheFormatAfterTheDataAndSkipsUnknownChunks) {
  for (const char* name : {"fmt_after_data", "junk_first", "odd_padded", "odd_unpadded"}) {
    SCOPED_TRACE(name);
    const auto* fx = audio_test::FindFixture(name);
    ASSERT_NE(fx, nullptr);
    wave::File file;
    ASSERT_EQ(file.Open(fx->Path(), wave::kIn), wave::kNoError);
    EXPECT_EQ(file.sample_rate(), 8000U);
    std::vector<float> s;
    ASSERT_EQ(file.Read(&s), wave::kNoError);
    ASSERT_EQ(s.size(), 64U);
    for (size_t i = 0; i < s.size(); ++i) {
      // The fixtures hold a ramp from -16000 to 63 * 511 - 16000 = 16193, so data read from a
      // wrong offset would not match.
      ASSERT_EQ(std::lround(s[i] * 32767.F), static_cast<long>(i) * 511 - 16000);
    }
  }
}

// A data chunk shorter than its length field: nothing is read past the end
// of the file, and the frames that are there still read.
TEST(WaveFile, TruncatedDataIsRefusedWithoutReadingPastTheFile) {
  const auto* fx = audio_test::FindFixture("truncated");
  ASSERT_NE(fx, nullptr);
  wave::File file;
  ASSERT_EQ(file.Open(fx->Path(), wave::kIn), wave::kNoError);
  // The frame count comes from the length field, 256, although the file holds 64 frames. A caller
  // cannot take it as the amount that can be read.
  EXPECT_EQ(file.frame_number(), 256U);
  std::vector<float> s = {42.F};
  // Reading everything asks for 256 frames and fails as a whole: the marker stays in the vector
  // and the position stays at the start, so the next read of 64 begins with the first frame.
  EXPECT_EQ(file.Read(&s), wave::kInvalidFormat);
  EXPECT_EQ(s, std::vector<float>{42.F});
  ASSERT_EQ(file.Read(64, &s), wave::kNoError);
  const std::vector<int32_t> ref = fx->Reference();
  ASSERT_EQ(ref.size(), 64U);
  for (size_t i = 0; i < 64; ++i) {
    EXPECT_EQ(std::lround(s[i] * 32767.F), ref[i] >> 16);
  }
  EXPECT_EQ(file.Read(1, &s), wave::kInvalidFormat);
}

// Size fields that would wrap a 32-bit chunk length to zero, or walk
// nowhere, end the walk instead of looping.
TEST(WaveFile, HugeChunkSizesEndTheWalk) {
  // With the 8 header bytes added in 32 bits, 0xFFFFFFF8 wraps to 0 and 0xFFFFFFFF to 7, while
  // 0xFFFFFFF7 gives 0xFFFFFFFF, the largest sum that still fits.
  for (uint32_t size : {0xFFFFFFF8U, 0xFFFFFFFFU, 0xFFFFFFF7U}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> b = MonoPcm16(8);
    std::copy_n("junk", 4, b.begin() + 12);  // the fmt chunk becomes an unknown one
    audio_test::PutU32(b, 16, size);
    const std::string path = Save("huge.wav", b);
    wave::HeaderList list;
    ASSERT_EQ(list.Init(path), wave::kNoError);
    EXPECT_EQ(list.data().chunk_id(), "RIFF");  // not found: the header at 0
    // The size includes the 8-byte chunk header and is held in 64 bits, so it exceeds 32 bits here
    // without wrapping. The step past it leads beyond the file, and the data chunk behind it is
    // not found.
    EXPECT_EQ(list.header("junk").chunk_size(), static_cast<uint64_t>(size) + 8);
    wave::File file;
    EXPECT_EQ(file.Open(path, wave::kIn), wave::kInvalidFormat);
  }
}

TEST(WaveFile, RefusesBadHeaders) {
  struct Case {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;
    size_t cut;  // file length, 0 for whole
  };
  // Each case overwrites bytes at one offset of a valid file or cuts it short. 43 bytes is one
  // less than the 44-byte header.
  const std::vector<Case> cases = {
      {"43 bytes", 0, {}, 43},
      {"format tag 3", 20, {3, 0}, 0},
      {"12 bits", 34, {12, 0}, 0},
      {"0 bits", 34, {0, 0}, 0},
      {"no channels", 22, {0, 0}, 0},
      {"not WAVE", 8, {'A', 'V', 'I', ' '}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = MonoPcm16(8);
    std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + static_cast<long>(c.at));
    if (c.cut != 0) {
      b.resize(c.cut);
    }
    wave::File file;
    EXPECT_EQ(file.Open(Save("bad.wav", b), wave::kIn), wave::kInvalidFormat);
  }
  wave::File missing;
  // A missing folder fails at Open in both modes, so a writer learns of it before its first Write.
  EXPECT_EQ(missing.Open(ScratchDir() + "/none/x.wav", wave::kIn), wave::kFailedToOpen);
  EXPECT_EQ(missing.Open(ScratchDir() + "/none/x.wav", wave::kOut), wave::kFailedToOpen);
}

TEST(WaveFile, DecodesEachWidth) {
  struct Case {
    uint16_t bits;
    std::vector<uint8_t> sample;
    float want;
  };
  // 8-bit samples are unsigned with 0x80 as zero, so 0x00 means -128 and decodes slightly below
  // -1. Wider ones are signed little-endian: 00 80 is -32768. At 32 bits the divisor is 2^31, so
  // the lowest code gives exactly -1.
  const std::vector<Case> cases = {
      {8, {0x80}, 0.F},           {8, {0xFF}, 127.F / 127.F}, {8, {0x00}, -128.F / 127.F},
      {16, {0x00, 0x80}, -32768.F / 32767.F}, {24, {0x00, 0x00, 0x80}, -8388608.F / 8388607.F},
      {24, {0xFF, 0xFF, 0x7F}, 1.F},          {32, {0, 0, 0, 0x80}, -1.F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    // Starts from a bare header, then sets width and block align, appends one sample and corrects
    // the data length. The RIFF length and byte rate keep their values for an empty 16-bit file,
    // and Open must still accept it.
    std::vector<uint8_t> b = MonoPcm16(0);
    b[34] = static_cast<uint8_t>(c.bits);
    b[32] = static_cast<uint8_t>(c.bits / 8);
    b.insert(b.end(), c.sample.begin(), c.sample.end());
    audio_test::PutU32(b, 40, static_cast<uint32_t>(c.sample.size()));
    wave::File file;
    ASSERT_EQ(file.Open(Save("one.wav", b), wave::kIn), wave::kNoError);
    std::vector<float> s;
    ASSERT_EQ(file.Read(&s), wave::kNoError);
    ASSERT_EQ(s.size(), 1U);
    EXPECT_FLOAT_EQ(s[0], c.want);
  }
}

TEST(WaveFile, WritesTheCanonicalHeaderAndAppends) {
  const std::string path = ScratchDir() + "/w.wav";
  {
    // The block destroys the file object before the bytes are read back, so buffered output has
    // reached the disk.
    wave::File file;
    ASSERT_EQ(file.Open(path, wave::kOut), wave::kNoError);
    file.set_sample_rate(16000);
    ASSERT_EQ(file.Write(std::vector<float>(10, 0.25F)), wave::kNoError);
    ASSERT_EQ(file.Write(std::vector<float>(5, -0.5F)), wave::kNoError);
    // The second argument chooses clipping. With true, 1.5 is limited to 1 and stored as 32767;
    // with false, 1.5 * 32767 = 49150.5 is cut to 49150 and its low 16 bits are stored, which read
    // as -16386.
    ASSERT_EQ(file.Write({1.5F}, true), wave::kNoError);
    ASSERT_EQ(file.Write({1.5F}, false), wave::kNoError);
    EXPECT_EQ(file.Tell(), 17U);
  }
  const std::vector<uint8_t> b = audio_test::ReadBytes(path);
  // 10 + 5 + 1 + 1 = 17 samples of two bytes make 34 data bytes. The length fields must cover all
  // four writes, not just the first.
  ASSERT_EQ(b.size(), 44U + 34U);
  EXPECT_EQ(audio_test::GetU32(b, 4), 34U + 36U);
  EXPECT_EQ(audio_test::GetU32(b, 40), 34U);
  // Byte rate: 16000 frames of one 16-bit channel. The test sets neither channels nor width, so
  // this also pins the defaults.
  EXPECT_EQ(audio_test::GetU32(b, 28), 32000U);
  auto s16 = [&](size_t i) { return static_cast<int16_t>(b[44 + 2 * i] | (b[45 + 2 * i] << 8)); };
  // Codes are cut toward zero: 0.25 * 32767 = 8191.75 becomes 8191, and -0.5 gives -16383.
  EXPECT_EQ(s16(0), 8191);
  EXPECT_EQ(s16(14), -16383);
  EXPECT_EQ(s16(15), 32767);
  EXPECT_EQ(s16(16), static_cast<int16_t>(49150 & 0xFFFF));
}

// What wave::File writes, soundfile and ffprobe read as the same samples
// and the same format.
TEST(WaveFile, WrittenFilesReadBackInSoundfileAndFfprobe) {
  const std::vector<float> x = {0.F, 0.5F, -0.5F, 0.999F, -1.F, 0.123F, -0.777F, 0.25F};
  for (uint16_t bits : {8, 16, 24, 32}) {
    SCOPED_TRACE(bits);
    const std::string path = ScratchDir() + "/rb" + std::to_string(bits) + ".wav";
    {
      wave::File file;
      ASSERT_EQ(file.Open(path, wave::kOut), wave::kNoError);
      file.set_channel_number(2);
      file.set_sample_rate(22050);
      file.set_bits_per_sample(bits);
      ASSERT_EQ(file.Write(x), wave::kNoError);
    }
    const std::string out = audio_test::RunPython(
        "import soundfile as sf\n"
        "d, r = sf.read('" + path + "', dtype='float64', always_2d=True)\n"
        "print(r, d.shape[1], ' '.join(repr(v) for v in d.reshape(-1)))\n");
    std::istringstream in(out);
    int rate = 0;
    int channels = 0;
    in >> rate >> channels;
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(channels, 2);
    // soundfile scales by 2^(bits-1); ours by 2^(bits-1) - 1 (8 to 24 bits).
    const double ratio = bits == 32 ? 1.0 : static_cast<double>(Scale(bits)) / static_cast<double>(Scale(bits) + 1);
    for (size_t i = 0; i < x.size(); ++i) {
      double v = 0;
      ASSERT_TRUE(in >> v);
      // The tolerance is about one code of the width under test, which covers the truncation on
      // writing. For 16 bits the ratio is 32767 / 32768, so 0.5 is expected back as roughly
      // 0.49998.
      EXPECT_NEAR(v, x[i] * ratio, 1.0 / static_cast<double>(Scale(bits)) + 1e-9) << i;
    }
    FILE* p = popen(("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
                     "-of default=nw=1 '" + path + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512] = {};
    const size_t n = fread(buf, 1, sizeof(buf) - 1, p);
    pclose(p);
    const std::string probe(buf, n);
    // 8-bit WAV is unsigned and has no byte order, so its codec name is formed differently from
    // the others, such as pcm_s16le.
    const std::string codec = bits == 8 ? "pcm_u8" : "pcm_s" + std::to_string(bits) + "le";
    EXPECT_NE(probe.find("codec_name=" + codec), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=22050"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=2"), std::string::npos) << probe;
    // Eight interleaved samples in two channels are four frames, and ffprobe counts the duration
    // in frames here.
    EXPECT_NE(probe.find("duration_ts=4"), std::string::npos) << probe;
  }
}

TEST(WaveFile, SeekTellAndErrorCodes) {
  const std::string path = Save("seek.wav", MonoPcm16(100));
  wave::File file;
  EXPECT_EQ(file.Tell(), 0U);
  EXPECT_EQ(file.Seek(0), wave::kNotOpen);
  ASSERT_EQ(file.Open(path, wave::kIn), wave::kNoError);
  // Position 100, just past the last of 100 frames, is a valid target; 101 is not.
  EXPECT_EQ(file.Seek(100), wave::kNoError);
  EXPECT_EQ(file.Tell(), 100U);
  EXPECT_EQ(file.Seek(101), wave::kInvalidSeek);
  ASSERT_EQ(file.Seek(90), wave::kNoError);
  std::vector<float> s;
  // Ten frames remain after 90, so asking for 11 fails without a partial result. The read of 10
  // that follows starts at sample 90, which shows that the position did not move.
  EXPECT_EQ(file.Read(11, &s), wave::kInvalidFormat);
  EXPECT_TRUE(s.empty());
  ASSERT_EQ(file.Read(10, &s), wave::kNoError);
  EXPECT_EQ(std::lround(s[0] * 32767.F), 90);
  EXPECT_EQ(file.Tell(), 100U);

  wave::File moved(std::move(file));
  EXPECT_EQ(file.Tell(), 0U);  // the moved-from file holds no stream
  // The position was at the end, and the stream now belongs to the new object; rewinding it lets
  // the read below return all 100 samples.
  EXPECT_EQ(moved.Seek(0), wave::kNoError);
  std::error_code ec;
  const std::vector<float> all = moved.Read(ec);
  EXPECT_FALSE(ec);
  EXPECT_EQ(all.size(), 100U);

  EXPECT_EQ(wave::make_error_code(wave::kFailedToOpen), std::make_error_code(std::errc::io_error));
  EXPECT_EQ(wave::make_error_code(wave::kWriteError), std::make_error_code(std::errc::io_error));
  EXPECT_EQ(wave::make_error_code(wave::kNotOpen), std::make_error_code(std::errc::operation_not_permitted));
  EXPECT_EQ(wave::make_error_code(wave::kInvalidFormat), std::make_error_code(std::errc::executable_format_error));
  // An invalid seek converts to a zero error_code, just like success, so the distinction exists
  // only in the wave::Error value itself.
  EXPECT_FALSE(wave::make_error_code(wave::kInvalidSeek));
  EXPECT_FALSE(wave::make_error_code(wave::kNoError));
}

// The chunk iterator steps from the RIFF header to every chunk in file order
// and ends at the file's length, as a plain walk over the same bytes finds them.
TEST(WaveFile, ChunkIteratorVisitsEveryChunkInFileOrder) {
  const auto* fx = audio_test::FindFixture("junk_first");
  ASSERT_NE(fx, nullptr);
  // The walk starts at 12, after RIFF, the length and WAVE, and skips a pad byte after an
  // odd-sized chunk. Spaces in ids become underscores so that "fmt " reads as one word with >>.
  std::istringstream want(audio_test::RunPython(
      "import struct\nb = open('" + fx->Path() + "', 'rb').read()\n"
      "print(0, 'RIFF')\np = 12\n"
      "while p < len(b):\n"
      "    size = struct.unpack('<I', b[p + 4:p + 8])[0]\n"
      "    print(p, b[p:p + 4].decode('latin1').replace(' ', '_'))\n"
      "    p += 8 + size + (size & 1)\n"
      "print('end', len(b))\n"));
  wave::HeaderList list;
  ASSERT_EQ(list.Init(fx->Path()), wave::kNoError);
  int steps = 0;
  auto it = list.begin();
  // The step limit keeps an iterator that fails to advance from hanging the test.
  for (; it != list.end() && steps < 16; ++steps) {
    uint64_t position = 0;
    std::string id;
    ASSERT_TRUE(want >> position >> id);
    const wave::Header h = *it;
    EXPECT_EQ(h.position(), position);
    std::string got = h.chunk_id();
    std::replace(got.begin(), got.end(), ' ', '_');
    EXPECT_EQ(got, id);
    // Postfix and prefix steps move alike; the postfix one hands back where it was.
    if (steps % 2 == 0) {
      EXPECT_EQ((*(it++)).position(), position);
    } else {
      ++it;
    }
  }
  std::string tag;
  uint64_t length = 0;
  // The next word must be the end marker. Had the iterator stopped early, a chunk position would
  // be read here instead and the comparison with "end" would fail.
  ASSERT_TRUE(want >> tag >> length);
  EXPECT_EQ(tag, "end");
  EXPECT_GE(steps, 4);
  EXPECT_TRUE(it == list.end());
  // The end iterator can be dereferenced here: it yields a header positioned at the file's length.
  EXPECT_EQ((*list.end()).position(), length);
}
