/*
 * Records a meeting: speaker and microphone audio are mixed into one MP3, while the same mix is
 * cut into numbered Opus slices and its latest samples stay in a ring for marks. The capture
 * callback copies blocks into a bounded queue; one processing thread brings them to 48 kHz mono
 * float, mixes them and feeds the outputs, and a small pool encodes the slices. state_ decides
 * which calls are accepted and whether blocks are admitted. A shutdown stops the capture first,
 * then joins the processing thread, and only then releases the encoder, the align handler and the
 * resamplers that thread uses.
 */
#include "airecording/audio/ai_reorder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <pthread.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "airecording/audio/align_handler_seam.h"
#include "airecording/audio/audio_encoder_ffmpeg.h"
#include "llog/llog.h"
#include "settings/app_settings.h"
#include "airecording/helper/meeting_debug_folder.h"

namespace Rureva {
namespace {

constexpr const char* kMp3Name = "audio_paly_0.mp3";

// Holds the services that the next recorder will take. The static is built on first use, and the
// reference lets SetDefaultServices replace it.
std::shared_ptr<AiRecorderServices>& RecorderDefaultServices() {
  static std::shared_ptr<AiRecorderServices> services = std::make_shared<AiRecorderServices>();
  return services;
}

// Process-wide counters of the debug lines, each touched by one thread.
int32_t g_admitted_slices = 0;
int32_t g_dropped_tasks = 0;
int32_t g_two_stream_tasks = 0;
int32_t g_mixed_blocks = 0;

// A zero in any field marks a stream as absent or unusable. Later code divides by sample_rate and
// multiplies by bytes_per_frame, so blocks have to pass this test first.
bool RecorderFormatValid(const AudioCaptureFormat& f) {
  return f.sample_rate > 0 && f.channels > 0 && f.bytes_per_frame > 0 && f.sample_format != 0;
}

// An invalid format answers false, so a stream that reports no format does not make the start of a
// recording fail; it simply gets no resampler. 48000 Hz mono Float32 is already the working format
// and skips conversion.
bool RecorderNeedsResampler(const AudioCaptureFormat& f) {
  return RecorderFormatValid(f) && !(f.sample_rate == 48000 && f.channels == 1 && f.sample_format == Float32);
}

// Small overshoots are clipped, but wild values are treated as garbage and silenced, because
// clipping them would give a loud click: 1.5 becomes 1, while 12 and NaN become 0.
float Sanitize(float v) {
  if (std::isnan(v) || std::isinf(v)) return 0.0f;
  if (v < -10.0f || v > 10.0f) return 0.0f;
  return std::clamp(v, -1.0f, 1.0f);
}

// Levels of one block for the debug lines. non_zero is a 0 or 1 flag, not a count.
struct BlockStats {
  float rms = 0;
  float peak = 0;
  int non_zero = 0;
};

// An empty block gives all zeros, which also avoids dividing by its size. For {0.5, -0.5} the sum
// of squares is 0.5, so rms and peak are both 0.5 and non_zero is 1.
BlockStats StatsOf(const std::vector<float>& x) {
  BlockStats s;
  if (x.empty()) return s;
  double sum = 0;
  for (float v : x) {
    sum += double(v) * double(v);
    s.peak = std::max(s.peak, std::fabs(v));
    if (std::fabs(v) > 0.0001f) s.non_zero = 1;
  }
  s.rms = float(std::sqrt(sum / double(x.size())));
  return s;
}

}  // namespace

// Affects recorders constructed afterwards; an existing one keeps the pointer it took in its
// constructor. Passing null puts a fresh default object in place, so the stored pointer is not
// null.
void AiRecorder::SetDefaultServices(std::shared_ptr<AiRecorderServices> services) {
  RecorderDefaultServices() = services ? std::move(services) : std::make_shared<AiRecorderServices>();
}

AiRecorder::AiRecorder(QObject* parent) : QObject(parent), services_(RecorderDefaultServices()) {
  // Up to four slices can be encoded at once, so they may finish out of order; listeners have to
  // go by the index in the signal.
  slice_pool_.setMaxThreadCount(4);
  SpeakerAudioCapture* capture = SpeakerAudioCapture::Instance();
  connect(capture, &SpeakerAudioCapture::captureError, this, &AiRecorder::captureError);
  connect(capture, &SpeakerAudioCapture::audioSourceStartFailed, this, &AiRecorder::audioSourceStartFailed);
  connect(capture, &SpeakerAudioCapture::deviceChanged, this, &AiRecorder::onSpeakerDeviceChanged);
  // The notifier is known only as a QObject, hence the string-based connect: both signatures are
  // matched at run time, and renaming the signal or the slot breaks the connection without a
  // compile error.
  if (QObject* notifier = services_->MicDeviceNotifier()) {
    connect(notifier, SIGNAL(audioDeviceIndexChanged()), this, SLOT(onMicDeviceChanged()));
  }
}

AiRecorder::~AiRecorder() {
  // An owner that did not stop: the capture and the processing thread must
  // not outlive the recorder.
  const int32_t state = state_.load();
  if (state == Recording || state == Paused) {
    SpeakerAudioCapture::Instance()->StopCapture();
    StopProcessingThread();
  }
  // Slice jobs and the background flush both use this object, so both have to end before any
  // member is destroyed.
  slice_pool_.waitForDone();
  if (flush_future_.isValid()) flush_future_.waitForFinished();
  // The flush posts its completion as a queued call, which Qt discards together with this object.
  // If the state is still Stopping, the completion is carried out here so that its signal is still
  // sent.
  if (state_.load() == Stopping) ApplyStopRecordingFlushComplete(meeting_id_);
  FreeResamplers();
}

// Counts samples handed to the encoder, not wall time, so paused stretches are left out: 72000
// samples give 1500 ms.
uint64_t AiRecorder::GetRecordedDurationMs() const { return recorded_samples_.load() * 1000 / 48000; }

// The callback keeps a bare pointer to this recorder, so the capture must be stopped before the
// recorder goes away.
SpeakerAudioCapture::SyncCallback AiRecorder::CaptureCallback() {
  return [this](const uint8_t* spk, const uint8_t* mic, uint64_t spk_frames, uint64_t mic_frames,
                AudioCaptureFormat spk_format, AudioCaptureFormat mic_format, int64_t ts) {
    ProcessSyncAudioData(spk, mic, spk_frames, mic_frames, spk_format, mic_format, ts);
  };
}

// swr_free also sets the pointer to null, which ResampleAudio reads as "no resampler". Callers
// hold resampler_mutex_, except the destructor, which runs it after the worker threads have ended.
void AiRecorder::FreeResamplers() {
  if (speaker_resampler_) {
    swr_free(&speaker_resampler_);
    LLOGI << "Speaker resampler cleaned up!";
  }
  if (mic_resampler_) {
    swr_free(&mic_resampler_);
    LLOGI << "Mic resampler cleaned up!";
  }
}

// The flag is cleared before the thread exists, otherwise its loop could end at once. The previous
// thread must have been joined, since assigning to a joinable std::thread ends the process.
void AiRecorder::StartProcessingThread() {
  stop_processing_ = false;
  processing_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "ai-audio-proc");
    AudioProcessingThread();
  });
}

