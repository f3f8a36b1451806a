/*
 * Pairs system audio and microphone audio into 10 ms slices and hands both to one callback. The
 * capture callbacks copy their blocks into two bounded queues; a sync thread drains these into
 * accumulators, cuts one slice from each and puts silence where a source has too little. Formats
 * and queues are reset before the sources start, and silence buffers and accumulators are prepared
 * before the thread starts. One working source is enough to run. A watcher on the sound server
 * reports a changed default output as a Qt signal.
 */
#include "airecording/audio/speaker_audio_capture_mac.h"

#include <pthread.h>

#include <QDateTime>
#include <QMetaObject>

#include <chrono>
#include <cstring>
#include <limits>

#include "airecording/audio/screen_capture_audio.h"
#include "coreaudio/pulse_audio.h"
#include "llog/llog.h"

namespace Rureva {
namespace {

// Totals for the life of the process; a new capture does not reset them.
std::atomic<int32_t> g_speaker_drops{0};
std::atomic<int32_t> g_mic_drops{0};

// The last value is the size of one interleaved frame: two float channels take 8 bytes.
AudioCaptureFormat FloatFormat(int32_t rate, int32_t channels) {
  return AudioCaptureFormat{rate, channels, Float32, channels * 4};
}

// Copies the block before taking the lock, so the sync thread is kept waiting as briefly as
// possible. A full queue gives up its oldest block, which bounds the delay at the cost of a gap.
// `limit` must be at least 1, because a full queue is popped before the push, and `data` must hold
// frames x channels floats: 480 stereo frames are 3840 bytes.
void QueueBlock(std::mutex& mutex, std::deque<std::vector<uint8_t>>& queue, size_t limit, const float* data,
                uint64_t frames, int32_t channels, std::atomic<int32_t>& drops, const char* what) {
  if (channels <= 0) channels = 2;
  const size_t bytes = size_t(frames) * size_t(channels) * 4;
  std::vector<uint8_t> block(bytes);
  std::memcpy(block.data(), data, bytes);
  std::lock_guard<std::mutex> lock(mutex);
  if (queue.size() < limit) {
    queue.push_back(std::move(block));
    return;
  }
  queue.pop_front();
  queue.push_back(std::move(block));
  const int32_t n = ++drops;
  if (n % 100 == 0) LLOGW << what << " queue full, dropping oldest frames. Total dropped: " << n;
}

}  // namespace

// The static owns the object, so callers must not delete it; it is created on first use and
// destroyed at process exit.
SpeakerAudioCapture* SpeakerAudioCapture::Instance() {
  static std::unique_ptr<SpeakerAudioCapture> instance(new SpeakerAudioCapture(nullptr));
  return instance.get();
}

SpeakerAudioCapture::SpeakerAudioCapture(QObject* parent) : QObject(parent) {
  speaker_source_.name = QStringLiteral("System Audio (default output monitor)");
}

SpeakerAudioCapture::~SpeakerAudioCapture() { StopCapture(); }

// Returns a copy made under the lock, because a capture callback may replace the format at the
// same moment.
AudioCaptureFormat SpeakerAudioCapture::SpeakerFormat() const {
  std::lock_guard<std::mutex> lock(format_mutex_);
  return speaker_format_;
}

AudioCaptureFormat SpeakerAudioCapture::MicFormat() const {
  std::lock_guard<std::mutex> lock(format_mutex_);
  return mic_format_;
}

// Updates the format and the source description under one lock, so the two agree on rate and
// channels.
void SpeakerAudioCapture::SetSpeakerFormat(const AudioCaptureFormat& f) {
  std::lock_guard<std::mutex> lock(format_mutex_);
  speaker_format_ = f;
  speaker_source_.sample_rate = f.sample_rate;
  speaker_source_.channels = f.channels;
}

void SpeakerAudioCapture::SetMicFormat(const AudioCaptureFormat& f) {
  std::lock_guard<std::mutex> lock(format_mutex_);
  mic_format_ = f;
  mic_source_.sample_rate = f.sample_rate;
  mic_source_.channels = f.channels;
}

// Returns true when at least one source runs; audioSourceStartFailed then tells which one is
// missing. Refuses to start while either source is active, so a running session keeps its callback
// and buffers.
bool SpeakerAudioCapture::StartCaptureSync(const QString& speaker_device, const QString& mic_device,
                                           SyncCallback callback) {
  if (speaker_active_ || mic_active_) {
    LLOGW << "Already capturing, stop first";
    return false;
  }
  if (!callback) {
    LLOGE << "Sync callback is null";
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    sync_callback_ = std::move(callback);
  }
  // Has to come before the sources start: the first speaker block may already store its real
  // format, which a later reset would wipe out.
  SetSpeakerFormat(AudioCaptureFormat());
  SetMicFormat(AudioCaptureFormat());
  // Blocks that came in after the last slice of an earlier capture are of
  // its format; a stale block of another channel count would shift every
  // frame after it by part of a frame.
  {
    std::lock_guard<std::mutex> lock(speaker_queue_mutex_);
    speaker_queue_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(mic_queue_mutex_);
    mic_queue_.clear();
  }

  const bool speaker_ok = InitializeSpeakerMacAudio(speaker_device);
  if (speaker_ok) {
    speaker_active_ = true;
    LLOGI << "Speaker initialized for sync mode";
  } else {
    LLOGW << "Failed to initialize speaker";
  }
  const bool mic_ok = InitializeMicrophoneMacAudio(mic_device);
  if (mic_ok) {
    // Until this is set the microphone callback throws its blocks away. By now the stream's format
    // is stored, so PushMicFrame sizes its copies with the right channel count.
    mic_active_ = true;
    LLOGI << "Microphone initialized for sync mode";
  } else {
    LLOGW << "Failed to initialize microphone";
  }
  if (!speaker_ok || !mic_ok) {
    LLOGW << "AI recording audio source start failed, microphone_failed=" << !mic_ok
          << ", speaker_failed=" << !speaker_ok;
    // Emitted for a single failure as well, in which case the capture goes on with the other
    // source.
    emit audioSourceStartFailed(!mic_ok, !speaker_ok);
    if (!speaker_ok && !mic_ok) {
      LLOGE << "Failed to initialize both speaker and microphone";
      std::lock_guard<std::mutex> lock(callback_mutex_);
      sync_callback_ = nullptr;
      return false;
    }
  }

  // The devices in use, for the log: the one asked for, else the system's
  // default output and the microphone's current source. A query that fails
  // leaves what was remembered before.
  if (!speaker_device.isEmpty()) {
    speaker_device_ = speaker_device;
  } else {
    std::string sink;
    coreaudio::DeviceInfo info;
    bool running = false;
    if (coreaudio::DefaultDevices(&sink, nullptr) &&
        coreaudio::QueryDevice(coreaudio::Direction::Output, sink, &info, &running) == 0) {
      speaker_device_ = QString::number(info.index);
      LLOGI << "Saved speaker device ID: " << speaker_device_.toStdString();
    }
  }
  if (!mic_device.isEmpty() || !mic_unit_) {
    mic_device_ = mic_device;
  } else {
    mic_device_ = QString::number(mic_unit_->source_index());
    LLOGI << "Saved microphone device ID: " << mic_device_.toStdString();
  }
  StartDeviceMonitoring();

  const AudioCaptureFormat spk = SpeakerFormat();
  const AudioCaptureFormat mic = MicFormat();
  // A hundredth of the rate is 10 ms: 48000 Hz gives 480 frames, 44100 Hz gives 441. The division
  // truncates, so 11025 Hz gives 110.
  const int32_t spk_frames = spk.sample_rate / 100;
  const int32_t mic_frames = mic.sample_rate / 100;
  // Zero bytes read as float samples are 0.0, so a byte buffer filled with zeros serves as silence
  // of one slice.
  speaker_silence_.assign(size_t(spk_frames) * size_t(spk.channels) * 4, 0);
  mic_silence_.assign(size_t(mic_frames) * size_t(mic.channels) * 4, 0);
  LLOGI << "Silence buffers configured: speaker=" << spk_frames << " frames (10ms@" << spk.sample_rate << "Hz)"
        << ", mic=" << mic_frames << " frames (10ms@" << mic.sample_rate << "Hz)"
        << ", speaker channels: " << spk.channels << ", mic channels: " << mic.channels;

  // Must be cleared before the thread is created, or its loop would end at once after an earlier
  // stop.
  stop_ = false;
  // Becomes both the timestamp of the first slice and the base of the 10 ms schedule.
  start_time_ms_ = QDateTime::currentMSecsSinceEpoch();
  // The accumulators have no lock. They are emptied here while no sync thread runs, and belong to
  // that thread from its start until it is joined.
  speaker_accum_.clear();
  mic_accum_.clear();
  LLOGI << "📊 Audio Sample Rates Comparison:";
  LLOGI << "   Speaker:   " << spk.sample_rate << " Hz";
  LLOGI << "   Microphone: " << mic.sample_rate << " Hz";
  if (speaker_ok && mic_ok) {
    if (spk.sample_rate == mic.sample_rate) {
      LLOGI << "✓ Sample rates match, sync alignment should be stable";
    } else {
      LLOGW << "Sample rate mismatch! Speaker=" << spk.sample_rate << " Hz vs Mic=" << mic.sample_rate
            << " Hz (may cause sync drift)";
    }
  }
  sync_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "audio-sync");
    SyncTimeSliceThreadMac();
  });
  LLOGI << "Sync time-slice mode started";
  return true;
}

