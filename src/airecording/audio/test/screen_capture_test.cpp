#include <gtest/gtest.h>
#include <QDateTime>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "airecording/audio/ai_reorder.h"
#include "airecording/audio/screen_capture_audio.h"
#include "airecording/audio/speaker_audio_capture_mac.h"
#include "llog/log_capture.h"
#include "pulse_test_server.h"

// The sound server of the recorder tests (meeting_recorder_test.cpp).
coreaudio::testing::PulseTestServer* RecorderTestServer();

namespace {

template <typename Pred>
bool WaitUntil(Pred pred, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// Ends our system-audio stream the way the server ends one it cannot keep.
bool KillSystemAudioStream(coreaudio::testing::PulseTestServer* server) {
  std::string sources, outputs;
  if (!server->Pactl("list short sources", &sources)) return false;
  std::smatch m;
  if (!std::regex_search(sources, m, std::regex("(\\d+)\\tspk\\.monitor"))) return false;
  if (!server->Pactl("list short source-outputs", &outputs)) return false;
  std::smatch o;
  if (!std::regex_search(outputs, o, std::regex("(\\d+)\\t" + m[1].str() + "\\t\\d+\\tprotocol-native"))) return false;
  return server->Pacmd("kill-source-output " + o[1].str());
}

// Whether the sound server lists a stream that records the system audio.
bool SystemAudioStreamRuns(coreaudio::testing::PulseTestServer* server) {
  std::string sources, outputs;
  std::smatch m;
  if (!server->Pactl("list short sources", &sources) ||
      !std::regex_search(sources, m, std::regex("(\\d+)\\tspk\\.monitor"))) {
    return false;
  }
  return server->Pactl("list short source-outputs", &outputs) &&
         std::regex_search(outputs, std::regex("\\d+\\t" + m[1].str() + "\\t\\d+\\tprotocol-native"));
}

TEST(ScreenCaptureAudio, RestartsFiveTimesInARowThenGivesUp) {
  coreaudio::testing::PulseTestServer* server = RecorderTestServer();
  if (!server) GTEST_FAIL() << "no private PulseAudio daemon";
  crv::testing::LogCapture log;
  std::atomic<int> blocks{0};
  Rureva::ScreenCaptureAudio capture;
  ASSERT_FALSE(capture.StartCapture(nullptr));
  ASSERT_TRUE(capture.StartCapture([&](const float*, uint64_t frames, int32_t channels, int32_t rate, int64_t) {
    EXPECT_EQ(frames, 480u);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 48000);
    ++blocks;
  }));
  EXPECT_FALSE(capture.StartCapture([](const float*, uint64_t, int32_t, int32_t, int64_t) {}));
  for (int attempt = 1; attempt <= 5; ++attempt) {
    ASSERT_TRUE(WaitUntil([&] { return blocks > 5; }));
    ASSERT_TRUE(KillSystemAudioStream(server));
    // Each restart in a row waits one step longer (the tests' step is 100 ms).
    const std::string scheduled = "auto-restart in " + std::to_string(attempt * 100) + "ms (attempt " +
                                  std::to_string(attempt) + "/5)";
    ASSERT_TRUE(WaitUntil([&] { return log.Contains(scheduled); })) << scheduled << "\n" << log.Text();
    if (attempt == 1) {
      EXPECT_TRUE(log.ContainsError("ScreenCaptureKit stream stopped with error: ")) << log.Text();
      EXPECT_TRUE(log.Contains(" (domain: pulseaudio, code: ")) << log.Text();
    }
    const std::string done = "Speaker capture auto-restart succeeded (attempt " + std::to_string(attempt) + ")";
    ASSERT_TRUE(WaitUntil([&] { return log.Contains(done); })) << done;
    EXPECT_TRUE(capture.IsCapturing());
    blocks = 0;
  }
  ASSERT_TRUE(WaitUntil([&] { return blocks > 5; }));
  ASSERT_TRUE(KillSystemAudioStream(server));
  ASSERT_TRUE(WaitUntil([&] { return !capture.IsCapturing(); }));
  EXPECT_TRUE(log.ContainsError(
      "Speaker capture has been restarted 5 times consecutively and still failing, giving up auto-restart"));
  EXPECT_FALSE(log.Contains("(attempt 6/5)"));
  // Given up, the owner may start again.
  EXPECT_TRUE(capture.StartCapture([](const float*, uint64_t, int32_t, int32_t, int64_t) {}));
  capture.StopCapture();
}

TEST(ScreenCaptureAudio, StopDuringTheRestartDelayStartsNothing) {
  coreaudio::testing::PulseTestServer* server = RecorderTestServer();
  if (!server) GTEST_FAIL() << "no private PulseAudio daemon";
  crv::testing::LogCapture log;
  Rureva::ScreenCaptureAudio::SetRestartDelayUnitMs(1500);
  std::atomic<int> blocks{0};
  {
    Rureva::ScreenCaptureAudio capture;
    ASSERT_TRUE(capture.StartCapture([&](const float*, uint64_t, int32_t, int32_t, int64_t) { ++blocks; }));
    ASSERT_TRUE(WaitUntil([&] { return blocks > 5; }));
    ASSERT_TRUE(KillSystemAudioStream(server));
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("auto-restart in 1500ms (attempt 1/5)"); }));
    capture.StopCapture();
    EXPECT_FALSE(capture.IsCapturing());
    blocks = 0;
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("Cancelled before restart, skip speaker capture restart"); }));
    // The delay is over: a restart would come now. The capture stays to let
    // one show as blocks or as a stream the sound server lists.
    EXPECT_FALSE(WaitUntil([&] { return blocks > 0 || SystemAudioStreamRuns(server); }, 3));
    EXPECT_FALSE(log.Contains("auto-restart succeeded"));
    EXPECT_FALSE(capture.IsCapturing());
    // Not even tried: the only start is the first one.
    const std::string text = log.Text();
    const size_t first_start = text.find("Starting system audio capture");
    ASSERT_NE(first_start, std::string::npos);
    EXPECT_EQ(text.find("Starting system audio capture", first_start + 1), std::string::npos);
  }
  EXPECT_EQ(blocks, 0);
  Rureva::ScreenCaptureAudio::SetRestartDelayUnitMs(100);
}

