// The recorder's processing of capture slices without a sound server: what
// is admitted to the queue and with which target, the bound of the queue,
// the conversion to 48 kHz mono, and what one task hands to the outputs.

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "airecording/audio/ai_reorder.h"
#include "airecording/audio/align_handler_seam.h"
#include "airecording/audio/audio_encoder_ffmpeg.h"
#include "audio_probe.h"
#include "llog/log_capture.h"
#include "settings/app_settings.h"
#include "pulse_home_environment.h"

// The sound server this program starts for its recordings.
coreaudio::testing::PulseTestServer* RecorderTestServer();

namespace Rureva {

// Gives the tests direct access to the recorder's private state and steps, so they run on the
// test's own thread without any capture. It only holds a reference and takes no lock of its own,
// so the recorder must outlive it and no processing thread should be working on the same members
// meanwhile.
struct AiRecorderTestPeer {
  explicit AiRecorderTestPeer(AiRecorder& r) : r_(r) {}
  void SetState(AiRecorder::RecorderState s) { r_.state_ = s; }
  // The live queue, not a copy: clearing it or reading its front acts on the recorder itself.
  std::deque<AiRecorder::AudioProcessingTask>& Queue() { return r_.task_queue_; }
  // An encoder that exists but does not encode: what a task yields then
  // reaches only the mark ring, which is read back here.
  void GiveEncoder() { r_.encoder_ = std::make_unique<AudioEncoderFFmpeg>(); }
  void DropEncoder() { r_.encoder_.reset(); }
  std::vector<float> Ring() { return std::vector<float>(r_.mark_ring_.begin(), r_.mark_ring_.end()); }
  void ClearRing() { r_.mark_ring_.clear(); }
  void SetAlignHandler(std::shared_ptr<AlignHandler> h) { r_.align_handler_ = std::move(h); }
  void Process(const AiRecorder::AudioProcessingTask& t) { r_.ProcessAudioTask(t); }
  bool Resample(const void* data, uint64_t frames, const AudioCaptureFormat& f, SwrContext* ctx,
                std::vector<float>& out, uint64_t& out_frames) {
    return r_.ResampleAudio(static_cast<const uint8_t*>(data), frames, f, ctx, out, out_frames);
  }
  bool MakeResampler(SwrContext*& ctx, int rate, int channels, AudioSampleFormat f) {
    return r_.InitializeResampler(ctx, rate, channels, f, "speaker");
  }
  // Runs the body of the processing thread on the caller's thread. The stop flag has to be set
  // first, because nobody else is there to set it; with it set, the loop works off what is queued
  // and then returns.
  void RunThreadUntilDrained() {
    r_.stop_processing_ = true;
    r_.AudioProcessingThread();
  }
  // Drops the queued tasks and also the samples both streams carried over, so a later task starts
  // with no surplus.
  void Clear() { r_.ClearQueuedAudioTasks(); }
  std::deque<float>& MicLeftover() { return r_.mic_leftover_; }
  std::deque<float>& SpeakerLeftover() { return r_.speaker_leftover_; }
  void Write(const std::vector<float>& block) { r_.WriteMixedAudioBuffer(block); }
  // Stands in for the part of starting a meeting that the outputs look at: the id that mark
  // requests are compared with, and the folder the slices are written to.
  void SetMeeting(const QString& id, const QString& folder) {
    r_.meeting_id_ = id;
    r_.meeting_folder_ = folder;
  }
  size_t SliceBuffered() { return r_.slice_buffer_.size(); }
  int SliceIndex() { return r_.slice_index_; }
  // Needs GiveEncoder() first, since the encoder is used without a check; the same holds for
  // StopMp3(). The input is described as 48 kHz mono, which is what the recorder's blocks are.
  bool StartMp3(const QString& path) {
    return r_.encoder_->StartEncoding(path, AudioEncoderFFmpeg::Auto, 16000, 1, 48000, 1);
  }
  void StopMp3() { r_.encoder_->StopEncoding(); }
  // Slices are encoded on a thread pool. Tests wait here before they read the files or the results
  // their signal handlers collected.
  void WaitForSlices() { r_.slice_pool_.waitForDone(); }
  AiRecorder& r_;
};

}  // namespace Rureva

namespace {

using Rureva::AiRecorder;
using Rureva::AiRecorderTestPeer;
using Rureva::AudioCaptureFormat;

// Fills in bytes_per_frame to match the rest: stereo Int16 gives 2 * 2 = 4 and stereo Float32
// gives 2 * 4 = 8. Every sample format other than Int16 counts as 4 bytes, also a number that
// names no format, which one test passes on purpose.
AudioCaptureFormat Fmt(int rate, int channels, int sample_format) {
  AudioCaptureFormat f;
  f.sample_rate = rate;
  f.channels = channels;
  f.sample_format = sample_format;
  f.bytes_per_frame = channels * (sample_format == Rureva::Int16 ? 2 : 4);
  return f;
}

// The format the recorder works in itself, 4 bytes per frame. Slices in it need no resampler, so
// tests can predict single output samples.
const AudioCaptureFormat kMono48 = Fmt(48000, 1, Rureva::Float32);

// Most tests here never start a recording. The state is forced to Recording instead, so slices are
// accepted and each step can be called alone, on a fresh recorder for each test.
class RecorderProcessing : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_.SetState(AiRecorder::Recording);
    align_was_ = Rureva::AppSettings::Singleton()->useAlgoAlign();
    dumps_were_ = Rureva::AppSettings::Singleton()->enableResampledPcmDebug();
    // With alignment off, two streams are mixed by the recorder's own plain rule, which the
    // expected values rely on. The alignment test turns it on for itself.
    Rureva::AppSettings::Singleton()->setUseAlgoAlign(false);
    Rureva::AppSettings::Singleton()->setEnableResampledPcmDebug(false);
  }
  // The recordings of the other cases in this program keep their settings.
  void TearDown() override {
    peer_.Clear();
    // SetUp forced the state by hand, so it is put back by hand before the recorder is destroyed.
    peer_.SetState(AiRecorder::Idle);
    Rureva::AppSettings::Singleton()->setUseAlgoAlign(align_was_);
    Rureva::AppSettings::Singleton()->setEnableResampledPcmDebug(dumps_were_);
  }
  bool align_was_ = true;
  bool dumps_were_ = false;
  // Must be declared before peer_, which binds a reference to it; members are constructed in the
  // order they are declared.
  AiRecorder recorder_;
  AiRecorderTestPeer peer_{recorder_};
};