// The device argument is left unused: the system audio comes from the monitor of the default
// output, whichever device was asked for.
bool SpeakerAudioCapture::InitializeSpeakerMacAudio(const QString&) {
  LLOGI << "Initializing speaker capture of the system audio...";
  if (!screen_audio_) screen_audio_ = std::make_unique<ScreenCaptureAudio>();
  const bool ok = screen_audio_->StartCapture(
      [this](const float* data, uint64_t frames, int32_t channels, int32_t rate, int64_t ts) {
        const AudioCaptureFormat current = SpeakerFormat();
        // The format is updated before the push, because PushSpeakerFrame takes the channel count
        // for its copy from the stored format.
        if (current.sample_rate != rate || current.channels != channels) SetSpeakerFormat(FloatFormat(rate, channels));
        PushSpeakerFrame(data, frames, ts);
      });
  if (!ok) {
    LLOGE << "Failed to start the system audio capture";
    screen_audio_.reset();
    return false;
  }
  // Stored without waiting for the first block, since StartCaptureSync sizes the slices and
  // silence buffers from it right after this returns.
  SetSpeakerFormat(FloatFormat(screen_audio_->sampleRate, screen_audio_->channels));
  LLOGI << "Speaker initialized: " << screen_audio_->sampleRate << "Hz, " << screen_audio_->channels << " channels";
  LLOGI << "📊 Audio Sample Rates - Speaker: " << screen_audio_->sampleRate << " Hz (from ScreenCaptureKit)";
  return true;
}

