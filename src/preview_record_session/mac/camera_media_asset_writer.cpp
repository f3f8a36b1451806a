/*
 * Turns captured pictures and sound into one movie file. Samples come in through
 * handleVideoSampleBuffer and captureOutput; once the formats of the expected tracks are known,
 * the delegate is asked to start, and setupWithFileURL followed by start opens the way for
 * writing. From then on samples are posted to a serial queue, where they are retimed and appended.
 * The writer and the time bookkeeping are touched on that queue, while atomics let the capture
 * side decide early whether a sample is worth posting. pause and resume close the gap in the
 * timestamps, stop finishes the file in the background, and stopWrite clears everything for the
 * next recording.
 */
#include "preview_record_session/mac/camera_media_asset_writer.h"

#include <QMetaObject>
#include <algorithm>
#include <chrono>
#include <thread>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "avfoundation/capture.h"
#include "avfoundation/movie_writer.h"
#include "corevideo/corevideo.h"
#include "llog/llog.h"
#include "preview_record_session/mac/mac_camera_previewer.h"
#include "preview_record_session/mac/mac_camera_recorder.h"
#include "preview_record_session/mac/serial_queue.h"

namespace Rureva {
namespace {

// Gives the time as microseconds over a million plus milliseconds, so 1500 becomes "1500/1000000
// (1.5ms)"; an unset time reads "invalid" rather than 0.
std::string WriterTimeText(const MediaTime& t) {
  if (!t.valid) return "invalid";
  std::ostringstream s;
  s << t.us << "/1000000 (" << double(t.us) / 1000.0 << "ms)";
  return s.str();
}

const char* WriterTrackName(bool is_video) { return is_video ? "video" : "audio"; }

}  // namespace

// Delegate and previewer are kept as plain pointers and are not deleted here. Both must outlive
// the last queued job, because jobs report durations to the one and ask the other for its frame
// rate.
CameraMediaAssetWriter::CameraMediaAssetWriter(MacCameraRecorder* delegate, MacCameraPreviewer* previewer)
    : m_delegate(delegate), m_previewer(previewer), m_writerQueue(new SerialQueue("asset-writer-queue")) {}

// The queue goes first because its jobs capture this and use m_assetWriter. Once it has joined, no
// job can race with finishing a movie that is still open.
CameraMediaAssetWriter::~CameraMediaAssetWriter() {
  m_writerQueue.reset();  // runs what is queued, then joins
  if (m_assetWriter && m_assetWriter->IsOpen()) m_assetWriter->Finish();
}

bool CameraMediaAssetWriter::startRecord(bool has_audio_output) {
  // Whether video is expected is fixed at this moment: a preview that is not running yet leaves
  // the recording without a video track to wait for.
  m_hasVideo = m_previewer && m_previewer->state() == PreviewRecordEnums::PreviewState::Previewing;
  // Decided per recording: a recording without a microphone writes video alone.
  m_hasAudio = has_audio_output;
  m_debugMode = m_delegate && m_delegate->debugMode();
  return true;
}

void CameraMediaAssetWriter::handleVideoSampleBuffer(const std::shared_ptr<avf::VideoSample>& sample) {
  if (!sample || !sample->buffer()) return;
  {
    // Guards the format fields and the start request, since sound and pictures both reach
    // maybeStartWriter and either one may complete the set.
    std::lock_guard<std::mutex> lock(m_startGuardMutex);
    // The size is taken from the first sample after a reset and then kept, even if later samples
    // differ.
    if (!m_videoFormatKnown) {
      m_videoFormatKnown = true;
      m_videoWidth = int(sample->buffer()->Width());
      m_videoHeight = int(sample->buffer()->Height());
    }
    // Without a microphone the movie starts on video alone.
    if (m_hasAudio && !m_audioFormatKnown) return;
    maybeStartWriter();
  }
  if (ensureWriterWritable()) {
    // The lambda shares ownership of the sample, so the picture stays alive until its job has run.
    m_writerQueue->Post([this, sample] { processAndWriteVideo(sample); });
  }
}

void CameraMediaAssetWriter::captureOutput(const std::shared_ptr<AudioSampleBuffer>& sample) {
  if (!sample || sample->frames <= 0) {
    qWarning() << "CameraMediaAssetWriter::captureOutput sample buffer is not ready, skipping.";
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_startGuardMutex);
    if (!m_audioFormatKnown) {
      const auto& f = sample->format;
      LLOGI << "[record] << mediaType: soun";
      LLOGI << "[record] << captureOutput audio_channel: " << f.channels;
      LLOGI << "[record] << captureOutput audio_samplerate: " << f.sample_rate;
      LLOGI << "[record] << captureOutput audio_bits: " << f.bits_per_channel;
      // Samples are later read as 32-bit floats, so another width must not become the known
      // format. Returning before m_audioFormatKnown is set means the next buffer is examined
      // afresh, and a recording with a microphone does not start until a fitting one arrives.
      if (f.bits_per_channel != 32) {
        LLOGW << "[record-diag] skip audio format, bits=" << f.bits_per_channel << ", channels=" << f.channels
              << ", sample_rate=" << f.sample_rate;
        return;
      }
      m_audioFormat = f;
      m_audioFormatKnown = true;
    }
    maybeStartWriter();
  }
  // Sound is held back until a first picture has been written; what arrives earlier is dropped
  // here, not stored.
  if (ensureWriterWritable() && m_writeFirstAudioBuffer.load()) {
    m_writerQueue->Post([this, sample] { processAndWriteAudio(sample); });
  }
}