// The target is the reference stream's length in 48 kHz frames, rounded down. The speaker is the
// reference when it has frames, otherwise the microphone: 160 frames at 16 kHz give 160 * 48000 /
// 16000 = 480, and 220 at 22.05 kHz give 478.9, so 478.
TEST_F(RecorderProcessing, AdmitsSlicesWithTheReferenceStreamsTarget) {
  // One silent buffer serves as either stream. The largest slice taken from it is 480 * 4 = 1920
  // bytes, so no case reads past its end.
  std::vector<uint8_t> bytes(48000 * 8, 0);
  const uint8_t* b = bytes.data();
  struct Case {
    const char* what;
    int state;
    const uint8_t* spk;
    const uint8_t* mic;
    uint64_t spk_frames, mic_frames;
    AudioCaptureFormat spk_fmt, mic_fmt;
    bool queued;
    uint64_t target;
    bool has_spk, has_mic;
  };
  const AudioCaptureFormat bad_mic = Fmt(0, 1, Rureva::Float32);
  const Case cases[] = {
      {"both streams, speaker is the reference", AiRecorder::Recording, b, b, 480, 441, kMono48,
       Fmt(44100, 2, Rureva::Int16), true, 480, true, true},
      {"microphone only at 16 kHz", AiRecorder::Recording, nullptr, b, 0, 160, kMono48, Fmt(16000, 1, Rureva::Int16),
       true, 480, false, true},
      {"22.05 kHz truncates", AiRecorder::Recording, b, nullptr, 220, 0, Fmt(22050, 2, Rureva::Float32), kMono48, true,
       478, true, false},
      {"speaker empty, microphone is the reference", AiRecorder::Recording, b, b, 0, 441, kMono48,
       Fmt(44100, 1, Rureva::Float32), true, 480, false, true},
      {"paused", AiRecorder::Paused, b, b, 480, 480, kMono48, kMono48, false, 0, false, false},
      {"idle", AiRecorder::Idle, b, b, 480, 480, kMono48, kMono48, false, 0, false, false},
      {"no buffers", AiRecorder::Recording, nullptr, nullptr, 480, 480, kMono48, kMono48, false, 0, false, false},
      {"the only buffer has no frames", AiRecorder::Recording, b, nullptr, 0, 480, kMono48, kMono48, false, 0, false,
       false},
      {"an invalid microphone format drops the slice", AiRecorder::Recording, b, b, 480, 480, kMono48, bad_mic, false,
       0, false, false},
      {"an invalid format of an absent buffer is no matter", AiRecorder::Recording, b, nullptr, 480, 480, kMono48,
       bad_mic, true, 480, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one recorder, and the size check below expects at most the one task of this
    // case.
    peer_.Queue().clear();
    peer_.SetState(AiRecorder::RecorderState(c.state));
    crv::testing::LogCapture log;
    recorder_.ProcessSyncAudioData(c.spk, c.mic, c.spk_frames, c.mic_frames, c.spk_fmt, c.mic_fmt, 1234);
    // Only one row meets all three conditions. The row with the same broken format but no
    // microphone buffer must not log the error, because the format of an absent stream is not
    // examined.
    EXPECT_EQ(log.ContainsError("Invalid capture format in ProcessSyncAudioData"), c.mic_fmt.sample_rate == 0 &&
                                                                                         c.mic != nullptr &&
                                                                                         c.state == AiRecorder::Recording);
    ASSERT_EQ(peer_.Queue().size(), c.queued ? 1u : 0u);
    if (!c.queued) continue;
    const AiRecorder::AudioProcessingTask& t = peer_.Queue().front();
    EXPECT_EQ(t.target_frames, c.target);
    EXPECT_EQ(t.has_speaker, c.has_spk);
    EXPECT_EQ(t.has_mic, c.has_mic);
    // The data is copied whole in the capture format, before any conversion: 441 stereo Int16
    // frames are 441 * 4 = 1764 bytes. An absent stream has no bytes.
    EXPECT_EQ(t.speaker_data.size(), c.has_spk ? c.spk_frames * uint64_t(c.spk_fmt.bytes_per_frame) : 0u);
    EXPECT_EQ(t.mic_data.size(), c.has_mic ? c.mic_frames * uint64_t(c.mic_fmt.bytes_per_frame) : 0u);
    // Frame counts are passed on as given, even for an absent stream: the last row queues
    // mic_frames 480 with no microphone data. Code that reads a task must therefore look at
    // has_speaker and has_mic before it trusts the counts.
    EXPECT_EQ(t.speaker_frames, c.spk_frames);
    EXPECT_EQ(t.mic_frames, c.mic_frames);
    EXPECT_EQ(t.timestamp_ms, 1234);
  }
}

// The timestamp of each slice is its number here, so the front and back of the queue tell which
// slices were dropped.
TEST_F(RecorderProcessing, AFullQueueDropsTheOldestAndWarnsOnEveryHundredthDrop) {
  std::vector<float> one(480, 0.25f);
  const auto* p = reinterpret_cast<const uint8_t*>(one.data());
  crv::testing::LogCapture log;
  // Slices 0 to 99 fill the queue to its bound of 100 without a drop.
  for (int i = 0; i < 100; ++i) recorder_.ProcessSyncAudioData(p, nullptr, 480, 0, kMono48, kMono48, i);
  ASSERT_EQ(peer_.Queue().size(), 100u);
  EXPECT_FALSE(log.Contains("Audio processing queue full"));
  // The slice numbered 100 finds the queue full. Slice 0 goes, the new one is still admitted, and
  // the queue now holds 1 to 100.
  recorder_.ProcessSyncAudioData(p, nullptr, 480, 0, kMono48, kMono48, 100);
  ASSERT_EQ(peer_.Queue().size(), 100u);
  EXPECT_EQ(peer_.Queue().front().timestamp_ms, 1);
  EXPECT_EQ(peer_.Queue().back().timestamp_ms, 100);
  // The total of drops is kept for the process: of any hundred drops in a
  // row exactly one reaches a multiple of a hundred.
  for (int i = 101; i < 200; ++i) recorder_.ProcessSyncAudioData(p, nullptr, 480, 0, kMono48, kMono48, i);
  // The second loop added 99 more, 101 to 199, which makes 100 drops in this test, and the queue
  // holds 100 to 199.
  EXPECT_EQ(peer_.Queue().front().timestamp_ms, 100);
  const std::string text = log.Text();
  const std::string warn = "Audio processing queue full, dropping tasks. Total dropped: ";
  const size_t at = text.find(warn);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.find(warn, at + 1), std::string::npos);
  // Earlier tests in the same process may have added to the total, so only its remainder is
  // checked. std::stoi stops at the first character after the digits.
  EXPECT_EQ(std::stoi(text.substr(at + warn.size())) % 100, 0);
}