// An empty device string means the default input; otherwise it must be the decimal index of an
// input device. The stream is kept in `mic_unit_` only once it has started, so a failure leaves
// that member as it was.
bool SpeakerAudioCapture::InitializeMicrophoneMacAudio(const QString& mic_device) {
  LLOGI << "Initializing microphone capture...";
  std::string source;  // empty: the default input, followed when it changes
  if (!mic_device.isEmpty()) {
    bool ok = false;
    const qulonglong number = mic_device.toULongLong(&ok, 10);
    // The index is compared as 32 bits below, so larger numbers are refused first: 4294967297
    // would otherwise be cut to 1 and select device 1.
    if (!ok || number > std::numeric_limits<uint32_t>::max()) {
      LLOGE << "Invalid device ID format: " << mic_device.toStdString() << ", expected numeric AudioDeviceID";
      return false;
    }
    LLOGI << "Using microphone device ID: " << number;
    std::vector<coreaudio::DeviceInfo> inputs;
    coreaudio::ListDevices(coreaudio::Direction::Input, &inputs);
    for (const auto& d : inputs) {
      if (d.index == uint32_t(number)) source = d.name;
    }
    // A number no input device has cannot be selected; recording the default
    // input instead would record a microphone the user did not choose.
    if (source.empty()) {
      LLOGW << "Failed to get microphone device name, status=" << -1;
      LLOGE << "Failed to set current device, status=" << -1 << " (no input device " << number << ")";
      return false;
    }
  }
  coreaudio::DeviceInfo info;
  if (!coreaudio::FindSource(source, &info)) {
    LLOGE << "Failed to get default input device, status=" << -1;
    return false;
  }
  if (source.empty()) LLOGI << "Using microphone device ID: " << info.index;
  if (info.channels <= 0) {
    LLOGW << "Device channels not detected, using default 2 channels";
    info.channels = 2;
  }
  {
    // SetMicFormat writes to the same description, hence the format lock.
    std::lock_guard<std::mutex> lock(format_mutex_);
    mic_source_.name = QString::fromStdString(info.description);
    mic_source_.uid = QString::fromStdString(info.name);
    mic_source_.id = QString::number(info.index);
    mic_source_.type = Microphone;
  }
  LLOGI << "Microphone device name: " << info.description << ", device input format: SR=" << info.sample_rate
        << "Hz, CH=" << info.channels;
  auto unit = std::make_unique<coreaudio::CaptureStream>();
  const bool started = unit->Start(
      source, info.sample_rate, info.channels, "mic-capture",
      [this](const float* data, size_t frames, int channels, int, int64_t ts) {
        // Drops blocks that arrive before StartCaptureSync has marked the microphone active, or
        // after StopCapture has cleared the flag.
        if (!mic_active_) return;
        PushMicFrame(data, frames, ts);
        (void)channels;
      },
      [](int code, const std::string& text) {
        LLOGE << "Microphone capture ended, status=" << code << ": " << text;
      });
  if (!started) {
    LLOGE << "Failed to start audio unit, status=" << -1;
    return false;
  }
  // Taken from the started stream, not from the device info, so the slice sizes fit the audio that
  // is delivered.
  SetMicFormat(FloatFormat(unit->sample_rate(), unit->channels()));
  mic_unit_ = std::move(unit);
  LLOGI << "Microphone initialized successfully: " << mic_unit_->sample_rate()
        << " Hz (device native), Channels: " << mic_unit_->channels();
  return true;
}

