/*
 * Tests the WAV reader on fixture files from other programs and on files built byte by byte here.
 * Chunk, Fmt and Riff assemble a file in memory, Save puts it in the scratch directory, and Get
 * collects the parsed header in one struct. The hand-built files cover chunk order, extensible
 * formats, missing parts and lengths that mark a stream, which also decides whether a reader
 * rewinds after its data is used up. A context that was opened has to be closed, including on
 * early exits from a loop.
 */
#include "wavreader/wavreader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "audio_test_util.h"
#include "wav_fixtures.h"

using audio_test::ScratchDir;

namespace {

// Builds a chunk from its four-letter tag, the body size and the body. No pad byte follows a body
// of odd length, which the "odd chunk unpadded" case depends on.
std::vector<uint8_t> Chunk(const char* tag, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> c(tag, tag + 4);
  c.resize(8);
  audio_test::PutU32(c, 4, static_cast<uint32_t>(body.size()));
  c.insert(c.end(), body.begin(), body.end());
  return c;
}

// The 16-byte format body: tag, channels, rate, bytes per second, bytes per frame and bits. Mono
// 16-bit at 8000 Hz gives 16000 and 2. Channels and frame size fill just their low byte, so both
// must stay below 256.
std::vector<uint8_t> Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  std::vector<uint8_t> f(16, 0);
  f[0] = static_cast<uint8_t>(tag);
  f[1] = static_cast<uint8_t>(tag >> 8);
  f[2] = static_cast<uint8_t>(channels);
  audio_test::PutU32(f, 4, rate);
  audio_test::PutU32(f, 8, rate * channels * bits / 8);
  f[12] = static_cast<uint8_t>(channels * bits / 8);
  f[14] = static_cast<uint8_t>(bits);
  return f;
}

// A negative length means the true one; anything else is written as given. The parameter is 64
// bits wide so that 0xFFFFFFFF stays positive and is not taken for the default.
std::vector<uint8_t> Riff(const std::vector<std::vector<uint8_t>>& chunks, int64_t riff_length = -1) {
  std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
  for (const auto& c : chunks) {
    body.insert(body.end(), c.begin(), c.end());
  }
  std::vector<uint8_t> all = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
  audio_test::PutU32(all, 4, riff_length < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(riff_length));
  all.insert(all.end(), body.begin(), body.end());
  return all;
}

std::string Save(const std::vector<uint8_t>& b) {
  // The counter gives each saved file its own name, so a later case cannot overwrite one that is
  // still open.
  static int n = 0;
  const std::string path = ScratchDir() + "/r" + std::to_string(n++) + ".wav";
  audio_test::WriteBytes(path, b);
  return path;
}

struct Header {
  int32_t format = 0, channels = 0, rate = 0, bits = 0;
  uint32_t length = 0;
  int usable = 0;
};

Header Get(wav_read_context* ctx) {
  Header h;
  h.usable = wav_get_header(ctx, &h.format, &h.channels, &h.rate, &h.bits, &h.length);
  return h;
}

}  // namespace

// The format and the data bytes of files from soundfile, sox and ffmpeg,
// extensible ones included, agree with what soundfile reads.
TEST(WavReader, ReadsTheDataOfOtherWritersFiles) {
  int compared = 0;
  for (const auto& fx : audio_test::WavFixtures()) {
    SCOPED_TRACE(fx.name);
    wav_read_context* ctx = wav_read_open(fx.Path().c_str());
    ASSERT_NE(ctx, nullptr);
    const Header h = Get(ctx);
    ASSERT_EQ(h.usable, 1);
    EXPECT_EQ(static_cast<uint32_t>(h.format), fx.format_tag & 0xFFFFU);
    // A data chunk longer than what is left of the RIFF chunk ends the scan
    // without data.
    if (fx.name == "truncated") {
      EXPECT_EQ(h.length, 0U);
    }
    // Files without a frame count, without integer PCM or without data cannot be compared sample
    // by sample. They still have to be closed before moving on.
    if (fx.frames < 0 || h.format != 1 || fx.name == "truncated") {
      wav_read_close(ctx);
      continue;
    }
    EXPECT_EQ(h.channels, fx.channels);
    EXPECT_EQ(h.rate, fx.rate);
    std::vector<uint8_t> data(h.length);
    const int32_t got = wav_read_data(ctx, data.data(), h.length);
    wav_read_close(ctx);
    const int width = h.bits / 8;
    ASSERT_EQ(got / width, fx.frames * fx.channels);
    const std::vector<int32_t> ref = fx.Reference();
    for (size_t i = 0; i < ref.size(); ++i) {
      uint32_t u = 0;
      for (int k = 0; k < width; ++k) {
        u |= static_cast<uint32_t>(data[i * static_cast<size_t>(width) + static_cast<size_t>(k)]) << (8 * k);
      }
      // 8-bit WAV samples are unsigned around 128, wider ones are signed. Shifting up to bit 31
      // and back extends the sign: 0xFFFE at 16 bits becomes 0xFFFE0000 and then -2.
      const int32_t v = width == 1 ? static_cast<int32_t>(u) - 128
                                   : static_cast<int32_t>(u << (32 - h.bits)) >> (32 - h.bits);
      // The reference samples sit at the top of 32 bits and are shifted down to the file's width.
      ASSERT_EQ(v, ref[i] >> (32 - h.bits)) << i;
    }
    ++compared;
  }
  // Guards against the loop passing because it skipped nearly every file.
  EXPECT_GE(compared, 12);
}

