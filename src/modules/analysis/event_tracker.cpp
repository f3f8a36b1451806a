/*
 * Turns application events into JSON text and hands them to a recorder that posts them to a
 * collection host. A report first asks Allowed, then gathers its properties, usually starting from
 * the stored camera details, and passes them to Send, which serializes and records them. Init must
 * have set a recorder and SetReportingAllowed a callback before anything is recorded; until then
 * reports are dropped quietly. One mutex guards the shared state, and it is released before
 * posting, before the callback and before Send, which takes it again.
 */
#include "modules/analysis/event_tracker.h"

#include <pthread.h>

#include <utility>

#include "llog/llog.h"
#include "modules/analysis/track_event.h"

namespace Rureva {

EventTracker* EventTracker::getInstance() {
  static EventTracker tracker;
  return &tracker;
}

// A std::thread destroyed while still joinable ends the process, so the posting thread is joined
// first. Nothing is flushed here; Terminate does that.
EventTracker::~EventTracker() { JoinFlush(); }

// The thread is moved out under the lock but joined outside it, so other threads can go on
// reporting while a slow post finishes. A second call finds an empty thread and returns at once.
void EventTracker::JoinFlush() {
  std::thread flush;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    flush = std::move(flush_thread_);
  }
  if (flush.joinable()) flush.join();
}

void EventTracker::Init(applog::Config config) {
  // The running thread holds a plain pointer to the current recorder, so it must end before that
  // recorder is replaced below.
  JoinFlush();
  // Read before config is moved from. An empty host leaves the recorder null, which is how the
  // rest of the class knows that analytics are off.
  const bool on = !config.host.empty();
  auto recorder = on ? std::make_unique<applog::Recorder>(std::move(config)) : nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  recorder_ = std::move(recorder);
  if (!recorder_) {
    LLOGI << "analytics off: no collection host is set";
    return;
  }
  // The pointer stays valid for the thread's whole life because Init and Terminate both join
  // before they take the recorder away, and the destructor joins before members are destroyed.
  applog::Recorder* posting = recorder_.get();
  flush_thread_ = std::thread([posting] {
    pthread_setname_np(pthread_self(), "analytics-post");
    posting->Flush();
  });
}

void EventTracker::Terminate() {
  JoinFlush();
  std::unique_ptr<applog::Recorder> recorder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Once the recorder is taken, enabled() and Allowed() return false, so later reports are
    // dropped while the last flush runs without the lock.
    recorder = std::move(recorder_);
  }
  if (recorder) LLOGI << "analytics events posted at exit: " << recorder->Flush();
}

bool EventTracker::enabled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recorder_ != nullptr;
}

void EventTracker::SetReportingAllowed(std::function<bool()> allowed) {
  std::lock_guard<std::mutex> lock(mutex_);
  allowed_ = std::move(allowed);
}

void EventTracker::SetCamera(const AnalyticsCamera& camera) {
  std::lock_guard<std::mutex> lock(mutex_);
  camera_ = camera;
}

void EventTracker::SetAppContext(const std::string& app_version, const std::string& locale) {
  std::lock_guard<std::mutex> lock(mutex_);
  app_version_ = app_version;
  locale_ = locale;
}

// False without a recorder or a callback. The callback is copied and called after the lock is
// released, so it may itself call the tracker without deadlocking on the non-recursive mutex.
bool EventTracker::Allowed() {
  std::function<bool()> allowed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!recorder_) return false;
    allowed = allowed_;
  }
  return allowed && allowed();
}

std::shared_ptr<EventProperties> EventTracker::CameraProperties(bool with_firmware) {
  auto properties = std::make_shared<EventProperties>();
  std::lock_guard<std::mutex> lock(mutex_);
  properties->Add("camera_serial_number", camera_.serial_number);
  properties->Add("camera_model", camera_.model);
  if (with_firmware) properties->Add("old_firmware_version", camera_.firmware_version);
  return properties;
}

// False means that serializing gave no text or that the recorder refused the event. The caller
// must not hold mutex_.
bool EventTracker::Send(const std::string& event, const std::shared_ptr<EventProperties>& properties) {
  TrackEvent record;
  record.setEventProperties(properties);
  const std::string text = record.serializeToJson();
  if (text.empty()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Terminated meanwhile: nothing records any more, and nothing failed.
  return !recorder_ || recorder_->Record(event, text);
}

// Leaves camera_.present as it was, so a serial number alone does not let through the events that
// need a camera.
void EventTracker::SetCameraSerialNum(const std::string& serial_number) {
  std::lock_guard<std::mutex> lock(mutex_);
  camera_.serial_number = serial_number;
}

void EventTracker::SetCameraModel(const std::string& model) {
  std::lock_guard<std::mutex> lock(mutex_);
  camera_.model = model;
}

void EventTracker::SetShowToolWin(bool shown) {
  std::lock_guard<std::mutex> lock(mutex_);
  show_tool_win_ = shown;
}

bool EventTracker::showToolWin() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return show_tool_win_;
}