// A null resampler context selects the direct conversion, which needs input that is already at 48
// kHz.
TEST_F(RecorderProcessing, ConvertsWithoutAResamplerByTheSampleFormatAndSanitises) {
  std::vector<float> out;
  uint64_t n = 99;
  // Stereo 16-bit: the first channel of each frame, times 2^-15.
  const int16_t s16[] = {16384, -7, -32768, 100, 8192, 5, 32767, 0};
  // 16384 / 32768 = 0.5, while the -7 beside it belongs to the second channel and is ignored. The
  // channels are not averaged.
  ASSERT_TRUE(peer_.Resample(s16, 4, Fmt(48000, 2, Rureva::Int16), nullptr, out, n));
  ASSERT_EQ(n, 4u);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[1], -1.0f);
  EXPECT_FLOAT_EQ(out[2], 0.25f);
  EXPECT_FLOAT_EQ(out[3], 32767.0f / 32768.0f);
  // Full scale is 2^31 here: 2^30 gives 0.5 and -(2^29) gives -0.25.
  const int32_t s32[] = {1 << 30, -(1 << 29)};
  ASSERT_TRUE(peer_.Resample(s32, 2, Fmt(48000, 1, Rureva::Int32), nullptr, out, n));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[1], -0.25f);
  const float inf = std::numeric_limits<float>::infinity();
  const float f32[] = {std::nanf(""), 12.0f, 3.0f, -3.0f, -10.5f, inf, -inf, 0.75f, 10.0f, -10.0f};
  // The order of the rules matters. Values that are not finite or lie beyond 10 in size become 0,
  // and only what remains is clipped to the range -1 to 1. So 12 gives 0 but 3 gives 1, and
  // exactly 10 still counts as a loud sample and gives 1.
  const float want[] = {0, 0, 1, -1, 0, 0, 0, 0.75f, 1, -1};
  ASSERT_TRUE(peer_.Resample(f32, 10, kMono48, nullptr, out, n));
  ASSERT_EQ(out.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[size_t(i)], want[i]) << i;
  // A sample format without a rule gives silence of the right length.
  ASSERT_TRUE(peer_.Resample(f32, 10, Fmt(48000, 1, 7), nullptr, out, n));
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(out, std::vector<float>(10, 0.0f));
  // Nothing to convert: an empty result and success.
  for (const AudioCaptureFormat& f : {kMono48, Fmt(48000, 0, Rureva::Float32)}) {
    // The outputs are filled beforehand, so they can only be empty and 0 if the call resets them.
    // The first format is tried with no frames, the second has no channels but 10 frames.
    out.assign(3, 1.0f);
    n = 5;
    ASSERT_TRUE(peer_.Resample(f32, f.channels ? 0 : 10, f, nullptr, out, n));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(n, 0u);
  }
  out.assign(3, 1.0f);
  ASSERT_TRUE(peer_.Resample(nullptr, 10, kMono48, nullptr, out, n));
  EXPECT_TRUE(out.empty());
}

// An empty output from a resampler that was given input counts as a failure, unlike empty input,
// which succeeds with an empty result.
TEST_F(RecorderProcessing, AResamplerThatGivesNothingYetFailsTheConversion) {
  SwrContext* ctx = nullptr;
  ASSERT_TRUE(peer_.MakeResampler(ctx, 44100, 2, Rureva::Int16));
  const int16_t one[2] = {1000, 1000};
  std::vector<float> out;
  uint64_t n = 7;
  crv::testing::LogCapture log;
  // The filter holds a first lone frame back: no output at all.
  EXPECT_FALSE(peer_.Resample(one, 1, Fmt(44100, 2, Rureva::Int16), ctx, out, n));
  EXPECT_TRUE(log.Contains("Resampler output frames mismatch: expected="));
  EXPECT_TRUE(log.Contains(", got=0"));
  // The context belongs to whoever asked for it, so the test frees it; swr_free also sets the
  // pointer to null.
  swr_free(&ctx);
}

