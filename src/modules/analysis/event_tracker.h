#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "applog/applog.h"
#include "modules/analysis/event_properties.h"

namespace Rureva {

// The active camera as every usage event names it.
struct AnalyticsCamera {
  bool present = false;
  std::string serial_number;
  std::string model;
  std::string firmware_version;
};

// Usage analytics: each report becomes one event with its properties,
// spooled and posted in batches by the analytics recorder. Nothing is
// recorded while no collection host is set or while the user has not
// allowed data reporting; a report never affects its caller.
class EventTracker {
 public:
  static EventTracker* getInstance();
  ~EventTracker();

  // Starts recording with `config` and posts what an earlier run left
  // spooled, on a thread of the tracker's own. An empty host leaves the
  // tracker off.
  void Init(applog::Config config);
  // Posts the spooled events and stops recording.
  void Terminate();
  bool enabled() const;

  void SetReportingAllowed(std::function<bool()> allowed);
  void SetCamera(const AnalyticsCamera& camera);
  void SetAppContext(const std::string& app_version, const std::string& locale);

  // The identity later events carry, as the camera controller sets it.
  void SetCameraSerialNum(const std::string& serial_number);
  void SetCameraModel(const std::string& model);
  // Whether the user has opened the toolbar window in this run.
  void SetShowToolWin(bool shown);
  bool showToolWin() const;

  // One event named `event` with the active camera's "camera_serial_number"
  // and "camera_model" followed by the members of `properties` (an object).
  // Sent only while reporting is allowed and, when `needs_camera`, while a
  // camera is active. False only when the event was due and could not be
  // recorded (properties that are no valid text, a spool that cannot be
  // written); an event held back by those rules is no failure.
  bool ReportEvent(const std::string& event, const nlohmann::json& properties, bool needs_camera);

  void ReportOpenApp(bool camera_opened);
  void ReportCloseAppEvent(const std::string& close_method);
  void ReportStartDownloadFirmwareEvent(const std::string& new_version);
  void ReportFinishDownloadFirmwareEvent(bool success, long long duration_ms, const std::string& reason);
  void ReportStartUpdateFwEvent(const std::string& new_version);
  void ReportFinishUpdateFwEvent(bool success, long long upload_ms, long long total_ms,
                                 const std::string& old_version, const std::string& new_version,
                                 const std::string& reason);
  // The overlay editor: an item added, managed in the list, or edited in
  // the preview, by kind.
  void ReportClickAddPatch(const std::string& sticker_type);
  void ReportStickerMaterialManagement(const std::string& action_type);
  void ReportImagePreviewManagement(const std::string& action_type);
  void ReportVideoPreviewManagement(const std::string& action_type);
  void ReportTextPreviewManagement(const std::string& action_type);

 private:
  void ReportOneValue(const char* event, const char* key, const std::string& value);
  EventTracker() = default;
  std::shared_ptr<EventProperties> CameraProperties(bool with_firmware);
  bool Send(const std::string& event, const std::shared_ptr<EventProperties>& properties);
  bool Allowed();
  void JoinFlush();

  mutable std::mutex mutex_;
  std::unique_ptr<applog::Recorder> recorder_;
  std::function<bool()> allowed_;
  AnalyticsCamera camera_;
  std::string app_version_;
  std::string locale_;
  bool show_tool_win_ = false;
  std::thread flush_thread_;
};

}  // namespace Rureva