// Returns only after the thread has worked off what was queued. The capture has to be stopped
// first, or new blocks could keep the thread busy. A second call does nothing, thanks to the
// joinable check.
void AiRecorder::StopProcessingThread() {
  stop_processing_ = true;
  task_cv_.notify_all();
  if (processing_thread_.joinable()) processing_thread_.join();
}

// Builds the chain from the inside out: align handler, capture, resamplers, encoder, buffers,
// dumps, thread. Each failure undoes the steps before it and leaves the state Idle, so the caller
// can try again.
bool AiRecorder::StartRecording(QString& meeting_id, QString& meeting_folder) {
  if (state_.load() != Idle) {
    LLOGW << "Cannot start recording, current state is " << state_.load();
    return false;
  }
  // CancelRecording returns to Idle without waiting for slices already handed to the pool, so jobs
  // of the previous meeting can still be running at this point.
  slice_pool_.waitForDone();
  if (flush_future_.isValid()) flush_future_.waitForFinished();
  {
    std::lock_guard<std::mutex> lock(meeting_id_mutex_);
    meeting_id_ = meeting_id;
  }
  meeting_folder_ = meeting_folder;

  AppSettings* settings = AppSettings::Singleton();
  const int setting = settings->audioAlignDelay();
  // Ten is the lower bound: a setting of 5 gives 10, 11 stays 11 and 40 stays 40. The same value
  // limits both directions, ahead and behind.
  const int d = setting >= 11 ? setting : 10;
  LLOGI << "Audio alignment delay: " << d;
  AlignHandlerConfig config;
  config.samplerate = 48000;
  config.cache = 1024;
  config.max_ahead_delay = d;
  config.max_behind_delay = d;
  align_handler_ = CreateAlignHandler(config);
  const int r = align_handler_ ? align_handler_->Init() : -1;
  if (r != 0) {
    align_handler_.reset();
    state_ = Idle;
    LLOGE << "Failed to initialize audio alignment: " << r;
    return false;
  }
  LLOGI << "Audio alignment initialized!";

  // Remembered so that onMicDeviceChanged can tell a real change of device from a mere change of
  // index.
  mic_device_ = services_->CurrentMicDevice();
  const QString mic_id = GetSelectedMicDeviceId();
  SpeakerAudioCapture* capture = SpeakerAudioCapture::Instance();
  // Capture starts before the resamplers because the formats are read from the running capture.
  // Blocks that arrive meanwhile are dropped by ProcessSyncAudioData, as the state is not yet
  // Recording.
  if (!capture->StartCaptureSync(QString(), mic_id, CaptureCallback())) {
    align_handler_.reset();
    state_ = Idle;
    LLOGE << "Failed to start audio capture";
    return false;
  }
  LLOGI << "Audio capture started!";
  const AudioCaptureFormat spk = capture->SpeakerFormat();
  const AudioCaptureFormat mic = capture->MicFormat();
  LLOGI << "Detected input formats: Speaker: SR=" << spk.sample_rate << "Hz, CH=" << spk.channels
        << ", bytes_per_frame=" << spk.bytes_per_frame << " Microphone: SR=" << mic.sample_rate
        << "Hz, CH=" << mic.channels << ", bytes_per_frame=" << mic.bytes_per_frame;
  {
    std::lock_guard<std::mutex> lock(resampler_mutex_);
    if (RecorderNeedsResampler(spk) &&
        !InitializeResampler(speaker_resampler_, spk.sample_rate, spk.channels, AudioSampleFormat(spk.sample_format),
                             "Speaker")) {
      capture->StopCapture();
      align_handler_.reset();
      state_ = Idle;
      LLOGE << "Failed to initialize speaker resampler";
      return false;
    }
    LLOGI << "Speaker resampler initialized!";
    if (RecorderNeedsResampler(mic) &&
        !InitializeResampler(mic_resampler_, mic.sample_rate, mic.channels, AudioSampleFormat(mic.sample_format),
                             "Microphone")) {
      capture->StopCapture();
      align_handler_.reset();
      // Unlike the speaker's failure branch, this one has a finished resampler to release. If it
      // stayed, the next start would overwrite the pointer and leak it.
      if (speaker_resampler_) swr_free(&speaker_resampler_);
      state_ = Idle;
      LLOGE << "Failed to initialize microphone resampler";
      return false;
    }
    LLOGI << "Microphone resampler initialized!";
  }
  encoder_ = std::make_unique<AudioEncoderFFmpeg>();
  // The encoder is fed 48000 Hz mono, the format the processing thread works in, and converts to
  // 16000 Hz mono itself.
  if (!encoder_->StartEncoding(meeting_folder_ + "/" + kMp3Name, AudioEncoderFFmpeg::Auto, 16000, 1, 48000, 1)) {
    capture->StopCapture();
    align_handler_.reset();
    {
      std::lock_guard<std::mutex> lock(resampler_mutex_);
      if (speaker_resampler_) swr_free(&speaker_resampler_);
      if (mic_resampler_) swr_free(&mic_resampler_);
    }
    state_ = Idle;
    encoder_.reset();
    LLOGE << "Failed to start encoding";
    return false;
  }
  LLOGI << "Mixed encoder initialized!";
  {
    std::lock_guard<std::mutex> lock(data_mutex_);
    slice_buffer_.clear();
    // Reserves a full slice so that the buffer grows without repeated reallocation while the
    // processing thread holds data_mutex_.
    slice_buffer_.reserve(slice_samples_);
    slice_index_ = 0;
    mark_ring_.clear();
  }
  recorded_samples_ = 0;
  // The dumps are open before the processing thread starts: that thread
  // writes them from its first slice on, and a stream must not be opened
  // while another thread writes to it.
  if (settings->enableResampledPcmDebug()) {
    const QString debug = MeetingDebugFolder(meeting_folder_);
    QDir().mkpath(debug);
    speaker_pcm_file_.open((debug + "/speaker_resampled_48000hz_mono.pcm").toStdString(),
                           std::ios::binary | std::ios::trunc);
    mic_pcm_file_.open((debug + "/mic_resampled_48000hz_mono.pcm").toStdString(), std::ios::binary | std::ios::trunc);
    algorithm_pcm_file_.open((debug + "/algorithm_output_48000hz_mono.pcm").toStdString(),
                             std::ios::binary | std::ios::trunc);
  }
  StartProcessingThread();
  // Set last: from here on ProcessSyncAudioData admits blocks, and everything the processing
  // thread needs for them is in place.
  state_ = Recording;
  LLOGI << "Recording started: " << meeting_id.toStdString();
  return true;
}

