#include "airecording/manager/meeting_manager_hooks.h"

#include "airecording/audio/screen_capture_audio.h"
#include "airecording/cloud/ai_recording_view_model.h"
#include "airecording/cloud/user_information_view_model.h"
#include "app/app_service_hooks.h"
#include "utilities/mac/mac_ui_helper.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

void InstallMeetingManagerHooks(AllMeetingManager::CameraSourceFunction camera_source,
                                RecordingGateSource camera_gates) {
  AllMeetingManager::SetCameraSource(std::move(camera_source));
  camera_gates.logged_in = [] {
    const auto account = AllMeetingManager::GetSingleton()->user_information_view_model();
    return account && account->enableLogin();
  };
  camera_gates.screen_recording_permission = [] { return ScreenCaptureAudio::HasScreenRecordingPermission(); };
  camera_gates.request_screen_recording_permission = [] { ScreenCaptureAudio::RequestScreenRecordingPermission(); };
  AiRecordHelper::SetRecordingGateSource(std::move(camera_gates));
  AiRecordingViewModel::ScreenRecordingPermission screen;
  screen.granted = [] { return CheckPermissionWithPrompt(MacPermissionType::ScreenCapture, false) == 3; };
  screen.request = [] { requestScreenCapturePermission(); };
  AiRecordingViewModel::SetScreenRecordingPermission(std::move(screen));
  AppServiceHooks::SetCreateMeetingManager([] { AllMeetingManager::GetSingleton(); });
  ShellHooks::SetMeetingState([] {
    const auto view_model = AllMeetingManager::GetSingleton()->ai_recording_view_model();
    return view_model ? view_model->currentStateValue() : 0;
  });
  ShellHooks::SetMeetingUploadCount([] {
    const auto view_model = AllMeetingManager::GetSingleton()->ai_recording_view_model();
    return view_model ? view_model->uploadProcessorCount() : 0;
  });
}

}  // namespace Rureva