// 441 frames at 44.1 kHz are 10 ms and become about 480 at 48 kHz. The 25 slices of 3 therefore
// fill the output up to about sample 12000, and the 25 slices of 12 fill the rest.
TEST_F(RecorderProcessing, AResamplersOutputIsSanitisedAndKeepsTheRate) {
  SwrContext* ctx = nullptr;
  ASSERT_TRUE(peer_.MakeResampler(ctx, 44100, 1, Rureva::Float32));
  ASSERT_NE(ctx, nullptr);
  // Values of 3 come out near 3 and are clipped to 1; after them values of
  // 12 are garbage and become 0.
  std::vector<float> in(441, 3.0f);
  std::vector<float> out;
  uint64_t total = 0;
  std::vector<float> all;
  for (int i = 0; i < 50; ++i) {
    uint64_t n = 0;
    if (i == 25) in.assign(441, 12.0f);
    // The same context is used for all slices, so the filter's history runs on from one to the
    // next and no gap appears at their borders.
    ASSERT_TRUE(peer_.Resample(in.data(), 441, Fmt(44100, 1, Rureva::Float32), ctx, out, n));
    ASSERT_EQ(out.size(), n);
    total += n;
    all.insert(all.end(), out.begin(), out.end());
  }
  swr_free(&ctx);
  // 50 slices of 10 ms at 48 kHz, less what the filter still holds.
  EXPECT_LE(total, 24000u);
  // Up to 200 samples, about 4 ms, may still be in the filter at the end, as nothing flushes it.
  EXPECT_GE(total, 23800u);
  // The checked ranges leave out the start and the stretch around sample 12000, where the filter
  // is still settling on the new value. Inside them the results are exact, because the clipping
  // and zeroing happen after the resampling.
  for (size_t i = 1000; i < 11000; ++i) ASSERT_EQ(all[i], 1.0f) << i;
  for (size_t i = 13500; i < all.size(); ++i) ASSERT_EQ(all[i], 0.0f) << i;
}

// Every capture format is converted to packed 32-bit float at 48 kHz on one
// channel, as FFmpeg itself reads the resampler's settings back.
TEST_F(RecorderProcessing, AResamplerConvertsEachFormatToFloatMonoAt48k) {
  const struct {
    int rate, channels;
    Rureva::AudioSampleFormat format;
    AVSampleFormat in_fmt;
  } cases[] = {{44100, 2, Rureva::Int16, AV_SAMPLE_FMT_S16},
               {16000, 1, Rureva::Int32, AV_SAMPLE_FMT_S32},
               {96000, 6, Rureva::Float32, AV_SAMPLE_FMT_FLT},
               {48000, 2, Rureva::Float32, AV_SAMPLE_FMT_FLT}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    SwrContext* ctx = nullptr;
    ASSERT_TRUE(peer_.MakeResampler(ctx, c.rate, c.channels, c.format));
    ASSERT_NE(ctx, nullptr);
    int64_t v = 0;
    ASSERT_GE(av_opt_get_int(ctx, "in_sample_rate", 0, &v), 0);
    EXPECT_EQ(v, c.rate);
    ASSERT_GE(av_opt_get_int(ctx, "out_sample_rate", 0, &v), 0);
    EXPECT_EQ(v, 48000);
    AVSampleFormat f = AV_SAMPLE_FMT_NONE;
    ASSERT_GE(av_opt_get_sample_fmt(ctx, "in_sample_fmt", 0, &f), 0);
    EXPECT_EQ(f, c.in_fmt);
    ASSERT_GE(av_opt_get_sample_fmt(ctx, "out_sample_fmt", 0, &f), 0);
    EXPECT_EQ(f, AV_SAMPLE_FMT_FLT);
    // Must start zeroed, since av_opt_get_chlayout copies into an existing layout. The copies are
    // released with av_channel_layout_uninit below.
    AVChannelLayout in{}, out{};
    ASSERT_GE(av_opt_get_chlayout(ctx, "in_chlayout", 0, &in), 0);
    ASSERT_GE(av_opt_get_chlayout(ctx, "out_chlayout", 0, &out), 0);
    // Only the number of input channels is compared, not which layout was chosen for them.
    EXPECT_EQ(in.nb_channels, c.channels);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    // av_channel_layout_compare returns 0 when the layouts are equal.
    EXPECT_EQ(av_channel_layout_compare(&out, &mono), 0);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    swr_free(&ctx);
  }
  // Already 48 kHz float mono: no resampler is made.
  SwrContext* none = nullptr;
  // Success with a null context is a normal outcome: ResampleAudio takes the null as a request for
  // the direct conversion.
  EXPECT_TRUE(peer_.MakeResampler(none, 48000, 1, Rureva::Float32));
  EXPECT_EQ(none, nullptr);
}

// An alignment handler under the test's control. It checks how the recorder describes the streams
// on each call, then either fails with code 3 or returns a block of 0.125, a value that mixing the
// test's streams would not give.
class FailingAlign : public Rureva::AlignHandler {
 public:
  int Init() override { return 0; }
  int Process(const Rureva::AlignAudioView& mic, const Rureva::AlignAudioView& spk,
              Rureva::AlignAudioView& out) override {
    ++calls;
    // The output is described as one 48 kHz channel with nothing in it yet.
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.size, 0);
    EXPECT_EQ(out.channels, 1);
    EXPECT_EQ(out.channel_index, 0);
    EXPECT_EQ(out.samplerate, 48000);
    EXPECT_EQ(mic.samplerate, 48000);
    EXPECT_EQ(spk.samplerate, 48000);
    EXPECT_EQ(mic.channels, 1);
    EXPECT_EQ(spk.channels, 1);
    // Sizes are in bytes, 480 * 4 = 1920, so tasks sent to this handler have to use a target of
    // 480 frames.
    EXPECT_EQ(mic.size, 480 * 4);
    EXPECT_EQ(spk.size, 480 * 4);
    // Keeps the first sample of each stream, so a test can see that microphone and speaker were
    // not exchanged.
    if (mic.data) first_mic = mic.data[0];
    if (spk.data) first_spk = spk.data[0];
    if (fail) return 3;
    // The block is a member because out.data points into it after the call returns; a local vector
    // would be gone before the recorder reads it.
    buffer.assign(size_t(mic.size / 4), 0.125f);
    out.data = buffer.data();
    // A size past whole floats counts whole floats only.
    out.size = out_size >= 0 ? out_size : mic.size + 3;
    return 0;
  }
  bool fail = true;
  // By default 1920 + 3 = 1923 bytes are reported, which the recorder must take as 1923 / 4 = 480
  // whole floats.
  int32_t out_size = -1;  // bytes reported; below 0: the frame and 3 bytes
  int calls = 0;
  float first_mic = 0, first_spk = 0;
  std::vector<float> buffer;
};