// Asks the delegate to start once every expected track has shown its format. The caller must hold
// m_startGuardMutex. m_startWrite lets one request through for each recording and stays set until
// stopWrite.
void CameraMediaAssetWriter::maybeStartWriter() {
  const int32_t s = m_state.load();
  if (s == kWriting || s == kPaused) return;
  if (!m_videoFormatKnown && m_hasVideo) return;
  if (m_hasAudio && !m_audioFormatKnown) return;
  if (!m_videoFormatKnown && !m_audioFormatKnown) return;
  if (m_startWrite) return;
  m_startWrite = true;
  // Queued, so the slot runs later from the delegate's event loop and not under the lock held
  // here. setupWithFileURL takes the same mutex, so reaching it directly from this point would
  // deadlock.
  QMetaObject::invokeMethod(m_delegate, "startWriter", Qt::QueuedConnection);
}

// A quick test made before posting, based on atomics alone so that the capture side need not wait
// for the queue. It is also where a failure noticed on the queue gets reported, when the next
// sample arrives.
bool CameraMediaAssetWriter::ensureWriterWritable() {
  if (m_state.load() != kWriting) return false;
  const int32_t status = m_writerStatus.load();
  if (status == kStatusWriting) return true;
  if (status == kStatusFailed) {
    QString desc;
    {
      std::lock_guard<std::mutex> lock(m_writerErrorMutex);
      desc = m_writerError;
    }
    ReportWriterError(status, desc);
  }
  return false;
}

// Once per file: the recorder ends the recording with the failure.
void CameraMediaAssetWriter::ReportWriterError(int32_t status, const QString& desc) {
  // Capture callbacks and the finishing job can both get here; the atomic exchange lets the first
  // through and turns the rest away.
  if (m_hasReportedWriterError.exchange(true)) return;
  const QString text = QStringLiteral(
                           "asset writer failed; status=%1; domain=(null); code=0; desc=%2; reason=; suggestion=; "
                           "underlying_domain=(null); underlying_code=0; underlying_desc=(null)")
                           .arg(status)
                           .arg(desc.isEmpty() ? QStringLiteral("(null)") : desc);
  QMetaObject::invokeMethod(m_delegate, "assetWriterError", Qt::QueuedConnection, Q_ARG(QString, text));
}