// Translates the device chosen in the services into the id the capture expects, matching on the
// unique id rather than the name. An empty result stands for the system's default microphone and
// is also the answer when the chosen device is not in the list.
QString AiRecorder::GetSelectedMicDeviceId() {
  const AudioDeviceInfo device = services_->CurrentMicDevice();
  if (device.name.isEmpty() || device.unique_id.isEmpty()) {
    LLOGI << "No mic device selected, using default (system mic)";
    return QString();
  }
  LLOGI << "Looking for mic device: " << device.name.toStdString() << ", host: " << device.unique_id.toStdString();
  for (const CaptureDeviceInfo& entry : SpeakerAudioCapture::Instance()->GetMicrophoneDevices()) {
    if (entry.uid == device.unique_id) {
      LLOGI << "Found matching mic device: " << entry.name.toStdString() << ", UID: " << entry.uid.toStdString()
            << ", DeviceID: " << entry.id.toStdString();
      return entry.id;
    }
  }
  LLOGW << "Could not find matching mic device";
  return QString();
}

// Prepares a conversion from the device's format to 48000 Hz mono float. The context must be null
// on entry, because a new one is stored over it; after a failure it is null again. Returning true
// with a null context means that no conversion is needed.
bool AiRecorder::InitializeResampler(SwrContext*& context, int sample_rate, int channels, AudioSampleFormat format,
                                     const QString& name) {
  if (sample_rate == 48000 && channels == 1 && format == Float32) return true;
  AVSampleFormat in_fmt;
  switch (format) {
    case Float32: in_fmt = AV_SAMPLE_FMT_FLT; break;
    case Int16: in_fmt = AV_SAMPLE_FMT_S16; break;
    case Int32: in_fmt = AV_SAMPLE_FMT_S32; break;
    default:
      LLOGE << "Unsupported " << name.toStdString() << " sample format";
      return false;
  }
  context = swr_alloc();
  if (!context) {
    LLOGE << "Failed to allocate " << name.toStdString() << " resampler";
    return false;
  }
  AVChannelLayout in_layout{};
  av_channel_layout_default(&in_layout, channels);
  // FFmpeg leaves the order unspecified when it knows no standard layout for a channel count.
  // Without a layout there is no rule for mixing down to mono, so such a device is refused.
  if (channels <= 0 || in_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    LLOGE << "Unsupported " << name.toStdString() << " channel count: " << channels;
    av_channel_layout_uninit(&in_layout);
    swr_free(&context);
    return false;
  }
  AVChannelLayout out_layout = AV_CHANNEL_LAYOUT_MONO;
  av_opt_set_chlayout(context, "in_chlayout", &in_layout, 0);
  av_opt_set_int(context, "in_sample_rate", sample_rate, 0);
  av_opt_set_sample_fmt(context, "in_sample_fmt", in_fmt, 0);
  av_opt_set_chlayout(context, "out_chlayout", &out_layout, 0);
  av_opt_set_int(context, "out_sample_rate", 48000, 0);
  av_opt_set_sample_fmt(context, "out_sample_fmt", AV_SAMPLE_FMT_FLT, 0);
  // The option setters copied the layout into the context, so the local one can be released before
  // swr_init.
  av_channel_layout_uninit(&in_layout);
  const int r = swr_init(context);
  if (r < 0) {
    LLOGE << "Failed to initialize " << name.toStdString() << " resampler, ret=" << r;
    swr_free(&context);
    return false;
  }
  LLOGI << name.toStdString() << " resampler initialized: " << sample_rate << "Hz/" << channels << "ch -> 48000Hz/1ch";
  return true;
}

// Ends the meeting in two stages: the MP3 is finished here, while the slices are finished by the
// pool. The state stays Stopping until ApplyStopRecordingFlushComplete runs, so a new recording is
// refused until then.
bool AiRecorder::StopRecording(bool wait_for_exit) {
  const int32_t state = state_.load();
  if (state != Recording && state != Paused) {
    LLOGW << "Cannot stop recording, current state is " << state;
    return false;
  }
  // Set before the capture stops, so that blocks arriving in between are no longer admitted.
  state_ = Stopping;
  SpeakerAudioCapture::Instance()->StopCapture();
  LLOGI << "Audio capture stopped!";
  // The thread empties its queue before it ends, so audio captured up to the stop still reaches
  // the MP3 and the slice buffer. The encoder and the align handler have no lock of their own;
  // only this join makes it possible to release them below.
  StopProcessingThread();
  {
    std::lock_guard<std::mutex> lock(data_mutex_);
    task_queue_.clear();
  }
  bool mp3_failed = false;
  if (encoder_) {
    const int64_t bytes = encoder_->BytesWritten();
    encoder_->StopEncoding();
    // Asked after StopEncoding, so that an error met while finishing the file counts too.
    mp3_failed = encoder_->HasWriteError();
    encoder_.reset();
    LLOGI << "Mixed encoder stopped! Total bytes written: " << bytes;
  }
  if (align_handler_) {
    align_handler_.reset();
    LLOGI << "Audio alignment processor stopped!";
  }
  {
    std::lock_guard<std::mutex> lock(resampler_mutex_);
    FreeResamplers();
  }
  if (mp3_failed) {
    // The whole-meeting file is short or could not be put in place: the
    // owner must not take it for complete.
    LLOGE << "The meeting's MP3 could not be written completely";
    emit encodingError();
  }
  // Sent after a failed write as well; a listener learns of the failure from the encodingError
  // emitted just before.
  emit mp3FileReady(meeting_id_, kMp3Name, meeting_folder_ + "/" + kMp3Name);

  std::vector<float> remaining;
  int index = 0;
  {
    std::lock_guard<std::mutex> lock(data_mutex_);
    mark_ring_.clear();
    if (!slice_buffer_.empty()) {
      // The unfinished slice is moved out under the lock and encoded outside it. Its index follows
      // that of the last full slice, so the numbering has no gap.
      remaining = std::move(slice_buffer_);
      slice_buffer_ = std::vector<float>();
      index = slice_index_;
      slice_index_ = 0;
      speaker_leftover_.clear();
      mic_leftover_.clear();
    }
  }
  // A remainder too short to give one sample at the slices' rate (a stop a
  // few samples after a slice was cut) makes no file; it is not an error.
  if (uint64_t(remaining.size()) * 16000 / 48000 > 0) StartSliceJob(std::move(remaining), index, true);

  // A copy, because the background job outlives this call and the completion clears meeting_id_.
  const QString id = meeting_id_;
  if (wait_for_exit) {
    LLOGI << "StopRecording: waiting slice encode pool on caller thread (wait_for_exit)";
    slice_pool_.waitForDone();
    ApplyStopRecordingFlushComplete(id);
  } else {
    LLOGI << "StopRecording: slice pool flush on background thread, UI thread returns";
    // The wait runs on the global pool: a job of slice_pool_ that waited for slice_pool_ would
    // wait for itself. The completion is then posted to the recorder's own thread.
    flush_future_ = QtConcurrent::run(QThreadPool::globalInstance(), [this, id] {
      slice_pool_.waitForDone();
      QMetaObject::invokeMethod(this, [this, id] { ApplyStopRecordingFlushComplete(id); }, Qt::QueuedConnection);
    });
  }
  return true;
}