TEST(WavReader, LayoutsOfTheScan) {
  const std::vector<uint8_t> pcm = {1, 0, 2, 0, 3, 0, 4, 0};
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int32_t format;
    uint32_t length;
    int streamed;
  };
  // An extensible format needs 40 bytes: the extension size 22 at offset 16 and the real format at
  // offset 24, here 3. The version cut to 24 bytes ends before that field, so its tag stays 0xFFFE
  // and no data is reported.
  std::vector<uint8_t> ext = Fmt(0xFFFE, 1, 8000, 16);
  ext.resize(40, 0);
  ext[16] = 22;
  ext[24] = 3;  // sub-format: floating point
  std::vector<uint8_t> short_ext = Fmt(0xFFFE, 1, 8000, 16);
  short_ext.resize(24, 0);
  std::vector<uint8_t> odd = {9, 9, 9};
  const std::vector<Case> cases = {
      {"plain", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", pcm)}), 1, 8, 0},
      {"fmt after data", Riff({Chunk("data", pcm), Chunk("fmt ", Fmt(1, 1, 8000, 16))}), 1, 8, 0},
      {"odd chunk unpadded", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("odd ", odd), Chunk("data", pcm)}), 1, 8, 0},
      {"extensible", Riff({Chunk("fmt ", ext), Chunk("data", pcm)}), 3, 8, 0},
      {"extensible too short", Riff({Chunk("fmt ", short_ext), Chunk("data", pcm)}), 0xFFFE, 0, 0},
      {"zero-length data", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", {}), Chunk("more", pcm)}), 1, 0, 1},
      {"streamed riff", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", pcm)}, 0), 1, 8, 1},
      {"huge riff", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", pcm)}, 0xFFFFFFF8), 1, 8, 1},
      {"piped", [&] {
         std::vector<uint8_t> f = Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", pcm)}, 0xFFFFFFFF);
         // The data chunk's size field is at offset 40: 12 bytes of RIFF header, 24 of format
         // chunk and 4 of tag. In the last case a RIFF length of 36 ends the file at 8 + 36 = 44,
         // right where the data begins, so none of the 8 bytes fit.
         audio_test::PutU32(f, 40, 0xFFFFFFFF);
         return f;
       }(), 1, 0xFFFFFFFF, 1},
      {"data longer than the riff", Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", pcm)}, 36), 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wav_read_context* ctx = wav_read_open(Save(c.file).c_str());
    ASSERT_NE(ctx, nullptr);
    const Header h = Get(ctx);
    EXPECT_EQ(h.format, c.format);
    EXPECT_EQ(h.length, c.length);
    EXPECT_EQ(wav_is_streamed(ctx), c.streamed);
    if (c.length > 0) {
      // The file stands at the first data byte.
      EXPECT_EQ(ftell(wav_get_file_ptr(ctx)), wav_get_data_offset(ctx));
      // The buffer is sized by the known samples and not by c.length, which is 0xFFFFFFFF in the
      // piped case.
      std::vector<uint8_t> got(8);
      EXPECT_EQ(wav_read_data(ctx, got.data(), 8), 8);
      EXPECT_EQ(got, pcm);
    }
    wav_read_close(ctx);
  }
}

TEST(WavReader, WholeReadsRewindUnlessStreamed) {
  const std::vector<uint8_t> pcm = {1, 0, 2, 0, 3, 0, 4, 0};
  const std::vector<uint8_t> file = Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", pcm)});
  wav_read_context* ctx = wav_read_open(Save(file).c_str());
  ASSERT_NE(ctx, nullptr);
  std::vector<uint8_t> a(8);
  std::vector<uint8_t> b(8);
  ASSERT_EQ(wav_read_data(ctx, a.data(), 8), 8);
  // Reading to the end of the data moves the reader back to its start, so the second read returns
  // the same bytes.
  ASSERT_EQ(wav_read_data(ctx, b.data(), 8), 8);
  EXPECT_EQ(a, pcm);
  EXPECT_EQ(b, pcm);
  std::vector<uint8_t> big(64, 0xEE);
  // The read stops at the 8 bytes of data, and the ninth byte of the buffer keeps its fill.
  EXPECT_EQ(wav_read_data(ctx, big.data(), 64), 8);
  EXPECT_EQ(big[8], 0xEE);
  wav_read_close(ctx);

  // A RIFF length of 0 marks the file as streamed, so after the data is consumed the next read
  // returns 0 instead of starting over.
  wav_read_context* streamed = wav_read_open(Save(Riff({Chunk("fmt ", Fmt(1, 1, 8000, 16)), Chunk("data", pcm)}, 0)).c_str());
  ASSERT_NE(streamed, nullptr);
  ASSERT_EQ(wav_read_data(streamed, a.data(), 8), 8);
  EXPECT_EQ(wav_read_data(streamed, b.data(), 8), 0);
  wav_read_close(streamed);

  EXPECT_EQ(wav_read_data(nullptr, a.data(), 8), -1);
  EXPECT_EQ(wav_get_header(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(WavReader, FilesWithoutFormatOrData) {
  wav_read_context* none = wav_read_open((ScratchDir() + "/missing.wav").c_str());
  EXPECT_EQ(none, nullptr);
  // "-" is a file name like any other, not standard input.
  EXPECT_EQ(wav_read_open("-"), nullptr);
  // An empty file, one of plain letters and one with data but no format chunk all open, so a
  // non-null context alone does not mean the header is usable.
  for (const auto& file : {std::vector<uint8_t>{}, std::vector<uint8_t>(50, 'x'),
                           Riff({Chunk("data", {1, 2})})}) {
    wav_read_context* ctx = wav_read_open(Save(file).c_str());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(Get(ctx).usable, 0);
    wav_read_close(ctx);
  }
}