size_t ScreenLogCount(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// Stops count as a run only while they come soon after the last start: a stop
// that comes later than that is the first attempt again, with the first delay.
TEST(ScreenCaptureAudio, AStopLongAfterTheLastStartIsTheFirstAttemptAgain) {
  coreaudio::testing::PulseTestServer* server = RecorderTestServer();
  if (!server) GTEST_FAIL() << "no private PulseAudio daemon";
  constexpr int kWindowMs = 600;
  struct WindowGuard {
    WindowGuard() { Rureva::ScreenCaptureAudio::SetRestartWindowMs(kWindowMs); }
    ~WindowGuard() { Rureva::ScreenCaptureAudio::SetRestartWindowMs(10000); }
  } window;
  crv::testing::LogCapture log;
  std::atomic<int> blocks{0};
  Rureva::ScreenCaptureAudio capture;
  ASSERT_TRUE(capture.StartCapture([&](const float*, uint64_t, int32_t, int32_t, int64_t) { ++blocks; }));
  const std::string first = "auto-restart in 100ms (attempt 1/5)";
  for (int stop = 1; stop <= 2; ++stop) {
    ASSERT_TRUE(WaitUntil([&] { return blocks > 5; }));
    ASSERT_TRUE(KillSystemAudioStream(server));
    ASSERT_TRUE(WaitUntil([&] { return ScreenLogCount(log.Text(), first) == size_t(stop); }))
        << "stop " << stop << "\n" << log.Text();
    ASSERT_TRUE(WaitUntil([&] {
      return ScreenLogCount(log.Text(), "Speaker capture auto-restart succeeded (attempt 1)") == size_t(stop);
    }));
    EXPECT_TRUE(capture.IsCapturing());
    blocks = 0;
    // The restart's start is logged before its success: from here on more
    // than the window passes before the next stop.
    if (stop == 1) std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs + 200));
  }
  EXPECT_FALSE(log.Contains("(attempt 2/5)")) << log.Text();
  capture.StopCapture();
}

std::atomic<int64_t> g_test_restart_clock_ms{1000000};
int64_t TestRestartClockMs() { return g_test_restart_clock_ms.load(); }

// The run of stops lasts while a stop comes at most 10000 ms after the last
// start: one exactly 10000 ms later is the next attempt, one 10001 ms later
// is the first attempt again.
TEST(ScreenCaptureAudio, TheRestartWindowIsTenSecondsInclusive) {
  coreaudio::testing::PulseTestServer* server = RecorderTestServer();
  if (!server) GTEST_FAIL() << "no private PulseAudio daemon";
  struct ClockGuard {
    ClockGuard() { Rureva::ScreenCaptureAudio::SetRestartClock(&TestRestartClockMs); }
    ~ClockGuard() { Rureva::ScreenCaptureAudio::SetRestartClock(nullptr); }
  } clock;
  crv::testing::LogCapture log;
  std::atomic<int> blocks{0};
  Rureva::ScreenCaptureAudio capture;
  ASSERT_TRUE(capture.StartCapture([&](const float*, uint64_t, int32_t, int32_t, int64_t) { ++blocks; }));
  const struct {
    int64_t after_start_ms;
    int attempt;
  } stops[] = {{3000, 1}, {10000, 2}, {10001, 1}};
  int successes = 0;
  for (const auto& stop : stops) {
    ASSERT_TRUE(WaitUntil([&] { return blocks > 5; }));
    // The restart has logged its success, so its start time is the clock's
    // present reading.
    g_test_restart_clock_ms += stop.after_start_ms;
    const std::string line = "(attempt " + std::to_string(stop.attempt) + "/5)";
    const size_t before = ScreenLogCount(log.Text(), line);
    ASSERT_TRUE(KillSystemAudioStream(server));
    ASSERT_TRUE(WaitUntil([&] { return ScreenLogCount(log.Text(), line) == before + 1; }))
        << stop.after_start_ms << "\n" << log.Text();
    ++successes;
    ASSERT_TRUE(WaitUntil([&] {
      return ScreenLogCount(log.Text(), "Speaker capture auto-restart succeeded") == size_t(successes);
    }));
    blocks = 0;
  }
  capture.StopCapture();
}

