#pragma once

#include <QtCore/QHash>
#include <QtCore/QMap>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkInformation>

#include <functional>
#include <memory>

#include "airecording/cloud/ai_recording_view_model.h"
#include "airecording/helper/ai_recording_enums.h"

namespace cv {
class Mat;
}

namespace Rureva {

class AiRecorder;
class AudioMarkTask;
class MeetingUploadProcessor;
class MonitorMeetingListModel;
class UserInformationViewModel;

// Runs the AI meetings: records one meeting at a time with the meeting
// recorder, keeps every meeting of this run in memory, hands each stopped
// meeting to an upload processor and resumes unsent meetings of the logged-in
// user when the network is there. GUI thread only.
class AllMeetingManager : public QObject {
  Q_OBJECT

 public:
  using MeetingState = AiRecordingEnums::MeetingState;

  struct MeetingInfo {
    QString meeting_id;
    MeetingState state = MeetingState::Idle;
    QString duration_text;
    double upload_progress = 0.0;
    QString summary_url;
    AiRecordingEnums::SummaryResult summary_result = AiRecordingEnums::SummaryResult::Failed;
    qint64 start_time = 0;
    QMap<QString, AiRecordingEnums::MeetingMarkInfo> mark_points;
  };

  // The active camera as a new meeting record needs it; false when there is
  // no camera.
  struct CameraSource {
    QString serial_number;
    bool is_veyra = false;
    bool is_qtr3 = false;
  };
  using CameraSourceFunction = std::function<bool(CameraSource&)>;
  // Fills the frame with a copy of the camera preview's current picture, or
  // leaves it empty when there is none.
  using PreviewFrameFunction = std::function<void(cv::Mat&)>;

  static constexpr qint64 kMaxRecordingMs = 18000000;  // five hours

  static AllMeetingManager* GetSingleton();
  // Where new meetings learn the active camera; installed by the application.
  static void SetCameraSource(CameraSourceFunction source);
  // Where photo marks take their picture; installed by the application.
  static void SetPreviewFrameSource(PreviewFrameFunction source);

  explicit AllMeetingManager(QObject* parent = nullptr);
  ~AllMeetingManager() override;

  bool StartMeeting();
  bool PauseMeeting();
  bool ContinueMeeting();
  bool StopMeeting(bool wait_for_exit);
  bool CancelMeeting();

  bool AppendCommonMark(const QString& meeting_id);
  bool AppendAudioMark(const QString& meeting_id);
  bool AppendFulltextMark(const QString& meeting_id, const QString& text);
  bool AppendScreenMark(const QString& meeting_id);
  bool AppendPhotoMark(const QString& meeting_id);
  bool RemoveMarkPointByMarkId(const QString& meeting_id, const QString& mark_id);
  bool UpdateTextMarkByMarkId(const QString& meeting_id, const QString& mark_id, const QString& text);

  // "hh:mm:ss" of a recorded length; hours are never cut.
  static QString DurationText(qint64 ms);

  std::shared_ptr<UserInformationViewModel> user_information_view_model() const {
    return user_information_view_model_;
  }
  std::shared_ptr<AiRecordingViewModel> ai_recording_view_model() const { return ai_recording_view_model_; }
  std::shared_ptr<AiRecorder> ai_recorder() const { return ai_recorder_; }
  std::shared_ptr<MonitorMeetingListModel> monitor_meeting_list_model() const { return monitor_meeting_list_model_; }
  const QMap<QString, MeetingInfo>& meeting_infos() const { return meeting_infos_; }
  const QString& current_meeting_id() const { return current_meeting_id_; }
  // The upload state of a meeting's processor; Idle when it has none.
  AiRecordingEnums::MeetingUploadState UploadState(const QString& meeting_id) const;
  int UploadProcessorCount() const;

