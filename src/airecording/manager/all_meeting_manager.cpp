/*
 * Takes a meeting from recording through upload to its summary: recorder signals become stored
 * records, meeting states and upload processors, and the view model calls back in through
 * functions set in the constructor. The live state sits in maps keyed by meeting id, while
 * AiRecordParamsManager keeps the record from which an upload can be resumed. Stopping a recording
 * only moves the meeting to Uploading; its processor is made once the recorder reports its files
 * flushed. Login and network changes stop or resume uploads, and they leave the meeting being
 * recorded alone.
 */
#include "airecording/manager/all_meeting_manager.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>
#include <QtQml/QQmlEngine>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <mutex>

#include "airecording/audio/ai_reorder.h"
#include "airecording/cloud/ai_cloud_request.h"
#include "airecording/cloud/ai_recording_view_model.h"
#include "airecording/cloud/audio_mark_task.h"
#include "airecording/cloud/meeting_upload_processor.h"
#include "airecording/cloud/user_information_view_model.h"
#include "airecording/helper/ai_record_helper.h"
#include "airecording/helper/ai_record_params_manager.h"
#include "airecording/helper/screen_mark_capture_helper.h"
#include "airecording/meetingmonitor/monitor_meeting.h"
#include "llog/llog.h"
#include "settings/app_settings.h"
#include "utilities/helper/save_file.h"