void SpeakerAudioCapture::CleanupSpeakerMacAudio() {
  if (!screen_audio_) return;
  screen_audio_->StopCapture();
  screen_audio_.reset();
  LLOGI << "Speaker cleanup completed";
}

void SpeakerAudioCapture::CleanupMicrophoneMacAudio() {
  if (!mic_unit_) return;
  mic_unit_->Stop();
  mic_unit_.reset();
  LLOGI << "Microphone cleanup completed";
}

// The block's timestamp is ignored; slices get their time from the sync thread's schedule. The
// channel count comes from the stored format, which therefore has to match `data`.
void SpeakerAudioCapture::PushSpeakerFrame(const float* data, uint64_t frames, int64_t) {
  QueueBlock(speaker_queue_mutex_, speaker_queue_, max_queue_blocks_, data, frames, SpeakerFormat().channels,
             g_speaker_drops, "Speaker");
}

void SpeakerAudioCapture::PushMicFrame(const float* data, uint64_t frames, int64_t) {
  QueueBlock(mic_queue_mutex_, mic_queue_, max_queue_blocks_, data, frames, MicFormat().channels, g_mic_drops, "Mic");
}

// Delivers one slice per 10 ms of wall time until `stop_` is set. Which sources take part, their
// formats and the slice sizes are read once at the start and stay fixed for the life of the
// thread.
void SpeakerAudioCapture::SyncTimeSliceThreadMac() {
  LLOGI << "Sync time-slice thread started";
  const bool spk_on = speaker_active_;
  const bool mic_on = mic_active_;
  // The formats handed on with every slice are those in force now, so that
  // frames x bytes per frame always matches the bytes handed on.
  const AudioCaptureFormat spk_format = spk_on ? SpeakerFormat() : AudioCaptureFormat();
  const AudioCaptureFormat mic_format = mic_on ? MicFormat() : AudioCaptureFormat();
  const int32_t spk_frames = spk_format.sample_rate / 100;
  const int32_t mic_frames = mic_format.sample_rate / 100;
  const size_t spk_bytes = size_t(spk_frames) * size_t(spk_format.channels) * 4;
  const size_t mic_bytes = size_t(mic_frames) * size_t(mic_format.channels) * 4;
  LLOGI << "📊 Sample Rates in SyncB thread: Speaker=" << spk_format.sample_rate << " Hz (" << spk_format.channels
        << "ch), Mic=" << mic_format.sample_rate << " Hz (" << mic_format.channels << "ch)";
  const int32_t output_frames = spk_on ? spk_frames : mic_frames;
  LLOGI << "Slice frames: speaker=" << spk_frames << " frames (10ms@" << spk_format.sample_rate << "Hz)"
        << ", mic=" << mic_frames << " frames (10ms@" << mic_format.sample_rate << "Hz)"
        << ", output_frame_count=" << output_frames;
  int64_t next = start_time_ms_ > 0 ? start_time_ms_ : QDateTime::currentMSecsSinceEpoch();
  int64_t index = 0;
  // Empties a queue completely in one go, so whatever the sources have delivered moves to the
  // accumulator, where slices can be cut across block borders.
  auto drain = [](std::mutex& m, std::deque<std::vector<uint8_t>>& q, std::vector<uint8_t>& accum) {
    std::lock_guard<std::mutex> lock(m);
    for (auto& block : q) accum.insert(accum.end(), block.begin(), block.end());
    q.clear();
  };
  while (!stop_) {
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    if (now < next) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    drain(speaker_queue_mutex_, speaker_queue_, speaker_accum_);
    drain(mic_queue_mutex_, mic_queue_, mic_accum_);
    // A source with less than a full slice sends silence and keeps what it has. With 300 of 480
    // frames present, silence goes out; after another block of 480 there are 780, of which 480 are
    // sent and 300 remain.
    const bool spk_real = spk_on && speaker_accum_.size() >= spk_bytes;
    const bool mic_real = mic_on && mic_accum_.size() >= mic_bytes;
    // The warning is tried on every hundredth slice, about once a second, so a source that stays
    // short does not flood the log.
    if (spk_on && !spk_real && index % 100 == 0) {
      LLOGW << "[SyncTimeSlice] Using silence for speaker: have=" << speaker_accum_.size() / (spk_format.channels * 4)
            << " frames, need=" << spk_frames;
    }
    if (mic_on && !mic_real && index % 100 == 0) {
      LLOGW << "[SyncTimeSlice] Using silence for mic: have=" << mic_accum_.size() / (mic_format.channels * 4)
            << " frames, need=" << mic_frames;
    }
    // A source that did not start is passed as null with 0 frames; one that is merely short is
    // passed as silence with the full frame count. Real data points straight into the accumulator
    // and is erased after the callback, so the callback must copy what it wants to keep.
    const uint8_t* spk_ptr = !spk_on ? nullptr : spk_real ? speaker_accum_.data() : speaker_silence_.data();
    const uint8_t* mic_ptr = !mic_on ? nullptr : mic_real ? mic_accum_.data() : mic_silence_.data();
    {
      // The lock is held during the callback, so code replacing or clearing `sync_callback_` waits
      // until the callback has returned.
      std::lock_guard<std::mutex> lock(callback_mutex_);
      if (sync_callback_) {
        sync_callback_(spk_ptr, mic_ptr, spk_on ? uint64_t(spk_frames) : 0, mic_on ? uint64_t(mic_frames) : 0,
                       spk_format, mic_format, next);
      }
    }
    // Done after the callback, whose pointer refers to these bytes. A slice of silence removes
    // nothing, so the partial data stays in order for the next one.
    if (spk_real && spk_bytes) speaker_accum_.erase(speaker_accum_.begin(), speaker_accum_.begin() + long(spk_bytes));
    if (mic_real && mic_bytes) mic_accum_.erase(mic_accum_.begin(), mic_accum_.begin() + long(mic_bytes));
    if (index % 100 == 0) {
      LLOGI << "[SyncTimeSlice] slice=" << index << ", spk_accum="
            << (spk_on ? speaker_accum_.size() / (spk_format.channels * 4) : 0)
            << " frames, mic_accum=" << (mic_on ? mic_accum_.size() / (mic_format.channels * 4) : 0)
            << " frames, spk_real=" << (spk_real ? "YES" : "SILENCE") << ", mic_real=" << (mic_real ? "YES" : "SILENCE")
            << ", ts=" << next;
    }
    next += 10;
    // A small lag is caught up by running slices without sleeping; a larger one is skipped. With
    // now = 1100 and next = 1000, next becomes 1010, which is below 1050, so the schedule jumps to
    // 1110. With now = 1040 it stays at 1010 and the next slice follows at once.
    if (next < now - 50) {
      LLOGW << "[SyncTimeSlice] time slice lagging, resync baseline";
      next = now + 10;
    }
    ++index;
  }
  LLOGI << "Sync time-slice thread stopped";
}