// Opens the movie but does not yet let samples in: the status stays unknown until start() is
// called. On failure it returns false and the member writer is left untouched.
bool CameraMediaAssetWriter::setupWithFileURL(const QString& path, bool quicktime, const WriterAudioSettings& audio,
                                              const WriterVideoSettings& video) {
  m_audioSettings = audio;
  m_videoSettings = video;
  avf::MovieSettings s;
  s.path = path.toStdString();
  s.quicktime = quicktime;
  s.io = m_fileIo;
  {
    std::lock_guard<std::mutex> lock(m_startGuardMutex);
    // The movie takes the size of the first video sample.
    s.width = m_videoFormatKnown && m_videoWidth > 0 ? m_videoWidth : video.width;
    // The size passed in serves as the fallback when no video sample has been seen.
    s.height = m_videoFormatKnown && m_videoHeight > 0 ? m_videoHeight : video.height;
    s.fps = m_previewer && m_previewer->fps() > 0 ? m_previewer->fps() : 30;
    s.has_audio = m_hasAudio && m_audioFormatKnown;
    if (s.has_audio) {
      s.audio_sample_rate = m_audioFormat.sample_rate;
      s.audio_channels = m_audioFormat.channels;
      // Two steps of bit rate: a quality of 64 or more gives 128000, 63 or less gives 64000.
      s.audio_bit_rate = audio.quality >= 64 ? 128000 : 64000;
    }
  }
  if (!m_hasVideo) m_writeFirstAudioBuffer = true;
  // Opened as a local object and handed over on the queue, so no job can meet a writer that is
  // still being set up.
  auto writer = std::make_unique<avf::MovieWriter>();
  if (!writer->Open(s)) {
    LLOGE << "[record] cannot set up the writer: " << writer->Error();
    return false;
  }
  LLOGI << "[record] << Writer video encode size: " << s.width << "x" << s.height;
  if (s.has_audio) {
    LLOGI << "[record] << Writer audio_channel: " << s.audio_channels;
    LLOGI << "[record] << Writer audio_samplerate: " << s.audio_sample_rate;
    LLOGI << "[record] << Writer audio_bits: 32";
  }
  m_writerQueue->Sync([&] { m_assetWriter = std::move(writer); });
  m_writerStatus = kStatusUnknown;
  return true;
}

// The order matters. The start-time flag is set on the queue before the state opens, so the first
// picture defines the start of the movie. The status comes last, and ensureWriterWritable needs
// both, so samples are let in when everything else is in place.
void CameraMediaAssetWriter::start() {
  m_writerQueue->Sync([this] { m_setStartTime = true; });
  m_videoClosed = false;
  m_state = kWriting;
  m_writerStatus = kStatusWriting;
}

// Runs on the writer queue. The state is tested again because a pause, stop or abort may have come
// between posting and running.
void CameraMediaAssetWriter::processAndWriteVideo(const std::shared_ptr<avf::VideoSample>& sample) {
  if (m_state.load() != kWriting || !m_assetWriter || m_videoClosed.load()) return;
  if (m_setStartTime) setStartTimeFrom(sample->pts_us());
  // A first picture stamped 0 cannot serve as the start: setStartTimeFrom leaves its flag set,
  // this line skips the picture, and the next one tries again.
  if (!m_startTime.valid || m_startTime.us == 0) return;
  int64_t pts = sample->pts_us();
  if (!RetimeSample(true, &pts)) return;
  updateDuration(pts);
  if (m_assetWriter->AppendVideo(sample->buffer(), pts)) {
    // Recorded after a successful append, so a failed sample does not push later timestamps
    // forward.
    m_lastWrittenVideoPts = MediaTime::Of(pts);
    // The first picture is in the file, so captureOutput may begin to post sound.
    m_writeFirstAudioBuffer = true;
  } else {
    LLOGE << "[record] append video sample failed";
    LLOGE << "[record-diag] append video failed: pts=" << WriterTimeText(MediaTime::Of(pts))
          << ", last_pts=" << WriterTimeText(m_lastWrittenVideoPts) << ", start=" << WriterTimeText(m_startTime)
          << ", writer_status=" << m_writerStatus.load();
  }
  UpdateWriterStatus();
}