// A restart whose start fails gives up at once: capture ends, no further
// attempt follows, and the owner's next start is accepted.
TEST(ScreenCaptureAudio, ARestartThatCannotStartGivesUp) {
  coreaudio::testing::PulseTestServer* server = RecorderTestServer();
  if (!server) GTEST_FAIL() << "no private PulseAudio daemon";
  const char* address = std::getenv("PULSE_SERVER");
  ASSERT_NE(address, nullptr);
  const std::string sound_server = address;
  crv::testing::LogCapture log;
  std::atomic<int> blocks{0};
  Rureva::ScreenCaptureAudio capture;
  ASSERT_TRUE(capture.StartCapture([&](const float*, uint64_t, int32_t, int32_t, int64_t) { ++blocks; }));
  ASSERT_TRUE(WaitUntil([&] { return blocks > 5; }));
  {
    // New connections go to an address where nothing listens; the running
    // stream keeps its own, and the test's tools name the server themselves.
    struct AddressGuard {
      std::string kept;
      ~AddressGuard() { ::setenv("PULSE_SERVER", kept.c_str(), 1); }
    } restore{sound_server};
    const std::string nowhere = "unix:/nonexistent/screen-capture-test/native";
    ::setenv("PULSE_SERVER", nowhere.c_str(), 1);
    ASSERT_TRUE(KillSystemAudioStream(server));
    ASSERT_TRUE(WaitUntil([&] { return log.ContainsError("Speaker capture auto-restart failed (attempt 1)"); }))
        << log.Text();
    ASSERT_TRUE(WaitUntil([&] { return !capture.IsCapturing(); }));
  }
  EXPECT_TRUE(log.Contains("auto-restart in 100ms (attempt 1/5)"));
  EXPECT_FALSE(log.Contains("(attempt 2/5)"));
  blocks = 0;
  ASSERT_TRUE(capture.StartCapture([&](const float*, uint64_t, int32_t, int32_t, int64_t) { ++blocks; }));
  EXPECT_TRUE(WaitUntil([&] { return blocks > 5; }));
  capture.StopCapture();
}

// A stop is synchronous: once it returns, no block arrives any more and the
// sound server no longer lists the stream; a stop when idle does nothing.
TEST(ScreenCaptureAudio, StopEndsTheStreamAndTheCallbacksBeforeItReturns) {
  coreaudio::testing::PulseTestServer* server = RecorderTestServer();
  if (!server) GTEST_FAIL() << "no private PulseAudio daemon";
  Rureva::ScreenCaptureAudio capture;
  {
    crv::testing::LogCapture log;
    capture.StopCapture();
    EXPECT_FALSE(log.Contains("Stopping system audio capture")) << log.Text();
  }
  std::atomic<int> blocks{0};
  ASSERT_TRUE(capture.StartCapture([&](const float*, uint64_t, int32_t, int32_t, int64_t) { ++blocks; }));
  ASSERT_TRUE(WaitUntil([&] { return blocks > 5 && SystemAudioStreamRuns(server); }));
  capture.StopCapture();
  EXPECT_FALSE(capture.IsCapturing());
  const int at_stop = blocks;
  EXPECT_FALSE(WaitUntil([&] { return blocks != at_stop || SystemAudioStreamRuns(server); }, 1));
}

// A 440 Hz tone of amplitude 0.3 into the system-audio sink while it lives.
class SineIntoSystemAudio {
 public:
  SineIntoSystemAudio()
      : thread_([this] {
          coreaudio::testing::PulsePlayer player("spk", 48000, 2);
          std::vector<float> chunk(960);
          for (int64_t n = 0; !stop_; n += 480) {
            for (int i = 0; i < 480; ++i)
              chunk[2 * i] = chunk[2 * i + 1] = 0.3f * float(std::sin(2 * M_PI * 440.0 * double(n + i) / 48000.0));
            if (!player.Write(chunk)) break;
          }
        }) {}
  ~SineIntoSystemAudio() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct StatisticsLine {
  int64_t ms_of_day;  // the log line's time
  int frames, channels, rate, max_vol, avg_vol, callbacks;
};

std::vector<StatisticsLine> StatisticsLines(const std::string& text) {
  std::vector<StatisticsLine> lines;
  const std::regex re(
      "\\[\\d+-\\d+ (\\d+):(\\d+):(\\d+)\\.(\\d+)\\][^\\n]*Frames=(\\d+), Channels=(\\d+), SR=(\\d+), "
      "MaxVol=(\\d+)%, AvgVol=(\\d+)%, Callbacks=(\\d+)");
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
    const std::smatch& m = *it;
    const int64_t ms = ((std::stoll(m[1]) * 60 + std::stoll(m[2])) * 60 + std::stoll(m[3])) * 1000 + std::stoll(m[4]);
    lines.push_back({ms, std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7]), std::stoi(m[8]), std::stoi(m[9]),
                     std::stoi(m[10])});
  }
  return lines;
}

