#pragma once

// Writes one recording at a time: H.264 video from the previewer's raw
// samples and AAC audio from the recorder's microphone. Writing starts once
// the formats of the tracks are known; every sample is re-timed so that
// paused spans disappear and each track's times strictly increase.

#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "avfoundation/audio_capture.h"

namespace avf {
class MovieFileIo;
class MovieWriter;
class VideoSample;
}  // namespace avf

namespace Rureva {

class MacCameraRecorder;
class MacCameraPreviewer;
class SerialQueue;

// A time in microseconds on the capture clock, or invalid.
struct MediaTime {
  bool valid = false;
  int64_t us = 0;
  static MediaTime Of(int64_t us) { return {true, us}; }
};

struct AudioSampleBuffer {
  std::vector<float> samples;  // interleaved
  int frames = 0;
  avf::AudioFormat format;
  int64_t pts_us = 0;
};

struct WriterVideoSettings {
  int width = 0;
  int height = 0;
};

struct WriterAudioSettings {
  int quality = 64;  // medium
};

class CameraMediaAssetWriter {
 public:
  enum State : int32_t { kIdle = 0, kWriting = 1, kPaused = 2, kAborted = 3 };
  enum WriterStatus : int32_t { kStatusUnknown = 0, kStatusWriting = 1, kStatusCompleted = 2, kStatusFailed = 3 };

  CameraMediaAssetWriter(MacCameraRecorder* delegate, MacCameraPreviewer* previewer);
  ~CameraMediaAssetWriter();

  // `has_audio_output`: the recorder opened a microphone for this recording.
  bool startRecord(bool has_audio_output);
  bool setupWithFileURL(const QString& path, bool quicktime, const WriterAudioSettings& audio,
                        const WriterVideoSettings& video);
  void start();
  void pause();
  void resume();
  void stop();
  void stopWrite();
  void abort();
  int64_t durationInMs() const { return m_durationInMs.load(); }
  // The file system the next movies are written through; null for the
  // machine's own.
  void SetMovieFileIo(std::shared_ptr<avf::MovieFileIo> io) { m_fileIo = std::move(io); }
  int32_t state() const { return m_state.load(); }

  // The previewer's raw samples (capture thread) and the microphone's
  // samples (audio thread).
  void handleVideoSampleBuffer(const std::shared_ptr<avf::VideoSample>& sample);
  void captureOutput(const std::shared_ptr<AudioSampleBuffer>& sample);

 private:
  void maybeStartWriter();
  bool ensureWriterWritable();
  void processAndWriteVideo(const std::shared_ptr<avf::VideoSample>& sample);
  void processAndWriteAudio(const std::shared_ptr<AudioSampleBuffer>& sample);
  // Steps shared by both tracks; false when the sample is dropped. `pts`
  // is the sample's time on entry and the re-timed time on success.
  bool RetimeSample(bool is_video, int64_t* pts);
  void setStartTimeFrom(int64_t pts);
  bool shouldDropStaleRawSample(int64_t raw, bool is_video);
  void applyResumeOffsetIfNeeded(int64_t raw, bool is_video);
  int64_t minimumStepForVideo() const;
  int64_t minimumStepForAudio() const;
  void updateDuration(int64_t pts);
  void UpdateWriterStatus();
  void printAudioFrameSeq(const uint8_t* bytes, size_t length, int64_t elapsed_ms);
  void ReportWriterError(int32_t status, const QString& desc);
  void AwaitSoundOfLastFrame();
  static constexpr int kSoundCatchUpMs = 150;

  MacCameraRecorder* m_delegate;
  MacCameraPreviewer* m_previewer;
  std::unique_ptr<avf::MovieWriter> m_assetWriter;
  std::shared_ptr<avf::MovieFileIo> m_fileIo;
  std::unique_ptr<SerialQueue> m_writerQueue;
  std::atomic<bool> m_hasVideo{false};
  std::atomic<bool> m_hasAudio{false};
  bool m_setStartTime = true;
  bool m_startWrite = false;
  std::mutex m_startGuardMutex;
  std::atomic<int32_t> m_state{kIdle};
  std::atomic<int32_t> m_writerStatus{kStatusUnknown};
  std::atomic<bool> m_writeFirstAudioBuffer{false};
  std::atomic<bool> m_videoClosed{false};  // stopping: no more pictures, the sound catches up
  MediaTime m_startTime, m_lastTimeStamp, m_lastWrittenVideoPts, m_lastWrittenAudioPts;
  int64_t m_lastAudioEndUs = 0;  // end of the last sound written
  MediaTime m_pauseLastWrittenVideo, m_pauseLastWrittenAudio, m_pauseLastRawVideo, m_pauseLastRawAudio;
  MediaTime m_lastRawVideoPts, m_lastRawAudioPts, m_timeOffset;
  bool m_adjustTime = false;
  bool m_resumeOffsetApplied = false;
  WriterAudioSettings m_audioSettings;
  WriterVideoSettings m_videoSettings;
  std::atomic<int64_t> m_durationInMs{0};
  // Formats of the first accepted samples.
  bool m_videoFormatKnown = false;
  int m_videoWidth = 0, m_videoHeight = 0;
  bool m_audioFormatKnown = false;
  avf::AudioFormat m_audioFormat;
  bool m_debugMode = false;
  std::atomic<bool> m_hasReportedWriterError{false};
  // The platform writer's failure text, read by the threads that report it.
  std::mutex m_writerErrorMutex;
  QString m_writerError;
};

}  // namespace Rureva