// Builds a task directly, past the admission checks. A null vector means the stream is absent. The
// target is given separately from the stream lengths, so a test can make a stream too short or too
// long for it.
AiRecorder::AudioProcessingTask Task(const std::vector<float>* spk, const std::vector<float>* mic, uint64_t target) {
  AiRecorder::AudioProcessingTask t;
  auto put = [](const std::vector<float>* v, std::vector<uint8_t>& bytes, uint64_t& frames) {
    if (!v) return false;
    bytes.resize(v->size() * 4);
    std::memcpy(bytes.data(), v->data(), bytes.size());
    frames = v->size();
    return true;
  };
  t.has_speaker = put(spk, t.speaker_data, t.speaker_frames);
  t.has_mic = put(mic, t.mic_data, t.mic_frames);
  t.speaker_format = kMono48;
  t.mic_format = kMono48;
  t.target_frames = target;
  return t;
}

class MutedServices : public Rureva::AiRecorderServices {
 public:
  bool MuteRecording() override { return true; }
};

// Two present streams are mixed at half weight each: 0.5 * 0.8 + 0.5 * 0.4 = 0.6.
TEST_F(RecorderProcessing, ATaskMixesMutesAndCarriesEachStreamsSurplus) {
  peer_.GiveEncoder();
  const std::vector<float> spk(480, 0.8f), mic(480, 0.4f);
  peer_.Process(Task(&spk, &mic, 480));
  std::vector<float> ring = peer_.Ring();
  ASSERT_EQ(ring.size(), 480u);
  EXPECT_FLOAT_EQ(ring[0], 0.6f);
  EXPECT_FLOAT_EQ(ring[479], 0.6f);

  // One stream alone is handed on as it is.
  peer_.ClearRing();
  // A lone stream is not halved, so 0.8 stays 0.8.
  peer_.Process(Task(&spk, nullptr, 480));
  peer_.Process(Task(nullptr, &mic, 480));
  ring = peer_.Ring();
  ASSERT_EQ(ring.size(), 960u);
  EXPECT_FLOAT_EQ(ring[0], 0.8f);
  EXPECT_FLOAT_EQ(ring[480], 0.4f);

  // A short microphone is padded with zeros and its later surplus comes first.
  peer_.ClearRing();
  std::vector<float> short_mic(470, 0.4f), long_mic(490, -0.4f);
  // The microphone has 470 of 480 samples, so 10 zeros follow, and there the mix is 0.5 * 0.8 =
  // 0.4. The next task brings 490 samples of -0.4: 480 are used, giving 0.4 - 0.2 = 0.2, and 10
  // are carried over.
  peer_.Process(Task(&spk, &short_mic, 480));
  peer_.Process(Task(&spk, &long_mic, 480));
  ring = peer_.Ring();
  ASSERT_EQ(ring.size(), 960u);
  EXPECT_FLOAT_EQ(ring[469], 0.6f);
  EXPECT_FLOAT_EQ(ring[470], 0.4f);  // the padding: speaker alone
  EXPECT_FLOAT_EQ(ring[480], 0.2f);
  EXPECT_EQ(peer_.MicLeftover().size(), 10u);
  EXPECT_TRUE(peer_.SpeakerLeftover().empty());

  // A target of 0 is skipped after the conversion; the leftovers stay.
  peer_.ClearRing();
  crv::testing::LogCapture log;
  peer_.Process(Task(&spk, &mic, 0));
  EXPECT_TRUE(peer_.Ring().empty());
  EXPECT_TRUE(log.Contains("Audio task target frame count is zero, skipping"));
  // Still the 10 from before: the skipped task neither used them nor added its own 480 samples.
  EXPECT_EQ(peer_.MicLeftover().size(), 10u);
  peer_.Clear();
  EXPECT_TRUE(peer_.MicLeftover().empty());

  // Without an encoder nothing is processed.
  peer_.DropEncoder();
  peer_.Process(Task(&spk, &mic, 480));
  EXPECT_TRUE(peer_.Ring().empty());
}

// Builds its own recorder instead of using the fixture, whose recorder would already exist with
// the normal services.
TEST(RecorderProcessingMuted, MutingSilencesOnlyTheMicrophone) {
  // The default services are exchanged only while the recorder is constructed. It keeps the ones
  // it found then, so it still mutes after the normal default is back, and other tests are not
  // affected.
  AiRecorder::SetDefaultServices(std::make_shared<MutedServices>());
  AiRecorder recorder;
  AiRecorder::SetDefaultServices(std::make_shared<Rureva::AiRecorderServices>());
  const bool align_was = Rureva::AppSettings::Singleton()->useAlgoAlign();
  Rureva::AppSettings::Singleton()->setUseAlgoAlign(false);
  AiRecorderTestPeer peer(recorder);
  peer.GiveEncoder();
  const std::vector<float> spk(480, 0.8f), mic(480, 0.4f);
  // A muted microphone stays a present stream, only filled with zeros. The speaker is therefore
  // still halved in a mix, 0.5 * 0.8 = 0.4, but keeps its 0.8 when it comes alone.
  peer.Process(Task(&spk, &mic, 480));
  peer.Process(Task(&spk, nullptr, 480));
  peer.Process(Task(nullptr, &mic, 480));
  const std::vector<float> ring = peer.Ring();
  ASSERT_EQ(ring.size(), 1440u);
  EXPECT_FLOAT_EQ(ring[0], 0.4f);
  EXPECT_FLOAT_EQ(ring[479], 0.4f);
  EXPECT_FLOAT_EQ(ring[480], 0.8f);
  EXPECT_EQ(ring[960], 0.0f);
  EXPECT_EQ(ring[1439], 0.0f);
  Rureva::AppSettings::Singleton()->setUseAlgoAlign(align_was);
}