void CameraMediaAssetWriter::processAndWriteAudio(const std::shared_ptr<AudioSampleBuffer>& sample) {
  if (m_state.load() != kWriting || !m_assetWriter) return;
  // Until a picture has set the start time there is nothing to measure sound against.
  if (m_setStartTime || !m_writeFirstAudioBuffer.load()) return;
  if (!m_startTime.valid || m_startTime.us == 0) return;
  int64_t pts = sample->pts_us;
  if (!RetimeSample(false, &pts)) return;
  // The movie begins at its first video frame: sound heard before it is not
  // part of it, and a sample that spans the start keeps only its later part.
  const int rate = sample->format.sample_rate > 0 ? sample->format.sample_rate : 48000;
  const int channels = std::max(1, sample->format.channels);
  int frames = sample->frames;
  const float* data = sample->samples.data();
  if (pts < m_startTime.us) {
    // Converts the time before the start into frames. Sound that begins 10000 us early at 48000 Hz
    // loses 480 frames, so 1024 become 544. The pointer moves by frames times channels because the
    // channels are interleaved.
    const int64_t early = (m_startTime.us - pts) * rate / 1000000;
    if (early >= frames) return;
    frames -= int(early);
    data += size_t(early) * size_t(channels);
    pts = m_startTime.us;
  }
  updateDuration(pts);
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  const size_t length = size_t(frames) * size_t(channels) * sizeof(float);
  if (m_delegate && length > 0) {
    if (m_debugMode) {
      // The debug print covers the first ten seconds of the movie.
      const int64_t elapsed = (pts - m_startTime.us) / 1000;
      if (elapsed >= 0 && elapsed <= 10000) printAudioFrameSeq(bytes, length, elapsed);
    }
    // Receives the sound after trimming but before the append, so it gets the data even when the
    // append then fails.
    m_delegate->writePcmDebugData(reinterpret_cast<const char*>(bytes), static_cast<long long>(length));
  }
  if (m_assetWriter->AppendAudio(data, frames, pts)) {
    m_lastWrittenAudioPts = MediaTime::Of(pts);
    // The end of the sound, not its start: 1024 frames at 48000 Hz reach 21333 us past pts.
    // AwaitSoundOfLastFrame compares this with the end of the last picture.
    m_lastAudioEndUs = pts + int64_t(frames) * 1000000 / rate;
  } else {
    LLOGE << "[record] append audio sample failed";
    LLOGE << "[record-diag] append audio failed: pts=" << WriterTimeText(MediaTime::Of(pts))
          << ", last_pts=" << WriterTimeText(m_lastWrittenAudioPts) << ", start=" << WriterTimeText(m_startTime)
          << ", time_offset=" << WriterTimeText(m_timeOffset) << ", writer_status=" << m_writerStatus.load();
  }
  UpdateWriterStatus();
}

// Turns a raw capture time into a movie time, or returns false to drop the sample and leaves *pts
// as it was. The stale check works on raw times and so comes before the pause offset; the check
// against the last written time comes after it, because written times already have the offset
// removed.
bool CameraMediaAssetWriter::RetimeSample(bool is_video, int64_t* pts) {
  const int64_t raw = *pts;
  if (shouldDropStaleRawSample(raw, is_video)) return false;
  applyResumeOffsetIfNeeded(raw, is_video);
  int64_t t = raw;
  if (m_timeOffset.valid && m_timeOffset.us > 0) {
    t = raw - m_timeOffset.us;
    LLOGI << "[record-diag] adjustTime " << WriterTrackName(is_video) << ": before=" << WriterTimeText(MediaTime::Of(raw))
          << ", after=" << WriterTimeText(MediaTime::Of(t)) << ", offset=" << WriterTimeText(m_timeOffset);
  }
  const MediaTime last = is_video ? m_lastWrittenVideoPts : m_lastWrittenAudioPts;
  if (last.valid && t <= last.us) {
    // Keeps the times of a track strictly rising. At 30 fps with the last picture at 2000000, a
    // picture at 1990000 is moved to 2033333.
    const int64_t bumped = last.us + (is_video ? minimumStepForVideo() : minimumStepForAudio());
    LLOGW << "[record-diag] bump non-monotonic " << WriterTrackName(is_video) << " from "
          << WriterTimeText(MediaTime::Of(t)) << " to " << WriterTimeText(MediaTime::Of(bumped));
    t = bumped;
  }
  // Times under 100 ms are refused: 99999 us gives 99 and is dropped, 100000 us passes.
  if (t / 1000 < 100) return false;
  if (m_debugMode) {
    LLOGI << "[record] << " << WriterTrackName(is_video) << "; timestamp: " << t / 1000
          << ", pts=" << WriterTimeText(MediaTime::Of(t));
  }
  *pts = t;
  return true;
}