 signals:
  void currentMeetingIdChanged(const QString& meeting_id);
  void meetingStateChanged(const QString& meeting_id, Rureva::AiRecordingEnums::MeetingState state);
  void meetingUploadProgressUpdated(const QString& meeting_id, double progress);
  void meetingDurationUpdated(const QString& meeting_id, const QString& duration_text);
  void uploadProcessorCountChanged(int count);
  void summaryCompleted(const QString& meeting_id, Rureva::AiRecordingEnums::SummaryResult result,
                        const QString& link, const QString& start_time);
  void networkUnavailableOnRecordingStop();
  void recordingReachedMaxDuration(const QString& meeting_id);
  void diskSpaceNotEnoughDuringRecording(const QString& meeting_id);
  void audioSourceStartFailed(bool microphone_failed, bool speaker_failed);
  void recordingMeetingDotAppended(const Rureva::AiRecordingEnums::MeetingMarkInfo& mark_info);
  void recordingMeetingDotRemoved(const QString& mark_id);
  void recordingMeetingDotDetailTextChanged(const QString& mark_id, const QString& text);
  void recordingMeetingDotScreenShotChanged(const QString& mark_id, const QStringList& screen_shot_paths);
  void recordingMeetingDotsCleared();
  void recordingAudioMarkStateChanged(const QString& mark_id, int state);
  void recordingAudioMarkResultChanged(const QString& mark_id, Rureva::AiRecordingEnums::AudioMarkResult result,
                                       const QString& result_text);

 public slots:
  void OnAiRecorderOggSlice(const QString& meeting_id, const QString& slice_name, const QString& slice_path,
                            int slice_index, bool check_disk_space);
  void OnAiRecorderMp3File(const QString& meeting_id, const QString& mp3_name, const QString& mp3_path);
  void OnUploadCompleted(const QString& meeting_id);
  void OnSummaryFinished(const QString& meeting_id, Rureva::AiRecordingEnums::SummaryResult result,
                         const QString& link);
  void OnUploadProgessUpdated(const QString& meeting_id, double progress);
  void OnAllMettingFileFlushComplete(const QString& meeting_id);
  void StopAllUploadProcessors();

 protected:
  // The reachability, settled by the interface check where it is not sure.
  virtual bool NetworkOnline() const;
  virtual qint64 RecordedDurationMs() const;
  virtual bool DiskSpaceEnough() const;
  // The system's notice that the reachability changed; NetworkOnline() then
  // says what it is now.
  void OnNetworkReachabilityChanged(QNetworkInformation::Reachability reachability);

 private:
  bool RecorderActive() const;
  // Pauses or continues the recorder and, when it did, the meeting's state.
  bool StepRecording(bool (AiRecorder::*step)(), MeetingState state, const char* verb);
  void UpdateCurrentRecordingDuration();
  void RemoveTrailingEmptyTextMarkInternal(const QString& meeting_id);
  AiRecordingViewModel::MarkOperations MarkOperationsForViewModel();
  void KeepAndSignalMark(const QString& meeting_id, const AiRecordingEnums::MeetingMarkInfo& mark);
  void DropAudioMarkTask(const QString& meeting_id);

  void CreateUploadProcessor(const QString& meeting_id);
  void StopUploadProcessor(const QString& meeting_id);
  void RemoveMeetingInfo(const QString& meeting_id);
  void Recount();

  void RegisterNetworkMonitor();
  void UnregisterNetworkMonitor();
  void HandleNetworkOnlineChanged(bool online);
  void HandleNetworkBecameOnline();
  void HandleNetworkBecameOffline();
  void ResumeCachedMeetings(const QString& user_id);

  QMap<QString, MeetingInfo> meeting_infos_;
  QMap<QString, std::shared_ptr<MeetingUploadProcessor>> upload_processors_;
  QHash<QString, std::shared_ptr<AudioMarkTask>> audio_mark_tasks_;
  QString current_meeting_id_;
  QString current_meeting_path_;
  QTimer duration_timer_;
  std::shared_ptr<AiRecorder> ai_recorder_;
  std::shared_ptr<UserInformationViewModel> user_information_view_model_;
  std::shared_ptr<MonitorMeetingListModel> monitor_meeting_list_model_;
  std::shared_ptr<AiRecordingViewModel> ai_recording_view_model_;
  bool network_monitor_registered_ = false;
  bool network_online_ = true;
  bool network_state_known_ = false;
  QMetaObject::Connection reachability_connection_;
};

}  // namespace Rureva