// A failed call costs only the alignment of its own block: the recorder mixes that block itself
// and asks the handler again for the next one.
TEST_F(RecorderProcessing, AlignmentIsUsedWhenItWorksAndMixedAroundWhenItFails) {
  peer_.GiveEncoder();
  auto handler = std::make_shared<FailingAlign>();
  peer_.SetAlignHandler(handler);
  Rureva::AppSettings::Singleton()->setUseAlgoAlign(true);
  std::vector<float> spk(480, 0.8f), mic(480, 0.4f);
  // The first samples differ from the rest to tell the streams apart in the handler. Their mix is
  // 0.5 * 0.7 + 0.5 * 0.3 = 0.5, which is why the 0.6 is looked for at index 1.
  spk[0] = 0.7f;
  mic[0] = 0.3f;
  crv::testing::LogCapture log;
  peer_.Process(Task(&spk, &mic, 480));
  peer_.Process(Task(&spk, &mic, 480));
  EXPECT_EQ(handler->calls, 2);
  EXPECT_FLOAT_EQ(handler->first_mic, 0.3f);
  EXPECT_FLOAT_EQ(handler->first_spk, 0.7f);
  std::vector<float> ring = peer_.Ring();
  ASSERT_EQ(ring.size(), 960u);
  EXPECT_FLOAT_EQ(ring[1], 0.6f);
  const std::string text = log.Text();
  const std::string warn = "Audio align process failed (code=3), falling back to MixAudio";
  const size_t at = text.find(warn);
  ASSERT_NE(at, std::string::npos);
  // The warning is not limited to the first failure; both failed calls wrote one.
  EXPECT_NE(text.find(warn, at + 1), std::string::npos);

  handler->fail = false;
  peer_.ClearRing();
  peer_.Process(Task(&spk, &mic, 480));
  ring = peer_.Ring();
  ASSERT_EQ(ring.size(), 480u);
  // The handler's 0.125 arrives unchanged, so its block replaces the mix and is not added to it.
  EXPECT_FLOAT_EQ(ring[0], 0.125f);

  // A handler that reports no bytes has failed and the streams are mixed
  // (0.5 x 0.8 + 0.5 x 0.4); one that reports a single byte has succeeded
  // with less than one float, so the block is empty and nothing is mixed.
  const struct {
    int32_t size;
    bool warned;
    size_t samples;
  } sizes[] = {{0, true, 480}, {1, false, 0}};
  for (const auto& c : sizes) {
    handler->out_size = c.size;
    peer_.ClearRing();
    crv::testing::LogCapture size_log;
    peer_.Process(Task(&spk, &mic, 480));
    // The code is 0 because the handler itself returned success; it is the empty output that makes
    // the recorder fall back.
    EXPECT_EQ(size_log.Contains("Audio align process failed (code=0), falling back to MixAudio"), c.warned) << c.size;
    ring = peer_.Ring();
    ASSERT_EQ(ring.size(), c.samples) << c.size;
    if (c.samples) EXPECT_FLOAT_EQ(ring[1], 0.6f);
  }
  handler->out_size = -1;

  // The setting off: no handler call.
  Rureva::AppSettings::Singleton()->setUseAlgoAlign(false);
  peer_.Process(Task(&spk, &mic, 480));
  // Two failed calls, one that worked and two with odd sizes make 5. The task just processed must
  // not add a sixth.
  EXPECT_EQ(handler->calls, 5);
  peer_.SetAlignHandler(nullptr);
}

// Each slice is filled with its own number over 100, so the ring shows the order. Thirty slices
// stay below the queue's bound of 100, so none is dropped.
TEST_F(RecorderProcessing, AStoppedThreadProcessesEveryQueuedTaskInOrder) {
  peer_.GiveEncoder();
  for (int i = 0; i < 30; ++i) {
    // The vector ends with each turn of the loop, long before the task is processed, so the queue
    // has to hold its own copy of the bytes.
    std::vector<float> s(480, float(i) / 100.0f);
    recorder_.ProcessSyncAudioData(reinterpret_cast<const uint8_t*>(s.data()), nullptr, 480, 0, kMono48, kMono48, i);
  }
  peer_.RunThreadUntilDrained();
  EXPECT_TRUE(peer_.Queue().empty());
  const std::vector<float> ring = peer_.Ring();
  ASSERT_EQ(ring.size(), 30u * 480u);
  for (int i = 0; i < 30; ++i) EXPECT_FLOAT_EQ(ring[size_t(i) * 480 + 1], float(i) / 100.0f) << i;
}

// The carried samples come before the new block; the first target samples of that row become the
// block and the rest is carried on. With {1, 2, 3} carried, {4, 5} new and a target of 1, the
// block is {1} and {2, 3, 4, 5} remain.
TEST(RecorderFixedFrames, ATargetOfNoneEmptiesTheCarryAndATargetOfOneTakesTheOldest) {
  std::deque<float> leftover = {1, 2, 3};
  std::vector<float> block = {4, 5};
  // A target of 0 throws away both the block and the carry. ProcessAudioTask skips such a task
  // before it gets this far, which is why its leftovers survive.
  AiRecorder::EnsureFixedFrameCount(block, 0, leftover, "speaker");
  EXPECT_TRUE(block.empty());
  EXPECT_TRUE(leftover.empty());
  leftover = {1, 2, 3};
  block = {4, 5};
  // The stream name may be null.
  AiRecorder::EnsureFixedFrameCount(block, 1, leftover, nullptr);
  EXPECT_EQ(block, std::vector<float>({1}));
  EXPECT_EQ(leftover, std::deque<float>({2, 3, 4, 5}));
  // Exactly enough: nothing padded and nothing said about it.
  crv::testing::LogCapture log;
  block.assign(1, 6.0f);
  leftover.clear();
  AiRecorder::EnsureFixedFrameCount(block, 1, leftover, "speaker");
  EXPECT_EQ(block, std::vector<float>({6}));
  EXPECT_FALSE(log.Contains("insufficient samples"));
}