void CameraMediaAssetWriter::setStartTimeFrom(int64_t pts) {
  if (m_state.load() != kWriting) return;
  m_durationInMs = 0;
  m_startTime = MediaTime::Of(pts);
  LLOGI << "newTimestamp: m_startTime " << pts / 1000;
  // Returning here leaves m_setStartTime set and the session unopened, so a later picture can
  // still supply the start.
  if (pts == 0) return;
  m_lastTimeStamp = m_startTime;
  // Times from before the start must not count as predecessors, or the first samples could be
  // dropped as stale or bumped.
  m_lastWrittenVideoPts = m_lastWrittenAudioPts = m_lastRawVideoPts = m_lastRawAudioPts = MediaTime();
  m_assetWriter->StartSession(pts);
  m_setStartTime = false;
}

// Compares and also remembers: a raw time that passes becomes the new reference. Calling it twice
// for one sample would therefore drop that sample the second time.
bool CameraMediaAssetWriter::shouldDropStaleRawSample(int64_t raw, bool is_video) {
  MediaTime& last = is_video ? m_lastRawVideoPts : m_lastRawAudioPts;
  if (last.valid && raw <= last.us) {
    LLOGW << "[record-diag] drop stale/burst " << WriterTrackName(is_video) << " raw=" << WriterTimeText(MediaTime::Of(raw))
          << ", last_raw=" << WriterTimeText(last);
    return true;
  }
  last = MediaTime::Of(raw);
  return false;
}

// Works out the length of a pause from the first sample after it, on whichever track that arrives,
// and applies it to both tracks so they stay in step. The flags make this happen once per pause.
void CameraMediaAssetWriter::applyResumeOffsetIfNeeded(int64_t raw, bool is_video) {
  if (!m_adjustTime || m_resumeOffsetApplied) return;
  MediaTime reference = is_video ? m_pauseLastRawVideo : m_pauseLastRawAudio;
  // The track may have had no sample before the pause; the other track's time then stands in.
  if (!reference.valid) reference = is_video ? m_pauseLastRawAudio : m_pauseLastRawVideo;
  if (!reference.valid) {
    LLOGW << "[record-diag] resume without raw reference on " << WriterTrackName(is_video)
          << ", raw=" << WriterTimeText(MediaTime::Of(raw));
  } else {
    const int64_t step = is_video ? minimumStepForVideo() : minimumStepForAudio();
    // One step is left in, so the movie goes on a frame later instead of on the same instant. At
    // 30 fps, a pause at raw 5000000 and a return at 8033333 give 3033333 - 33333 = 3000000, and
    // the new picture lands at 5033333.
    const int64_t pause_duration = (raw - reference.us) - step;
    LLOGI << "[record-diag] resume offset on writer " << WriterTrackName(is_video) << ": raw="
          << WriterTimeText(MediaTime::Of(raw)) << ", pause_raw=" << WriterTimeText(reference)
          << ", prev_offset=" << WriterTimeText(m_timeOffset)
          << ", pause_duration=" << WriterTimeText(MediaTime::Of(pause_duration));
    if (pause_duration > 0) {
      // Offsets add up over several pauses. The references are raw times, so earlier offsets are
      // not counted twice.
      m_timeOffset = (m_timeOffset.valid && m_timeOffset.us != 0) ? MediaTime::Of(m_timeOffset.us + pause_duration)
                                                                    : MediaTime::Of(pause_duration);
      LLOGI << "[record-diag] resume new offset=" << WriterTimeText(m_timeOffset);
    } else {
      LLOGW << "[record-diag] resume skip invalid pause_duration on " << WriterTrackName(is_video);
    }
  }
  // The pause counts as dealt with even if no usable length was found. Clearing the raw times lets
  // the next sample of each track set a new reference.
  m_adjustTime = false;
  m_resumeOffsetApplied = true;
  m_lastRawVideoPts = m_lastRawAudioPts = MediaTime();
}

