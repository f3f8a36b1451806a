#pragma once

// The notifications of the fallback channel. The application leaves an
// effect message as a spool file renamed into "<documents>/ipc/downlink"
// and a camera-switch token as "<documents>/ipc/switch_camera.token"; the
// rename (or the write) itself is the notification: the extension's
// observer watches both places with inotify and reports the two names.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace cmio {

extern const char kEffectParamNotification[];   // "K4T9PX2VQM.com.corvana.veyracontroller.effectParam"
extern const char kSwitchCameraNotification[];  // "K4T9PX2VQM.com.corvana.veyracontroller.switchCamera"

std::string DownlinkSpoolFolder(const std::string& documents);  // documents + "/ipc/downlink"
std::string SwitchTokenPath(const std::string& documents);      // documents + "/ipc/switch_camera.token"

// Spool numbers start at the wall clock's milliseconds when the
// application's channel is made and count up by one per message. A number
// above this limit at wall-clock time `now_ms` is damaged: the extension
// refuses such a file and the application never counts from one.
uint64_t DownlinkSequenceLimit(uint64_t now_ms);
uint64_t DownlinkWallClockMs();

class DownlinkNotificationObserver {
 public:
  using Callback = std::function<void(const std::string& notification)>;

  // `callback` runs on the observer's thread "downlink-watch".
  DownlinkNotificationObserver(std::string documents, Callback callback);
  ~DownlinkNotificationObserver();
  DownlinkNotificationObserver(const DownlinkNotificationObserver&) = delete;
  DownlinkNotificationObserver& operator=(const DownlinkNotificationObserver&) = delete;

  // Creates the spool folder when missing (mode 0700) and starts
  // watching; false, logged, when it cannot.
  bool Start();
  void Stop();

 private:
  void Run();

  std::string documents_;
  Callback callback_;
  int inotify_fd_ = -1;
  int spool_watch_ = -1;
  int ipc_watch_ = -1;
  int wake_fd_[2] = {-1, -1};
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace cmio
