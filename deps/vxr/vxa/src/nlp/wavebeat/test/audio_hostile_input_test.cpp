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

// Header rate fields that name no rate (zero, or a field with its top bit
// set, which reads as a negative int): every reader refuses the file and
// says why, and the caller's output keeps what it held. Read as it stands,
// the negative one "succeeded" with no samples.
TEST(AudioHostileInput, HeaderRatesThatAreNoRateAreRefusedByEveryReader) {
  struct Case {
    const char* name;
    WavHeader header;
  };
  const Case cases[] = {
      {"zero", {0, 16, 1, 1, 4096}},
      {"zero_float", {0, 32, 3, 1, 1000}},
      {"minus_five", {-5, 16, 1, 1, 4096}},
      {"two_to_the_31", {int64_t{1} << 31, 16, 1, 1, 4096}},
      {"all_ones", {0xFFFFFFFFLL, 16, 1, 2, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteWav(c.name, c.header);
    const std::string said = "unsupported sample rate " + std::to_string(static_cast<int32_t>(c.header.rate)) + " Hz: ";
    const Outcome chain = Bounded([&] {
      std::vector<float> out = {7.F};
      const int r = vxa::nlp::ProcessWav(path, out, 22050, true);
      vxa::nlp::AudioObj loaded;
      const int load = vxa::nlp::LoadWAVAudio(path.c_str(), &loaded);
      vxa::nlp::AudioObjDestroy(loaded);
      return (Untouched(out) ? r : 1000 + r) + 10 * load;
    });
    EXPECT_TRUE(chain.returned) << chain.log;
    EXPECT_EQ(chain.result, -1 - 10);
    EXPECT_NE(chain.log.find(said), std::string::npos) << chain.log;
    if (c.header.bits != 16) continue;  // the remaining readers take 16-bit files only
    for (const int form : {0, 1, 2}) {
      const Outcome read = Bounded([&] {
        std::vector<float> samples = {7.F};
        int rate = 0, channels = 0;
        const int r = form == 0   ? vxa::wave::ReadWave(path, samples, 22050)
                      : form == 1 ? vxa::wave::ReadWave(path, samples, &rate, &channels)
                                  : vxa::wave::ReadWave(path, samples, static_cast<int>(c.header.rate));
        return Untouched(samples) ? r : 1000 + r;
      });
      EXPECT_TRUE(read.returned) << read.log;
      EXPECT_EQ(read.result, 400) << "form " << form;
      EXPECT_NE(read.log.find(said), std::string::npos) << read.log;
    }
    const Outcome window = Bounded([&] {
      vxa::nlp::AudioReader reader;
      const int init = reader.Init(path, 0.0, 16000);
      std::vector<float> out = {7.F};
      const int got = reader.GetResampleAudio(500.0, 0.5F, out);
      vxa::nlp::AudioReader plain;
      return (Untouched(out) ? 0 : 1000) + init * 10 + got + 100 * plain.InitWavFile(path);
    });
    EXPECT_TRUE(window.returned) << window.log;
    EXPECT_EQ(window.result, -2 * 10 - 1 - 200);
    EXPECT_NE(window.log.find(said), std::string::npos) << window.log;
  }
}

// Valid files at rates no conversion takes: the readers that hand out the
// file's own samples read them as ffmpeg does; the conversions, whose
// buffers the rate ratio sizes, refuse them and say why. Read with the
// conversion's bounds, the first ones were refused; converted as they stand,
// the 1 Hz ones sized gigabytes.
TEST(AudioHostileInput, ValidFilesAtAnyRateAreReadAndOnlyTheirConversionIsRefused) {
  struct Case {
    int rate;
    int channels;
    int frames;
    bool python_writes;  // python's wave module writes it; else our header, as a forged one
  };
  const Case cases[] = {{800, 1, 1600, true},    {999, 2, 999, true},          {768001, 1, 4000, true},
                        {2400000, 1, 4800, true}, {1, 1, 40960, false},       {2147483647, 1, 32, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const std::string path = audio_test::ScratchDir() + "/rate_" + std::to_string(c.rate) + ".wav";
    if (c.python_writes) {
      audio_test::RunPython("import wave, numpy as np\n"
                            "n = " + std::to_string(c.frames * c.channels) + "\n"
                            "x = (np.sin(np.arange(n) * 0.37) * 20000).astype('<i2')\n"
                            "w = wave.open('" + path + "', 'wb')\n"
                            "w.setnchannels(" + std::to_string(c.channels) + ")\nw.setsampwidth(2)\n"
                            "w.setframerate(" + std::to_string(c.rate) + ")\n"
                            "w.writeframes(x.tobytes())\nw.close()\n");
    } else {
      audio_test::WriteBytes(path, MakeWav({c.rate, 16, 1, static_cast<uint16_t>(c.channels),
                                            static_cast<uint32_t>(c.frames)}));
    }
    // ffprobe's rate and ffmpeg's samples.
    const std::string probe = audio_test::ScratchDir() + "/probe.txt";
    ASSERT_EQ(audio_test::Shell("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels "
                                "-of default=nw=1:nk=1 '" + path + "' > '" + probe + "'"),
              0);
    const std::vector<uint8_t> said = audio_test::ReadBytes(probe);
    EXPECT_EQ(std::string(said.begin(), said.end()),
              std::to_string(c.rate) + "\n" + std::to_string(c.channels) + "\n");
    const std::string raw = audio_test::ScratchDir() + "/rate.s16";
    ASSERT_EQ(audio_test::Shell("ffmpeg -v error -y -i '" + path + "' -f s16le -c:a pcm_s16le '" + raw + "'"), 0);
    const auto want = audio_test::ReadRaw<int16_t>(raw);
    ASSERT_EQ(want.size(), static_cast<size_t>(c.frames * c.channels));

    std::vector<float> samples;
    int rate = 0, channels = 0;
    ASSERT_EQ(vxa::wave::ReadWave(path, samples, &rate, &channels), 0);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(channels, c.channels);
    ASSERT_EQ(samples.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(samples[i], static_cast<float>(want[i]) / 32767.F) << i;
    std::vector<float> same;
    ASSERT_EQ(vxa::wave::ReadWave(path, same, c.rate), 0);  // the file's own rate: nothing to convert
    EXPECT_EQ(same, samples);

    vxa::nlp::AudioObj loaded;
    ASSERT_EQ(vxa::nlp::LoadWAVAudio(path.c_str(), &loaded), 0);
    EXPECT_EQ(loaded.attr.sample_rate, c.rate);
    EXPECT_EQ(loaded.attr.channel, c.channels);
    ASSERT_EQ(loaded.attr.data_bytes, want.size() * 2);
    EXPECT_EQ(std::memcmp(loaded.data, want.data(), want.size() * 2), 0);
    vxa::nlp::AudioObjDestroy(loaded);

    vxa::nlp::AudioReader plain;
    EXPECT_EQ(plain.InitWavFile(path), 0);

    const std::string refused = "unsupported sample rate " + std::to_string(c.rate) + " Hz: ";
    const Outcome converted = Bounded([&] {
      std::vector<float> out = {7.F};
      std::vector<float> at = {7.F};
      const int chain = vxa::nlp::ProcessWav(path, out, 22050, true);
      const int read = vxa::wave::ReadWave(path, at, 22050);
      vxa::nlp::AudioReader reader;
      const int init = reader.Init(path, 0.0, 16000);
      std::vector<float> window = {7.F};
      const int got = reader.GetResampleAudio(1.0, 0.0F, window);
      return (Untouched(out) && Untouched(at) && Untouched(window) ? 0 : 100000) + chain + 10 * read +
             10000 * init + 1000 * got;
    });
    EXPECT_TRUE(converted.returned) << converted.log;
    EXPECT_EQ(converted.result, -1 + 4000 - 20000 - 1000);
    size_t mentions = 0;
    for (size_t at = converted.log.find(refused); at != std::string::npos; at = converted.log.find(refused, at + 1))
      ++mentions;
    EXPECT_EQ(mentions, 3U) << converted.log;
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

// Valid files with no sample, or none at the asked rate: every reader
// succeeds with no samples, as the file holds none (soundfile reads none);
// the light resampler still takes only rates of 3 to 1.
TEST(AudioHostileInput, FilesWithoutSamplesGiveNoSamples) {
  struct Case {
    const char* name;
    int rate;
    const char* subtype;
    int frames;
  };
  const Case cases[] = {
      {"empty_16", 44100, "PCM_16", 0},
      {"one_frame_48k", 48000, "PCM_16", 1},  // 0.46 samples at 22050 Hz
      {"empty_float", 44100, "FLOAT", 0},
      {"empty_66k", 66150, "PCM_16", 0},
      {"two_frames_66k", 66150, "PCM_16", 2},  // 0.67 samples at 22050 Hz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = audio_test::ScratchDir() + "/" + c.name + ".wav";
    const std::string info =
        audio_test::RunPython("import numpy as np, soundfile as sf\n"
                              "sf.write('" + path + "', np.full(" + std::to_string(c.frames) + ", 0.25), " +
                              std::to_string(c.rate) + ", subtype='" + c.subtype + "')\n"
                              "print(sf.info('" + path + "').frames)\n");
    ASSERT_EQ(info, std::to_string(c.frames) + "\n");
    const auto at22050 = static_cast<size_t>(static_cast<float>(c.frames) * (22050.F / static_cast<float>(c.rate)));
    for (const bool full : {true, false}) {
      std::vector<float> out = {7.F};
      const int r = vxa::nlp::ProcessWav(path, out, 22050, full);
      if (!full && c.rate != 66150) {
        EXPECT_EQ(r, -1);
        EXPECT_TRUE(Untouched(out));
        continue;
      }
      ASSERT_EQ(r, 0) << "full " << full;
      EXPECT_EQ(out.size(), at22050);
    }
    vxa::nlp::AudioObj loaded;
    ASSERT_EQ(vxa::nlp::LoadWAVAudio(path.c_str(), &loaded), 0);
    EXPECT_EQ(loaded.attr.data_bytes, static_cast<uint32_t>(c.frames) * (c.subtype[0] == 'F' ? 4U : 2U));
    vxa::nlp::AudioObjDestroy(loaded);
    if (c.subtype[0] == 'F') continue;
    std::vector<float> samples = {7.F};
    EXPECT_EQ(vxa::wave::ReadWave(path, samples, 22050), 0);
    EXPECT_EQ(samples.size(), at22050);
    samples = {7.F};
    int rate = 0, channels = 0;
    EXPECT_EQ(vxa::wave::ReadWave(path, samples, &rate, &channels), 0);
    EXPECT_EQ(samples.size(), static_cast<size_t>(c.frames));
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(channels, 1);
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
  // lies inside the claim and past the file. The output takes the caller's
  // own size (10000 s at 1000 Hz); the 960 MB the window would read at the
  // file's rate are never allocated.
  const std::string big = WriteWav("claims_2gib", {48000, 16, 1, 1, 32, 0x7FFE0000LL, 0x7FFE0024LL});
  const Outcome window = Bounded([&] {
    vxa::nlp::AudioReader reader;
    if (reader.Init(big, 0.0, 1000) != 0) return -100;
    std::vector<float> out = {7.F};
    const int r = reader.GetResampleAudio(20000.0 * 1000.0, 10000.F, out);
    return out.size() == 10000000U && out[0] == 7.F ? r : 1000 + r;
  });
  ASSERT_TRUE(window.returned) << "the window reader allocated what the header claims\n" << window.log;
  EXPECT_EQ(window.result, -5);
  EXPECT_NE(window.log.find("audio file read size 960000000 failed!, rn = : 0"), std::string::npos) << window.log;
}

// The chain's output is a 32-bit byte count: a valid 1000 Hz file of 1.4 M
// frames asked at 768 kHz would make 1.075 G samples (4.3 GB), one past what
// the count holds; it is refused before anything is sized for it.
TEST(AudioHostileInput, AChainResultBeyondA32BitByteCountIsRefused) {
  const std::string path = audio_test::ScratchDir() + "/long_1k.wav";
  audio_test::RunPython("import numpy as np, soundfile as sf\n"
                        "sf.write('" + path + "', np.sin(np.arange(1400000) * 0.3) * 0.5, 1000, subtype='PCM_16')\n");
  const std::string probe = audio_test::ScratchDir() + "/long.txt";
  ASSERT_EQ(audio_test::Shell("ffprobe -v error -select_streams a:0 -count_packets -show_entries "
                              "stream=sample_rate,duration_ts -of default=nw=1:nk=1 '" + path + "' > '" + probe + "'"),
            0);
  const std::vector<uint8_t> said = audio_test::ReadBytes(probe);
  EXPECT_EQ(std::string(said.begin(), said.end()), "1000\n1400000\n");
  const Outcome o = Bounded([&] {
    std::vector<float> out = {7.F};
    const int r = vxa::nlp::ProcessWav(path, out, 768000, true);
    return Untouched(out) ? r : 1000 + r;
  });
  EXPECT_TRUE(o.returned) << o.log;
  EXPECT_EQ(o.result, -1);
  EXPECT_NE(o.log.find("is too long at 768000 Hz (1400000 frames at 1000 Hz)"), std::string::npos) << o.log;
}

// The window reader's output is sized to the caller's request before the
// window is read, as the reader's contract has it; a window of no length is
// read as no samples.
TEST(AudioHostileInput, WindowsTakeTheRequestedSizeAndAnEmptyWindowIsNoSamples) {
  const std::string path = audio_test::ScratchDir() + "/w48.wav";
  audio_test::RunPython("import numpy as np, soundfile as sf\n"
                        "sf.write('" + path + "', np.sin(np.arange(48000) * 0.1) * 0.5, 48000, subtype='PCM_16')\n");
  vxa::nlp::AudioReader reader;
  std::vector<float> out = {7.F};
  EXPECT_EQ(reader.GetResampleAudio(500.0, 0.5F, out), -1);  // not opened: nothing changes
  EXPECT_TRUE(Untouched(out));
  ASSERT_EQ(reader.Init(path, 1000.0, 16000), 0);
  struct Case {
    double timestamp;
    float seconds;
    int result;
    size_t size;
  };
  const Case cases[] = {
      {900.0, 0.5F, -1, 8000},    // before the first sample
      {1400.0, 0.5F, -2, 8000},   // starts before sample 0
      {2001.0, 0.25F, -2, 4000},  // ends past the last sample
      {1500.0, 0.F, 0, 0},        // no length, inside the file
      {2000.0, 0.F, 0, 0},        // no length, at the file's end
      {1000.0, 0.F, 0, 0},        // no length, at its start
      {2001.0, 0.F, -2, 0},       // no length, past the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.timestamp << " ms, " << c.seconds << " s");
    out = {7.F};
    EXPECT_EQ(reader.GetResampleAudio(c.timestamp, c.seconds, out), c.result);
    ASSERT_EQ(out.size(), c.size);
    if (c.result != 0 && c.size > 0) {
      EXPECT_EQ(out[0], 7.F);  // the old contents, at the new size
    }
  }
  // A window whose count at the file's rate does not fit an int (50000 s at
  // 48 kHz) is no request the reader can read: refused before the output
  // takes the 3.2 GB the request would size.
  const Outcome huge = Bounded([&] {
    std::vector<float> kept = {7.F};
    const int r = reader.GetResampleAudio(1000.0 + 50000.0 * 1000.0, 50000.F, kept);
    return Untouched(kept) ? r : 1000 + r;
  });
  EXPECT_TRUE(huge.returned) << huge.log;
  EXPECT_EQ(huge.result, -2);
  // The reader is still usable: a window of 0.25 s ending at the file's end.
  ASSERT_EQ(reader.GetResampleAudio(2000.0, 0.25F, out), 0);
  EXPECT_EQ(out.size(), 4000U);

  // A request that fits the file's count but not memory (2e6 s of a 1000 Hz
  // file asked at 768 kHz: 1.5e12 samples) is refused, not thrown out of the
  // call into the caller's program.
  const std::string slow = audio_test::ScratchDir() + "/w1000.wav";
  audio_test::RunPython("import numpy as np, soundfile as sf\n"
                        "sf.write('" + slow + "', np.zeros(1000), 1000, subtype='PCM_16')\n");
  const Outcome too_big = Bounded([&] {
    vxa::nlp::AudioReader wide;
    if (wide.Init(slow, 0.0, 768000) != 0) return 2000;
    std::vector<float> kept;
    return wide.GetResampleAudio(0.0, 2.0e6F, kept);
  });
  EXPECT_TRUE(too_big.returned) << too_big.log;
  EXPECT_EQ(too_big.result, -2);
}

namespace {

std::vector<int16_t> FfmpegS16(const std::string& path) {
  const std::string raw = path + ".s16";
  EXPECT_EQ(audio_test::Shell("ffmpeg -v error -y -i '" + path + "' -f s16le -c:a pcm_s16le '" + raw + "'"), 0);
  return audio_test::ReadRaw<int16_t>(raw);
}

}  // namespace

// The 16-bit reader reads the data in blocks of 1 MiB: data past one block,
// and a streamed file (sizes unknown) that ends exactly at a block's end,
// read as ffmpeg reads them.
TEST(AudioHostileInput, DataAroundTheReadBlockReadsAsFfmpegReadsIt) {
  const std::string big = audio_test::ScratchDir() + "/big.wav";
  audio_test::RunPython("import numpy as np, soundfile as sf\n"
                        "n = 3 * 2**18 + 3\n"
                        "x = np.stack([np.sin(np.arange(n) * 0.01), np.cos(np.arange(n) * 0.013)], 1) * 0.7\n"
                        "sf.write('" + big + "', x, 44100, subtype='PCM_16')\n");
  // A streamed file of exactly 1 MiB of data: RIFF and data sizes unknown.
  std::vector<uint8_t> streamed = MakeWav({44100, 16, 1, 1, 1U << 19, 0xFFFFFFFFLL, 0});
  ASSERT_EQ(streamed.size(), 44U + (1U << 20));
  const std::string stream_path = audio_test::ScratchDir() + "/streamed.wav";
  audio_test::WriteBytes(stream_path, streamed);
  for (const std::string& path : {big, stream_path}) {
    SCOPED_TRACE(path);
    const std::vector<int16_t> want = FfmpegS16(path);
    ASSERT_GT(want.size() * 2, size_t{1} << 19);
    std::vector<float> samples;
    int rate = 0, channels = 0;
    ASSERT_EQ(vxa::wave::ReadWave(path, samples, &rate, &channels), 0);
    ASSERT_EQ(samples.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(samples[i], static_cast<float>(want[i]) / 32767.F) << i;
    std::vector<float> mono;
    ASSERT_EQ(vxa::nlp::ProcessWav(path, mono, 44100, true), 0);
    ASSERT_EQ(mono.size() * static_cast<size_t>(channels), want.size());
    for (size_t i = 0; i < mono.size(); ++i) {
      float sum = 0.F;
      for (int k = 0; k < channels; ++k) sum += static_cast<float>(want[i * static_cast<size_t>(channels) + static_cast<size_t>(k)]);
      ASSERT_EQ(mono[i], sum * (1.F / 32768.F) * (1.F / static_cast<float>(channels))) << i;
    }
  }
}

// Conversions at their smallest and at 3 to 1 with two channels, against
// resampy (the band-limited filter the resamplers take their tables from)
// and numpy's linear interpolation.
TEST(AudioHostileInput, SmallAndStereoConversionsMatchOutsideResamplers) {
  struct Case {
    const char* name;
    int rate;
    int channels;
    int frames;
  };
  const Case cases[] = {{"two_at_44k", 44100, 1, 2}, {"stereo_66k", 66150, 2, 66150}, {"three_at_66k", 66150, 1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = audio_test::ScratchDir() + "/" + c.name + ".wav";
    const std::string ref = path + ".f32";
    const std::string lin = path + ".lin";
    audio_test::RunPython(
        "import numpy as np, soundfile as sf, resampy, scipy.signal as ss\n"
        "n = " + std::to_string(c.frames) + "\n"
        "x = np.stack([np.sin(np.arange(n) * 0.05 + 0.3), 0.4 * np.cos(np.arange(n) * 0.21)], 1)[:, :" +
        std::to_string(c.channels) + "] * 0.8\n"
        "sf.write('" + path + "', x, " + std::to_string(c.rate) + ", subtype='PCM_16')\n"
        "d, r = sf.read('" + path + "', dtype='int16', always_2d=True)\n"
        "m = ((d.astype(np.float32).sum(axis=1, dtype=np.float32) * np.float32(2**-15)) * np.float32(1 / d.shape[1])).astype(np.float32)\n"
        "y = resampy.resample(m, r, 22050, filter='sinc_window', num_zeros=64, precision=9,\n"
        "    window=lambda k: ss.get_window(('kaiser', 14.769656459379492), k, fftbins=False), rolloff=0.9475937167399596)\n"
        "y.astype(np.float32).tofile('" + ref + "')\n"
        "s = d.reshape(-1).astype(np.float64)\n"
        "k = int(np.float32(22050) / np.float32(r) * np.float32(s.size))\n"
        "t = np.arange(k) * r / 22050\n"
        "np.trunc(np.interp(t, np.arange(s.size), s)).astype('<i2').tofile('" + lin + "')\n");
    const auto want = audio_test::ReadRaw<float>(ref);
    ASSERT_EQ(want.size(), static_cast<size_t>(c.frames) * 22050 / static_cast<size_t>(c.rate));
    for (const bool full : {true, false}) {
      std::vector<float> out = {7.F};
      const int r = vxa::nlp::ProcessWav(path, out, 22050, full);
      if (!full && c.rate != 66150) {
        EXPECT_EQ(r, -1);  // the light resampler takes 3 to 1 only
        continue;
      }
      ASSERT_EQ(r, 0) << "full " << full;
      ASSERT_EQ(out.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) ASSERT_NEAR(out[i], want[i], 2e-5) << i << " full " << full;
    }
    if (c.channels != 1) continue;  // the linear conversion does not tell channels apart
    const auto linear = audio_test::ReadRaw<int16_t>(lin);
    std::vector<float> samples;
    ASSERT_EQ(vxa::wave::ReadWave(path, samples, 22050), 0);
    ASSERT_EQ(samples.size(), linear.size());
    for (size_t i = 0; i < linear.size(); ++i) EXPECT_EQ(samples[i], static_cast<float>(linear[i]) / 32767.F) << i;
  }
}

// wave::File's own count: a data chunk that says it holds fewer samples than
// the file has after it reads as the chunk says (as ffmpeg reads it), and a
// read past the chunk's count is refused even though the file holds the bytes.
TEST(AudioHostileInput, AFileLongerThanItsDataChunkReadsAsTheChunkSays) {
  const std::string path = WriteWav("chunk_short", {44100, 16, 1, 1, 200, 100});
  ASSERT_EQ(audio_test::ReadBytes(path).size(), 44U + 400U);
  const std::vector<int16_t> want = FfmpegS16(path);
  ASSERT_EQ(want.size(), 50U);
  wave::File f;
  ASSERT_EQ(f.Open(path, wave::kIn), wave::kNoError);
  EXPECT_EQ(f.frame_number(), 50U);
  std::vector<float> kept = {7.F};
  EXPECT_EQ(f.Read(60, &kept), wave::kInvalidFormat);
  EXPECT_TRUE(Untouched(kept));
  std::vector<float> part;
  ASSERT_EQ(f.Read(30, &part), wave::kNoError);
  ASSERT_EQ(f.Read(21, &kept), wave::kInvalidFormat);  // 30 + 21 > 50
  EXPECT_TRUE(Untouched(kept));
  std::vector<float> rest;
  ASSERT_EQ(f.Read(20, &rest), wave::kNoError);
  part.insert(part.end(), rest.begin(), rest.end());
  ASSERT_EQ(part.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(part[i], static_cast<float>(want[i]) / 32767.F) << i;
  wave::File whole;
  ASSERT_EQ(whole.Open(path, wave::kIn), wave::kNoError);
  std::vector<float> all;
  ASSERT_EQ(whole.Read(&all), wave::kNoError);
  EXPECT_EQ(all, part);
}