// Lines at least a second apart (the log's clock reads a few ms after the
// capture's).
void ExpectASecondBetweenLines(const std::vector<StatisticsLine>& lines, const std::string& text) {
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_GE(lines[i].ms_of_day - lines[i - 1].ms_of_day, 980) << text;
}

// The statistics line comes at most once a second, and its buffer count and
// its clock belong to the process: a second capture object goes on counting
// where the first one stopped. Its levels are those of the tone played: peak
// 0.3 and mean absolute value 0.3 x 2 / pi over 480 frames (numpy gives 29-30 %
// and 18-19 % for every phase of the tone in a block).
TEST(ScreenCaptureAudio, StatisticsComeOnceASecondAndCountEveryBufferOfTheProcess) {
  coreaudio::testing::PulseTestServer* server = RecorderTestServer();
  if (!server) GTEST_FAIL() << "no private PulseAudio daemon";
  SineIntoSystemAudio tone;
  std::atomic<int> blocks{0};
  const auto count = [&](const float*, uint64_t, int32_t, int32_t, int64_t) { ++blocks; };
  {
    Rureva::ScreenCaptureAudio first;
    ASSERT_TRUE(first.StartCapture(count));
    ASSERT_TRUE(WaitUntil([&] { return blocks >= 30; }));
    first.StopCapture();
  }
  const int handled_before = blocks;
  crv::testing::LogCapture log;
  Rureva::ScreenCaptureAudio second;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(second.StartCapture(count));
  ASSERT_TRUE(WaitUntil([&] { return blocks >= handled_before + 250; }));
  second.StopCapture();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const std::vector<StatisticsLine> lines = StatisticsLines(log.Text());
  ASSERT_GE(lines.size(), 1u) << log.Text();
  EXPECT_LE(double(lines.size()), seconds + 1.0) << log.Text();
  ExpectASecondBetweenLines(lines, log.Text());
  int previous = -1;
  for (const StatisticsLine& line : lines) {
    EXPECT_EQ(line.frames, 480);
    EXPECT_EQ(line.channels, 2);
    EXPECT_EQ(line.rate, 48000);
    // Buffers of the first object count too.
    EXPECT_GE(line.callbacks, handled_before);
    EXPECT_GT(line.callbacks, previous);
    previous = line.callbacks;
  }
  // Past the first second the tone fills every block.
  const StatisticsLine& last = lines.back();
  if (last.callbacks >= handled_before + 100) {
    EXPECT_GE(last.max_vol, 29) << log.Text();
    EXPECT_LE(last.max_vol, 30);
    EXPECT_GE(last.avg_vol, 18);
    EXPECT_LE(last.avg_vol, 19);
  }
}

// The first audio buffer of the process writes the statistics line, with the
// count 0, and the format is described once per process, whatever the number
// of capture objects. Checked in a process of its own, where no capture came
// before.
TEST(ScreenCaptureAudio, TheFirstBufferOfTheProcessWritesTheStatisticsAndTheFormatOnce) {
  const char* const kChild = "SCREEN_CAPTURE_FRESH_PROCESS";
  if (!std::getenv(kChild)) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    // Named by this process: two test runs on one machine have each their own.
    const std::string out =
        ::testing::TempDir() + "screen_capture_fresh_process_" + std::to_string(::getpid()) + ".txt";
    // The child runs this one test whole: not as a shard of the run that
    // started it.
    const std::string command = "env -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_STATUS_FILE " +
                                std::string(kChild) + "=1 '" + self +
                                "' --gtest_filter=ScreenCaptureAudio.TheFirstBufferOfTheProcess* > '" + out +
                                "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(out.c_str());
    EXPECT_EQ(status, 0) << text.str();
    EXPECT_NE(text.str().find("[  PASSED  ] 1 test"), std::string::npos) << text.str();
    return;
  }
  coreaudio::testing::PulseTestServer* server = RecorderTestServer();
  if (!server) GTEST_FAIL() << "no private PulseAudio daemon";
  crv::testing::LogCapture log;
  std::atomic<int> blocks{0};
  const auto count = [&](const float*, uint64_t, int32_t, int32_t, int64_t) { ++blocks; };
  const auto start = std::chrono::steady_clock::now();
  for (int object = 0; object < 2; ++object) {
    Rureva::ScreenCaptureAudio capture;
    ASSERT_TRUE(capture.StartCapture(count));
    ASSERT_TRUE(WaitUntil([&] { return blocks >= 20 * (object + 1); }));
    capture.StopCapture();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string text = log.Text();
  const std::vector<StatisticsLine> lines = StatisticsLines(text);
  ASSERT_GE(lines.size(), 1u) << text;
  EXPECT_EQ(lines[0].callbacks, 0) << text;
  EXPECT_LE(double(lines.size()), seconds + 1.0) << text;
  // The buffer 10 ms after the first writes none.
  ExpectASecondBetweenLines(lines, text);
  size_t formats = 0;
  for (size_t at = text.find("Audio format details"); at != std::string::npos;
       at = text.find("Audio format details", at + 1)) {
    ++formats;
  }
  EXPECT_EQ(formats, 1u) << text;
}

