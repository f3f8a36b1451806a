/*
 * Tracks the audio marks waiting for their clips and reports failures through signals. AddMark
 * stores the clip path and queues EncodeClip, which takes the path out again and hands it to the
 * recorder. A path missing by then means the mark was cancelled, so the map doubles as the cancel
 * record.
 */
#include "airecording/cloud/audio_mark_task.h"

#include <QtCore/QTimer>

#include "airecording/audio/ai_reorder.h"
#include "llog/llog.h"

namespace Rureva {

AudioMarkTask::AudioMarkTask(std::shared_ptr<AiRecorder> recorder, QString meeting_id, QObject* parent)
    : QObject(parent), recorder_(std::move(recorder)), meeting_id_(std::move(meeting_id)) {}

AudioMarkTask::~AudioMarkTask() = default;

void AudioMarkTask::AddMark(QString mark_id, qint64 position_ms, QString clip_path) {
  if (cancelled_) return;
  LLOGI << "AudioMarkTask AddMark mark_id=" << mark_id.toStdString() << ", position_ms=" << position_ms;
  clip_paths_.insert(mark_id, clip_path);
  emit audioMarkStateChanged(mark_id, int(AiRecordingEnums::AudioMarkState::EncodingAudio));
  // The zero timer lets AddMark return before the encoding starts, and the context object drops
  // the call if the task is destroyed first.
  QTimer::singleShot(0, this, [this, mark_id] { EncodeClip(mark_id); });
}

void AudioMarkTask::EncodeClip(const QString& mark_id) {
  if (cancelled_) return;
  const auto it = clip_paths_.find(mark_id);
  if (it == clip_paths_.end()) return;  // cancelled meanwhile
  const QString path = it.value();
  clip_paths_.erase(it);
  // The task holds the recorder weakly, so a recorder already destroyed is reported like a failed
  // encoding.
  const auto recorder = recorder_.lock();
  if (!recorder || !recorder->WriteMarkOpusFromRingBuffer(meeting_id_, path)) {
    LLOGE << "AudioMarkTask: clip not encoded, mark_id=" << mark_id.toStdString();
    emit audioMarkStateChanged(mark_id, int(AiRecordingEnums::AudioMarkState::Failed));
    emit markFinished(mark_id, AiRecordingEnums::AudioMarkResult::Failed, QStringLiteral("encode failed"));
  }
}

void AudioMarkTask::CancelMark(const QString& mark_id) {
  if (clip_paths_.remove(mark_id) == 0) return;
  LLOGI << "AudioMarkTask CancelMark mark_id=" << mark_id.toStdString();
}

void AudioMarkTask::Cancel() {
  cancelled_ = true;
  LLOGI << "AudioMarkTask Cancel local_meeting_id=" << meeting_id_.toStdString() << ", marks=" << clip_paths_.size();
  clip_paths_.clear();
}

}  // namespace Rureva