// Thirty seconds are 30 * 48000 = 1440000 samples, or 3000 blocks of 480. Writing 3001 blocks
// pushes out exactly block 0.
TEST_F(RecorderProcessing, TheMarkRingKeepsTheNewestThirtySeconds) {
  peer_.GiveEncoder();
  peer_.SetMeeting("m-1", QString());
  std::vector<float> pcm;
  EXPECT_FALSE(recorder_.CopyMarkAudioRingPcm("m-1", pcm));  // empty ring
  std::vector<float> block(480);
  for (int b = 0; b < 3001; ++b) {
    // The value repeats every 1000 blocks: block 1 holds 0.001 and block 3000 holds 0 again.
    block.assign(480, float(b % 1000) / 1000.0f);
    peer_.Write(block);
  }
  ASSERT_TRUE(recorder_.CopyMarkAudioRingPcm("m-1", pcm));
  ASSERT_EQ(pcm.size(), 1440000u);
  EXPECT_FLOAT_EQ(pcm.front(), 0.001f);  // block 1 is now the oldest
  EXPECT_FLOAT_EQ(pcm.back(), 0.0f);     // block 3000
  crv::testing::LogCapture log;
  // The id must match exactly, upper and lower case included. On a refusal the caller's vector is
  // emptied, so old samples cannot be taken for the meeting's audio.
  for (const QString& id : {QString(), QString("M-1"), QString("m-2")}) {
    pcm.assign(3, 1.0f);
    EXPECT_FALSE(recorder_.CopyMarkAudioRingPcm(id, pcm));
    EXPECT_TRUE(pcm.empty());
  }
  EXPECT_TRUE(log.Contains("CopyMarkAudioRingPcm: meeting_id mismatch or empty"));
  EXPECT_FALSE(recorder_.WriteMarkOpusFromRingBuffer("m-1", QString()));
  EXPECT_TRUE(log.Contains("WriteMarkOpusFromRingBuffer: empty opus_output_path"));
}

TEST_F(RecorderProcessing, SlicesAreCutAtTheirLengthAndTheRemainderStartsTheNext) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  peer_.GiveEncoder();
  peer_.SetMeeting("m-1", dir.path());
  const size_t length = 48000;  // one second instead of five minutes
  recorder_.SetSliceLength(length);
  std::vector<std::pair<int, bool>> ready;
  // The handler is connected directly, so it runs on the pool thread that finished the slice, and
  // two slices may finish at the same time.
  std::mutex m;
  QObject::connect(&recorder_, &AiRecorder::oggSliceReady, &recorder_,
                   [&](const QString& id, const QString& name, const QString& path, int index, bool check) {
                     std::lock_guard<std::mutex> lock(m);
                     EXPECT_EQ(id, "m-1");
                     EXPECT_EQ(name, QString("audio_media_%1.opus").arg(index));
                     EXPECT_EQ(path, dir.path() + "/" + name);
                     ready.emplace_back(index, check);
                   },
                   Qt::DirectConnection);
  crv::testing::LogCapture log;
  // 47800 samples are buffered, 200 short of a slice. The next 480 make 48280: 48000 are cut as
  // slice 0 and 280 start slice 1.
  peer_.Write(std::vector<float>(length - 200, 0.25f));
  EXPECT_EQ(peer_.SliceIndex(), 0);
  peer_.Write(std::vector<float>(480, 0.5f));
  EXPECT_EQ(peer_.SliceBuffered(), 280u);
  EXPECT_EQ(peer_.SliceIndex(), 1);
  // A block that fills the rest exactly cuts the next slice and leaves nothing.
  peer_.Write(std::vector<float>(length - 280, 0.5f));
  EXPECT_EQ(peer_.SliceBuffered(), 0u);
  EXPECT_EQ(peer_.SliceIndex(), 2);
  peer_.WaitForSlices();
  EXPECT_TRUE(log.Contains("/audio_media_1.opus, format=4, output SR=16000Hz, output CH=1, input SR=48000Hz, input CH=1"));
  // The pool may finish the slices in either order, so the list is sorted by index before it is
  // compared.
  std::sort(ready.begin(), ready.end());
  ASSERT_EQ(ready.size(), 2u);
  EXPECT_EQ(ready[0], std::make_pair(0, true));
  EXPECT_EQ(ready[1], std::make_pair(1, true));
  for (int i = 0; i < 2; ++i) {
    const audio_test::Probe p = audio_test::ProbeFile(dir.path() + QString("/audio_media_%1.opus").arg(i));
    EXPECT_EQ(p.codec, "opus");
    EXPECT_EQ(p.channels, 1);
    EXPECT_NEAR(p.duration, 1.0, 0.03) << i;
  }
}

// A meeting stopped right after a slice was cut has nothing left to write
// and keeps its slice count; the next meeting still numbers its slices from
// 0, so its first file does not take a later name.
TEST_F(RecorderProcessing, TheNextMeetingNumbersItsSlicesFromNoughtAfterAStopOnASliceBoundary) {
  // Unlike the tests above, this one makes a real recording for its second meeting and so needs
  // the sound server.
  if (!RecorderTestServer()) GTEST_FAIL() << "no private PulseAudio daemon";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  peer_.SetMeeting("m-1", dir.path());
  // A slice is 4800 samples here, so each of the two writes cuts one and leaves the buffer empty.
  // No encoder was given to the recorder; cutting slices does not depend on it.
  recorder_.SetSliceLength(4800);
  peer_.Write(std::vector<float>(4800, 0.25f));
  peer_.Write(std::vector<float>(4800, 0.25f));
  peer_.WaitForSlices();
  ASSERT_EQ(peer_.SliceIndex(), 2);
  ASSERT_EQ(peer_.SliceBuffered(), 0u);
  ASSERT_TRUE(recorder_.StopRecording(true));
  ASSERT_EQ(recorder_.GetState(), AiRecorder::Idle);

  recorder_.SetSliceLength(0);  // five minutes: no slice is cut while this meeting runs
  std::vector<std::pair<int, QString>> ready;
  std::mutex m;
  QObject::connect(&recorder_, &AiRecorder::oggSliceReady, &recorder_,
                   [&](const QString&, const QString& name, const QString&, int index, bool) {
                     std::lock_guard<std::mutex> lock(m);
                     ready.emplace_back(index, name);
                   },
                   Qt::DirectConnection);
  QString id = "m-2";
  QString folder = dir.path() + "/second";
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(recorder_.StartRecording(id, folder));
  // Waits for some recorded audio, so that stopping has a remainder to write as a slice. This is
  // an EXPECT, so the recording is stopped even when the wait fails.
  EXPECT_TRUE(PumpEventsUntil([&] { return recorder_.GetRecordedDurationMs() >= 200; }, 30));
  ASSERT_TRUE(recorder_.StopRecording(true));
  // Read without the mutex: the test relies on StopRecording(true) returning only after the last
  // slice has been announced. The one slice is the remainder written at the stop.
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].first, 0);
  EXPECT_EQ(ready[0].second.toStdString(), "audio_media_0.opus");
  EXPECT_TRUE(QFileInfo::exists(folder + "/audio_media_0.opus"));
}

