/*
 * Lists microphones by turning a private PulseAudio main loop on the calling thread, and records
 * one with blocking reads on a thread of its own. Start opens the stream and stores format and
 * handlers before it creates that thread, so Run reads them without a lock; the stop flag and the
 * gain are atomic because other threads change them meanwhile. Run fills a fixed block, dates it
 * by counting samples, applies the gain and calls the handler. Stop joins the thread before
 * freeing the stream it reads from, so it has to be called from outside the handlers.
 */
#include "avfoundation/audio_capture.h"

#include <pthread.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/simple.h>

#include <chrono>
#include <time.h>

#include "llog/llog.h"

namespace avf {
namespace {

constexpr const char* kAudioClientName = "Corvana Veyra Controller";
// At 48000 Hz this is 480 frames a read, or 3840 bytes for two float channels.
constexpr int kAudioReadMs = 10;
// A read dated this much later by the clock than by the count of samples
// before it means sound was lost.
constexpr int64_t kAudioLossUs = 1000000;

int64_t AudioMonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

struct AudioListState {
  std::vector<AudioInputInfo> inputs;
  bool done = false;
  bool failed = false;
};

// Runs inside pa_mainloop_dispatch on the listing thread, so the state needs no lock. PulseAudio
// calls it per source with eol 0, then once more with a positive eol at the end or a negative one
// on error.
void AudioSourceInfoCb(pa_context*, const pa_source_info* info, int eol, void* user) {
  auto* state = static_cast<AudioListState*>(user);
  if (eol < 0) {
    state->failed = true;
    state->done = true;
    return;
  }
  if (eol > 0) {
    state->done = true;
    return;
  }
  if (!info || info->monitor_of_sink != PA_INVALID_INDEX) return;
  AudioInputInfo entry;
  // The strings belong to PulseAudio and last only for this call, hence the copies.
  entry.unique_id = info->name ? info->name : "";
  entry.localized_name = info->description ? info->description : entry.unique_id;
  if (info->proplist) {
    const char* product = pa_proplist_gets(info->proplist, "device.product.name");
    if (product) entry.model_id = product;
  }
  state->inputs.push_back(std::move(entry));
}

}  // namespace

std::vector<AudioInputInfo> ListAudioInputs(int timeout_ms) {
  AudioListState state;
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return {};
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), kAudioClientName);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool asked = false;
  if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    while (!state.done && std::chrono::steady_clock::now() < deadline) {
      const pa_context_state_t cs = pa_context_get_state(context);
      if (cs == PA_CONTEXT_FAILED || cs == PA_CONTEXT_TERMINATED) break;
      // The context stays ready on later turns of the loop; the flag keeps the request from being
      // sent again.
      if (cs == PA_CONTEXT_READY && !asked) {
        asked = true;
        pa_operation* op = pa_context_get_source_info_list(context, AudioSourceInfoCb, &state);
        if (!op) break;
        // Giving up the reference does not cancel the request; the callback still comes.
        pa_operation_unref(op);
      }
      // Waits at most 50000 microseconds, so the deadline is checked even when the server says
      // nothing.
      if (pa_mainloop_prepare(loop, 50000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) break;
    }
    pa_context_disconnect(context);
  }
  if (context) pa_context_unref(context);
  pa_mainloop_free(loop);
  // A list cut short by the deadline is dropped rather than returned in part.
  if (!state.done || state.failed) {
    LLOGW << "audio inputs could not be listed";
    return {};
  }
  return state.inputs;
}

AudioCapture::~AudioCapture() { Stop(); }