int64_t CameraMediaAssetWriter::minimumStepForVideo() const {
  int n = m_previewer ? m_previewer->fps() : 0;
  if (n <= 0) n = 30;
  // Whole microseconds, rounded down: 33333 at 30 fps. The fallback above also prevents a division
  // by zero.
  return 1000000 / n;
}

int64_t CameraMediaAssetWriter::minimumStepForAudio() const {
  const int rate = m_audioFormat.sample_rate > 0 ? m_audioFormat.sample_rate : 48000;
  // The length of 1024 frames, 21333 us at 48000 Hz.
  return int64_t(1024) * 1000000 / rate;
}

// Both tracks call this, and a time that is not later than the newest one is ignored, so the
// reported duration does not run backwards. Since pts is already retimed, pauses are not counted.
void CameraMediaAssetWriter::updateDuration(int64_t pts) {
  if (m_lastTimeStamp.valid && pts <= m_lastTimeStamp.us) return;
  const int64_t duration = (pts - m_startTime.us) / 1000;
  m_durationInMs = duration;
  m_lastTimeStamp = MediaTime::Of(pts);
  if (m_delegate) m_delegate->ReportDuration(duration);
}

// Copies the failure from the writer, which belongs to the queue, to where the capture side can
// read it. The text is stored before the status, so whoever sees the failed status also finds its
// message.
void CameraMediaAssetWriter::UpdateWriterStatus() {
  if (!m_assetWriter || !m_assetWriter->Failed() || m_writerStatus.load() == kStatusFailed) return;
  {
    std::lock_guard<std::mutex> lock(m_writerErrorMutex);
    m_writerError = QString::fromStdString(m_assetWriter->Error());
  }
  m_writerStatus = kStatusFailed;
}

void CameraMediaAssetWriter::pause() {
  if (m_state.load() != kWriting || m_writerStatus.load() != kStatusWriting) return;
  // Set before the Sync, so samples still waiting in the queue are skipped and the times saved
  // below are those of the last samples really handled.
  m_state = kPaused;
  m_writerQueue->Sync([this] {
    m_pauseLastWrittenVideo = m_lastWrittenVideoPts;
    m_pauseLastWrittenAudio = m_lastWrittenAudioPts;
    m_pauseLastRawVideo = m_lastRawVideoPts;
    m_pauseLastRawAudio = m_lastRawAudioPts;
    m_adjustTime = true;
    m_resumeOffsetApplied = false;
    LLOGI << "[record-diag] pause: last_written_video=" << WriterTimeText(m_lastWrittenVideoPts)
          << ", last_written_audio=" << WriterTimeText(m_lastWrittenAudioPts)
          << ", last_raw_video=" << WriterTimeText(m_lastRawVideoPts)
          << ", last_raw_audio=" << WriterTimeText(m_lastRawAudioPts) << ", time_offset=" << WriterTimeText(m_timeOffset);
  });
}

// Only the state changes here. The length of the pause is not known until the first new sample
// reaches applyResumeOffsetIfNeeded.
void CameraMediaAssetWriter::resume() {
  if (m_state.load() != kPaused || m_writerStatus.load() != kStatusWriting) return;
  m_state = kWriting;
  LLOGI << "[record-diag] resume: writer_status=" << m_writerStatus.load();
}

void CameraMediaAssetWriter::stop() {
  const int32_t s = m_state.load();
  const int32_t status = m_writerStatus.load();
  // A failed writer is let through as well, so its file is still closed and the delegate still
  // learns that the recording has ended.
  if ((s != kWriting && s != kPaused) || (status != kStatusWriting && status != kStatusFailed)) return;
  // The wait needs the state to be writing still, since sound is dropped in any other. After a
  // pause or a failure no more sound would be written, so there is nothing to wait for.
  if (s == kWriting && status == kStatusWriting) AwaitSoundOfLastFrame();
  m_state = kIdle;
  m_writerQueue->Post([this] {
    const bool finished = !m_assetWriter || m_assetWriter->Finish();
    if (!finished) LLOGE << "[record] finishing the movie failed: " << m_assetWriter->Error();
    // An abort that arrives after stop finds the state idle and leaves the finishing to this job,
    // which then sends the delegate no messages.
    if (m_state.load() == kAborted) return;
    // A movie that could not be finished (disk full, folder gone) is a failed
    // recording, never a successful one: the error reaches the recorder
    // before the end of the file does.
    if (!finished) ReportWriterError(kStatusFailed, QString::fromStdString(m_assetWriter->Error()));
    QMetaObject::invokeMethod(m_delegate, "assetWriterFinished", Qt::QueuedConnection);
  });
}