void AiRecorder::ApplyStopRecordingFlushComplete(const QString& meeting_id) {
  // Makes a second completion harmless: whichever call comes first leaves Stopping, and later ones
  // return here.
  if (state_.load() != Stopping) return;
  // Emitted while the state is still Stopping, so a directly connected slot that calls
  // StartRecording is turned away; a new start has to come after this method has set Idle.
  emit allMettingFileFlushComplete(meeting_id);
  state_ = Idle;
  LLOGI << "Recording stopped: " << meeting_id.toStdString();
  {
    std::lock_guard<std::mutex> lock(meeting_id_mutex_);
    meeting_id_.clear();
  }
  meeting_folder_.clear();
  {
    std::lock_guard<std::mutex> lock(data_mutex_);
    // Swapping with an empty container gives the memory back, whereas clear() on a vector would
    // keep its capacity between meetings.
    std::vector<float>().swap(slice_buffer_);
    std::deque<float>().swap(mark_ring_);
    std::deque<float>().swap(speaker_leftover_);
    std::deque<float>().swap(mic_leftover_);
  }
  CloseDebugDumps("");
}

void AiRecorder::CloseDebugDumps(const char* why) {
  // The dumps opened at the start are closed even when the setting was
  // switched off since: a stream left open would refuse the next meeting's
  // dumps and take them into this meeting's files.
  if (speaker_pcm_file_.is_open()) {
    speaker_pcm_file_.close();
    LLOGI << "PCM file closed for speaker" << why;
  }
  if (mic_pcm_file_.is_open()) {
    mic_pcm_file_.close();
    LLOGI << "PCM file closed for mic" << why;
  }
  if (algorithm_pcm_file_.is_open()) {
    algorithm_pcm_file_.close();
    LLOGI << "PCM file closed for algorithm output" << why;
  }
}

// Tears down in the same order as StopRecording, but drops the unfinished slice and announces no
// MP3. Slices already in the pool run to their end and still report themselves; they carry their
// own copies of folder and id.
bool AiRecorder::CancelRecording() {
  const int32_t state = state_.load();
  if (state != Recording && state != Paused) {
    LLOGW << "Cannot cancel recording, current state is not Recording or Paused";
    return false;
  }
  state_ = Cancelling;
  SpeakerAudioCapture::Instance()->StopCapture();
  StopProcessingThread();
  {
    std::lock_guard<std::mutex> lock(data_mutex_);
    task_queue_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(data_mutex_);
    std::vector<float>().swap(slice_buffer_);
    slice_index_ = 0;
    std::deque<float>().swap(speaker_leftover_);
    std::deque<float>().swap(mic_leftover_);
    std::deque<float>().swap(mark_ring_);
  }
  if (encoder_) {
    const int64_t bytes = encoder_->BytesWritten();
    encoder_->StopEncoding();
    encoder_.reset();
    LLOGI << "Mixed encoder stopped! Total bytes written: " << bytes;
  }
  if (align_handler_) {
    align_handler_.reset();
    LLOGI << "Audio alignment processor stopped!";
  }
  {
    std::lock_guard<std::mutex> lock(resampler_mutex_);
    FreeResamplers();
  }
  state_ = Idle;
  LLOGI << "Recording cancelled: " << meeting_id_.toStdString();
  {
    std::lock_guard<std::mutex> lock(meeting_id_mutex_);
    meeting_id_.clear();
  }
  meeting_folder_.clear();
  recorded_samples_ = 0;
  CloseDebugDumps(" (cancelled)");
  return true;
}

// The capture keeps running while paused; its blocks are simply not admitted, and those already
// queued are still processed. The compare-and-exchange changes the state only if it is Recording
// at that very moment, so a stop under way is not overwritten.
bool AiRecorder::PauseRecording() {
  int32_t expected = Recording;
  if (!state_.compare_exchange_strong(expected, Paused)) {
    LLOGW << "Cannot pause recording, current state is not Recording";
    return false;
  }
  LLOGI << "Recording paused: " << meeting_id_.toStdString();
  return true;
}

bool AiRecorder::ContinueRecording() {
  int32_t expected = Paused;
  if (!state_.compare_exchange_strong(expected, Recording)) {
    LLOGW << "Cannot continue recording, current state is not Paused";
    return false;
  }
  LLOGI << "Recording continued: " << meeting_id_.toStdString();
  return true;
}

// No device comparison is made here, unlike for the microphone: the capture is given an empty
// speaker id, so a restart is what picks up the new device.
void AiRecorder::onSpeakerDeviceChanged() {
  const int32_t state = state_.load();
  if (state != Recording && state != Paused) return;
  LLOGI << "System speaker device changed during recording, restarting capture...";
  RestartAudioCapture();
}

void AiRecorder::onMicDeviceChanged() {
  const int32_t state = state_.load();
  if (state != Recording && state != Paused) return;
  const AudioDeviceInfo device = services_->CurrentMicDevice();
  // The notifier reports index changes, which also happen when other devices come or go.
  // Restarting for those would cut a needless hole in the recording.
  if (device.unique_id == mic_device_.unique_id) {
    LLOGI << "Mic device index changed but device name/ID unchanged, skipping reinitialization";
    return;
  }
  LLOGI << "Mic device changed: " << mic_device_.unique_id.toStdString() << " -> " << device.unique_id.toStdString();
  mic_device_ = device;
  LLOGI << "Mic device changed during recording, restarting capture...";
  RestartAudioCapture();
}

