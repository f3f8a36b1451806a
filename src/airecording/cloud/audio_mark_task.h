#pragma once

#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

#include "airecording/helper/ai_recording_enums.h"

namespace Rureva {

class AiRecorder;

// The audio marks of one recording meeting: each mark's clip (the last 30
// seconds of meeting audio up to the mark) is encoded from the recorder's
// ring through the event loop, one mark at a time in the order they came.
class AudioMarkTask : public QObject {
  Q_OBJECT

 public:
  AudioMarkTask(std::shared_ptr<AiRecorder> recorder, QString meeting_id, QObject* parent);
  ~AudioMarkTask() override;

  void AddMark(QString mark_id, qint64 position_ms, QString clip_path);
  void CancelMark(const QString& mark_id);
  void Cancel();
  bool cancelled() const { return cancelled_; }

 signals:
  void audioMarkStateChanged(const QString& mark_id, int state);
  void markFinished(const QString& mark_id, Rureva::AiRecordingEnums::AudioMarkResult result,
                    const QString& result_text);

 private:
  void EncodeClip(const QString& mark_id);

  std::weak_ptr<AiRecorder> recorder_;
  QString meeting_id_;
  bool cancelled_ = false;
  QHash<QString, QString> clip_paths_;  // mark id -> clip path, while waiting to encode
};

}  // namespace Rureva