bool AudioCapture::Start(const std::string& source, const AudioFormat& format, const std::string& thread_name,
                         SampleHandler on_samples, ErrorHandler on_error) {
  Stop();
  if (format.sample_rate <= 0 || format.channels < 1 || format.channels > 8 || format.bits_per_channel != 32) {
    LLOGE << "unsupported capture format";
    return false;
  }
  pa_sample_spec sample_format{};
  sample_format.format = PA_SAMPLE_FLOAT32LE;
  sample_format.rate = uint32_t(format.sample_rate);
  sample_format.channels = uint8_t(format.channels);
  pa_buffer_attr attr{};
  attr.maxlength = uint32_t(-1);
  // Asks the server for pieces of one read, so that sound arrives steadily and not in large
  // bursts.
  attr.fragsize = uint32_t(pa_usec_to_bytes(kAudioReadMs * 1000, &sample_format));
  int err = 0;
  pa_simple* s = pa_simple_new(nullptr, kAudioClientName, PA_STREAM_RECORD,
                               source.empty() ? nullptr : source.c_str(), "recording", &sample_format, nullptr, &attr,
                               &err);
  if (!s) {
    LLOGE << "cannot open the microphone " << (source.empty() ? "(default)" : source) << ": "
          << pa_strerror(err);
    return false;
  }
  stream_ = s;
  format_ = format;
  on_samples_ = std::move(on_samples);
  on_error_ = std::move(on_error);
  stop_ = false;
  thread_ = std::thread(&AudioCapture::Run, this, thread_name);
  return true;
}

void AudioCapture::Stop() {
  if (thread_.joinable()) {
    stop_ = true;
    thread_.join();
  }
  if (stream_) {
    pa_simple_free(static_cast<pa_simple*>(stream_));
    stream_ = nullptr;
  }
  on_samples_ = nullptr;
  on_error_ = nullptr;
}

void AudioCapture::Run(std::string thread_name) {
  // Linux takes thread names of at most 15 characters and refuses longer ones.
  pthread_setname_np(pthread_self(), thread_name.substr(0, 15).c_str());
  auto* s = static_cast<pa_simple*>(stream_);
  const int frames = format_.sample_rate * kAudioReadMs / 1000;
  std::vector<float> buffer(size_t(frames) * size_t(format_.channels));
  // Samples are dated by their count from the first read, which was heard
  // just before it arrived, so that the sound stays contiguous. The server's
  // latency figure is no guide at the start: a source waking up reports the
  // time it took as latency and then falls to nothing, and dating each read
  // by it would stretch the first second of sound over gaps. Only a loss
  // (the server dropped what was not read in time) moves the count on to
  // the measured time.
  int64_t anchor_us = -1;
  int64_t frames_read = 0;
  while (!stop_) {
    int err = 0;
    // Blocks until the whole buffer is filled, so a stop request is noticed between reads.
    if (pa_simple_read(s, buffer.data(), buffer.size() * sizeof(float), &err) < 0) {
      const std::string reason = pa_strerror(err);
      LLOGE << "microphone capture ended: " << reason;
      if (on_error_ && !stop_) on_error_(reason);
      return;
    }
    const pa_usec_t latency = pa_simple_get_latency(s, &err);
    const int64_t duration_us = int64_t(frames) * 1000000 / format_.sample_rate;
    const int64_t now = AudioMonotonicUs();
    const int64_t measured = now - int64_t(latency) - duration_us;
    if (anchor_us < 0) anchor_us = now - duration_us;
    // Computed from the running total, so rounding does not add up: at 48000 Hz the third read
    // starts 960 frames in, 20000 us after the anchor.
    int64_t pts = anchor_us + frames_read * 1000000 / format_.sample_rate;
    // If the count says 1.0 s after the anchor and the clock 2.5 s, the 1.5 s difference restarts
    // the count at the measured time; a difference of exactly one second does not.
    if (measured - pts > kAudioLossUs) {
      LLOGW << "microphone capture lost " << (measured - pts) / 1000 << " ms of sound";
      anchor_us = measured;
      frames_read = 0;
      pts = measured;
    }
    frames_read += frames;
    const float gain = gain_.load();
    if (gain != 1.0f) {
      for (auto& v : buffer) v *= gain;
    }
    // The next read overwrites this buffer, so a handler copies what it wants to keep.
    if (on_samples_) on_samples_(buffer.data(), frames, format_, pts);
  }
}

}  // namespace avf