// Swaps the devices within a running meeting. Encoder, align handler, ring and slice buffer stay
// as they are, so the audio goes on in the same files. state_ is untouched too: a paused meeting
// stays paused.
void AiRecorder::RestartAudioCapture() {
  LLOGI << "Restarting audio capture...";
  SpeakerAudioCapture* capture = SpeakerAudioCapture::Instance();
  capture->StopCapture();
  StopProcessingThread();
  // Leftover samples belong to the old devices and would otherwise be put in front of the new
  // devices' audio.
  ClearQueuedAudioTasks();
  // Held to the end of the method, so a processing thread started below cannot resample until both
  // contexts are settled.
  std::lock_guard<std::mutex> lock(resampler_mutex_);
  FreeResamplers();
  const QString mic_id = GetSelectedMicDeviceId();
  // After a failure the meeting stays open: the processing thread runs again and the state is
  // kept, so a later device change can try the restart anew and StopRecording works as usual.
  auto fail = [this](const char* text, bool stop_capture) {
    LLOGE << text;
    if (stop_capture) SpeakerAudioCapture::Instance()->StopCapture();
    StartProcessingThread();
    emit captureError(QString::fromUtf8(text));
  };
  if (!capture->StartCaptureSync(QString(), mic_id, CaptureCallback())) {
    fail("Failed to restart audio capture after device change", false);
    return;
  }
  LLOGI << "Audio capture restarted successfully after device change";
  const AudioCaptureFormat spk = capture->SpeakerFormat();
  const AudioCaptureFormat mic = capture->MicFormat();
  LLOGI << "New device formats after change:\n  Speaker: SR=" << spk.sample_rate << "Hz, CH=" << spk.channels
        << ", bytes_per_frame=" << spk.bytes_per_frame << "\n  Microphone: SR=" << mic.sample_rate
        << "Hz, CH=" << mic.channels << ", bytes_per_frame=" << mic.bytes_per_frame;
  if (RecorderNeedsResampler(spk) && !InitializeResampler(speaker_resampler_, spk.sample_rate, spk.channels,
                                                          AudioSampleFormat(spk.sample_format), "Speaker")) {
    fail("Failed to reinitialize speaker resampler after device change", true);
    return;
  }
  if (RecorderNeedsResampler(mic) && !InitializeResampler(mic_resampler_, mic.sample_rate, mic.channels,
                                                          AudioSampleFormat(mic.sample_format), "Microphone")) {
    fail("Failed to reinitialize mic resampler after device change", true);
    return;
  }
  LLOGI << "Audio capture restarted successfully after device change";
  // Blocks of the new devices may already be waiting; the queue holds them until this thread
  // starts, by which time their resamplers exist.
  StartProcessingThread();
}

// ------------------------------------------------------------ processing

void AiRecorder::ProcessSyncAudioData(const uint8_t* speaker_data, const uint8_t* mic_data, uint64_t speaker_frames,
                                      uint64_t mic_frames, const AudioCaptureFormat& speaker_format,
                                      const AudioCaptureFormat& mic_format, int64_t timestamp_ms) {
  // This test is what makes pausing and stopping take effect: outside Recording each block is
  // discarded here, before anything is copied.
  if (state_.load() != Recording || (!speaker_data && !mic_data)) return;
  // Only a stream that brings data needs a valid format, so recording works with one stream
  // absent.
  if ((speaker_data && !RecorderFormatValid(speaker_format)) || (mic_data && !RecorderFormatValid(mic_format))) {
    LLOGE << "Invalid capture format in ProcessSyncAudioData";
    return;
  }
  AudioProcessingTask task;
  task.speaker_frames = speaker_frames;
  task.mic_frames = mic_frames;
  task.speaker_format = speaker_format;
  task.mic_format = mic_format;
  task.timestamp_ms = timestamp_ms;
  const uint64_t spk_bytes = speaker_data ? speaker_frames * uint64_t(speaker_format.bytes_per_frame) : 0;
  if (spk_bytes) {
    // The task owns a copy because processing happens later on another thread. 480 frames of
    // stereo float at 8 bytes per frame make 3840 bytes.
    task.speaker_data.assign(speaker_data, speaker_data + spk_bytes);
    task.has_speaker = true;
  }
  const uint64_t mic_bytes = mic_data ? mic_frames * uint64_t(mic_format.bytes_per_frame) : 0;
  if (mic_bytes) {
    task.mic_data.assign(mic_data, mic_data + mic_bytes);
    task.has_mic = true;
  }
  if (!task.has_speaker && !task.has_mic) return;
  // The speaker sets the length of the block when it is present, and the microphone is fitted to
  // it. 441 frames at 44100 Hz give 480; 1024 frames give 1114, the fraction being cut off.
  const uint64_t ref_frames = task.has_speaker ? speaker_frames : mic_frames;
  const int32_t ref_rate = task.has_speaker ? speaker_format.sample_rate : mic_format.sample_rate;
  task.target_frames = uint64_t(double(ref_frames) * 48000.0 / double(ref_rate));
  if (++g_admitted_slices % 100 == 0) {
    LLOGI << "[AIRecordDebug][CaptureIn] ts=" << timestamp_ms << " speaker_frames=" << speaker_frames
          << " mic_frames=" << mic_frames << " target_frames=" << task.target_frames
          << " speaker_fmt(sr=" << speaker_format.sample_rate << ", ch=" << speaker_format.channels
          << ", bpf=" << speaker_format.bytes_per_frame << ")"
          << " mic_fmt(sr=" << mic_format.sample_rate << ", ch=" << mic_format.channels
          << ", bpf=" << mic_format.bytes_per_frame << ")"
          << " has_speaker=" << task.has_speaker << " has_mic=" << task.has_mic;
  }
  {
    std::lock_guard<std::mutex> lock(data_mutex_);
    // Caps the memory used when processing falls behind. The oldest block goes first, so the
    // recording has a gap there but stays close to the present.
    if (task_queue_.size() >= 100) {
      task_queue_.pop_front();
      if (++g_dropped_tasks % 100 == 0) {
        LLOGW << "Audio processing queue full, dropping tasks. Total dropped: " << g_dropped_tasks;
      }
    }
    task_queue_.push_back(std::move(task));
  }
  task_cv_.notify_one();
}

void AiRecorder::AudioProcessingThread() {
  LLOGI << "Audio processing thread started";
  while (!stop_processing_) {
    std::unique_lock<std::mutex> lock(data_mutex_);
    // stop_processing_ is set without data_mutex_, so its notification can fall between the test
    // and the wait. The 100 ms limit keeps such a miss from blocking the join for longer than
    // that.
    task_cv_.wait_for(lock, std::chrono::milliseconds(100),
                      [this] { return !task_queue_.empty() || stop_processing_.load(); });
    if (!task_queue_.empty()) {
      AudioProcessingTask task = std::move(task_queue_.front());
      task_queue_.pop_front();
      // Released before processing so that the capture can go on queueing. It is also required:
      // WriteMixedAudioBuffer locks the same non-recursive mutex.
      lock.unlock();
      ProcessAudioTask(task);
    } else if (stop_processing_) {
      break;
    }
  }
  // Works off the blocks left when the stop flag ended the loop above. It ends only because the
  // capture no longer adds any.
  for (;;) {
    std::unique_lock<std::mutex> lock(data_mutex_);
    if (task_queue_.empty()) break;
    AudioProcessingTask task = std::move(task_queue_.front());
    task_queue_.pop_front();
    lock.unlock();
    ProcessAudioTask(task);
  }
  LLOGI << "Audio processing thread stopped";
}