namespace Rureva {

namespace {

using MeetingUploadStateE = AiRecordingEnums::MeetingUploadState;
using RecordingStateE = AiRecordingEnums::RecordingState;

// A function-local static is built on first use, so a source can be set from any static
// initializer without depending on the order of initialization.
std::mutex& CameraSourceMutex() {
  static std::mutex mutex;
  return mutex;
}

// Hold CameraSourceMutex for as long as the returned reference is used. An empty function in the
// slot means that there is no camera.
AllMeetingManager::CameraSourceFunction& CameraSourceSlot() {
  static AllMeetingManager::CameraSourceFunction source;
  return source;
}

// QObjects released from inside their own signal emissions go through the
// event loop.
template <typename T>
std::shared_ptr<T> MakeDeferredShared(T* object) {
  // OnSummaryFinished drops the processor whose signal it is handling. With a plain delete that
  // object would be gone while its own emission is still on the stack.
  return std::shared_ptr<T>(object, [](T* o) { o->deleteLater(); });
}

std::string MeetingStd(const QString& s) { return s.toStdString(); }

std::mutex& PreviewFrameMutex() {
  static std::mutex mutex;
  return mutex;
}

AllMeetingManager::PreviewFrameFunction& PreviewFrameSlot() {
  static AllMeetingManager::PreviewFrameFunction source;
  return source;
}

// JPEG by the file name's extension, written aside and renamed into place so
// that a failed write leaves no half picture under the mark's name.
bool WriteMarkPhoto(const cv::Mat& frame, const QString& path) {
  std::vector<uchar> bytes;
  try {
    // The encoder can fail by returning false or by throwing. Both end as false here, so
    // AppendPhotoMark has one failure path.
    if (!cv::imencode(".jpg", frame, bytes)) return false;
  } catch (const cv::Exception& e) {
    LLOGE << "WriteMarkPhoto: " << e.what();
    return false;
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // Returning without a commit makes QSaveFile discard its temporary file, so a short write leaves
  // whatever stood under the name before.
  if (file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()))
    return false;
  return CommitSaveFile(file);
}

}  // namespace

AllMeetingManager* AllMeetingManager::GetSingleton() {
  // The first call runs the constructor, which registers the QML types, so it has to come before
  // any QML that imports them is loaded. The thread of that call also becomes the thread of the
  // manager and its timer.
  static AllMeetingManager manager;
  return &manager;
}

void AllMeetingManager::SetCameraSource(CameraSourceFunction source) {
  // StartMeeting calls the source under this same mutex, so once this returns the old source is
  // neither running nor called again. The mutex is not recursive: a source that calls
  // SetCameraSource would deadlock.
  std::lock_guard<std::mutex> lock(CameraSourceMutex());
  CameraSourceSlot() = std::move(source);
}

void AllMeetingManager::SetPreviewFrameSource(PreviewFrameFunction source) {
  // Waits for a frame grab in AppendPhotoMark to end before the swap, so whatever the old function
  // refers to can be torn down afterwards. After an empty function is set, photo marks fail for
  // want of a frame.
  std::lock_guard<std::mutex> lock(PreviewFrameMutex());
  PreviewFrameSlot() = std::move(source);
}

AllMeetingManager::AllMeetingManager(QObject* parent) : QObject(parent) {
  // The tick only triggers a look at the recorder's own duration and is not counted, so late or
  // lost ticks add no error to the time shown.
  duration_timer_.setInterval(1000);
  duration_timer_.setTimerType(Qt::PreciseTimer);
  connect(&duration_timer_, &QTimer::timeout, this, &AllMeetingManager::UpdateCurrentRecordingDuration);

  ai_recorder_ = std::make_shared<AiRecorder>();
  user_information_view_model_ = std::make_shared<UserInformationViewModel>();
  ai_recording_view_model_ = std::make_shared<AiRecordingViewModel>();
  // The functions handed over here hold a bare this, so the view model must not call them once the
  // manager is gone.
  ai_recording_view_model_->SetStopFunction([this](bool wait_for_exit) { return StopMeeting(wait_for_exit); });
  ai_recording_view_model_->SetStartFunction([this] { return StartMeeting(); });
  ai_recording_view_model_->SetMarkOperations(MarkOperationsForViewModel());
  ai_recording_view_model_->SetPauseFunctions([this] { return PauseMeeting(); }, [this] { return ContinueMeeting(); },
                                              [this] { return CancelMeeting(); });
  ai_recording_view_model_->SetLoginFunction(
      [this] { return user_information_view_model_ && user_information_view_model_->enableLogin(); });
  monitor_meeting_list_model_ = std::make_shared<MonitorMeetingListModel>(nullptr);

  qmlRegisterUncreatableMetaObject(AiRecordingEnums::staticMetaObject, "Rureva.AiRecordingEnums", 1, 0,
                                   "AiRecordingEnums",
                                   "AiRecordingEnums is an enum container and cannot be created in QML");
  // The engine gets the bare pointers and does not own them. The shared pointers in this class
  // keep both objects alive, and they must outlive the QML engine that uses them.
  qmlRegisterSingletonInstance("Rureva", 1, 0, "UserInformation", user_information_view_model_.get());
  qmlRegisterSingletonInstance("Rureva", 1, 0, "AiRecordingViewModel", ai_recording_view_model_.get());

  AiRecorder* recorder = ai_recorder_.get();
  AiRecordingViewModel* view_model = ai_recording_view_model_.get();
  connect(recorder, &AiRecorder::encodingError, this, [this] {
    LLOGI << "Encoding error, stopping AI recording";
    ai_recording_view_model_->stopRecording(false);
  });
  connect(recorder, &AiRecorder::captureError, this, [this](const QString&) {
    LLOGI << "capture error, stopping AI recording";
    ai_recording_view_model_->stopRecording(false);
  });
  connect(recorder, &AiRecorder::audioSourceStartFailed, this, &AllMeetingManager::audioSourceStartFailed);
  // Queued delivery runs these three slots from the manager's event loop, whichever thread the
  // recorder emits on, and keeps the order of emission for signals from one thread. When the stop
  // is called on the manager's thread, the flush report is also handled only after StopMeeting has
  // returned, with the record finalized and the current id cleared.
  connect(recorder, &AiRecorder::oggSliceReady, this, &AllMeetingManager::OnAiRecorderOggSlice, Qt::QueuedConnection);
  connect(recorder, &AiRecorder::mp3FileReady, this, &AllMeetingManager::OnAiRecorderMp3File, Qt::QueuedConnection);
  connect(recorder, &AiRecorder::allMettingFileFlushComplete, this, &AllMeetingManager::OnAllMettingFileFlushComplete,
          Qt::QueuedConnection);

  connect(this, &AllMeetingManager::currentMeetingIdChanged, view_model,
          &AiRecordingViewModel::onCurrentMeetingIdChanged);
  connect(this, &AllMeetingManager::meetingStateChanged, view_model, &AiRecordingViewModel::onMeetingStateChanged);
  connect(this, &AllMeetingManager::meetingUploadProgressUpdated, view_model,
          &AiRecordingViewModel::onMeetingUploadProgressUpdated);
  connect(this, &AllMeetingManager::meetingDurationUpdated, view_model,
          &AiRecordingViewModel::onMeetingDurationUpdated);
  connect(this, &AllMeetingManager::uploadProcessorCountChanged, view_model,
          &AiRecordingViewModel::onUploadProcessorCountChanged);
  connect(this, &AllMeetingManager::networkUnavailableOnRecordingStop, view_model,
          &AiRecordingViewModel::onNetworkUnavailableOnRecordingStop);
  connect(this, &AllMeetingManager::recordingReachedMaxDuration, view_model,
          &AiRecordingViewModel::onRecordingReachedMaxDuration);
  connect(this, &AllMeetingManager::diskSpaceNotEnoughDuringRecording, view_model,
          &AiRecordingViewModel::onDiskSpaceNotEnoughDuringRecording);
  connect(this, &AllMeetingManager::audioSourceStartFailed, view_model, &AiRecordingViewModel::audioSourceStartFailed);
  connect(this, &AllMeetingManager::summaryCompleted, view_model, &AiRecordingViewModel::summaryCompleted);
  AiMeetingMarksModel* marks = view_model->meetingMarksModel();
  connect(this, &AllMeetingManager::recordingMeetingDotAppended, marks,
          &AiMeetingMarksModel::onRecordingMeetingDotAppended);
  connect(this, &AllMeetingManager::recordingMeetingDotRemoved, marks, &AiMeetingMarksModel::onRecordingMeetingDotRemoved);
  connect(this, &AllMeetingManager::recordingMeetingDotDetailTextChanged, marks,
          &AiMeetingMarksModel::onRecordingMeetingDotDetailTextChanged);
  connect(this, &AllMeetingManager::recordingMeetingDotsCleared, marks, &AiMeetingMarksModel::onRecordingMeetingDotsCleared);
  connect(this, &AllMeetingManager::recordingAudioMarkStateChanged, marks,
          &AiMeetingMarksModel::onRecordingAudioMarkStateChanged);
  connect(this, &AllMeetingManager::recordingAudioMarkResultChanged, marks,
          &AiMeetingMarksModel::onRecordingAudioMarkResultChanged);

  // The meeting programs' reminders: the camera's microphone and the
  // reminder setting start the checks, the view model says whether the
  // running recording came from a reminder and passes the reminders on.
  MonitorMeetingListModel* reminders = monitor_meeting_list_model_.get();
  MonitorMeetingListModel::ConnectCameraMicrophoneChanges(reminders);
  connect(AppSettings::Singleton(), &AppSettings::enableMeetingReminderChanged, reminders,
          &MonitorMeetingListModel::onUseAutoSessionChanged);
  connect(view_model, &AiRecordingViewModel::startMeetingThroughRemind, reminders,
          &MonitorMeetingListModel::setEnableAutoSession);
  connect(reminders, &MonitorMeetingListModel::remindStartMeeeting, view_model,
          &AiRecordingViewModel::onRemindStartMeetingSlot);
  connect(reminders, &MonitorMeetingListModel::remindStopMeeeting, view_model,
          &AiRecordingViewModel::onRemindStopMeetingSlot);

  // Switching login on starts the network watch, which at once looks for cached meetings to
  // resume. Switching it off cancels the uploads under way.
  connect(user_information_view_model_.get(), &UserInformationViewModel::enableLoginChanged, this, [this] {
    if (!user_information_view_model_) return;
    if (user_information_view_model_->enableLogin())
      RegisterNetworkMonitor();
    else
      UnregisterNetworkMonitor();
  });

  LLOGI << "AllMeetingManager: AI recording subsystem initialized";
}

// Runs while the members still exist, so the uploads can still be cancelled through the maps. It
// does nothing when the watch is not registered.
AllMeetingManager::~AllMeetingManager() { UnregisterNetworkMonitor(); }

// Paused counts as active: a paused meeting can still be marked, stopped or cancelled, and it
// blocks the start of a second one.
bool AllMeetingManager::RecorderActive() const {
  if (!ai_recorder_) return false;
  const auto state = ai_recorder_->GetState();
  return state == AiRecorder::Recording || state == AiRecorder::Paused;
}

// StopMeeting asks for this after the recorder has stopped, so the recorder has to keep the value
// beyond its stop.
qint64 AllMeetingManager::RecordedDurationMs() const {
  return ai_recorder_ ? qint64(ai_recorder_->GetRecordedDurationMs()) : 0;
}

bool AllMeetingManager::DiskSpaceEnough() const { return AiRecordHelper::DiskSpaceEnoughForRecording(); }

bool AllMeetingManager::NetworkOnline() const {
  // Only the two clear answers are taken from Qt. Unknown, Local and Site, as well as a missing
  // backend, fall through to the request layer's own check.
  if (QNetworkInformation* info = QNetworkInformation::instance()) {
    const auto reachability = info->reachability();
    if (reachability == QNetworkInformation::Reachability::Disconnected) return false;
    if (reachability == QNetworkInformation::Reachability::Online) return true;
  }
  return AiCloudRequest::IsNetworkAvailable();
}

// Milliseconds are cut off, not rounded, and hours do not wrap. For 3725999 ms the hours are 1,
// the 125 seconds left over make 2 minutes and 5 seconds, and the text is "01:02:05"; 100 hours
// give "100:00:00".
QString AllMeetingManager::DurationText(qint64 ms) {
  return QStringLiteral("%1:%2:%3")
      .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
      .arg((ms / 1000 % 3600) / 60, 2, 10, QLatin1Char('0'))
      .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'));
}

// Idle is also the answer for a meeting without a processor, so it does not prove that the meeting
// is known.
AiRecordingEnums::MeetingUploadState AllMeetingManager::UploadState(const QString& meeting_id) const {
  const auto it = upload_processors_.find(meeting_id);
  return it == upload_processors_.end() ? MeetingUploadStateE::Idle : it.value()->State();
}

// ---- lifecycle ----

bool AllMeetingManager::StartMeeting() {
  if (!ai_recorder_ || RecorderActive()) {
    LLOGE << "AI recorder is not available or already recording";
    return false;
  }
  CameraSource camera;
  bool has_camera = false;
  {
    std::lock_guard<std::mutex> lock(CameraSourceMutex());
    // The source runs with the mutex held. An empty slot or a false result leaves has_camera
    // false, and the id is then generated with an empty serial number, whatever the source wrote
    // into camera.
    if (CameraSourceSlot()) has_camera = CameraSourceSlot()(camera);
  }
  QString id;
  QString folder;
  if (!AiRecordHelper::GenerateLocalMeetingId(id, folder, has_camera ? camera.serial_number : QString())) {
    LLOGE << "Failed to generate recording paths";
    return false;
  }
  current_meeting_id_ = id;
  current_meeting_path_ = folder;
  // Whole seconds since the epoch. The same value goes into the record and into MeetingInfo, and
  // OnSummaryFinished turns it back into a date.
  const qint64 start_seconds = QDateTime::currentMSecsSinceEpoch() / 1000;
  AppSettings* settings = AppSettings::Singleton();
  const bool auto_summary = settings->enableAutoSummary();
  const QString language = settings->transcriptionLanguage();
  MeetingRecordSource source;
  source.has_account = user_information_view_model_ != nullptr;
  if (source.has_account) source.user_id = user_information_view_model_->userId();
  source.has_camera = has_camera;
  source.serial_number = camera.serial_number;
  source.is_veyra = camera.is_veyra;
  source.is_qtr3 = camera.is_qtr3;
  // The record is created before the recorder starts, so it is in place when the first slice comes
  // to be tracked.
  if (!AiRecordParamsManager::CreateMeetingRecord(id, start_seconds, folder, auto_summary, language, source)) {
    LLOGE << "Failed to create meeting record";
    QDir dir(folder);
    // No record was made at this point, so the folder is removed directly. After a failed recorder
    // start below, the params manager clears up instead.
    if (dir.exists()) dir.removeRecursively();
    return false;
  }
  if (!ai_recorder_->StartRecording(id, folder)) {
    LLOGE << "Failed to start recording";
    AiRecordParamsManager::DeleteMeetingRecordAndCache(id);
    return false;
  }
  MeetingInfo info;
  info.meeting_id = id;
  info.state = MeetingState::Recording;
  info.duration_text = QStringLiteral("00:00:00");
  info.start_time = start_seconds;
  // The entry has to be in the map before the timer and the signals run, because the duration tick
  // looks the meeting up here. As the text already reads "00:00:00", ticks within the first second
  // send nothing.
  meeting_infos_[id] = info;
  duration_timer_.start();
  emit currentMeetingIdChanged(id);
  emit meetingDurationUpdated(id, info.duration_text);
  emit meetingStateChanged(id, MeetingState::Recording);
  emit meetingUploadProgressUpdated(id, 0.0);
  LLOGI << "Start meeting: " << MeetingStd(id);

  // Each recording gets its own task, which shares the recorder. AppendAudioMark refuses to work
  // without it, and DropAudioMarkTask ends it when the meeting is stopped or cancelled.
  auto task = MakeDeferredShared(new AudioMarkTask(ai_recorder_, id, this));
  connect(task.get(), &AudioMarkTask::audioMarkStateChanged, this, &AllMeetingManager::recordingAudioMarkStateChanged);
  connect(task.get(), &AudioMarkTask::markFinished, this, &AllMeetingManager::recordingAudioMarkResultChanged);
  audio_mark_tasks_.insert(id, task);
  return true;
}

bool AllMeetingManager::PauseMeeting() {
  return StepRecording(&AiRecorder::PauseRecording, MeetingState::Paused, "pause");
}

bool AllMeetingManager::ContinueMeeting() {
  return StepRecording(&AiRecorder::ContinueRecording, MeetingState::Recording, "continue");
}

// Common body of pause and continue; step selects the recorder's method. The new state is stored
// before it is signalled, and it also gates the duration tick, which keeps firing during a pause
// but does nothing unless the state is Recording.
bool AllMeetingManager::StepRecording(bool (AiRecorder::*step)(), MeetingState state, const char* verb) {
  if (!RecorderActive()) {
    LLOGE << "AI recorder is not available or not recording";
    return false;
  }
  if (!((*ai_recorder_).*step)()) {
    LLOGE << "Failed to " << verb << " recording";
    return false;
  }
  LLOGI << (state == MeetingState::Paused ? "Pause" : "Continue") << " meeting: " << MeetingStd(current_meeting_id_);
  meeting_infos_[current_meeting_id_].state = state;
  emit meetingStateChanged(current_meeting_id_, state);
  return true;
}

void AllMeetingManager::DropAudioMarkTask(const QString& meeting_id) {
  // The task leaves the map before it is cancelled, so code that Cancel sets off no longer finds
  // it. An id without a task gives a null pointer and nothing happens.
  const auto task = audio_mark_tasks_.take(meeting_id);
  if (task) task->Cancel();
}

bool AllMeetingManager::StopMeeting(bool wait_for_exit) {
  if (!RecorderActive()) {
    LLOGE << "AI recorder is not available or not recording";
    return false;
  }
  const QString id = current_meeting_id_;
  DropAudioMarkTask(id);
  emit recordingMeetingDotsCleared();
  if (!ai_recorder_->StopRecording(wait_for_exit)) {
    LLOGE << "Failed to stop recording";
    return false;
  }
  LLOGI << "Stop meeting: " << MeetingStd(id);
  // The duration is read after the recorder has stopped, so it covers the whole recording.
  // ResumeCachedMeetings passes over records that lack an end time or a positive duration.
  AiRecordParamsManager::FinalizeMeetingRecord(id, RecordedDurationMs());
  meeting_infos_[id].state = MeetingState::Uploading;
  emit meetingStateChanged(id, MeetingState::Uploading);
  duration_timer_.stop();
  // From here on the meeting is no longer the current one. With the id left set, its upload would
  // not be counted, and neither a logout nor a lost network would stop it.
  current_meeting_id_ = QString();
  current_meeting_path_ = QString();
  return true;
}

bool AllMeetingManager::CancelMeeting() {
  if (!RecorderActive()) {
    LLOGE << "AI recorder is not available or not recording";
    return false;
  }
  const QString id = current_meeting_id_;
  DropAudioMarkTask(id);
  emit recordingMeetingDotsCleared();
  if (!ai_recorder_->CancelRecording()) {
    LLOGE << "Failed to cancel recording";
    return false;
  }
  LLOGI << "Cancel meeting: " << MeetingStd(id);
  // Without a processor, which is the usual case since one is made only after the flush, this just
  // writes a log line.
  StopUploadProcessor(id);
  AiRecordParamsManager::DeleteMeetingRecordAndCache(id);
  meeting_infos_[id].state = MeetingState::Idle;
  emit meetingStateChanged(id, MeetingState::Idle);
  // The entry goes only after Idle has been signalled, so receivers can still look the meeting up.
  // With it gone, a flush report that arrives late is turned away by OnAllMettingFileFlushComplete
  // and starts no upload.
  meeting_infos_.remove(id);
  duration_timer_.stop();
  current_meeting_id_ = QString();
  current_meeting_path_ = QString();
  return true;
}

void AllMeetingManager::UpdateCurrentRecordingDuration() {
  if (current_meeting_id_.isEmpty()) return;
  const auto it = meeting_infos_.find(current_meeting_id_);
  if (it == meeting_infos_.end() || it->state != MeetingState::Recording) return;
  const qint64 ms = RecordedDurationMs();
  // The limit is only signalled here; ending the recording is up to the receiver. The signal comes
  // again on every tick until the state or the duration changes.
  if (ms >= kMaxRecordingMs) {
    emit recordingReachedMaxDuration(current_meeting_id_);
    return;
  }
  const QString text = DurationText(ms);
  // Two ticks that fall within the same second give the same text, and the second of them is not
  // sent on.
  if (text == it->duration_text) return;
  it->duration_text = text;
  emit meetingDurationUpdated(current_meeting_id_, text);
}

void AllMeetingManager::OnAiRecorderOggSlice(const QString& meeting_id, const QString& slice_name,
                                             const QString& slice_path, int slice_index, bool check_disk_space) {
  // The slice is tracked before the disk check, so it is in the record even if the meeting ends
  // for lack of space. The recorder decides through check_disk_space which slices trigger the
  // check.
  AiRecordParamsManager::TrackOggSlice(meeting_id, slice_name, slice_path, slice_index);
  if (check_disk_space && !DiskSpaceEnough()) {
    LLOGW << "Disk space not enough during recording, stopping meeting, meeting_id: " << MeetingStd(meeting_id);
    emit diskSpaceNotEnoughDuringRecording(meeting_id);
  }
}

void AllMeetingManager::OnAiRecorderMp3File(const QString& meeting_id, const QString& mp3_name,
                                            const QString& mp3_path) {
  AiRecordParamsManager::TrackMp3File(meeting_id, mp3_name, mp3_path);
}

void AllMeetingManager::OnAllMettingFileFlushComplete(const QString& meeting_id) {
  // A cancelled meeting has already lost its entry, so a flush report still in the queue for it
  // ends here.
  if (meeting_id.isEmpty() || !meeting_infos_.contains(meeting_id)) {
    LLOGW << "meeting id is empty or not exist";
    return;
  }
  if (NetworkOnline()) {
    CreateUploadProcessor(meeting_id);
    return;
  }
  LLOGW << "OnAllMettingFileFlushComplete: network unavailable, skip creating upload processor, meeting_id="
        << MeetingStd(meeting_id);
  // Only the live entry is dropped. The stored record and the files stay, and ResumeCachedMeetings
  // picks them up once the network is back.
  RemoveMeetingInfo(meeting_id);
  emit networkUnavailableOnRecordingStop();
}

// ---- marks ----

void AllMeetingManager::KeepAndSignalMark(const QString& meeting_id, const AiRecordingEnums::MeetingMarkInfo& mark) {
  // Called after the store has taken the mark, so the live marks and the stored ones agree. The
  // index operators create a missing meeting entry, and a mark with an id already present is
  // replaced.
  meeting_infos_[meeting_id].mark_points[mark.mark_id] = mark;
  emit recordingMeetingDotAppended(mark);
}

// A common mark goes to the store alone, with no entry in mark_points and no signal, so
// RemoveMarkPointByMarkId does not find it.
bool AllMeetingManager::AppendCommonMark(const QString& meeting_id) {
  if (!RecorderActive()) {
    LLOGE << "AI recorder is not available or not recording";
    return false;
  }
  RemoveTrailingEmptyTextMarkInternal(meeting_id);
  AiRecordingEnums::MeetingMarkInfo mark;
  AiRecordHelper::InitMeetingMarkInfo(mark, RecordedDurationMs(), AiRecordingEnums::MarkType::Normal);
  const bool ok = AiRecordParamsManager::AppendMark(meeting_id, mark);
  if (!ok) LLOGE << "Failed to append common mark";
  return ok;
}

bool AllMeetingManager::AppendAudioMark(const QString& meeting_id) {
  if (!RecorderActive()) {
    LLOGE << "AI recorder is not available or not recording";
    return false;
  }
  RemoveTrailingEmptyTextMarkInternal(meeting_id);
  AiRecordingEnums::MeetingMarkInfo mark;
  AiRecordHelper::InitMeetingMarkInfo(mark, RecordedDurationMs(), AiRecordingEnums::MarkType::Audio);
  QString clip_path;
  if (!AiRecordHelper::ResolveMeetingMarkPath(current_meeting_path_, MeetingMarkPathRole::AudioOpus, mark.mark_id, -1,
                                              clip_path)) {
    LLOGE << "Failed to resolve audio mark opus path";
    return false;
  }
  const auto task = audio_mark_tasks_.value(meeting_id);
  // The path and the task are both checked before anything is stored, so neither failure leaves a
  // pending mark that nobody would complete.
  if (!task) {
    LLOGE << "audio task is null";
    return false;
  }
  if (!AiRecordParamsManager::AppendMark(meeting_id, mark)) {
    LLOGE << "Failed to append pending audio mark";
    return false;
  }
  // The mark is announced before the task gets it, so that state changes sent by the task concern
  // a mark its receivers already know.
  KeepAndSignalMark(meeting_id, mark);
  task->AddMark(mark.mark_id, mark.second_time, clip_path);
  return true;
}

bool AllMeetingManager::AppendFulltextMark(const QString& meeting_id, const QString& text) {
  if (!RecorderActive()) {
    LLOGE << "AI recorder is not available or not recording";
    return false;
  }
  RemoveTrailingEmptyTextMarkInternal(meeting_id);
  AiRecordingEnums::MeetingMarkInfo mark;
  AiRecordHelper::InitMeetingMarkInfo(mark, RecordedDurationMs(), AiRecordingEnums::MarkType::Text);
  // The text may be empty at this point, to be filled in through UpdateTextMarkByMarkId. If it is
  // still blank when the next mark is added, the mark is dropped.
  mark.text_content = text;
  if (!AiRecordParamsManager::AppendMark(meeting_id, mark)) {
    LLOGE << "Failed to append fulltext mark";
    return false;
  }
  KeepAndSignalMark(meeting_id, mark);
  return true;
}

bool AllMeetingManager::AppendScreenMark(const QString& meeting_id) {
  if (!RecorderActive()) {
    LLOGE << "AI recorder is not available or not recording";
    return false;
  }
  RemoveTrailingEmptyTextMarkInternal(meeting_id);
  AiRecordingEnums::MeetingMarkInfo mark;
  // The time is taken before the windows are hidden and the screens captured, so the mark names
  // the moment of the request and not the end of the wait.
  AiRecordHelper::InitMeetingMarkInfo(mark, RecordedDurationMs(), AiRecordingEnums::MarkType::ScreenShot);
  QElapsedTimer clock;
  clock.start();
  {
    // The hider must be alive during both the wait and the capture, and the wait has to stand
    // between them, or the program's own windows could still be in the picture. The block ends its
    // life before the store is touched.
    ScopedSelfWindowHider hider;
    WaitForWindowHideToTakeEffect(200);
    CaptureAllMonitorsToMarkFiles(current_meeting_path_, mark.mark_id, mark.screen_shot_paths);
    // Integer division cuts to whole microseconds first, so the log shows at most three decimals:
    // 12345678 ns become 12345 and then 12.345 ms.
    LLOGI << "AppendScreenMark: capture screen mark cost " << double(clock.nsecsElapsed() / 1000) / 1000.0 << " ms";
  }
  LLOGI << "AppendScreenMark: saved " << mark.screen_shot_paths.size();
  // An empty list is the only sign of failure. If at least one picture was saved, the mark is
  // kept.
  if (mark.screen_shot_paths.isEmpty()) {
    LLOGE << "AppendScreenMark: failed to capture any screen shot";
    return false;
  }
  if (!AiRecordParamsManager::AppendMark(meeting_id, mark)) {
    LLOGE << "Failed to append screen mark";
    return false;
  }
  KeepAndSignalMark(meeting_id, mark);
  return true;
}

bool AllMeetingManager::AppendPhotoMark(const QString& meeting_id) {
  if (!RecorderActive()) {
    LLOGE << "AI recorder is not available or not recording";
    return false;
  }
  RemoveTrailingEmptyTextMarkInternal(meeting_id);
  AiRecordingEnums::MeetingMarkInfo mark;
  AiRecordHelper::InitMeetingMarkInfo(mark, RecordedDurationMs(), AiRecordingEnums::MarkType::Preview);
  QString photo_path;
  if (!AiRecordHelper::ResolveMeetingMarkPath(current_meeting_path_, MeetingMarkPathRole::PhotoJpg, mark.mark_id, -1,
                                              photo_path)) {
    LLOGE << "Failed to resolve photo mark path";
    return false;
  }
  cv::Mat frame;
  {
    std::lock_guard<std::mutex> lock(PreviewFrameMutex());
    // The grab happens under the mutex but the encoding after its release, so a slow write does
    // not hold up SetPreviewFrameSource. The source must therefore fill in a frame whose pixels
    // stay valid after it returns.
    if (PreviewFrameSlot()) PreviewFrameSlot()(frame);
  }
  // Also catches an empty slot, since frame then stays as it was constructed.
  if (frame.data == nullptr || frame.empty()) {
    LLOGE << "Failed to get record white frame";
    return false;
  }
  // The picture is on disk before the mark is stored, so no stored mark names a photo that was
  // never written.
  if (!WriteMarkPhoto(frame, photo_path)) {
    LLOGE << "Failed to save photo";
    return false;
  }
  mark.photo_path = photo_path;
  if (!AiRecordParamsManager::AppendMark(meeting_id, mark)) {
    LLOGE << "Failed to append photo mark";
    return false;
  }
  KeepAndSignalMark(meeting_id, mark);
  return true;
}

// The id comes from the caller, but the pictures and audio clips go to current_meeting_path_. For
// those marks the caller has to pass the id of the meeting being recorded.
AiRecordingViewModel::MarkOperations AllMeetingManager::MarkOperationsForViewModel() {
  AiRecordingViewModel::MarkOperations ops;
  ops.common = [this](const QString& id) { return AppendCommonMark(id); };
  ops.audio = [this](const QString& id) { return AppendAudioMark(id); };
  ops.text = [this](const QString& id, const QString& text) { return AppendFulltextMark(id, text); };
  ops.screen_shot = [this](const QString& id) { return AppendScreenMark(id); };
  ops.photo = [this](const QString& id) { return AppendPhotoMark(id); };
  ops.update_text = [this](const QString& id, const QString& mark_id, const QString& text) {
    return UpdateTextMarkByMarkId(id, mark_id, text);
  };
  ops.remove = [this](const QString& id, const QString& mark_id) { return RemoveMarkPointByMarkId(id, mark_id); };
  return ops;
}

// Keeps blank text marks from piling up. It has to run before the new mark is added, because it
// looks at the newest mark only, and the new one would take that place.
void AllMeetingManager::RemoveTrailingEmptyTextMarkInternal(const QString& meeting_id) {
  const auto it = meeting_infos_.find(meeting_id);
  if (it == meeting_infos_.end() || it->mark_points.isEmpty()) return;
  // The empty map was ruled out above, so latest is set after the loop. Marks with equal times
  // leave the first one visited in place.
  const AiRecordingEnums::MeetingMarkInfo* latest = nullptr;
  for (const auto& mark : it->mark_points)
    if (!latest || mark.second_time > latest->second_time) latest = &mark;
  // Text of spaces alone counts as empty. A blank text mark at second_time 40 is dropped if it is
  // the newest, but stays if a photo mark at 50 follows it.
  if (latest->dot_type != AiRecordingEnums::MarkType::Text || !latest->text_content.trimmed().isEmpty()) return;
  // This has to be a copy. RemoveMarkPointByMarkId erases the entry that latest points into and
  // then still uses the id in its signal, where a reference into the entry would dangle.
  const QString mark_id = latest->mark_id;
  LLOGI << "RemoveTrailingEmptyTextMarkInternal: drop empty text mark before adding new one, meeting_id="
        << MeetingStd(meeting_id) << ", markId=" << MeetingStd(mark_id);
  RemoveMarkPointByMarkId(meeting_id, mark_id);
}

bool AllMeetingManager::RemoveMarkPointByMarkId(const QString& meeting_id, const QString& mark_id) {
  const auto it = meeting_infos_.find(meeting_id);
  if (it == meeting_infos_.end() || !it->mark_points.contains(mark_id)) {
    LLOGE << "No meeting or mark point for meeting: " << MeetingStd(meeting_id);
    return false;
  }
  // Called for marks of every type, so the task has to cope with ids it was never given.
  if (const auto task = audio_mark_tasks_.value(meeting_id)) task->CancelMark(mark_id);
  // The store goes first. If it refuses, the live mark stays and no signal is sent, so both sides
  // still show the mark.
  if (!AiRecordParamsManager::RemoveMark(meeting_id, mark_id)) {
    LLOGE << "Failed to remove mark point";
    return false;
  }
  it->mark_points.remove(mark_id);
  emit recordingMeetingDotRemoved(mark_id);
  return true;
}

bool AllMeetingManager::UpdateTextMarkByMarkId(const QString& meeting_id, const QString& mark_id,
                                               const QString& text) {
  const auto it = meeting_infos_.find(meeting_id);
  if (it == meeting_infos_.end() || !it->mark_points.contains(mark_id)) {
    LLOGE << "No meeting or mark point for meeting: " << MeetingStd(meeting_id);
    return false;
  }
  auto& mark = it->mark_points[mark_id];
  if (mark.dot_type != AiRecordingEnums::MarkType::Text) {
    LLOGW << "UpdateTextMarkByMarkId: skip non-text mark, markId=" << MeetingStd(mark_id);
    // A mark of another type is left unchanged and reported as success, so the caller sees no
    // error for it.
    return true;
  }
  // The live text and the signal follow only after the store has accepted the change, so a failure
  // leaves the old text in both places.
  if (!AiRecordParamsManager::UpdateFulltextMarkContent(meeting_id, mark_id, text)) {
    LLOGE << "Failed to update text mark";
    return false;
  }
  mark.text_content = text;
  emit recordingMeetingDotDetailTextChanged(mark_id, text);
  return true;
}

// ---- uploads ----

int AllMeetingManager::UploadProcessorCount() const {
  int count = 0;
  for (auto it = upload_processors_.begin(); it != upload_processors_.end(); ++it) {
    if (it.key() == current_meeting_id_) continue;
    const int state = int(it.value()->State());
    // Relies on the order of the enum: each state from GettingId to Notifying counts as busy. A
    // state added between the two is counted as well, and one added outside them is not.
    if (state >= int(MeetingUploadStateE::GettingId) && state <= int(MeetingUploadStateE::Notifying)) ++count;
  }
  return count;
}

// Sends the count even if it has not changed, so receivers must accept repeats.
void AllMeetingManager::Recount() { emit uploadProcessorCountChanged(UploadProcessorCount()); }

void AllMeetingManager::CreateUploadProcessor(const QString& meeting_id) {
  if (upload_processors_.contains(meeting_id)) {
    LLOGI << "Upload processor already exists for meeting: " << MeetingStd(meeting_id);
    return;
  }
  auto processor = MakeDeferredShared(new MeetingUploadProcessor(meeting_id, this));
  // The processor has to be in the map and connected before StartUpload. The slots turn away ids
  // that are not in the map, and a signal sent before the connection would be lost.
  upload_processors_.insert(meeting_id, processor);
  connect(processor.get(), &MeetingUploadProcessor::UploadCompleted, this, &AllMeetingManager::OnUploadCompleted);
  connect(processor.get(), &MeetingUploadProcessor::SummaryFinished, this, &AllMeetingManager::OnSummaryFinished);
  connect(processor.get(), &MeetingUploadProcessor::ProgressUpdated, this, &AllMeetingManager::OnUploadProgessUpdated);
  connect(processor.get(), &MeetingUploadProcessor::StateChanged, this, [this] { Recount(); });
  processor->StartUpload();
  Recount();
}

void AllMeetingManager::StopUploadProcessor(const QString& meeting_id) {
  if (!upload_processors_.contains(meeting_id)) {
    LLOGI << "No upload processor for meeting: " << MeetingStd(meeting_id);
    return;
  }
  // Taking the processor out first means that a recount set off by CancelUpload no longer includes
  // it. The local pointer keeps it alive through the call.
  const auto processor = upload_processors_.take(meeting_id);
  processor->CancelUpload();
  Recount();
}

// Spares no meeting, unlike the stops on logout and on network loss. Nothing that CancelUpload
// sets off may add or take out processors while the loop runs, as that could invalidate the
// iterator.
void AllMeetingManager::StopAllUploadProcessors() {
  for (auto it = upload_processors_.begin(); it != upload_processors_.end(); ++it) {
    LLOGI << "Stopping upload processor for meeting: " << MeetingStd(it.key());
    it.value()->CancelUpload();
  }
  LLOGI << "Stopping all upload processors, count: " << upload_processors_.size();
  upload_processors_.clear();
  emit uploadProcessorCountChanged(0);
}

void AllMeetingManager::OnUploadCompleted(const QString& meeting_id) {
  const auto it = meeting_infos_.find(meeting_id);
  if (it == meeting_infos_.end() || !upload_processors_.contains(meeting_id)) {
    LLOGE << "No meeting or upload processor for meeting: " << MeetingStd(meeting_id);
    return;
  }
  LLOGI << "Upload completed for meeting: " << MeetingStd(meeting_id);
  // With the upload done, the record goes at once, so a later resume does not send the same
  // meeting again. The processor stays in the map because OnSummaryFinished still needs it.
  AiRecordParamsManager::DeleteMeetingRecordAndCache(meeting_id);
  it->state = MeetingState::Summarizing;
  emit meetingStateChanged(meeting_id, MeetingState::Summarizing);
}

void AllMeetingManager::OnSummaryFinished(const QString& meeting_id, AiRecordingEnums::SummaryResult result,
                                          const QString& link) {
  const auto it = meeting_infos_.find(meeting_id);
  if (it == meeting_infos_.end() || !upload_processors_.contains(meeting_id)) {
    LLOGE << "No meeting or upload processor for meeting: " << MeetingStd(meeting_id);
    return;
  }
  LLOGI << "Summary finished: " << MeetingStd(meeting_id) << ", result: " << int(result)
        << ", link: " << MeetingStd(link);
  it->summary_result = result;
  it->summary_url = link;
  it->state = MeetingState::SummaryCompleted;
  const QString start_text =
      QDateTime::fromSecsSinceEpoch(it->start_time).toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm"));
  // The order matters: both signals go out while the entry exists, then the processor is dropped,
  // and then the entry. RemoveMeetingInfo signals Idle last and leaves the iterator invalid, so
  // nothing may use it after that.
  emit meetingStateChanged(meeting_id, MeetingState::SummaryCompleted);
  emit summaryCompleted(meeting_id, result, link, start_text);
  StopUploadProcessor(meeting_id);
  RemoveMeetingInfo(meeting_id);
}

void AllMeetingManager::OnUploadProgessUpdated(const QString& meeting_id, double progress) {
  const auto it = meeting_infos_.find(meeting_id);
  // Progress that arrives after the processor was stopped is turned away here and does not reach
  // the view.
  if (it == meeting_infos_.end() || !upload_processors_.contains(meeting_id)) {
    LLOGE << "No meeting or upload processor for meeting: " << MeetingStd(meeting_id);
    return;
  }
  it->upload_progress = progress;
  emit meetingUploadProgressUpdated(meeting_id, progress);
}

void AllMeetingManager::RemoveMeetingInfo(const QString& meeting_id) {
  // The current meeting keeps its entry, since the recording and its marks still need it.
  if (meeting_id == current_meeting_id_) return;
  const auto it = meeting_infos_.find(meeting_id);
  if (it == meeting_infos_.end()) return;
  it->state = MeetingState::Idle;
  emit meetingStateChanged(meeting_id, MeetingState::Idle);
  // Removed by key and not through the iterator, because a receiver of the signal above may have
  // changed the map.
  meeting_infos_.remove(meeting_id);
}

// ---- network watch and resumption ----

void AllMeetingManager::RegisterNetworkMonitor() {
  if (network_monitor_registered_) return;
  network_monitor_registered_ = true;
  // Forgetting the last known state lets the first report below through, even if it equals the one
  // from before an earlier logout.
  network_state_known_ = false;
  // A missing backend is no reason to give up: the check at the end still runs once, but later
  // changes of the network go unnoticed.
  if (QNetworkInformation::loadDefaultBackend()) {
    if (QNetworkInformation* info = QNetworkInformation::instance()) {
      reachability_connection_ = connect(info, &QNetworkInformation::reachabilityChanged, this,
                                         &AllMeetingManager::OnNetworkReachabilityChanged);
      LLOGI << "RegisterNetworkMonitor: using QNetworkInformation reachabilityChanged";
    } else {
      LLOGW << "RegisterNetworkMonitor: QNetworkInformation instance is null";
    }
  } else {
    LLOGW << "RegisterNetworkMonitor: failed to load QNetworkInformation backend";
  }
  // Handles the present state right away, so a login on a working network resumes cached meetings
  // without waiting for a change.
  HandleNetworkOnlineChanged(NetworkOnline());
}

void AllMeetingManager::UnregisterNetworkMonitor() {
  if (!network_monitor_registered_) return;
  network_monitor_registered_ = false;
  network_state_known_ = false;
  // The kept handle undoes just this one connection. It goes before the uploads are stopped, so no
  // network change can start new ones afterwards.
  if (reachability_connection_) {
    disconnect(reachability_connection_);
    reachability_connection_ = QMetaObject::Connection();
  }
  // The keys are a copy, because StopUploadProcessor takes entries out of the map during the loop.
  const QStringList keys = upload_processors_.keys();
  for (const QString& key : keys) {
    if (key == current_meeting_id_) continue;
    StopUploadProcessor(key);
    RemoveMeetingInfo(key);
  }
}

void AllMeetingManager::OnNetworkReachabilityChanged(QNetworkInformation::Reachability) {
  // The reported value is not used. NetworkOnline asks afresh, so that unclear values get its
  // fallback check too.
  HandleNetworkOnlineChanged(NetworkOnline());
}

void AllMeetingManager::HandleNetworkOnlineChanged(bool online) {
  // The first report passes whatever network_online_ holds; later ones pass only on a change. The
  // reports offline, online, online therefore lead to one offline and one online handling.
  if (!network_state_known_) {
    network_state_known_ = true;
  } else if (online == network_online_) {
    return;
  }
  network_online_ = online;
  LLOGI << "HandleNetworkOnlineChanged: network " << (online ? "online" : "offline");
  if (online)
    HandleNetworkBecameOnline();
  else
    HandleNetworkBecameOffline();
}

void AllMeetingManager::HandleNetworkBecameOnline() {
  if (!user_information_view_model_ || !user_information_view_model_->enableLogin()) return;
  const QString user_id = user_information_view_model_->userId();
  // Without this check an empty id would match stored records whose userId is empty or absent.
  if (user_id.isEmpty()) {
    LLOGI << "HandleNetworkBecameOnline: user_id is empty, skip resume";
    return;
  }
  ResumeCachedMeetings(user_id);
}

void AllMeetingManager::HandleNetworkBecameOffline() {
  const QStringList keys = upload_processors_.keys();
  for (const QString& key : keys) {
    if (key == current_meeting_id_) continue;
    StopUploadProcessor(key);
    // The stored records are not touched here, so the uploads they describe can be taken up again
    // when the network returns.
    RemoveMeetingInfo(key);
  }
  // Without a single processor there was nothing to interrupt, and no signal is sent.
  if (!keys.isEmpty()) emit networkUnavailableOnRecordingStop();
}

void AllMeetingManager::ResumeCachedMeetings(const QString& user_id) {
  if (!NetworkOnline()) {
    LLOGI << "ResumeCachedMeetings: network unavailable, skip resume";
    return;
  }
  const QList<QJsonObject> records = AiRecordParamsManager::LoadAllMeetingRecords();
  for (const QJsonObject& record : records) {
    const QString id = record.value("localMeetingId").toString();
    const QString record_user = record.value("userId").toString();
    const QString cache_path = record.value("cachePath").toString();
    // Comes first so that the running meeting, which has a record but no end yet, and uploads
    // already under way are left untouched by the steps below.
    if (id == current_meeting_id_ || upload_processors_.contains(id)) {
      LLOGI << "ResumeCachedMeetings: meeting_id=" << MeetingStd(id)
            << " is currently being recorded or has an active upload processor";
      continue;
    }
    // Stands before the folder check, so another user's record is not removed here even if its
    // folder is gone.
    if (record_user != user_id) {
      // Another user's meeting waits in the store for that user's next login.
      LLOGI << "ResumeCachedMeetings: userid mismatch, deleting meeting_id=" << MeetingStd(id)
            << ", record_user_id=" << MeetingStd(record_user) << ", current_user_id=" << MeetingStd(user_id);
      continue;
    }
    if (!QDir(cache_path).exists()) {
      LLOGI << "ResumeCachedMeetings: cache directory not found, deleting json data for meeting_id=" << MeetingStd(id)
            << ", cache_path=" << MeetingStd(cache_path);
      // Without the folder there is nothing left to upload, and a record left in place would come
      // up again at each resume.
      AiRecordParamsManager::RemoveMeetingRecord(id);
      continue;
    }
    // A recording that was cut off before its end was written fails this test and stays in the
    // store. A missing or non-numeric duration reads as 0 and fails too.
    if (!record.contains("endTime") || !record.contains("duration") ||
        record.value("duration").toInteger() <= 0) {
      LLOGI << "ResumeCachedMeetings: meeting not finished yet, skipping meeting_id=" << MeetingStd(id);
      continue;
    }
    // No processor exists for this id, so files still noted as uploading belong to an upload that
    // has ended. They are set back before the new processor starts.
    AiRecordParamsManager::ResetUploadingFilesToPending(id);
    MeetingInfo info;
    info.meeting_id = id;
    info.state = MeetingState::Uploading;
    info.start_time = record.value("startTime").toInteger();
    // The entry must exist before the processor starts, or the progress and completion slots would
    // reject the id. The start time comes from the record, so the summary shows when the meeting
    // really began.
    meeting_infos_[id] = info;
    CreateUploadProcessor(id);
    LLOGI << "ResumeCachedMeetings: upload processor created and started for meeting_id=" << MeetingStd(id);
  }
  // The number covers all records read, including those skipped above.
  LLOGI << "ResumeCachedMeetings: completed, processed " << records.size() << " records";
}

}  // namespace Rureva