// The microphone hands its sound on a little after it was heard: when the
// movie ends, the sound up to the end of its last picture is still on its
// way. The pictures end here and the sound is given a moment to reach the
// end of the last one, so that the sound track is as long as the video.
void CameraMediaAssetWriter::AwaitSoundOfLastFrame() {
  // Stops pictures while the state stays at writing, so the end to be reached stands still and
  // sound can still come in.
  m_videoClosed = true;
  if (!m_hasAudio.load()) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSoundCatchUpMs);
  for (;;) {
    bool covered = true;
    // The times belong to the queue, so they are read there, after the samples posted so far have
    // been handled.
    m_writerQueue->Sync([&] {
      // If either track has nothing written there is no end to match. Otherwise, with the last
      // picture at 4000000 and 30 fps, the sound must reach 4033333.
      covered = !m_lastWrittenVideoPts.valid || !m_lastWrittenAudioPts.valid ||
                m_lastAudioEndUs >= m_lastWrittenVideoPts.us + minimumStepForVideo();
    });
    // The deadline bounds the wait, so a silent or stalled microphone cannot hold up stop() for
    // good.
    if (covered || std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void CameraMediaAssetWriter::abort() {
  const int32_t previous = m_state.exchange(kAborted);
  // A paused recording is finished as well, so that quitting never loses it.
  if (previous != kWriting && previous != kPaused) return;
  // Waits for the queue, so the file has been finished by the time this returns.
  m_writerQueue->Sync([this] {
    if (m_assetWriter && m_assetWriter->IsOpen()) m_assetWriter->Finish();
  });
}

void CameraMediaAssetWriter::stopWrite() {
  // Runs behind a finishing job that stop() has already posted, so the writer is not taken away
  // before that job has used it.
  m_writerQueue->Sync([this] {
    m_assetWriter.reset();
    m_setStartTime = true;
    m_startTime = m_lastTimeStamp = m_lastWrittenVideoPts = m_lastWrittenAudioPts = MediaTime();
    m_pauseLastWrittenVideo = m_pauseLastWrittenAudio = m_pauseLastRawVideo = m_pauseLastRawAudio = MediaTime();
    m_lastRawVideoPts = m_lastRawAudioPts = m_timeOffset = MediaTime();
    m_adjustTime = m_resumeOffsetApplied = false;
  });
  m_state = kIdle;
  m_durationInMs = 0;
  m_writerStatus = kStatusUnknown;
  {
    std::lock_guard<std::mutex> lock(m_writerErrorMutex);
    m_writerError.clear();
  }
  std::lock_guard<std::mutex> lock(m_startGuardMutex);
  m_videoFormatKnown = m_audioFormatKnown = false;
  m_writeFirstAudioBuffer = false;
  // Cleared near the end and under the lock: while it is set maybeStartWriter makes no new
  // request, so the next recording cannot be asked for over times and states that are half reset.
  m_startWrite = false;
  m_hasReportedWriterError = false;
}

void CameraMediaAssetWriter::printAudioFrameSeq(const uint8_t* bytes, size_t length, int64_t elapsed_ms) {
  if (length < 4) return;
  uint32_t seq = 0;
  // Logs the bits of the first four bytes as an integer in the machine's byte order; a first
  // sample of 1.0 shows as 3F800000. The copy avoids reading float data through a pointer of
  // another type.
  std::memcpy(&seq, bytes, 4);
  char hex[16];
  std::snprintf(hex, sizeof(hex), "%08X", seq);
  LLOGI << "[audio-seq] elapsed_ms=" << elapsed_ms << ", frame_bytes=" << length << ", frame seq: " << seq << " (0x"
        << hex << ")";
}

}  // namespace Rureva