// Both sources in lock-step: one call per 10 ms slice of the wall clock, each
// with rate / 100 frames of every source and the source's Float32 format; the
// slices are timestamped 10 ms apart from the start; the start logs the
// silence sized for one slice of each source, and the first slice, before
// any audio came, is silence. No call arrives once StopCapture has returned.
TEST(SpeakerAudioCapture, SlicesBothSourcesEveryTenMilliseconds) {
  coreaudio::testing::PulseTestServer* server = RecorderTestServer();
  if (!server) GTEST_FAIL() << "no private PulseAudio daemon";
  struct Slice {
    bool speaker, mic;
    uint64_t speaker_frames, mic_frames;
    Rureva::AudioCaptureFormat speaker_format, mic_format;
    int64_t ts;
  };
  std::mutex mutex;
  std::vector<Slice> slices;
  std::atomic<bool> stopped{false};
  std::atomic<int> after_stop{0};
  crv::testing::LogCapture log;
  Rureva::SpeakerAudioCapture capture;
  const int64_t before = QDateTime::currentMSecsSinceEpoch();
  ASSERT_TRUE(capture.StartCaptureSync(
      QString(), QString(),
      [&](const uint8_t* spk, const uint8_t* mic, uint64_t spk_frames, uint64_t mic_frames,
          Rureva::AudioCaptureFormat spk_format, Rureva::AudioCaptureFormat mic_format, int64_t ts) {
        if (stopped) ++after_stop;
        std::lock_guard<std::mutex> lock(mutex);
        slices.push_back({spk != nullptr, mic != nullptr, spk_frames, mic_frames, spk_format, mic_format, ts});
      }));
  EXPECT_FALSE(capture.StartCaptureSync(QString(), QString(), [](const uint8_t*, const uint8_t*, uint64_t, uint64_t,
                                                                 Rureva::AudioCaptureFormat, Rureva::AudioCaptureFormat,
                                                                 int64_t) {}));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return slices.size() >= 150;
  }));
  capture.StopCapture();
  stopped = true;
  const int64_t after = QDateTime::currentMSecsSinceEpoch();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(after_stop, 0);

  std::lock_guard<std::mutex> lock(mutex);
  const Slice& first = slices.front();
  const int mic_rate = first.mic_format.sample_rate;
  ASSERT_GT(mic_rate, 0);
  const int mic_channels = first.mic_format.channels;
  EXPECT_GE(first.ts, before);
  for (size_t i = 0; i < slices.size(); ++i) {
    const Slice& s = slices[i];
    ASSERT_TRUE(s.speaker && s.mic) << i;
    ASSERT_EQ(s.speaker_frames, 480u) << i;
    ASSERT_EQ(s.mic_frames, uint64_t(mic_rate / 100)) << i;
    ASSERT_EQ(s.speaker_format.sample_rate, 48000) << i;
    ASSERT_EQ(s.speaker_format.channels, 2) << i;
    ASSERT_EQ(s.speaker_format.sample_format, Rureva::Float32) << i;
    ASSERT_EQ(s.speaker_format.bytes_per_frame, 8) << i;
    ASSERT_EQ(s.mic_format.sample_format, Rureva::Float32) << i;
    ASSERT_EQ(s.mic_format.bytes_per_frame, mic_channels * 4) << i;
    if (i > 0) {
      // 10 ms steps; a late thread catches up back to back, and only a slice
      // more than 50 ms late moves the schedule on.
      const int64_t step = s.ts - slices[i - 1].ts;
      ASSERT_GE(step, 10) << i;
      if (step != 10) EXPECT_TRUE(log.Contains("time slice lagging, resync baseline")) << i;
    }
    ASSERT_LE(s.ts, after) << i;
  }
  const std::string text = log.Text();
  const std::string silence = "Silence buffers configured: speaker=480 frames (10ms@48000Hz), mic=" +
                              std::to_string(mic_rate / 100) + " frames (10ms@" + std::to_string(mic_rate) + "Hz)";
  EXPECT_NE(text.find(silence), std::string::npos) << text;
  EXPECT_NE(text.find("[SyncTimeSlice] Using silence for speaker: have=0 frames, need=480"), std::string::npos)
      << text;
  EXPECT_NE(text.find("[SyncTimeSlice] slice=0,"), std::string::npos) << text;
  EXPECT_NE(text.find("[SyncTimeSlice] slice=100,"), std::string::npos) << text;
  EXPECT_EQ(text.find("[SyncTimeSlice] slice=1,"), std::string::npos) << text;
  // The silence warnings come only on slices 0 and 100 of the 150 or so.
  for (const char* what : {"Using silence for speaker", "Using silence for mic"}) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    EXPECT_LE(n, 2u) << what << "\n" << text;
  }
  const bool match_logged = text.find("Sample rates match, sync alignment should be stable") != std::string::npos;
  const bool mismatch_logged = text.find("Sample rate mismatch! Speaker=48000 Hz vs Mic=" + std::to_string(mic_rate) +
                                         " Hz (may cause sync drift)") != std::string::npos;
  EXPECT_EQ(match_logged, mic_rate == 48000) << text;
  EXPECT_EQ(mismatch_logged, mic_rate != 48000) << text;
  const std::string mic = std::to_string(mic_rate);
  for (const std::string& line :
       {std::string("📊 Audio Sample Rates Comparison:\n"), std::string("   Speaker:   48000 Hz\n"),
        "   Microphone: " + mic + " Hz\n", std::string("📊 Audio Sample Rates - Speaker: 48000 Hz (from ScreenCaptureKit)\n"),
        "📊 Sample Rates in SyncB thread: Speaker=48000 Hz (2ch), Mic=" + mic + " Hz (" +
            std::to_string(mic_channels) + "ch)\n",
        std::string(", output_frame_count=480\n")}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // With no device asked for, the speaker in use is the server's default
  // output, by its number as pactl (not ours) lists it.
  std::string default_sink, sinks, number;
  ASSERT_TRUE(server->Pactl("get-default-sink", &default_sink));
  ASSERT_TRUE(server->Pactl("list short sinks", &sinks));
  default_sink = QString::fromStdString(default_sink).trimmed().toStdString();
  for (const QString& row : QString::fromStdString(sinks).split('\n', Qt::SkipEmptyParts)) {
    const QStringList fields = row.split('\t');
    if (fields.size() > 1 && fields[1].toStdString() == default_sink) number = fields[0].toStdString();
  }
  ASSERT_FALSE(number.empty()) << sinks;
  EXPECT_NE(text.find("Saved speaker device ID: " + number + "\n"), std::string::npos) << text;
}

