// WAV files whose headers lie, handed to the readers that libcamfx exports
// by a program that links the library alone. Each call runs in a child
// process whose address space is held to a few hundred megabytes above what
// it already maps, so a buffer sized by a header's claim instead of by the
// file shows as an allocation failure (an abort of the child), not as a
// slow test that takes the machine's memory.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "audio_load.h"
#include "audio_test_util.h"
#include "file.h"
#include "wav_process.h"

namespace {

struct WavHeader {
  int64_t rate = 44100;  // stored as the header's 32 bits
  uint16_t bits = 16;
  uint16_t format = 1;
  uint16_t channels = 1;
  uint32_t frames = 0;
  int64_t data_length = -1;  // the data chunk's size field; -1: the bytes written
  int64_t riff_length = -1;  // the RIFF chunk's size field; -1: what follows it
};

// A sine of 441 Hz at the nominal rate, written after a plain 44-byte header.
std::vector<uint8_t> MakeWav(const WavHeader& s) {
  const uint32_t width = s.bits / 8U;
  std::vector<uint8_t> data(static_cast<size_t>(s.frames) * s.channels * width);
  for (uint32_t i = 0; i < s.frames * s.channels; ++i) {
    const double v = 0.5 * std::sin(2.0 * M_PI * 441.0 * (i / s.channels) / 44100.0);
    uint8_t* p = data.data() + static_cast<size_t>(i) * width;
    if (s.format == 3) {
      const auto f = static_cast<float>(v);
      std::memcpy(p, &f, 4);
    } else if (width == 2) {
      const auto x = static_cast<int16_t>(v * 32767);
      std::memcpy(p, &x, 2);
    } else if (width == 4) {
      const auto x = static_cast<int32_t>(v * 2147483647.0);
      std::memcpy(p, &x, 4);
    }
  }
  std::vector<uint8_t> b(44, 0);
  const auto rate = static_cast<uint32_t>(s.rate);
  const uint32_t length = s.data_length >= 0 ? static_cast<uint32_t>(s.data_length) : static_cast<uint32_t>(data.size());
  std::memcpy(b.data(), "RIFF", 4);
  audio_test::PutU32(b, 4, s.riff_length >= 0 ? static_cast<uint32_t>(s.riff_length)
                                              : 36 + static_cast<uint32_t>(data.size()));
  std::memcpy(b.data() + 8, "WAVEfmt ", 8);
  audio_test::PutU32(b, 16, 16);
  b[20] = static_cast<uint8_t>(s.format);
  b[22] = static_cast<uint8_t>(s.channels);
  audio_test::PutU32(b, 24, rate);
  audio_test::PutU32(b, 28, rate * s.channels * width);
  b[32] = static_cast<uint8_t>(s.channels * width);
  b[34] = static_cast<uint8_t>(s.bits);
  std::memcpy(b.data() + 36, "data", 4);
  audio_test::PutU32(b, 40, length);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

std::string WriteWav(const std::string& name, const WavHeader& s) {
  const std::string path = audio_test::ScratchDir() + "/" + name + ".wav";
  audio_test::WriteBytes(path, MakeWav(s));
  return path;
}

struct Outcome {
  bool returned = false;  // false: the child died or threw (an abort, an allocation failure)
  int result = 0;
  std::string log;  // what the child wrote to its standard error
};

size_t MappedBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Runs `call` in a child whose address space may grow by at most `room`.
Outcome Bounded(const std::function<int()>& call, size_t room = size_t{384} << 20) {
  static int counter = 0;
  const std::string log_path = audio_test::ScratchDir() + "/child_" + std::to_string(counter++) + ".log";
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const int log = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(log, 2);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = MappedBytes() + room;
    setrlimit(RLIMIT_AS, &limit);
    int r = 0;
    // An exception leaving the library ends the child as an abort would;
    // it must not reach the test runner's copy in this process.
    try {
      r = call();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the call threw: %s\n", e.what());
      std::fflush(nullptr);
      _exit(3);
    } catch (...) {
      _exit(3);
    }
    std::fflush(nullptr);
    if (write(fds[1], &r, sizeof(r)) != static_cast<ssize_t>(sizeof(r))) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  Outcome o;
  int r = 0;
  o.returned = read(fds[0], &r, sizeof(r)) == static_cast<ssize_t>(sizeof(r));
  o.result = r;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const std::vector<uint8_t> bytes = audio_test::ReadBytes(log_path);
  o.log.assign(bytes.begin(), bytes.end());
  return o;
}

bool Untouched(const std::vector<float>& v) { return v.size() == 1 && v[0] == 7.F; }

}  // namespace

// Rates no audio uses, as a forged header gives them: every reader refuses
// the file and says why, and the caller's output keeps what it held. Read as
// they stand, the first sized gigabytes from a file of kilobytes and the
// negative one "succeeded" with no samples.
TEST(AudioHostileInput, HeaderRatesOutsideTheReadableRangeAreRefusedByEveryReader) {
  struct Case {
    const char* name;
    WavHeader header;
  };
  const Case cases[] = {
      {"one_hz_16bit_8k", {1, 16, 1, 1, 4096}},
      {"one_hz_16bit_80k", {1, 16, 1, 1, 40960}},
      {"one_hz_float", {1, 32, 3, 1, 10000}},
      {"below_range", {999, 16, 1, 1, 4096}},
      {"minus_five", {-5, 16, 1, 1, 4096}},
      {"above_range", {768001, 16, 1, 1, 4096}},
      {"int32_max_108_bytes", {2147483647, 16, 1, 1, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteWav(c.name, c.header);
    const Outcome chain = Bounded([&] {
      std::vector<float> out = {7.F};
      const int r = vxa::nlp::ProcessWav(path, out, 22050, true);
      return Untouched(out) ? r : 1000 + r;
    });
    EXPECT_TRUE(chain.returned) << chain.log;
    EXPECT_EQ(chain.result, -1);
    EXPECT_NE(chain.log.find("unsupported sample rate " + std::to_string(static_cast<int32_t>(c.header.rate)) + " Hz"),
              std::string::npos)
        << chain.log;
    if (c.header.bits != 16) continue;  // the remaining readers take 16-bit files only
    for (const int form : {0, 1}) {
      const Outcome read = Bounded([&] {
        std::vector<float> samples = {7.F};
        int rate = 0, channels = 0;
        const int r = form == 0 ? vxa::wave::ReadWave(path, samples, 22050)
                                : vxa::wave::ReadWave(path, samples, &rate, &channels);
        return Untouched(samples) ? r : 1000 + r;
      });
      EXPECT_TRUE(read.returned) << read.log;
      EXPECT_EQ(read.result, 400) << "form " << form;
      EXPECT_NE(read.log.find("unsupported sample rate"), std::string::npos) << read.log;
    }
    const Outcome window = Bounded([&] {
      vxa::nlp::AudioReader reader;
      const int init = reader.Init(path, 0.0, 16000);
      std::vector<float> out;
      return init * 10 + reader.GetResampleAudio(500.0, 0.5F, out);
    });
    EXPECT_TRUE(window.returned) << window.log;
    EXPECT_EQ(window.result, -2 * 10 - 1);
    EXPECT_NE(window.log.find("unsupported sample rate"), std::string::npos) << window.log;
  }
}

// The ends of the range are read, and the chain's count follows the rates.
TEST(AudioHostileInput, RatesAtTheEndsOfTheRangeAreRead) {
  for (const int64_t rate : {int64_t{1000}, int64_t{768000}}) {
    const std::string path = WriteWav("edge_" + std::to_string(rate), {rate, 16, 1, 1, 4000});
    std::vector<float> out;
    ASSERT_EQ(vxa::nlp::ProcessWav(path, out, 22050, true), 0) << rate;
    EXPECT_EQ(out.size(), static_cast<size_t>(4000.F * (22050.F / static_cast<float>(rate))));
    float peak = 0.F;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.1F) << rate;
    std::vector<float> samples;
    EXPECT_EQ(vxa::wave::ReadWave(path, samples, 22050), 0);
    EXPECT_FALSE(samples.empty());
  }
}

// A request for a rate no reader makes is refused before any file is read.
TEST(AudioHostileInput, RequestedRatesOutsideTheRangeAreRefused) {
  const std::string path = WriteWav("plain", {44100, 16, 1, 1, 4410});
  for (const int rate : {0, -22050, 999, 768001, 2147483647}) {
    SCOPED_TRACE(rate);
    const Outcome o = Bounded([&] {
      std::vector<float> out = {7.F};
      std::vector<float> samples = {7.F};
      const int chain = vxa::nlp::ProcessWav(path, out, rate, true);
      const int read = vxa::wave::ReadWave(path, samples, rate);
      vxa::nlp::AudioReader reader;
      const int init = reader.Init(path, 0.0, rate);
      return (Untouched(out) && Untouched(samples) ? 0 : 1000) + chain * 1 + read * 10 + init * 10000;
    });
    EXPECT_TRUE(o.returned) << o.log;
    EXPECT_EQ(o.result, -1 + 400 * 10 - 10000);
    EXPECT_NE(o.log.find("unsupported target sample rate " + std::to_string(rate) + " Hz"), std::string::npos)
        << o.log;
  }
  // A reader opened again with such a rate answers every request as one
  // that was never opened.
  const std::string r48 = WriteWav("r48", {48000, 16, 1, 1, 48000});
  vxa::nlp::AudioReader reader;
  std::vector<float> out;
  ASSERT_EQ(reader.Init(r48, 0.0, 16000), 0);
  ASSERT_EQ(reader.GetResampleAudio(1000.0, 0.5F, out), 0);
  EXPECT_EQ(out.size(), 8000U);
  EXPECT_EQ(reader.Init(r48, 0.0, 0), -1);
  EXPECT_EQ(reader.GetResampleAudio(1000.0, 0.5F, out), -1);
}

// Files with no sample at the asked rate: a failure, never a success with
// an empty result.
TEST(AudioHostileInput, FilesWithoutSamplesAreNotASuccess) {
  struct Case {
    const char* name;
    WavHeader header;
    bool read_wave_fails;  // the file's own samples: only an empty data chunk has none
  };
  const Case cases[] = {
      {"empty_data", {44100, 16, 1, 1, 0}, true},
      {"one_frame_48k", {48000, 16, 1, 1, 1}, false},  // 0.46 samples at 22050 Hz
      {"empty_float", {44100, 32, 3, 1, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteWav(c.name, c.header);
    std::vector<float> out = {7.F};
    EXPECT_EQ(vxa::nlp::ProcessWav(path, out, 22050, true), -1);
    EXPECT_TRUE(Untouched(out));
    if (c.header.bits != 16) continue;
    std::vector<float> samples = {7.F};
    EXPECT_EQ(vxa::wave::ReadWave(path, samples, 22050), 400);
    EXPECT_TRUE(Untouched(samples));
    int rate = 0, channels = 0;
    EXPECT_EQ(vxa::wave::ReadWave(path, samples, &rate, &channels), c.read_wave_fails ? 400 : 0);
  }
}

// A data chunk that claims far more than the file holds: the readers size
// their buffers by the file, and the window reader refuses a window past the
// file's end as a short read, before allocating it.
TEST(AudioHostileInput, DataLengthsBeyondTheFileSizeNoBuffer) {
  const std::string path = WriteWav("claims_4gib", {44100, 16, 1, 1, 16, 0xFFFFFFF0LL});
  ASSERT_EQ(audio_test::ReadBytes(path).size(), 76U);
  const Outcome file = Bounded([&] {
    wave::File f;
    if (f.Open(path, wave::kIn) != wave::kNoError) return -100;
    std::vector<float> samples = {7.F};
    const int r = f.Read(&samples);
    return Untouched(samples) ? r : 1000 + r;
  });
  ASSERT_TRUE(file.returned) << "wave::File::Read allocated what the header claims\n" << file.log;
  EXPECT_EQ(file.result, wave::kInvalidFormat);

  // A cut file's frames that it does hold still read.
  const std::string cut = WriteWav("claims_more", {44100, 16, 1, 1, 100, 400});
  wave::File f;
  ASSERT_EQ(f.Open(cut, wave::kIn), wave::kNoError);
  std::vector<float> part;
  ASSERT_EQ(f.Read(50, &part), wave::kNoError);
  EXPECT_EQ(part.size(), 50U);
  EXPECT_EQ(f.Read(60, &part), wave::kInvalidFormat);
  EXPECT_EQ(part.size(), 50U);

  // A frame count whose sample count wraps past 64 bits asks for more than
  // any file holds.
  const std::string stereo = WriteWav("stereo", {44100, 16, 1, 2, 100});
  wave::File two;
  ASSERT_EQ(two.Open(stereo, wave::kIn), wave::kNoError);
  std::vector<float> kept = {7.F};
  EXPECT_EQ(two.Read(uint64_t{1} << 63, &kept), wave::kInvalidFormat);
  EXPECT_TRUE(Untouched(kept));

  // 2 GiB of claimed data at 48 kHz: a window of the 10000 s up to 20000 s
  // lies inside the claim and past the file.
  const std::string big = WriteWav("claims_2gib", {48000, 16, 1, 1, 32, 0x7FFE0000LL, 0x7FFE0024LL});
  const Outcome window = Bounded([&] {
    vxa::nlp::AudioReader reader;
    if (reader.Init(big, 0.0, 16000) != 0) return -100;
    std::vector<float> out = {7.F};
    const int r = reader.GetResampleAudio(20000.0 * 1000.0, 10000.F, out);
    return Untouched(out) ? r : 1000 + r;
  });
  ASSERT_TRUE(window.returned) << "the window reader allocated what the header claims\n" << window.log;
  EXPECT_EQ(window.result, -5);
  EXPECT_NE(window.log.find("audio file read size 960000000 failed!, rn = : 0"), std::string::npos) << window.log;
}