// Turns one queued block into mono samples for the outputs. It reads encoder_ and align_handler_
// without a lock, which holds because both are created before the processing thread starts and
// released after it is joined.
void AiRecorder::ProcessAudioTask(const AudioProcessingTask& task) {
  if (!encoder_ || (!task.has_speaker && !task.has_mic)) return;
  std::vector<float> speaker, mic;
  uint64_t speaker_out = 0, mic_out = 0;
  {
    // If either stream cannot be converted, the whole block is given up, so the two streams do not
    // drift apart by one block.
    std::lock_guard<std::mutex> lock(resampler_mutex_);
    if (task.has_speaker && !ResampleAudio(task.speaker_data.data(), task.speaker_frames, task.speaker_format,
                                           speaker_resampler_, speaker, speaker_out)) {
      LLOGE << "Failed to resample speaker audio";
      return;
    }
    if (task.has_mic &&
        !ResampleAudio(task.mic_data.data(), task.mic_frames, task.mic_format, mic_resampler_, mic, mic_out)) {
      LLOGE << "Failed to resample mic audio";
      return;
    }
  }
  if (task.target_frames == 0) {
    LLOGW << "Audio task target frame count is zero, skipping";
    return;
  }
  const size_t target = size_t(task.target_frames);
  if (task.has_speaker && task.has_mic) {
    // Resamplers do not return the same count for each block. After these two calls both vectors
    // hold exactly target samples, which the dumps, the align views and MixAudio rely on.
    EnsureFixedFrameCount(speaker, task.target_frames, speaker_leftover_, "speaker");
    EnsureFixedFrameCount(mic, task.target_frames, mic_leftover_, "microphone");
    const bool muted = services_->MuteRecording();
    // Muting writes silence instead of leaving the microphone out, so the block keeps its length
    // and the timing stays right.
    if (muted) std::fill(mic.begin(), mic.end(), 0.0f);
    if (++g_two_stream_tasks % 100 == 0) {
      const BlockStats s = StatsOf(speaker);
      const BlockStats m = StatsOf(mic);
      LLOGI << "[AIRecordDebug][Resampled] ts=" << task.timestamp_ms << " speaker_frames=" << target
            << " mic_frames=" << target << " muted=" << muted << " speaker_rms=" << s.rms
            << " speaker_peak=" << s.peak << " speaker_non_zero=" << s.non_zero << " mic_rms=" << m.rms
            << " mic_peak=" << m.peak << " mic_non_zero=" << m.non_zero;
    }
    AppSettings* settings = AppSettings::Singleton();
    const bool dump = settings->enableResampledPcmDebug();
    // Both the setting and an open stream are needed. Switching the setting on during a meeting
    // dumps nothing, as the files are opened only at the start.
    if (dump) {
      if (speaker_pcm_file_.is_open()) speaker_pcm_file_.write(reinterpret_cast<const char*>(speaker.data()), long(target * 4));
      if (mic_pcm_file_.is_open()) mic_pcm_file_.write(reinterpret_cast<const char*>(mic.data()), long(target * 4));
    }
    std::vector<float> mixed;
    if (settings->useAlgoAlign() && align_handler_) {
      // The size field counts bytes: 480 samples are passed as 1920, and the output size is
      // divided by 4 to get samples back.
      AlignAudioView mic_view{mic.data(), int32_t(target * 4), 1, 0, 48000};
      AlignAudioView spk_view{speaker.data(), int32_t(target * 4), 1, 0, 48000};
      AlignAudioView out{nullptr, 0, 1, 0, 48000};
      const int r = align_handler_->Process(mic_view, spk_view, out);
      // An error or an empty result falls back to the plain mix, so the block is not lost when
      // alignment fails.
      if (r != 0 || !out.data || out.size < 1) {
        LLOGW << "Audio align process failed (code=" << r << "), falling back to MixAudio";
        MixAudio(speaker, target, mic, target, mixed);
      } else {
        // Takes whatever length the handler returned, which need not equal target; later steps go
        // by mixed.size().
        mixed.assign(out.data, out.data + (out.size / 4));
      }
    } else {
      MixAudio(speaker, target, mic, target, mixed);
    }
    if (dump && algorithm_pcm_file_.is_open()) {
      algorithm_pcm_file_.write(reinterpret_cast<const char*>(mixed.data()), long(mixed.size() * 4));
    }
    WriteMixedAudioBuffer(mixed);
  } else if (task.has_speaker) {
    // A lone stream is written at full level; the halving in MixAudio applies only when two are
    // added.
    EnsureFixedFrameCount(speaker, task.target_frames, speaker_leftover_, "speaker");
    WriteMixedAudioBuffer(speaker);
  } else {
    EnsureFixedFrameCount(mic, task.target_frames, mic_leftover_, "microphone");
    if (services_->MuteRecording()) std::fill(mic.begin(), mic.end(), 0.0f);
    WriteMixedAudioBuffer(mic);
  }
}