// How long the thread of this process named `name` has run on a CPU, in
// nanoseconds, as the kernel accounts it; -1 when there is no such thread.
int64_t SyncThreadCpuNs(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    int64_t ns = -1;
    if (schedstat >> ns) return ns;
    return -1;
  }
  return -1;
}

// Between slices the sync thread sleeps in steps of 1 ms: over a second of
// capture it is on a CPU for a small part of that second, where a thread
// that only looked at the clock again would be on one all the time.
TEST(SpeakerAudioCapture, TheSyncThreadSleepsBetweenSlices) {
  coreaudio::testing::PulseTestServer* server = RecorderTestServer();
  if (!server) GTEST_FAIL() << "no private PulseAudio daemon";
  std::atomic<int> calls{0};
  Rureva::SpeakerAudioCapture capture;
  ASSERT_TRUE(capture.StartCaptureSync(QString(), QString(),
                                       [&](const uint8_t*, const uint8_t*, uint64_t, uint64_t,
                                           Rureva::AudioCaptureFormat, Rureva::AudioCaptureFormat,
                                           int64_t) { ++calls; }));
  ASSERT_TRUE(WaitUntil([&] { return calls >= 10; }));
  const int64_t cpu_before = SyncThreadCpuNs("audio-sync");
  const int calls_before = calls;
  const auto start = std::chrono::steady_clock::now();
  // The measurement window itself: one second of running capture.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int64_t cpu_after = SyncThreadCpuNs("audio-sync");
  const int calls_after = calls;
  const auto wall_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  capture.StopCapture();
  ASSERT_GE(cpu_before, 0) << "no thread named audio-sync";
  ASSERT_GE(cpu_after, cpu_before);
  // The slices went on meanwhile: about 100 of them.
  EXPECT_GE(calls_after - calls_before, 50);
  EXPECT_LT(double(cpu_after - cpu_before), 0.25 * double(wall_ns))
      << "on a CPU for " << (cpu_after - cpu_before) / 1000000 << " ms of " << wall_ns / 1000000 << " ms";
}

