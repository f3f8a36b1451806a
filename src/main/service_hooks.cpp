#include "main/service_hooks.h"

#include "airecording/audio/ai_reorder.h"
#include "airecording/manager/meeting_manager_hooks.h"
#include "airecording/meetingmonitor/monitor_meeting.h"
#include "audio/audio_controller.h"
#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/controller_hooks.h"
#include "previewer/camera_previewer.h"
#include "main/analytics_hooks.h"
#include "main/stitcher_hooks.h"
#include "llog/llog.h"
#include "modules/hotkey/hotkey_hooks.h"
#include "modules/log_uploader/log_uploader_hooks.h"
#include "virtualcameraclient/virtual_cam_client_hooks.h"
#include "modules/network/network_hooks.h"
#include "modules/network/websocket/remote_control_hooks.h"
#include "teleprompter/teleprompter_hooks.h"
#include "virtual_camera_controller/virtual_camera_controller_hooks.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace Rureva {

namespace {

// The meeting recorder records the microphone chosen in the previewer's
// audio controller, restarts its capture when the choice changes, and
// silences the microphone while the user mutes recording. The recorder asks
// for the mute switch on its processing thread: the answer is kept here and
// follows the previewer's notices on the main thread.
class ApplicationRecorderServices : public AiRecorderServices {
 public:
  AudioDeviceInfo CurrentMicDevice() override {
    const AudioController* audio = Audio();
    return audio != nullptr ? audio->currentDevice() : AudioDeviceInfo();
  }
  QObject* MicDeviceNotifier() override {
    // Asked once by each recorder, on the main thread, when it is made.
    std::call_once(mute_watch_, [this] {
      CameraPreviewer* previewer = CameraPreviewer::Singleton();
      muted_ = previewer->muteRecording();
      watch_ = std::make_unique<QObject>();
      QObject::connect(previewer, &CameraPreviewer::muteRecordingChanged, watch_.get(),
                       [this, previewer] { muted_ = previewer->muteRecording(); });
    });
    return Audio();
  }
  bool MuteRecording() override { return muted_.load(); }

 private:
  static AudioController* Audio() { return CameraPreviewer::Singleton()->findChild<AudioController*>(); }

  std::once_flag mute_watch_;
  std::unique_ptr<QObject> watch_;  // the mute notices end with these services
  std::atomic<bool> muted_{false};
};

// The camera and microphone facts that a meeting start checks.
RecordingGateSource MeetingCameraGates() {
  RecordingGateSource gates;
  gates.has_camera = [] { return CameraController::GetSingleton()->camera() != nullptr; };
  gates.camera_privacy_mode = [] {
    CameraCorv* camera = CameraController::GetSingleton()->camera();
    return camera != nullptr && camera->privacyModeChecked();
  };
  gates.recording_muted = [] { return CameraPreviewer::Singleton()->muteRecording(); };
  gates.host_adjust_volume_supported = [] {
    CameraCorv* camera = CameraController::GetSingleton()->camera();
    return camera != nullptr && camera->supportAllowHostAdjustVolume();
  };
  gates.microphone_volume = [] {
    const auto* audio = CameraPreviewer::Singleton()->findChild<AudioController*>();
    return audio != nullptr ? double(audio->audioVolume()) : 1.0;
  };
  return gates;
}

}  // namespace

void InstallServiceHooks() {
  // The camera controller owns discovery, the camera list and the controllers
  // the camera page drives, and builds the previewer of the active camera's
  // live picture; the previewer answers for the preview and recorder states,
  // closes the preview and finishes a recording at shutdown, and captures
  // the preset scenes' thumbnails. With the previewer comes the microphone
  // controller: the microphone list and choice the interface shows and the
  // recordings use, refreshed when cameras or microphones come and go. The
  // virtual-camera client answers for the virtual camera and its folders,
  // installs the camera extension when the controller asks, watches capture
  // devices and keeps the shared effect settings. The remote-control server starts with the controller
  // and lets a phone on the local network control the active camera. The
  // virtual camera's effect controller is built by the camera controller
  // after the previewer, follows the active camera, and answers the
  // preview, the preset scenes, the shell and the phone about the effects;
  // it joins last because it extends the hooks the others set. The
  // teleprompter registers its view model, playback controller and text
  // layout for the interface, whose main window then builds its windows.
  // The hotkey manager joins the controller and registers the hotkeys'
  // chords system-wide.
  // The online services check for a newer client and translation package
  // once their hosts are set in the settings; the firmware upgrade task
  // follows the active camera. Usage analytics record the application's
  // events once a collection host is set and the user allows it. The
  // meeting manager is made after the controllers and records with the
  // active camera's identity; its photo marks take the previewer's
  // picture, its meeting reminders follow the active camera's
  // microphone, and its recordings take the microphone chosen in the
  // interface. The forbidden-area editor stitches its sweeps with the
  // panorama stitcher. The log export's uploader is made with the controller and
  // follows the active camera. The pop-up manager tells the
  // interface when the application comes to the foreground and opens only
  // https links. Hooks are set here before the application object exists;
  // they are called later.
  InstallCameraControllerHooks();
  InstallVirtualCamClientHooks();
  InstallRemoteControlHooks();
  InstallTeleprompterHooks();
  InstallHotkeyHooks();
  InstallNetworkServiceHooks();
  InstallFirmwareTaskHooks();
  InstallAnalyticsHooks();
  InstallLogUploaderHooks();
  InstallVirtualCameraControllerHooks();
  InstallStitcherHooks();
  MonitorMeetingListModel::SetCameraMicrophone(
      {[](bool& streaming) {
         CameraCorv* camera = CameraController::GetSingleton()->camera();
         if (camera == nullptr) return false;
         streaming = camera->uacStreaming();
         return true;
       },
       [](QObject* context, std::function<void()> on_change) {
         QObject::connect(CameraController::GetSingleton(), &CameraController::uacStreamingChanged, context,
                          std::move(on_change));
       }});
  InstallMeetingManagerHooks([](AllMeetingManager::CameraSource& source) {
    CameraCorv* camera = CameraController::GetSingleton()->camera();
    if (camera == nullptr) return false;
    source.serial_number = camera->serialNum();
    source.is_veyra = camera->isVeyra();
    source.is_qtr3 = camera->isQtr3();
    return true;
  }, MeetingCameraGates());
  AiRecorder::SetDefaultServices(std::make_shared<ApplicationRecorderServices>());
  AllMeetingManager::SetPreviewFrameSource([](cv::Mat& frame) { CameraPreviewer::Singleton()->GetRecordWhiteFrame(frame); });
  LLOGV << "services connected: camera controller, previewer, virtual camera client, remote-control server, "
           "teleprompter, hotkeys, online update services, firmware upgrade task, analytics, log export, pop-ups, virtual camera effects, "
           "meeting manager, panorama stitcher";
}

}  // namespace Rureva
