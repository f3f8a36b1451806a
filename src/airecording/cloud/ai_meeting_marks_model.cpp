#include "airecording/cloud/ai_meeting_marks_model.h"

namespace Rureva {

AiMeetingMarksModel::AiMeetingMarksModel(QObject* parent) : QAbstractListModel(parent) {}

int AiMeetingMarksModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(marks_.size());
}

QVariant AiMeetingMarksModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const AiRecordingEnums::MeetingMarkInfo& m = marks_.at(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case MarkIdRole: return m.mark_id;
    case SecondTimeRole: return m.second_time;
    case DisplayTimeRole: return m.display_time;
    case DotTypeRole: return int(m.dot_type);
    case TextContentRole: return m.text_content;
    case IsExistScreenShotRole: return m.is_exist_screen_shot;
    case IsExistPhotoRole: return m.is_exist_photo;
    case ScreenShotPathsRole: return QStringList(m.screen_shot_paths);
    case PhotoPathRole: return m.photo_path;
    case AudioMarkStateRole: return int(m.audio_mark_state);
    case AudioResultRole: return int(m.audio_result);
    case AudioResultTextRole: return m.audio_result_text;
    default: return {};
  }
}

QHash<int, QByteArray> AiMeetingMarksModel::roleNames() const {
  return {{MarkIdRole, "markId"},
          {SecondTimeRole, "secondTime"},
          {DisplayTimeRole, "displayTime"},
          {DotTypeRole, "dotType"},
          {TextContentRole, "textContent"},
          {IsExistScreenShotRole, "isExistScreenShot"},
          {IsExistPhotoRole, "isExistPhoto"},
          {ScreenShotPathsRole, "screenShotPaths"},
          {PhotoPathRole, "photoPath"},
          {AudioMarkStateRole, "audioMarkState"},
          {AudioResultRole, "audioResult"},
          {AudioResultTextRole, "audioResultText"}};
}

int AiMeetingMarksModel::RowOf(const QString& mark_id) const {
  for (int i = 0; i < marks_.size(); ++i) {
    if (marks_.at(i).mark_id == mark_id) return i;
  }
  return -1;
}

void AiMeetingMarksModel::onRecordingMeetingDotAppended(const AiRecordingEnums::MeetingMarkInfo& mark_info) {
  const int row = int(marks_.size());
  beginInsertRows(QModelIndex(), row, row);
  marks_.append(mark_info);
  endInsertRows();
  emit countChanged();
}

void AiMeetingMarksModel::onRecordingMeetingDotRemoved(const QString& mark_id) {
  const int row = RowOf(mark_id);
  if (row < 0) return;
  beginRemoveRows(QModelIndex(), row, row);
  marks_.removeAt(row);
  endRemoveRows();
  emit countChanged();
}

void AiMeetingMarksModel::onRecordingMeetingDotDetailTextChanged(const QString& mark_id, const QString& text) {
  const int row = RowOf(mark_id);
  if (row < 0 || marks_[row].text_content == text) return;
  marks_[row].text_content = text;
  emit dataChanged(index(row), index(row), {TextContentRole});
}

void AiMeetingMarksModel::onRecordingMeetingDotsCleared() {
  if (marks_.isEmpty()) return;
  beginResetModel();
  marks_.clear();
  endResetModel();
  emit countChanged();
}

void AiMeetingMarksModel::onRecordingAudioMarkStateChanged(const QString& mark_id, int state) {
  const int row = RowOf(mark_id);
  if (row < 0) return;
  marks_[row].audio_mark_state = AiRecordingEnums::AudioMarkState(state);
  emit dataChanged(index(row), index(row), {AudioMarkStateRole});
}

void AiMeetingMarksModel::onRecordingAudioMarkResultChanged(const QString& mark_id,
                                                            AiRecordingEnums::AudioMarkResult result,
                                                            const QString& result_text) {
  const int row = RowOf(mark_id);
  if (row < 0) return;
  marks_[row].audio_result = result;
  marks_[row].audio_result_text = result_text;
  emit dataChanged(index(row), index(row), {AudioResultRole, AudioResultTextRole});
}

}  // namespace Rureva