// Does nothing when neither source is active. The sync thread is joined before the sources are
// torn down, so no slice is delivered after this returns. It must not be called from the sync
// callback, which runs on the thread being joined.
void SpeakerAudioCapture::StopCapture() {
  if (!speaker_active_ && !mic_active_) return;
  LLOGI << "Stopping audio capture...";
  StopDeviceMonitoring();
  stop_ = true;
  speaker_active_ = false;
  mic_active_ = false;
  if (sync_thread_.joinable()) sync_thread_.join();
  CleanupSpeakerMacAudio();
  CleanupMicrophoneMacAudio();
  LLOGI << "Sync capture stopped";
}

// A failed query gives an empty list, the same result as having no devices.
std::vector<CaptureDeviceInfo> SpeakerAudioCapture::GetDevices(AudioSourceType type) {
  std::vector<CaptureDeviceInfo> list;
  std::vector<coreaudio::DeviceInfo> devices;
  if (!coreaudio::ListDevices(type == Speaker ? coreaudio::Direction::Output : coreaudio::Direction::Input,
                              &devices)) {
    LLOGE << "Failed to get device list, status=" << -1;
    return list;
  }
  for (const auto& d : devices) {
    if (d.description.empty()) continue;  // no name: not listed
    CaptureDeviceInfo info;
    info.name = QString::fromStdString(d.description);
    // The decimal index is the form in which InitializeMicrophoneMacAudio expects its device.
    info.id = QString::number(d.index);
    info.uid = d.name.empty() ? info.id : QString::fromStdString(d.name);
    info.type = type;
    // A device without a usable rate is listed with 48000 Hz, and the channel count is reported as
    // 2 whatever the device has.
    info.sample_rate = d.sample_rate > 0 ? d.sample_rate : 48000;
    info.channels = 2;
    list.push_back(info);
  }
  return list;
}

