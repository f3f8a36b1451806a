#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QList>

#include "airecording/helper/ai_recording_enums.h"

namespace Rureva {

// The marks of the meeting being recorded, in the order they were set, as the
// recording view lists them.
class AiMeetingMarksModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

 public:
  enum Role {
    MarkIdRole = Qt::UserRole + 1,
    SecondTimeRole,
    DisplayTimeRole,
    DotTypeRole,
    TextContentRole,
    IsExistScreenShotRole,
    IsExistPhotoRole,
    ScreenShotPathsRole,
    PhotoPathRole,
    AudioMarkStateRole,
    AudioResultRole,
    AudioResultTextRole,
  };

  explicit AiMeetingMarksModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 public slots:
  void onRecordingMeetingDotAppended(const Rureva::AiRecordingEnums::MeetingMarkInfo& mark_info);
  void onRecordingMeetingDotRemoved(const QString& mark_id);
  void onRecordingMeetingDotDetailTextChanged(const QString& mark_id, const QString& text);
  void onRecordingMeetingDotsCleared();
  void onRecordingAudioMarkStateChanged(const QString& mark_id, int state);
  void onRecordingAudioMarkResultChanged(const QString& mark_id, Rureva::AiRecordingEnums::AudioMarkResult result,
                                         const QString& result_text);

 signals:
  void countChanged();

 private:
  int RowOf(const QString& mark_id) const;

  QList<AiRecordingEnums::MeetingMarkInfo> marks_;
};

}  // namespace Rureva