// Gives 48000 Hz mono float samples in out. Missing data is no error: it returns true with an
// empty result, which EnsureFixedFrameCount then fills with silence. False means that the caller
// should drop the block.
bool AiRecorder::ResampleAudio(const uint8_t* data, uint64_t frames, const AudioCaptureFormat& format,
                               SwrContext* resampler, std::vector<float>& out, uint64_t& out_frames) {
  if (!data || frames == 0 || !RecorderFormatValid(format)) {
    out.clear();
    out_frames = 0;
    return true;
  }
  if (resampler) {
    // Room for the new input plus what the resampler still holds, rounded up so that nothing is
    // left behind for lack of space. With no delay, 441 frames at 44100 Hz need 480.
    const int64_t capacity = av_rescale_rnd(swr_get_delay(resampler, format.sample_rate) + int64_t(frames), 48000,
                                            format.sample_rate, AV_ROUND_UP);
    out.resize(size_t(capacity));
    uint8_t* out_planes[1] = {reinterpret_cast<uint8_t*>(out.data())};
    const uint8_t* in_planes[1] = {data};
    const int r = swr_convert(resampler, out_planes, int(capacity), in_planes, int(frames));
    if (r < 0) {
      LLOGE << "Resampling failed, ret=" << r;
      return false;
    }
    if (r == 0 || r > capacity) {
      LLOGW << "Resampler output frames mismatch: expected=" << capacity << ", got=" << r;
      if (r == 0) return false;
    }
    out_frames = uint64_t(r);
    // Cuts the vector down to what was really produced, so that no unused zeros from the larger
    // capacity get into the audio.
    out.resize(size_t(r));
    for (float& v : out) v = Sanitize(v);
    return true;
  }
  out_frames = frames;
  out.resize(size_t(frames));
  // Samples are interleaved, so stepping by the channel count takes the first channel of each
  // frame: in 16-bit stereo, frame 3 starts at byte 3 * 2 * 2 = 12.
  const size_t stride = size_t(format.channels);
  for (size_t i = 0; i < frames; ++i) {
    float v = 0.0f;
    if (format.sample_format == Float32) {
      float f;
      // The input is a plain byte pointer with no promised alignment, so values are copied out
      // instead of read through a cast.
      std::memcpy(&f, data + (i * stride) * 4, 4);
      v = f;
    } else if (format.sample_format == Int16) {
      int16_t s;
      std::memcpy(&s, data + (i * stride) * 2, 2);
      // Scales full range to -1..1: -16384 becomes -0.5.
      v = float(s) / 32768.0f;
    } else if (format.sample_format == Int32) {
      int32_t s;
      std::memcpy(&s, data + (i * stride) * 4, 4);
      // Divided as double, since a float cannot hold all 32-bit integers exactly.
      v = float(double(s) / 2147483648.0);
    }
    out[i] = Sanitize(v);
  }
  return true;
}

// Returns exactly target_frames samples, with leftover as a first-in, first-out store between
// blocks. With a target of 480, an input of 470 is padded with 10 zeros; a following 490 gives 480
// and keeps 10; a following 475 makes 485, gives 480 and keeps 5.
void AiRecorder::EnsureFixedFrameCount(std::vector<float>& samples, uint64_t target_frames,
                                       std::deque<float>& leftover, const char* label) {
  if (target_frames == 0) {
    samples.clear();
    leftover.clear();
    return;
  }
  leftover.insert(leftover.end(), samples.begin(), samples.end());
  if (leftover.size() < target_frames) {
    const size_t n = size_t(target_frames) - leftover.size();
    leftover.insert(leftover.end(), n, 0.0f);
    LLOGV << "[" << (label ? label : "null") << "] insufficient samples, padded " << n << " frames";
  }
  samples.assign(leftover.begin(), leftover.begin() + long(target_frames));
  leftover.erase(leftover.begin(), leftover.begin() + long(target_frames));
}

// Each stream is halved, so two streams within -1..1 cannot exceed that range together: 0.8 and
// 0.6 give 0.7. Each vector must hold at least the frame count passed with it, unless it is empty.
// Where one stream is shorter, the other continues at half level.
void AiRecorder::MixAudio(const std::vector<float>& speaker, size_t speaker_frames, const std::vector<float>& mic,
                          size_t mic_frames, std::vector<float>& mixed) {
  const size_t n = std::max(speaker_frames, mic_frames);
  mixed.assign(n, 0.0f);
  if (speaker_frames != 0 && !speaker.empty()) {
    for (size_t i = 0; i < speaker_frames; ++i) mixed[i] += 0.5f * speaker[i];
  }
  if (mic_frames != 0 && !mic.empty()) {
    for (size_t i = 0; i < mic_frames; ++i) mixed[i] += 0.5f * mic[i];
  }
  for (float& v : mixed) v = std::clamp(v, -1.0f, 1.0f);
}

void AiRecorder::ClearQueuedAudioTasks() {
  {
    std::lock_guard<std::mutex> lock(data_mutex_);
    task_queue_.clear();
  }
  // The leftovers are the processing thread's own data and are touched here without the lock, so
  // that thread must already be joined.
  speaker_leftover_.clear();
  mic_leftover_.clear();
}

// ------------------------------------------------------------ outputs

void AiRecorder::WriteMixedAudioBuffer(const std::vector<float>& mixed) {
  if (++g_mixed_blocks % 100 == 0) {
    const BlockStats s = StatsOf(mixed);
    LLOGI << "[AIRecordDebug][Mixed] mixed_frames=" << mixed.size() << " mixed_rms=" << s.rms
          << " mixed_peak=" << s.peak << " mixed_non_zero=" << s.non_zero;
  }
  // The recorded duration grows only with samples the encoder was given, so it matches the MP3.
  if (encoder_ && encoder_->IsEncoding() && !mixed.empty()) {
    encoder_->WriteAudioData(mixed.data(), mixed.size());
    recorded_samples_ += mixed.size();
    if (encoder_->HasWriteError()) {
      LLOGE << "MP3 encoding write error detected, emitting encodingError signal";
      emit encodingError();
      // A block after which the encoder reports an error goes no further: neither the ring nor the
      // slices receive it.
      return;
    }
  }
  if (mixed.empty()) return;
  // The ring is also read by CopyMarkAudioRingPcm, and the capture callback uses the same mutex
  // for the queue, so the encoder's work is done before locking.
  std::lock_guard<std::mutex> lock(data_mutex_);
  mark_ring_.insert(mark_ring_.end(), mixed.begin(), mixed.end());
  // Drops the oldest samples, so the ring holds the latest kMarkRingSamples at most.
  if (mark_ring_.size() > kMarkRingSamples) {
    mark_ring_.erase(mark_ring_.begin(), mark_ring_.begin() + long(mark_ring_.size() - kMarkRingSamples));
  }
  slice_buffer_.insert(slice_buffer_.end(), mixed.begin(), mixed.end());
  if (slice_buffer_.size() >= slice_samples_) {
    // Takes exactly slice_samples_ and leaves the excess as the start of the next slice. If a
    // slice were 1000 samples, 990 held plus 480 new would give one slice and keep 470.
    std::vector<float> slice(slice_buffer_.begin(), slice_buffer_.begin() + long(slice_samples_));
    slice_buffer_.erase(slice_buffer_.begin(), slice_buffer_.begin() + long(slice_samples_));
    const int index = slice_index_++;
    LLOGI << "Starting slice encoding: index=" << index << ", input_samples=" << slice_samples_
          << ", output_frames=" << uint64_t(double(slice_samples_) * 16000.0 / 48000.0) << ", input_sr=48000"
          << ", output_sr=16000";
    // data_mutex_ is still held here and StartSliceJob locks meeting_id_mutex_ inside it. Code
    // that holds meeting_id_mutex_ must therefore not take data_mutex_, or the two could deadlock.
    StartSliceJob(std::move(slice), index, false);
  }
}