// The device lists are the sound server's, as pactl (not ours) lists them:
// every sink for the speaker side and every source that is not a sink's
// monitor for the microphone side, each with its number, name and rate, and
// 2 channels.
TEST(SpeakerAudioCapture, DeviceListsAreTheSoundServersDevices) {
  coreaudio::testing::PulseTestServer* server = RecorderTestServer();
  if (!server) GTEST_FAIL() << "no private PulseAudio daemon";
  Rureva::SpeakerAudioCapture capture;
  const struct {
    Rureva::AudioSourceType type;
    const char* listing;
  } kinds[] = {{Rureva::Speaker, "list short sinks"}, {Rureva::Microphone, "list short sources"}};
  for (const auto& kind : kinds) {
    std::string text;
    ASSERT_TRUE(server->Pactl(kind.listing, &text));
    // index, name, driver, "float32le 2ch 48000Hz", state
    const std::regex row("(\\d+)\\t(\\S+)\\t\\S+\\t\\S+ \\d+ch (\\d+)Hz");
    std::map<std::string, std::pair<std::string, int>> expected;  // id -> name, rate
    for (std::sregex_iterator it(text.begin(), text.end(), row), end; it != end; ++it) {
      const std::string name = (*it)[2];
      if (kind.type == Rureva::Microphone && name.size() > 8 && name.substr(name.size() - 8) == ".monitor") continue;
      expected[(*it)[1]] = {name, std::stoi((*it)[3])};
    }
    ASSERT_FALSE(expected.empty()) << text;
    const std::vector<Rureva::CaptureDeviceInfo> devices =
        kind.type == Rureva::Microphone ? capture.GetMicrophoneDevices() : capture.GetDevices(kind.type);
    std::map<std::string, std::pair<std::string, int>> listed;
    for (const Rureva::CaptureDeviceInfo& d : devices) {
      EXPECT_EQ(d.type, kind.type);
      EXPECT_EQ(d.channels, 2);
      EXPECT_FALSE(d.name.isEmpty());
      listed[d.id.toStdString()] = {d.uid.toStdString(), d.sample_rate};
    }
    EXPECT_EQ(listed, expected) << kind.listing << "\n" << text;
  }
}

// A microphone device text that is not a 32-bit unsigned decimal is refused
// before anything is opened; the capture goes on with the system audio alone
// and says so before StartCaptureSync returns.
TEST(SpeakerAudioCapture, ABadMicrophoneNumberLeavesTheSystemAudioAlone) {
  coreaudio::testing::PulseTestServer* server = RecorderTestServer();
  if (!server) GTEST_FAIL() << "no private PulseAudio daemon";
  for (const char* text : {"abc", "4294967296", "12x"}) {
    crv::testing::LogCapture log;
    Rureva::SpeakerAudioCapture capture;
    std::vector<std::pair<bool, bool>> failures;
    QObject::connect(&capture, &Rureva::SpeakerAudioCapture::audioSourceStartFailed,
                     [&](bool mic, bool speaker) { failures.emplace_back(mic, speaker); });
    std::atomic<int> slices{0};
    std::atomic<bool> mic_null{true};
    std::atomic<bool> speaker_set{true};
    ASSERT_TRUE(capture.StartCaptureSync(
        QString(), QString::fromLatin1(text),
        [&](const uint8_t* spk, const uint8_t* mic, uint64_t spk_frames, uint64_t mic_frames,
            Rureva::AudioCaptureFormat, Rureva::AudioCaptureFormat mic_format, int64_t) {
          if (mic || mic_frames != 0 || mic_format.sample_rate != 0 || mic_format.channels != 0 ||
              mic_format.bytes_per_frame != 0 || mic_format.sample_format != 0) {
            mic_null = false;
          }
          if (!spk || spk_frames != 480) speaker_set = false;
          ++slices;
        }))
        << text;
    EXPECT_EQ(failures, (std::vector<std::pair<bool, bool>>{{true, false}})) << text;
    EXPECT_TRUE(log.ContainsError(std::string("Invalid device ID format: ") + text +
                                  ", expected numeric AudioDeviceID"))
        << text;
    ASSERT_TRUE(WaitUntil([&] { return slices >= 20; }));
    capture.StopCapture();
    EXPECT_TRUE(mic_null) << text;
    EXPECT_TRUE(speaker_set) << text;
  }
}