// Returns true for an event dropped on purpose (reporting not allowed, or no camera when one is
// needed), so false always means a failure in Send.
bool EventTracker::ReportEvent(const std::string& event, const nlohmann::json& properties, bool needs_camera) {
  if (!Allowed()) return true;
  if (needs_camera) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!camera_.present) return true;
  }
  auto record = CameraProperties(false);
  if (properties.is_object()) {
    // Added after the camera's properties, so a caller's key replaces a stored one:
    // {"camera_model": "A"} overrides the stored model. Properties that are not an object are
    // ignored and the event still goes out.
    for (auto it = properties.begin(); it != properties.end(); ++it) record->Add(it.key(), it.value());
  }
  return Send(event, record);
}

void EventTracker::ReportOpenApp(bool camera_opened) {
  if (!Allowed()) return;
  auto properties = std::make_shared<EventProperties>();
  {
    // This block ends before Send, which locks the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    properties->Add("app_version", app_version_);
    properties->Add("locale", locale_);
  }
  properties->Add("camera_opened", camera_opened);
  Send("open_app", properties);
}

// Dropped when no camera is present. It has to come before Terminate, after which Allowed refuses
// everything.
void EventTracker::ReportCloseAppEvent(const std::string& close_method) {
  if (!Allowed()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!camera_.present) return;
  }
  auto properties = CameraProperties(false);
  properties->Add("close_method", close_method);
  Send("close_app", properties);
}

// Does not check camera_.present: without a camera the event still goes out, with whatever camera_
// holds. For example, ReportClickAddPatch("x") sends the serial number, the model and sticker_type
// "x".
void EventTracker::ReportOneValue(const char* event, const char* key, const std::string& value) {
  if (!Allowed()) return;
  auto properties = CameraProperties(false);
  properties->Add(key, value);
  Send(event, properties);
}

void EventTracker::ReportClickAddPatch(const std::string& sticker_type) {
  ReportOneValue("click_add_patch", "sticker_type", sticker_type);
}

void EventTracker::ReportStickerMaterialManagement(const std::string& action_type) {
  ReportOneValue("sticker_material_management", "action_type", action_type);
}

void EventTracker::ReportImagePreviewManagement(const std::string& action_type) {
  ReportOneValue("image_preview_management", "action_type", action_type);
}

void EventTracker::ReportVideoPreviewManagement(const std::string& action_type) {
  ReportOneValue("video_preview_management", "action_type", action_type);
}

void EventTracker::ReportTextPreviewManagement(const std::string& action_type) {
  ReportOneValue("text_preview_management", "action_type", action_type);
}

void EventTracker::ReportStartDownloadFirmwareEvent(const std::string& new_version) {
  if (!Allowed()) return;
  // Passing true adds the stored firmware version as old_firmware_version, beside the new one
  // given by the caller.
  auto properties = CameraProperties(true);
  properties->Add("new_firmware_version", new_version);
  Send("start_download_firmware", properties);
}

void EventTracker::ReportFinishDownloadFirmwareEvent(bool success, long long duration_ms, const std::string& reason) {
  if (!Allowed()) return;
  auto properties = CameraProperties(true);
  properties->Add("success", success);
  properties->Add("duration", duration_ms);
  properties->Add("reason_string", reason);
  Send("finish_download_firmware", properties);
}

void EventTracker::ReportStartUpdateFwEvent(const std::string& new_version) {
  if (!Allowed()) return;
  auto properties = CameraProperties(true);
  properties->Add("new_firmware_version", new_version);
  Send("start_update_firmware", properties);
}

void EventTracker::ReportFinishUpdateFwEvent(bool success, long long upload_ms, long long total_ms,
                                             const std::string& old_version, const std::string& new_version,
                                             const std::string& reason) {
  if (!Allowed()) return;
  // Passing false leaves out the stored firmware version; old_firmware_version comes from the
  // caller's old_version instead, so the event does not depend on what camera_ holds once the
  // update has ended.
  auto properties = CameraProperties(false);
  properties->Add("old_firmware_version", old_version);
  properties->Add("new_firmware_version", new_version);
  properties->Add("success", success);
  properties->Add("reason_string", reason);
  properties->Add("upload_duration", upload_ms);
  properties->Add("update_duration", total_ms);
  Send("finish_update_firmware", properties);
}

}  // namespace Rureva