void AiRecorder::StartSliceJob(std::vector<float> samples, int index, bool final_slice) {
  const unsigned long output_frames = (unsigned long)(double(samples.size()) * 16000.0 / 48000.0);
  // The job gets its own folder and meeting id, because both members can be cleared or belong to
  // the next meeting by the time it runs.
  const QString folder = meeting_folder_;
  QString meeting_id;
  {
    std::lock_guard<std::mutex> lock(meeting_id_mutex_);
    meeting_id = meeting_id_;
  }
  // Shared ownership makes the job cheap to copy, as the pool may store it in a copyable function
  // object, and keeps the samples alive until the encoding is done.
  auto pcm = std::make_shared<std::vector<float>>(std::move(samples));
  slice_pool_.start(
      [this, pcm, output_frames, index, folder, meeting_id, final_slice] {
        const QString name = QStringLiteral("audio_media_%1.opus").arg(index);
        const QString path = folder + "/" + name;
        const bool whole = EncodeSlice(*pcm, output_frames, path);
        if (!whole) {
          LLOGE << "Slice " << index << " could not be written completely: " << path.toStdString();
          emit encodingError();
        }
        // The file on disk decides whether the slice is announced; an incomplete one is preceded
        // by encodingError. The last argument is false for the final slice, but a meeting with no
        // remainder sends no such slice, so allMettingFileFlushComplete is the reliable end.
        if (QFileInfo::exists(path)) {
          emit oggSliceReady(meeting_id, name, path, index, !final_slice);
          if (final_slice) LLOGI << "Final slice encoded and recorded: " << path.toStdString();
        } else if (final_slice) {
          LLOGW << "Final slice file not found after encoding: " << path.toStdString();
        } else {
          LLOGW << "Slice file not found after encoding: " << path.toStdString();
        }
      },
      0);
}

// Uses only its arguments and a local encoder, so several slices can be encoded in parallel.
// output_frames serves the check for an empty result and the log; the encoder does the rate
// conversion.
bool AiRecorder::EncodeSlice(const std::vector<float>& pcm, unsigned long output_frames, const QString& path) {
  QElapsedTimer timer;
  timer.start();
  if (output_frames == 0 || pcm.empty() || path.isEmpty()) {
    LLOGE << "[Slice Thread] Invalid parameters for slice encoding, wall_ms=" << timer.elapsed();
    return false;
  }
  LLOGI << "[Slice Thread] Starting slice encoding: file=" << path.toStdString() << ", input_samples=" << pcm.size()
        << ", output_frames=" << output_frames << ", input_sr=48000, output_sr=16000";
  AudioEncoderFFmpeg encoder;
  if (!encoder.StartEncoding(path, AudioEncoderFFmpeg::Opus, 16000, 1, 48000, 1)) {
    LLOGE << "[Slice Thread] Failed to start slice encoding: " << path.toStdString() << ", wall_ms=" << timer.elapsed();
    return false;
  }
  // Feeds blocks of 1024 samples with a shorter last one: 2500 samples go in as 1024, 1024 and
  // 452.
  for (size_t i = 0; i < pcm.size(); i += 1024) {
    encoder.WriteAudioData(pcm.data() + i, std::min<size_t>(1024, pcm.size() - i));
  }
  LLOGI << "[Slice Thread] Slice encoding completed: file=" << path.toStdString() << ", input_frames=" << pcm.size()
        << ", output_frames=" << output_frames << ", bytes=" << encoder.BytesWritten()
        << ", wall_ms=" << timer.elapsed();
  // The encoder has to be closed before the error is asked for, otherwise a failure while
  // finishing the file would be missed.
  encoder.StopEncoding();
  return !encoder.HasWriteError();
}

// Copies the ring only for the meeting now being recorded; an old or empty id gives false and an
// empty out. The id lock is released before data_mutex_ is taken, which keeps the two from nesting
// the wrong way round.
bool AiRecorder::CopyMarkAudioRingPcm(const QString& meeting_id, std::vector<float>& out) {
  out.clear();
  {
    std::lock_guard<std::mutex> lock(meeting_id_mutex_);
    if (meeting_id.isEmpty() || meeting_id != meeting_id_) {
      LLOGW << "CopyMarkAudioRingPcm: meeting_id mismatch or empty";
      return false;
    }
  }
  std::lock_guard<std::mutex> lock(data_mutex_);
  if (mark_ring_.empty()) return false;
  // Copied under the lock, so the slow encoding that follows does not hold up the processing
  // thread.
  out.assign(mark_ring_.begin(), mark_ring_.end());
  return true;
}

// Encodes on the caller's thread, so it returns only when the file is finished or has failed. The
// recording goes on meanwhile.
bool AiRecorder::WriteMarkOpusFromRingBuffer(const QString& meeting_id, const QString& opus_output_path) {
  std::vector<float> pcm;
  if (!CopyMarkAudioRingPcm(meeting_id, pcm)) return false;
  if (opus_output_path.isEmpty()) {
    LLOGW << "WriteMarkOpusFromRingBuffer: empty opus_output_path";
    return false;
  }
  return EncodePcm48kMonoToOpusAtPath(opus_output_path, pcm);
}

bool AiRecorder::EncodePcm48kMonoToOpusAtPath(const QString& path_in, const std::vector<float>& pcm) {
  if (path_in.isEmpty() || pcm.empty()) {
    LLOGW << "EncodePcm48kMonoToOpusAtPath: empty path or pcm";
    return false;
  }
  QString path = path_in;
  // Accepts paths written with backslashes; encoding and the existence check below both use the
  // converted path.
  path.replace('\\', '/');
  AudioEncoderFFmpeg encoder;
  if (!encoder.StartEncoding(path, AudioEncoderFFmpeg::Opus, 16000, 1, 48000, 1)) {
    LLOGE << "EncodePcm48kMonoToOpusAtPath: StartEncoding failed: " << path.toStdString();
    return false;
  }
  for (size_t i = 0; i < pcm.size(); i += 1024) {
    encoder.WriteAudioData(pcm.data() + i, std::min<size_t>(1024, pcm.size() - i));
  }
  encoder.StopEncoding();
  if (encoder.HasWriteError()) {
    LLOGE << "EncodePcm48kMonoToOpusAtPath: write error: " << path.toStdString();
    return false;
  }
  // Success is reported only if the file is really there, since the encoder's error flag alone
  // does not show that.
  if (!QFileInfo::exists(path)) {
    LLOGE << "EncodePcm48kMonoToOpusAtPath: output missing: " << path.toStdString();
    return false;
  }
  return true;
}

}  // namespace Rureva
