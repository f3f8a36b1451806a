#pragma once

#include <QtCore/QAbstractListModel>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QVariantList>

namespace Rureva {

// Every meeting kept in the meeting-record store, newest first, as the AI
// meetings page lists them whatever run recorded them: when it started, how
// long it lasted, the camera and language it was recorded with, its audio
// files and how many of them are uploaded, and its marks.
class AiMeetingRecordsModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

 public:
  enum Role {
    MeetingIdRole = Qt::UserRole + 1,
    TitleRole,
    DurationRole,
    FinishedRole,
    DeviceRole,
    LanguageRole,
    FileCountRole,
    UploadedFileCountRole,
    MarkCountRole,
    CloudMeetingIdRole,
  };

  explicit AiMeetingRecordsModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Reads the store again; the list then shows what it holds now. A store
  // that cannot be read leaves the list as it was.
  void reload();
  // The marks of one meeting as the store keeps them, in the order they
  // were set: each a map with markId, secondTime, displayTime, dotType,
  // textContent, photoPath and screenShotPaths, as the marks list of the
  // running meeting has them.
  Q_INVOKABLE QVariantList marksOf(const QString& meeting_id) const;

  // The mark of one stored mark entry, in the marks list's form.
  static QVariantMap MarkOfEntry(const QJsonObject& entry);

 signals:
  void countChanged();

 private:
  QList<QJsonObject> records_;
};

}  // namespace Rureva
