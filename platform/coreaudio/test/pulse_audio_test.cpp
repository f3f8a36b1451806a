/*
 * Exercises the coreaudio listing, volume, event and capture calls against a private PulseAudio
 * daemon, with pactl and pacmd to cross-check results and to cause changes from outside. One
 * daemon is started before the first test and serves them all, so a test that moves a default, a
 * volume or a module sets it back at its end. Events and captured audio arrive through callbacks,
 * so those tests share locked state with them and wait with a time limit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "coreaudio/pulse_audio.h"
#include "pulse_test_server.h"

namespace {

coreaudio::testing::PulseTestServer* g_pulse = nullptr;
std::string g_pulse_why;

class PulseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<coreaudio::testing::PulseTestServer>();
    // A failed start is not reported here: g_pulse stays null and REQUIRE_PULSE fails each test
    // with the reason kept in g_pulse_why.
    if (server_->Start(&g_pulse_why)) g_pulse = server_.get();
  }
  void TearDown() override {
    g_pulse = nullptr;
    server_.reset();
  }

 private:
  std::unique_ptr<coreaudio::testing::PulseTestServer> server_;
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. As a namespace-scope
// initialiser this runs before the tests do.
const auto* const kPulseEnv = ::testing::AddGlobalTestEnvironment(new PulseEnvironment);

// A macro because GTEST_FAIL returns from the function it stands in; from a helper function the
// test would go on and use a null g_pulse.
#define REQUIRE_PULSE() \
  if (!g_pulse) GTEST_FAIL() << "no private PulseAudio daemon: " << g_pulse_why

template <typename Pred>
bool WaitFor(Pred pred, int seconds = 20) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One more look after the deadline, for a condition that came true during the last sleep.
  return pred();
}

TEST(PulseAudio, ListsMicrophonesAndOutputs) {
  REQUIRE_PULSE();
  std::vector<coreaudio::DeviceInfo> inputs, outputs;
  ASSERT_TRUE(coreaudio::ListDevices(coreaudio::Direction::Input, &inputs));
  ASSERT_TRUE(coreaudio::ListDevices(coreaudio::Direction::Output, &outputs));
  std::vector<std::string> in_names, out_names;
  for (const auto& d : inputs) in_names.push_back(d.name);
  for (const auto& d : outputs) out_names.push_back(d.name);
  EXPECT_EQ(in_names, std::vector<std::string>{"testmic"});  // monitors are no microphones
  EXPECT_NE(std::find(out_names.begin(), out_names.end(), "spk"), out_names.end());
  std::string sink, source;
  ASSERT_TRUE(coreaudio::DefaultDevices(&sink, &source));
  EXPECT_EQ(sink, "spk");
  EXPECT_EQ(source, "testmic");
}

TEST(PulseAudio, InputVolumeAsPactlSeesIt) {
  REQUIRE_PULSE();
  ASSERT_TRUE(coreaudio::SetSourceVolume("testmic", 0.25f));
  std::string out;
  ASSERT_TRUE(g_pulse->Pactl("get-source-volume testmic", &out));
  EXPECT_NE(out.find("25%"), std::string::npos) << out;
  ASSERT_TRUE(g_pulse->Pactl("set-source-volume testmic 40% 60%"));
  std::vector<float> v;
  ASSERT_TRUE(coreaudio::GetSourceVolume("testmic", &v));
  ASSERT_EQ(v.size(), 2u);
  // PulseAudio keeps volumes as integers with 65536 for 100%, so 40% becomes 26214 and reads back
  // as about 0.39999; hence the tolerance.
  EXPECT_NEAR(v[0], 0.4f, 0.001f);
  EXPECT_NEAR(v[1], 0.6f, 0.001f);
  // With channel 1 given, only the second value may move: 0.4 and 0.6 become 0.4 and 0.8.
  ASSERT_TRUE(coreaudio::SetSourceVolume("testmic", 0.8f, 1));
  ASSERT_TRUE(coreaudio::GetSourceVolume("testmic", &v));
  EXPECT_NEAR(v[0], 0.4f, 0.001f);
  EXPECT_NEAR(v[1], 0.8f, 0.001f);
  EXPECT_FALSE(coreaudio::SetSourceVolume("no-such-source", 0.5f));
  ASSERT_TRUE(g_pulse->Pactl("set-source-volume testmic 100%"));
}

TEST(PulseAudio, EventsOfDevicesAndDefaults) {
  REQUIRE_PULSE();
  std::mutex m;
  std::vector<coreaudio::EventKind> seen;
  // Declared after m and seen, so it is destroyed before them, as its callback refers to both.
  coreaudio::EventWatcher watcher;
  ASSERT_TRUE(watcher.Start([&](coreaudio::EventKind k, uint32_t) {
    std::lock_guard<std::mutex> lock(m);
    seen.push_back(k);
  }));
  auto has = [&](coreaudio::EventKind k) {
    std::lock_guard<std::mutex> lock(m);
    return std::find(seen.begin(), seen.end(), k) != seen.end();
  };
  std::string module;
  ASSERT_TRUE(g_pulse->Pactl("load-module module-null-sink sink_name=evsink", &module));
  EXPECT_TRUE(WaitFor([&] { return has(coreaudio::EventKind::SinkAdded); }));
  EXPECT_TRUE(WaitFor([&] { return has(coreaudio::EventKind::SourceAdded); }));  // its monitor
  ASSERT_TRUE(g_pulse->Pactl("set-default-source evsink.monitor"));
  EXPECT_TRUE(WaitFor([&] { return has(coreaudio::EventKind::DefaultsChanged); }));
  ASSERT_TRUE(g_pulse->Pactl("unload-module " + module));
  EXPECT_TRUE(WaitFor([&] { return has(coreaudio::EventKind::SourceRemoved); }));
  watcher.Stop();
  ASSERT_TRUE(g_pulse->Pactl("set-default-source testmic"));
}

TEST(PulseAudio, CapturesTheSystemAudioAndReportsAStreamThatEnds) {
  REQUIRE_PULSE();
  std::string module;
  ASSERT_TRUE(g_pulse->Pactl("load-module module-null-sink sink_name=gone", &module));
  ASSERT_TRUE(g_pulse->Pactl("set-default-sink gone"));
  std::atomic<bool> playing{true};
  std::thread tone([&] {
    coreaudio::testing::PulsePlayer player("gone", 48000, 2);
    std::vector<float> chunk(960);
    int64_t n = 0;
    while (playing && player.ok()) {
      // n runs on across chunks, so the sine has no jump between them. At 1000 Hz and 48000 frames
      // per second a period is 48 frames, and n = 12 gives the peak of 0.5.
      for (size_t i = 0; i < 480; ++i, ++n) {
        chunk[2 * i] = chunk[2 * i + 1] = 0.5f * float(std::sin(2 * M_PI * 1000 * double(n) / 48000.0));
      }
      if (!player.Write(chunk)) break;
    }
  });
  std::mutex m;
  std::condition_variable cv;
  float peak = 0;
  int stop_code = 0;
  bool stopped = false;
  coreaudio::CaptureStream stream;
  ASSERT_TRUE(stream.Start(
      coreaudio::kDefaultMonitorSource, 48000, 2, "test.sysaudio",
      [&](const float* s, size_t frames, int channels, int rate, int64_t) {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(frames, 480u);
        EXPECT_EQ(channels, 2);
        EXPECT_EQ(rate, 48000);
        for (size_t i = 0; i < frames * size_t(channels); ++i) peak = std::max(peak, std::fabs(s[i]));
        cv.notify_all();
      },
      [&](int code, const std::string&) {
        std::lock_guard<std::mutex> lock(m);
        stop_code = code;
        stopped = true;
        cv.notify_all();
      }));
  {
    std::unique_lock<std::mutex> lock(m);
    // 0.4 lies just under the tone's 0.5, so silence or a faint signal does not pass.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return peak > 0.4f; }));
  }
  // The server ends the stream: the stream reports it instead of hanging.
  std::string outputs;
  ASSERT_TRUE(g_pulse->Pactl("list short source-outputs", &outputs));
  std::smatch match;
  // The fields are index, source, client and driver: from 7, 3, 12, protocol-native.c the match
  // takes 7. Asking for protocol-native passes over the source output that the remap module itself
  // holds on micfeed.monitor.
  ASSERT_TRUE(std::regex_search(outputs, match, std::regex("(\\d+)\\t\\d+\\t\\d+\\tprotocol-native")));
  ASSERT_TRUE(g_pulse->Pacmd("kill-source-output " + match[1].str())) << outputs;
  {
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return stopped; }));
  }
  EXPECT_NE(stop_code, 0);
  stream.Stop();
  // Cleared before the join, or the tone thread could go on writing and the join never return.
  playing = false;
  tone.join();
  ASSERT_TRUE(g_pulse->Pactl("unload-module " + module));
  ASSERT_TRUE(g_pulse->Pactl("set-default-sink spk"));
  EXPECT_FALSE(stream.Start("no-such-source", 0, 0, "test.none", nullptr, nullptr));
}

}  // namespace
