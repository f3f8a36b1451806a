/*
 * Checks that audio capture lists microphones without monitor sources, delivers samples with
 * rising timestamps, obeys its gain and refuses an unknown source. The fixture shares one
 * PulseAudio daemon among the tests, and a feeder thread plays into a sink so that the microphone
 * has sound to record. The capture handler passes its peaks and counts to the test body under a
 * mutex and condition variable.
 */
#include "avfoundation/audio_capture.h"

#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "pulse_test_server.h"

namespace {

// The devices of the private daemon: the microphone and the sink feeding it.
constexpr char kMic[] = "testmic";
constexpr char kMicFeed[] = "micfeed";

// The suite's own PulseAudio daemon, started once for the suite and pointed
// at through PULSE_SERVER.
class AudioCapture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new coreaudio::testing::PulseTestServer();
    if (!server_->Start(&why_)) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // A daemon that did not start leaves server_ null, and this fatal assertion then keeps the test
  // body from running.
  void SetUp() override { ASSERT_NE(server_, nullptr) << "no private PulseAudio daemon: " << why_; }

  static coreaudio::testing::PulseTestServer* server_;
  static std::string why_;
};
coreaudio::testing::PulseTestServer* AudioCapture::server_ = nullptr;
std::string AudioCapture::why_;

// Plays a 1 kHz tone into the sink that feeds the test microphone.
class ToneFeeder {
 public:
  explicit ToneFeeder(const std::string& sink) {
    thread_ = std::thread([this, sink] {
      pa_sample_spec sample_format{PA_SAMPLE_FLOAT32LE, 48000, 2};
      int err = 0;
      pa_simple* s = pa_simple_new(nullptr, "tone", PA_STREAM_PLAYBACK, sink.c_str(), "tone", &sample_format, nullptr,
                                   nullptr, &err);
      if (!s) return;
      std::vector<float> chunk(480 * 2);
      int64_t n = 0;
      while (!stop_) {
        // n keeps counting across chunks, so the sine has no jump where one 10 ms chunk meets the
        // next. A period is 48 frames: n = 12 gives the peak of 0.5, n = 24 is back at zero.
        for (size_t i = 0; i < 480; ++i, ++n) {
          chunk[2 * i] = chunk[2 * i + 1] = 0.5f * float(std::sin(2.0 * M_PI * 1000.0 * double(n) / 48000.0));
        }
        if (pa_simple_write(s, chunk.data(), chunk.size() * sizeof(float), &err) < 0) break;
      }
      pa_simple_free(s);
    });
  }
  ~ToneFeeder() {
    // The flag must be set before the join, or the playing loop would not end and the join would
    // block.
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(AudioCapture, ListsMicrophonesWithoutMonitors) {
  const auto inputs = avf::ListAudioInputs();
  bool has_mic = false;
  for (const auto& in : inputs) {
    EXPECT_EQ(in.unique_id.find(".monitor"), std::string::npos) << in.unique_id;
    if (in.unique_id == kMic) has_mic = true;
  }
  EXPECT_TRUE(has_mic);
}

TEST_F(AudioCapture, CapturesTheMicrophoneWithGain) {
  ToneFeeder feeder(kMicFeed);
  std::mutex m;
  std::condition_variable cv;
  double loud_peak = 0, muted_peak = 1;
  int loud_reads = 0, muted_reads = 0;
  int64_t last_pts = 0;
  bool increasing = true;
  // Declared after everything the handler captures by reference, so it is destroyed first when an
  // assertion leaves the test early.
  avf::AudioCapture capture;
  avf::AudioFormat format;
  ASSERT_TRUE(capture.Start(
      kMic, format, "test.mic",
      [&](const float* s, int frames, const avf::AudioFormat& f, int64_t pts) {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(f.channels, 2);
        double peak = 0;
        for (int i = 0; i < frames * f.channels; ++i) peak = std::max(peak, double(std::fabs(s[i])));
        if (last_pts && pts <= last_pts) increasing = false;
        last_pts = pts;
        if (capture.Gain() > 0) {
          loud_peak = std::max(loud_peak, peak);
          ++loud_reads;
        } else {
          // The first muted read replaces the starting value of 1, which would otherwise stay the
          // maximum; without a muted read that 1 fails the final check.
          muted_peak = muted_reads ? std::max(muted_peak, peak) : peak;
          ++muted_reads;
        }
        cv.notify_all();
      },
      nullptr));
  {
    std::unique_lock<std::mutex> lock(m);
    // The tone peaks at 0.5, so 0.2 shows that it arrived while leaving room for level loss.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return loud_peak > 0.2; }));
  }
  capture.SetGain(0.0f);
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return muted_reads >= 3; }));
  }
  // The checks below read the handler's variables without the lock, so capture has to stop first.
  capture.Stop();
  EXPECT_EQ(muted_peak, 0.0);
  EXPECT_TRUE(increasing);
}

TEST_F(AudioCapture, UnknownSourceFailsToStart) {
  avf::AudioCapture capture;
  EXPECT_FALSE(capture.Start("no-such-source", avf::AudioFormat(), "test.mic", nullptr, nullptr));
  EXPECT_FALSE(capture.Running());
}

}  // namespace