// The current default output is stored before the watcher starts, so its first event has a name to
// compare with.
void SpeakerAudioCapture::StartDeviceMonitoring() {
  {
    std::string sink;
    coreaudio::DefaultDevices(&sink, nullptr);
    std::lock_guard<std::mutex> lock(default_sink_mutex_);
    default_sink_ = sink;
  }
  device_watcher_ = std::make_unique<coreaudio::EventWatcher>();
  const bool ok = device_watcher_->Start([this](coreaudio::EventKind kind, uint32_t) {
    if (kind != coreaudio::EventKind::DefaultsChanged) return;
    std::string sink;
    if (!coreaudio::DefaultDevices(&sink, nullptr)) return;
    {
      // Comparing and storing under one lock makes repeated events for the same output lead to a
      // single notification.
      std::lock_guard<std::mutex> lock(default_sink_mutex_);
      if (sink == default_sink_) return;  // another default (the input) changed
      default_sink_ = sink;
    }
    LLOGI << "Default speaker device property changed";
    // The queued call moves the work from the watcher's callback to the thread this object lives
    // in, which needs a running event loop. The slot is found by its name at run time, so renaming
    // OnDeviceChanged means changing this string too.
    QMetaObject::invokeMethod(this, "OnDeviceChanged", Qt::QueuedConnection);
  });
  // Without a watcher the capture still runs; changes of the default output are then just not
  // announced.
  if (!ok) {
    LLOGE << "Failed to add listener for default output device, status=" << -1;
    device_watcher_.reset();
    return;
  }
  LLOGI << "Device monitoring started (speaker only)";
}

void SpeakerAudioCapture::StopDeviceMonitoring() {
  if (!device_watcher_) return;
  device_watcher_->Stop();
  device_watcher_.reset();
  LLOGI << "Device monitoring stopped";
}

// Passes the news on and leaves the running capture untouched; reacting to it is up to whoever is
// connected to the signal.
void SpeakerAudioCapture::OnDeviceChanged() {
  LLOGI << "Speaker device changed, emitting deviceChanged signal";
  emit deviceChanged();
}

}  // namespace Rureva