// A constant -0.5 makes the figures exact: the peak is taken without its sign, so peak and RMS are
// both 0.5.
TEST_F(RecorderProcessing, OneMixedLineForEveryHundredBlocks) {
  peer_.GiveEncoder();
  crv::testing::LogCapture log;
  for (int i = 0; i < 100; ++i) peer_.Write(std::vector<float>(480, -0.5f));
  const std::string text = log.Text();
  const std::string line = "[AIRecordDebug][Mixed] mixed_frames=480 mixed_rms=0.5 mixed_peak=0.5 mixed_non_zero=1";
  const size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.find("[AIRecordDebug][Mixed]", at + 1), std::string::npos);
}

// The recorder adds up samples and divides by 48 only when asked. 47 samples give 0 ms, one more
// makes 48 and 1 ms, and another 48000 make 48048 / 48 = 1001 ms. Rounding each block by itself
// would lose that millisecond.
TEST_F(RecorderProcessing, TheDurationCountsOnlySamplesTheMp3Took) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  peer_.GiveEncoder();
  peer_.Write(std::vector<float>(4800, 0.1f));  // not encoding yet
  EXPECT_EQ(recorder_.GetRecordedDurationMs(), 0u);
  ASSERT_TRUE(peer_.StartMp3(dir.path() + "/audio_paly_0.mp3"));
  peer_.Write(std::vector<float>(47, 0.1f));
  EXPECT_EQ(recorder_.GetRecordedDurationMs(), 0u);
  peer_.Write(std::vector<float>(1, 0.1f));
  EXPECT_EQ(recorder_.GetRecordedDurationMs(), 1u);
  for (int i = 0; i < 100; ++i) peer_.Write(std::vector<float>(480, 0.1f));
  EXPECT_EQ(recorder_.GetRecordedDurationMs(), 1001u);
  // The file has to be finished before it is probed. MP3 consists of whole frames, so its length
  // is compared loosely.
  peer_.StopMp3();
  const audio_test::Probe p = audio_test::ProbeFile(dir.path() + "/audio_paly_0.mp3");
  EXPECT_EQ(p.codec, "mp3");
  EXPECT_NEAR(p.duration, 1.001, 0.08);
}

TEST(RecorderClips, ASliceWithoutSamplesFramesOrPathIsNotEncoded) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.path() + "/audio_media_0.opus";
  const std::vector<float> pcm(4800, 0.1f);
  struct Case {
    std::vector<float> pcm;
    unsigned long frames;
    QString path;
  };
  // Each case spoils one of the three arguments and keeps the other two valid, so each check is
  // seen to work alone.
  for (const Case& c : {Case{{}, 1600, path}, Case{pcm, 0, path}, Case{pcm, 1600, QString()}}) {
    crv::testing::LogCapture log;
    AiRecorder::EncodeSlice(c.pcm, c.frames, c.path);
    EXPECT_TRUE(log.ContainsError("[Slice Thread] Invalid parameters for slice encoding, wall_ms="));
    EXPECT_FALSE(QFileInfo::exists(path));
  }
}

TEST(RecorderClips, AClipPathsBackslashesAreFolderSeparators) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::vector<float> pcm(48000, 0.2f);
  crv::testing::LogCapture log;
  EXPECT_FALSE(AiRecorder::EncodePcm48kMonoToOpusAtPath(dir.path() + "/x.opus", {}));
  EXPECT_FALSE(AiRecorder::EncodePcm48kMonoToOpusAtPath(QString(), pcm));
  EXPECT_TRUE(log.Contains("EncodePcm48kMonoToOpusAtPath: empty path or pcm"));
  // Here a backslash is an ordinary character in a file name. Without the replacement, the clip
  // would land beside the temporary folder under a name that contains the backslash.
  ASSERT_TRUE(AiRecorder::EncodePcm48kMonoToOpusAtPath(dir.path() + "\\clip.opus", pcm));
  // Opus at 16 kHz mono asked for, from 48 kHz mono samples.
  EXPECT_TRUE(log.Contains("/clip.opus, format=4, output SR=16000Hz, output CH=1, input SR=48000Hz, input CH=1"));
  EXPECT_TRUE(QFileInfo::exists(dir.path() + "/clip.opus"));
  const audio_test::Probe p = audio_test::ProbeFile(dir.path() + "/clip.opus");
  EXPECT_EQ(p.codec, "opus");
  EXPECT_NEAR(p.duration, 1.0, 0.03);
  // Missing folders are not created; the encoder fails to start and the call returns false.
  EXPECT_FALSE(AiRecorder::EncodePcm48kMonoToOpusAtPath(dir.path() + "/no/such/folder/clip.opus", pcm));
  EXPECT_TRUE(log.ContainsError("EncodePcm48kMonoToOpusAtPath: StartEncoding failed: "));
}

}  // namespace
