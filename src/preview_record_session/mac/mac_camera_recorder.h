#pragma once

// Records the previewed camera with a microphone into a movie file: drives
// the recorder state, feeds the movie writer with the previewer's raw
// samples and the microphone's samples, applies mute and volume, and in
// debug mode keeps a raw PCM copy of the recorded audio beside the movie.

#include <QFile>
#include <QVariantList>
#include <memory>
#include <mutex>

#include "preview_record_session/recorder.h"

namespace avf {
class AudioCapture;
class MovieFileIo;
}

namespace Rureva {

class MacCameraPreviewer;
class CameraMediaAssetWriter;

class MacCameraRecorder : public Recorder {
  Q_OBJECT

 public:
  explicit MacCameraRecorder(MacCameraPreviewer* previewer, QObject* parent = nullptr);
  ~MacCameraRecorder() override;

  void startRecording(const RecorderParam& param) override;
  void stopRecording() override;
  void pause() override;
  void resume() override;
  void SetMuteRecording(bool mute) override;
  void setAudioVolume(float volume);

  static QVariantList availableAudioDevices();
  // The file system the movies are written through; null for the machine's own.
  void SetMovieFileIo(std::shared_ptr<avf::MovieFileIo> io);

  // Called by the writer on its own thread.
  void writePcmDebugData(const char* data, long long length);
  void ReportDuration(qint64 duration_ms);
  QString pcmDebugFilePath() const;

 public slots:
  void startWriter();
  void assetWriterFinished();
  void assetWriterError(QString error);

 private:
  bool startRecord();
  void stopRecord();
  bool attachAudioInputDevice();
  QString createAudioCaptureDevice();
  void openPcmDebugFile();
  void closePcmDebugFile();
  void DetachAudio();

  MacCameraPreviewer* previewer_;
  AudioDeviceInfo audio_device_;
  float volume_ = 1.0f;
  std::unique_ptr<avf::AudioCapture> audio_capture_;
  QString audio_source_;  // the microphone chosen for the current recording
  std::unique_ptr<CameraMediaAssetWriter> writer_;
  int pcm_channels_ = 2;
  int pcm_sample_rate_ = 48000;
  int pcm_bits_ = 16;
  QFile pcm_file_;
  mutable std::mutex pcm_mutex_;
};

}  // namespace Rureva