// A microphone asked for by its number, as pactl (not ours) lists it, is the
// source the capture records from; a number that no input device has is
// refused and the capture goes on with the system audio alone.
TEST(SpeakerAudioCapture, AMicrophoneChosenByItsNumberIsTheOneRecorded) {
  coreaudio::testing::PulseTestServer* server = RecorderTestServer();
  if (!server) GTEST_FAIL() << "no private PulseAudio daemon";
  std::string sources;
  ASSERT_TRUE(server->Pactl("list short sources", &sources));
  std::vector<std::string> inputs;
  const std::regex row("(\\d+)\\t(\\S+)\\t");
  for (std::sregex_iterator it(sources.begin(), sources.end(), row), end; it != end; ++it) {
    const std::string name = (*it)[2];
    if (name.size() > 8 && name.substr(name.size() - 8) == ".monitor") continue;
    inputs.push_back((*it)[1]);
  }
  ASSERT_FALSE(inputs.empty()) << sources;
  for (const std::string& number : inputs) {
    crv::testing::LogCapture log;
    Rureva::SpeakerAudioCapture capture;
    std::atomic<int> slices{0};
    ASSERT_TRUE(capture.StartCaptureSync(QString(), QString::fromStdString(number),
                                         [&](const uint8_t*, const uint8_t* mic, uint64_t, uint64_t,
                                             Rureva::AudioCaptureFormat, Rureva::AudioCaptureFormat, int64_t) {
                                           if (mic) ++slices;
                                         }));
    EXPECT_TRUE(log.Contains("Using microphone device ID: " + number + "\n")) << log.Text();
    ASSERT_TRUE(WaitUntil([&] { return slices >= 5; })) << number;
    std::string outputs;
    ASSERT_TRUE(server->Pactl("list short source-outputs", &outputs));
    EXPECT_TRUE(std::regex_search(outputs, std::regex("\\d+\\t" + number + "\\t\\d+\\tprotocol-native")))
        << number << "\n" << outputs;
    capture.StopCapture();
  }
  crv::testing::LogCapture log;
  Rureva::SpeakerAudioCapture capture;
  std::vector<std::pair<bool, bool>> failures;
  QObject::connect(&capture, &Rureva::SpeakerAudioCapture::audioSourceStartFailed,
                   [&](bool mic, bool speaker) { failures.emplace_back(mic, speaker); });
  std::atomic<int> mic_slices{0};
  ASSERT_TRUE(capture.StartCaptureSync(QString(), QStringLiteral("4000000"),
                                       [&](const uint8_t*, const uint8_t* mic, uint64_t, uint64_t,
                                           Rureva::AudioCaptureFormat, Rureva::AudioCaptureFormat, int64_t) {
                                         if (mic) ++mic_slices;
                                       }));
  EXPECT_EQ(failures, (std::vector<std::pair<bool, bool>>{{true, false}}));
  // The number is taken and logged; its device has no name and cannot be
  // selected, so no microphone (not even the default one) is recorded.
  EXPECT_TRUE(log.Contains("Using microphone device ID: 4000000\n")) << log.Text();
  EXPECT_TRUE(log.ContainsAt('W', "Failed to get microphone device name, status=-1")) << log.Text();
  EXPECT_TRUE(log.ContainsError("Failed to set current device, status=-1")) << log.Text();
  capture.StopCapture();
  EXPECT_EQ(mic_slices.load(), 0);

  // With no number the system's default input is used and its number logged.
  crv::testing::LogCapture default_log;
  Rureva::SpeakerAudioCapture by_default;
  ASSERT_TRUE(by_default.StartCaptureSync(QString(), QString(),
                                          [](const uint8_t*, const uint8_t*, uint64_t, uint64_t,
                                             Rureva::AudioCaptureFormat, Rureva::AudioCaptureFormat, int64_t) {}));
  by_default.StopCapture();
  EXPECT_TRUE(std::regex_search(default_log.Text(), std::regex("Using microphone device ID: \\d+\n")))
      << default_log.Text();
}

TEST(MeetingRecorderMixing, MixAndFixedFrameCount) {
  struct Case {
    float speaker, mic, mixed;
  };
  for (const Case& c : {Case{1.0f, 1.0f, 1.0f}, Case{1.0f, -1.0f, 0.0f}, Case{0.5f, 0.0f, 0.25f}}) {
    std::vector<float> mixed;
    Rureva::AiRecorder::MixAudio(std::vector<float>(480, c.speaker), 480, std::vector<float>(480, c.mic), 480, mixed);
    ASSERT_EQ(mixed.size(), 480u);
    EXPECT_FLOAT_EQ(mixed[0], c.mixed);
    EXPECT_FLOAT_EQ(mixed[479], c.mixed);
  }
  // A stream short of samples is padded; a surplus comes first next time, so
  // nothing is lost or reordered.
  std::deque<float> leftover;
  std::vector<float> block(470);
  for (size_t i = 0; i < block.size(); ++i) block[i] = float(i + 1);
  Rureva::AiRecorder::EnsureFixedFrameCount(block, 480, leftover, "microphone");
  ASSERT_EQ(block.size(), 480u);
  EXPECT_EQ(block[469], 470.0f);
  EXPECT_EQ(block[470], 0.0f);
  std::vector<float> next(490, 7.0f);
  next[0] = 1000.0f;
  Rureva::AiRecorder::EnsureFixedFrameCount(next, 480, leftover, "microphone");
  EXPECT_EQ(next.size(), 480u);
  EXPECT_EQ(next[0], 1000.0f);
  EXPECT_EQ(leftover.size(), 10u);
}

}  // namespace
