#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "airecording/audio/ai_reorder.h"
#include "airecording/audio/screen_capture_audio.h"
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
