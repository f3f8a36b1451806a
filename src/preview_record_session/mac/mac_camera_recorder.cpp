/*
 * Moves a camera recording from Idle through Starting, Recording or Paused, and Stopping back to
 * Idle while passing samples to the movie writer. startRecording() asks the writer to begin and
 * hooks up the video and audio callbacks; the file itself is set up in startWriter(), which acts
 * only while the state is still Starting. Stopping a running recording is split as well:
 * stopRecord() asks the writer to stop, and assetWriterFinished() detaches the sources and returns
 * to Idle. Failures go through FailRecording(), which keeps the first error and reuses the normal
 * stop path.
 */
#include "preview_record_session/mac/mac_camera_recorder.h"

#include <QFileInfo>
#include <QVariantMap>

#include "avfoundation/audio_capture.h"
#include "llog/llog.h"
#include "preview_record_session/mac/device_list.h"
#include "preview_record_session/mac/camera_media_asset_writer.h"
#include "preview_record_session/mac/mac_camera_previewer.h"

namespace Rureva {

MacCameraRecorder::MacCameraRecorder(MacCameraPreviewer* previewer, QObject* parent)
    : Recorder(parent),
      previewer_(previewer),
      audio_capture_(new avf::AudioCapture),
      writer_(new CameraMediaAssetWriter(this, previewer)) {
  qRegisterMetaType<PreviewRecordEnums::RecorderState>("RecoderStatus");
}

MacCameraRecorder::~MacCameraRecorder() {
  closePcmDebugFile();
  // The audio and video callbacks hold a raw pointer to the writer, so both are detached before it
  // is destroyed.
  DetachAudio();
  if (previewer_) previewer_->SetRawVideoSampleHandler(nullptr);
  // A recording still running is finished rather than lost.
  writer_->abort();
  writer_.reset();
}

void MacCameraRecorder::SetMovieFileIo(std::shared_ptr<avf::MovieFileIo> io) { writer_->SetMovieFileIo(std::move(io)); }

QVariantList MacCameraRecorder::availableAudioDevices() {
  return DeviceListOf(avf::ListAudioInputs());
}

void MacCameraRecorder::startRecording(const RecorderParam& param) {
  param_ = param;
  error_ = PreviewRecordEnums::RecorderError::NoError;
  // The camera watchdog reads a duration of zero as no progress, so a value left by the previous
  // recording must be cleared.
  if (last_duration_.exchange(0) != 0) emit durationChanged(0);
  audio_device_ = param.audio_device;
  SetMuteRecording(param.mute);
  // A failed start has already queued a watchdog stop through FailRecording(); starting them
  // regardless would leave them running without a recording.
  if (startRecord()) StartWatchdogs();
}

bool MacCameraRecorder::startRecord() {
  if (state() == PreviewRecordEnums::RecorderState::Recording) return true;
  // Must precede the checks below: their FailRecording() calls end in stopRecord(), which ignores
  // an Idle recorder but from Starting cleans up and returns to Idle.
  ExchangeState(PreviewRecordEnums::RecorderState::Starting);
  if (!previewer_ || previewer_->state() != PreviewRecordEnums::PreviewState::Previewing) {
    FailRecording(PreviewRecordEnums::RecorderError::ResourceError);
    return false;
  }
  if (debug_mode_) openPcmDebugFile();
  const bool has_audio = attachAudioInputDevice();
  setAudioVolume(volume_);
  if (!writer_->startRecord(has_audio)) {
    FailRecording(PreviewRecordEnums::RecorderError::ResourceError);
    if (debug_mode_) closePcmDebugFile();
    return false;
  }
  CameraMediaAssetWriter* writer = writer_.get();
  previewer_->SetRawVideoSampleHandler(
      [writer](const std::shared_ptr<avf::VideoSample>& sample) { writer->handleVideoSampleBuffer(sample); });
  if (has_audio) {
    avf::AudioFormat format;
    const bool started = audio_capture_->Start(
        audio_source_.toStdString(), format, "audio-output-queue",
        [writer](const float* samples, int frames, const avf::AudioFormat& f, int64_t pts) {
          auto buffer = std::make_shared<AudioSampleBuffer>();
          // The count is in floats, not frames: 480 stereo frames copy 960 values. The copy lets
          // the shared buffer outlive this callback.
          buffer->samples.assign(samples, samples + size_t(frames) * size_t(f.channels));
          buffer->frames = frames;
          buffer->format = f;
          buffer->pts_us = pts;
          writer->captureOutput(buffer);
        },
        nullptr);
    if (!started) {
      // The microphone vanished between the choice and the start: record video alone.
      qWarning() << "Failed to create audio device input";
      writer_->startRecord(false);
    }
  }
  return true;
}

bool MacCameraRecorder::attachAudioInputDevice() {
  DetachAudio();
  audio_source_ = createAudioCaptureDevice();
  // The sound server decides whether a microphone exists at all.
  const auto inputs = avf::ListAudioInputs();
  // Only the absence of any input turns audio off. A chosen id that matches no device leaves
  // audio_source_ empty and still records, from the default microphone.
  if (inputs.empty()) {
    qWarning() << "Failed to create audio device input";
    return false;
  }
  return true;
}

QString MacCameraRecorder::createAudioCaptureDevice() {
  LLOGI << "[audio] select device id : " << audio_device_.name.toStdString();
  QString selected;
  for (const auto& v : availableAudioDevices()) {
    const QVariantMap m = v.toMap();
    const QString id = m.value("uniqueID").toString();
    LLOGI << "[audio] localizedName : " << m.value("localizedName").toString().toStdString();
    LLOGI << "[audio] uniqueID : " << id.toStdString();
    if (id == audio_device_.unique_id) {
      selected = id;
      LLOGI << "[audio] select audio uniqueID id : " << id.toStdString();
      break;
    }
  }
  return selected;  // empty: the default microphone
}

void MacCameraRecorder::DetachAudio() {
  if (audio_capture_) audio_capture_->Stop();
}

void MacCameraRecorder::startWriter() {
  // A recording stopped while it was starting does not come back.
  if (state() != PreviewRecordEnums::RecorderState::Starting) return;
  const QString path = param_.file_path;
  // Any other ending counts as QuickTime: "clip.MP4" gives false, "clip.mov" and a bare "clip"
  // give true.
  const bool quicktime = !path.endsWith(QLatin1String(".mp4"), Qt::CaseInsensitive);
  QFile::remove(path);
  const QSize size = previewer_ ? previewer_->resolution() : QSize();
  WriterVideoSettings video{size.width(), size.height()};
  if (writer_->setupWithFileURL(path, quicktime, WriterAudioSettings(), video)) {
    ExchangeState(PreviewRecordEnums::RecorderState::Recording);
    writer_->start();
  } else {
    FailRecording(PreviewRecordEnums::RecorderError::ResourceError);
  }
}

void MacCameraRecorder::stopRecording() {
  StopWatchdogs();
  stopRecord();
}

// From Starting no movie has been set up, so the sources are detached and Idle is reached before
// this returns. From Recording or Paused the writer is only asked to stop, and Idle follows in
// assetWriterFinished(). A second call during Stopping does nothing.
void MacCameraRecorder::stopRecord() {
  const auto s = state();
  if (s == PreviewRecordEnums::RecorderState::Idle || s == PreviewRecordEnums::RecorderState::Stopping) return;
  // The branch uses the exchanged value rather than s, because startWriter() may have moved
  // Starting to Recording since s was read.
  const auto previous = ExchangeState(PreviewRecordEnums::RecorderState::Stopping);
  if (previous == PreviewRecordEnums::RecorderState::Starting) {
    if (previewer_) previewer_->SetRawVideoSampleHandler(nullptr);
    DetachAudio();
    // Forget the start request so that the next recording can start.
    writer_->stopWrite();
    ExchangeState(PreviewRecordEnums::RecorderState::Idle);
  } else if (IsRecordingState(previous)) {
    writer_->stop();
  }
  if (debug_mode_) closePcmDebugFile();
}

void MacCameraRecorder::assetWriterFinished() {
  if (writer_) {
    DetachAudio();
    if (previewer_) previewer_->SetRawVideoSampleHandler(nullptr);
    writer_->stopWrite();
    ExchangeState(PreviewRecordEnums::RecorderState::Idle);
  }
  if (debug_mode_) closePcmDebugFile();
}

// The text reaches only the log; listeners see ResourceError with the change to Stopping, unless
// an earlier error was already recorded.
void MacCameraRecorder::assetWriterError(QString error) {
  LLOGE << "record error : " << error.toStdString();
  FailRecording(PreviewRecordEnums::RecorderError::ResourceError);
  if (debug_mode_) closePcmDebugFile();
}

void MacCameraRecorder::pause() {
  if (state() != PreviewRecordEnums::RecorderState::Recording || !writer_) return;
  writer_->pause();
  ExchangeState(PreviewRecordEnums::RecorderState::Paused);
}

void MacCameraRecorder::resume() {
  if (state() != PreviewRecordEnums::RecorderState::Paused || !writer_) return;
  writer_->resume();
  ExchangeState(PreviewRecordEnums::RecorderState::Recording);
}

// Muting leaves volume_ alone, so the level comes back afterwards: with volume 0.5 the gain goes
// to 0 and then to 0.5 again.
void MacCameraRecorder::SetMuteRecording(bool mute) {
  mute_ = mute;
  setAudioVolume(volume_);
}

void MacCameraRecorder::setAudioVolume(float volume) {
  volume_ = volume;
  if (audio_capture_) audio_capture_->SetGain(mute_ ? 0.0f : volume_);
}

// Repeated values emit nothing. The first value other than zero also tells the camera watchdog
// that the recording is progressing.
void MacCameraRecorder::ReportDuration(qint64 duration_ms) {
  if (last_duration_.exchange(duration_ms) != duration_ms) emit durationChanged(duration_ms);
}

// For "/movies/clip.mov" this gives "/movies/clip-2_48000_16.pcm". baseName() cuts at the first
// dot, so "clip.v2.mov" yields the same name.
QString MacCameraRecorder::pcmDebugFilePath() const {
  const QFileInfo movie(param_.file_path);
  return movie.absolutePath() + "/" + movie.baseName() +
         QStringLiteral("-%1_%2_%3.pcm").arg(pcm_channels_).arg(pcm_sample_rate_).arg(pcm_bits_);
}

void MacCameraRecorder::openPcmDebugFile() {
  std::lock_guard<std::mutex> lock(pcm_mutex_);
  // A QFile must not be renamed through setFileName() while open, so a file left from an earlier
  // recording is closed first.
  pcm_file_.close();
  pcm_file_.setFileName(pcmDebugFilePath());
  if (!pcm_file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    LLOGW << "failed to open file: " << pcm_file_.fileName().toStdString();
  }
}

void MacCameraRecorder::closePcmDebugFile() {
  std::lock_guard<std::mutex> lock(pcm_mutex_);
  pcm_file_.close();
}

void MacCameraRecorder::writePcmDebugData(const char* data, long long length) {
  if (length <= 0 || !data || !debug_mode_) return;
  std::lock_guard<std::mutex> lock(pcm_mutex_);
  // Checked under the lock, since another thread may close the file between two writes; data
  // arriving after that is dropped.
  if (pcm_file_.isOpen()) pcm_file_.write(data, length);
}

}  // namespace Rureva
